// BatchTiming: caller-named stages charged from one monotonic clock, a stack of open stages per thread.
#include "framework/process/batchtiming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <mutex>
#include <vector>

namespace proc {

namespace {

// Charges elapsed time to named stages and reports the totals as JSON. Register gives each name an
// index into parallel vectors, and a Scope charges its stage between construction and destruction.
// Each thread keeps its own stack of open stages, while the totals are shared under one lock.
// Summary reads those totals, and Write puts them in a file when timing is on.
struct State {
    std::atomic<bool> enabled = !qEnvironmentVariableIsEmpty("CZETLINA_BATCH_TIMING");
    QElapsedTimer clock;
    // Registration may run from the static initialisers of several libraries, and stages are charged
    // from every thread that opens one (a run's file writer): the totals are kept under this lock.
    std::mutex names_mutex;
    std::vector<QString> names;
    std::vector<qint64> ns;
    std::vector<qint64> calls;
    std::atomic<qint64> files = 0;
    State() { clock.start(); }
};

// Built on first use, so Register works from another library's static initialiser, whatever the
// order of initialisation.
State& state() {
    static State s;
    return s;
}

// The stages open in this thread, innermost last, and when the clock of the innermost last started.
struct ThreadStages {
    // Meaningful only while the stack is not empty.
    qint64 mark = 0;
    std::vector<int> stack;
};

ThreadStages& threadStages() {
    thread_local ThreadStages t;
    return t;
}

// Peak resident set of this process, in KiB, from /proc/self/status.
qint64 PeakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // For a line such as "VmHWM: 20480 kB", the six-character label is cut off and the first word
    // left, 20480, is returned. The result is -1 when the file or the line is absent.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

bool BatchTiming::Enabled() {
    return state().enabled;
}

void BatchTiming::SetEnabled(bool on) {
    state().enabled = on;
}

BatchTiming::StageId BatchTiming::Register(const char* name) {
    const QString key = QString::fromUtf8(name ? name : "").trimmed();
    if (key.isEmpty())
        return StageId();
    State& s = state();
    // Search and insertion share one lock, so two threads registering the same name get the same
    // index. Entries are not removed, which keeps the indexes valid.
    std::lock_guard<std::mutex> lock(s.names_mutex);
    for (std::size_t i = 0; i < s.names.size(); ++i)
        if (s.names[i] == key)
            return StageId(static_cast<int>(i));
    s.names.push_back(key);
    s.ns.push_back(0);
    s.calls.push_back(0);
    return StageId(static_cast<int>(s.names.size() - 1));
}

QString BatchTiming::Name(StageId stage) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.names_mutex);
    return stage.Valid() && static_cast<std::size_t>(stage.Index()) < s.names.size()
               ? s.names[static_cast<std::size_t>(stage.Index())]
               : QString();
}

int BatchTiming::Count() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.names_mutex);
    return static_cast<int>(s.names.size());
}

// Opening a stage first charges the enclosing one up to now. Example: A opens at 0 ms, B runs
// inside it from 10 to 30, and A closes at 35: A gets 10 + 5 = 15 ms and B gets 20.
BatchTiming::Scope::Scope(StageId stage) : active_(state().enabled && stage.Valid()) {
    if (!active_)
        return;
    State& s = state();
    ThreadStages& t = threadStages();
    const qint64 now = s.clock.nsecsElapsed();
    {
        std::lock_guard<std::mutex> lock(s.names_mutex);
        if (!t.stack.empty())
            s.ns[static_cast<std::size_t>(t.stack.back())] += now - t.mark;
        ++s.calls[static_cast<std::size_t>(stage.Index())];
    }
    t.mark = now;
    t.stack.push_back(stage.Index());
}

BatchTiming::Scope::~Scope() {
    // Decided at construction, so a scope opened while timing was on still pops its entry if
    // timing is switched off meanwhile.
    if (!active_)
        return;
    State& s = state();
    ThreadStages& t = threadStages();
    const qint64 now = s.clock.nsecsElapsed();
    {
        std::lock_guard<std::mutex> lock(s.names_mutex);
        // Charges the top of the stack, so scopes of one thread must close in the reverse order of
        // opening.
        s.ns[static_cast<std::size_t>(t.stack.back())] += now - t.mark;
    }
    t.mark = now;
    t.stack.pop_back();
}

void BatchTiming::AddFile() {
    if (state().enabled)
        ++state().files;
}

QByteArray BatchTiming::Summary(const QString& role) {
    State& s = state();
    QJsonObject stages;
    QJsonObject calls;
    {
        std::lock_guard<std::mutex> lock(s.names_mutex);
        for (std::size_t i = 0; i < s.names.size(); ++i) {
            // Nanoseconds become milliseconds: 2500000 gives 2.5. A stage still open lacks the
            // time since its thread's last mark.
            stages.insert(s.names[i], static_cast<double>(s.ns[i]) / 1e6);
            calls.insert(s.names[i], static_cast<double>(s.calls[i]));
        }
    }
    QJsonObject out;
    out.insert(QStringLiteral("role"), role);
    out.insert(QStringLiteral("wall_ms"), static_cast<double>(s.clock.nsecsElapsed()) / 1e6);
    out.insert(QStringLiteral("files"), static_cast<double>(s.files.load()));
    out.insert(QStringLiteral("peak_kib"), static_cast<double>(PeakKiB()));
    out.insert(QStringLiteral("stages_ms"), stages);
    out.insert(QStringLiteral("calls"), calls);
    return QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
}

void BatchTiming::Write(const QString& role, const QString& suffix) {
    if (!state().enabled)
        return;
    QString path = qEnvironmentVariable("CZETLINA_BATCH_TIMING");
    // A path "out.json" with suffix "2" gives "out.json.2". An existing file is replaced, and one
    // that cannot be opened is passed over silently.
    if (!suffix.isEmpty())
        path += QStringLiteral(".") + suffix;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(Summary(role));
}

} // namespace proc
