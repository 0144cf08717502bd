// Helpers shared by the test executables.
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Gives tests scratch folders, scoped environment variables and a way to run a program and capture
// its output. RunProgram spawns the child on the write ends of two pipes, polls the read ends
// until both are finished or time runs out, and then reaps the child. The child receives environ,
// so it sees what a live EnvGuard has set.
extern char** environ;

namespace cztest {

ScratchDir::ScratchDir() {
    EXPECT_TRUE(dir_.isValid());
}

EnvGuard::EnvGuard(const char* name, const QString& value) : name_(name) {
    // old_ stays empty for a variable that was not set, so the destructor can tell that from one
    // set to an empty text.
    if (qEnvironmentVariableIsSet(name))
        old_ = qgetenv(name);
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

EnvGuard::~EnvGuard() {
    if (old_)
        qputenv(name_, *old_);
    else
        qunsetenv(name_);
}

QString postgresUri() {
    return qEnvironmentVariable("CZ_TEST_PG_URI");
}

QString sourceDir() {
    return qEnvironmentVariable("CZ_SOURCE_DIR", QStringLiteral(CZ_SOURCE_TREE));
}

ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs) {
    ProgramRun run;
    std::vector<QByteArray> texts;
    texts.reserve(static_cast<std::size_t>(args.size()) + 1);
    texts.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        texts.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    // argv points into the buffers of texts, which must stay alive and unchanged until the spawn.
    for (QByteArray& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // O_CLOEXEC keeps the original descriptors out of the child; the copies made by dup2 do not
    // carry the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    run.started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    QElapsedTimer clock;
    clock.start();
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&run.out, &run.err};
    int open = run.started ? 2 : 0;
    // Both pipes are drained together, as a child blocked on a full stderr pipe would never finish
    // its stdout.
    while (open > 0 && clock.elapsed() < timeoutMs) {
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                // poll() skips negative descriptors, so one stream can end while the other is
                // still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (run.started) {
        // A pipe still open here usually means the timeout passed; without the kill, waitpid()
        // could block for as long as the child runs.
        if (open > 0)
            ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (open == 0 && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

} // namespace cztest
