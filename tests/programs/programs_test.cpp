// The installed programs run from the build tree: --version, --help and an unknown option for each,
// and the daemon's configuration file and its refusal of a database password on the command line.
#include "tests/support/demo_server.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Ran {
    int status = -1;
    QString out;
    QString err;
};

QString program(const QString& name) {
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// Without a display unless `offscreen`: Qt's offscreen platform.
QProcessEnvironment environment(const cztest::ScratchDir& home, bool offscreen = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (offscreen)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else
        env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("HOME", home.path());
    env.remove("CZETLINA_DB");
    env.remove("CZETLINA_PASSWORD");
    return env;
}

Ran run(const QString& name, const QStringList& args, bool offscreen = true) {
    cztest::ScratchDir home;
    QProcess p;
    p.setProcessEnvironment(environment(home, offscreen));
    p.start(program(name), args);
    Ran r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const char* const kPrograms[] = {"vzetlina-server", "czetlina-admin", "czetlina-batch", "velora-client",
                                 "czetlina-demo-db"};

TEST(Programs, VersionHelpAndUnknownOptionsAreTheSameInEveryProgram) {
    for (const char* name : kPrograms) {
        SCOPED_TRACE(name);
        const QString n = QString::fromLatin1(name);
        ASSERT_TRUE(QFile::exists(program(n))) << program(n).toStdString();

        // No display is needed to ask.
        for (const char* flag : {"--version", "-V"}) {
            const Ran version = run(n, {flag}, false);
            EXPECT_EQ(version.status, 0) << version.err.toStdString();
            EXPECT_EQ(version.out, n + QStringLiteral(" " CZ_VERSION "\n"));
            EXPECT_EQ(version.err, "");
        }

        const Ran help = run(n, {"--help"}, false);
        EXPECT_EQ(help.status, 0) << help.err.toStdString();
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.startsWith("Uso: " + n)) << help.out.toStdString();
        for (const char* part : {"\nOpciones:\n", "-h, --help ", "-V, --version ", "muestra la versión",
                                 "\nEstado de salida: 0 "})
            EXPECT_TRUE(help.out.contains(QString::fromUtf8(part))) << part << "\n" << help.out.toStdString();
        // None of Qt's own English texts.
        for (const char* english : {"Usage:", "Options:", "Displays", "Arguments:", "help on commandline"})
            EXPECT_FALSE(help.out.contains(QString::fromLatin1(english))) << english;
        EXPECT_EQ(run(n, {"-h"}).out, help.out);

        const Ran unknown = run(n, {"--no-existe", "x"});
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err, n + ": opción desconocida: --no-existe\nPruebe '" + n + " --help'.\n");
    }
}

// A loopback port nobody listens on at the moment.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// vzetlina-server with the given arguments: until it listens (then port > 0) or ends.
class Server {
public:
    explicit Server(const QStringList& args) {
        process_.setProcessEnvironment(environment(home_));
        process_.start(program("vzetlina-server"), args);
        if (!process_.waitForStarted(5000))
            return;
        static const QRegularExpression listening(QStringLiteral("escuchando en https?://[^:]+:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000 && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            log_ += QString::fromUtf8(process_.readAllStandardError());
            if (const auto m = listening.match(log_); m.hasMatch()) {
                port_ = m.captured(1).toInt();
                return;
            }
        }
        process_.waitForFinished(5000);
        log_ += QString::fromUtf8(process_.readAllStandardError());
    }
    ~Server() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    // The exit status once it ended by itself, -1 while it runs.
    int status() const {
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit
                   ? process_.exitCode()
                   : -1;
    }
    const QString& log() const { return log_; }

private:
    cztest::ScratchDir home_;
    QProcess process_;
    QString log_;
    int port_ = 0;
};

void writeFile(const QString& path, const QByteArray& text, QFile::Permissions permissions) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    ASSERT_TRUE(f.setPermissions(permissions));
}

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kEveryone = kOwnerOnly | QFile::ReadGroup | QFile::ReadOther;

int badLoginStatus(httplib::Client& http) {
    auto r = http.Post("/v1/login", R"({"user":"demo","password":"mala"})", "application/json");
    return r ? r->status : -1;
}

TEST(ServerConfigFile, SetsTheDaemonsOptionsAndTheCommandLineWins) {
    const vztest::DemoTarget demo(false);
    ASSERT_TRUE(demo.available());
    cztest::ScratchDir dir;
    const QString conf = dir.file("vzetlina-server.conf");
    const int port = freePort();
    ASSERT_GT(port, 0);
    writeFile(conf,
              QStringLiteral("# servidor de prueba\n"
                             "\n"
                             "db = %1\n"
                             "  listen = 127.0.0.1:%2\n"
                             "login-address-failures = 1\n"
                             "login-first-delay = 30\n"
                             "max-connections = 64\n")
                  .arg(demo.target())
                  .arg(port)
                  .toUtf8(),
              kEveryone); // no password in it: anyone may read it
    {
        const Server server({"--config", conf});
        ASSERT_EQ(server.port(), port) << server.log().toStdString();
        httplib::Client http("127.0.0.1", port);
        auto health = http.Get("/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        // One free failure, then the address waits.
        EXPECT_EQ(badLoginStatus(http), 401);
        EXPECT_EQ(badLoginStatus(http), 429);
        EXPECT_TRUE(server.log().contains("base de datos " + demo.target())) << server.log().toStdString();
    }
    const Server server({"--login-address-failures", "5", "--config", conf, "--listen", "127.0.0.1:0"});
    ASSERT_GT(server.port(), 0) << server.log().toStdString();
    EXPECT_NE(server.port(), port);
    httplib::Client http("127.0.0.1", server.port());
    EXPECT_EQ(badLoginStatus(http), 401);
    EXPECT_EQ(badLoginStatus(http), 401);
}

TEST(ServerConfigFile, ABadLineStopsTheDaemonNamingTheFileAndLine) {
    struct Case {
        const char* text;
        const char* message; // after "vzetlina-server: ARCHIVO, línea "
    };
    const Case cases[] = {
        {"db = x.sqlite\n# bien\npuerto = 8211\n", "3: opción desconocida: puerto"},
        {"db = x.sqlite\nlisten 127.0.0.1:8211\n", "2: se espera «nombre = valor»"},
        {"\n\nmax-connections = muchas\ndb = x.sqlite\n",
         "3: valor inválido de max-connections: «muchas» (un número entero de 1 a 1000000)"},
        {"db = x.sqlite\nidle-timeout = 0\n", "2: valor inválido de idle-timeout: «0» (segundos"},
        {"db = x.sqlite\nlisten = 127.0.0.1\n", "2: valor inválido de listen"},
        {"db = x.sqlite\nallow-superuser = a veces\n", "2: valor inválido de allow-superuser"},
        {"db = a.sqlite\ndb = b.sqlite\n", "2: la opción db ya se dio en la línea 1"},
        {"config = otro.conf\n", "1: opción desconocida: config"},
    };
    cztest::ScratchDir dir;
    const QString conf = dir.file("malo.conf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(conf, c.text, kOwnerOnly);
        const Server server({"--config", conf});
        EXPECT_EQ(server.port(), 0);
        EXPECT_EQ(server.status(), 2) << server.log().toStdString();
        EXPECT_TRUE(
            server.log().startsWith("vzetlina-server: " + conf + ", línea " + QString::fromUtf8(c.message)))
            << server.log().toStdString();
        EXPECT_TRUE(server.log().endsWith("Pruebe 'vzetlina-server --help'.\n"))
            << server.log().toStdString();
    }
    const Server missing({"--config", dir.file("no-hay.conf")});
    EXPECT_EQ(missing.status(), 2);
    EXPECT_TRUE(missing.log().contains("no se pudo leer el archivo de configuración"))
        << missing.log().toStdString();
    const Server noDatabase({"--listen", "127.0.0.1:0"});
    EXPECT_EQ(noDatabase.status(), 2);
    EXPECT_TRUE(noDatabase.log().startsWith("vzetlina-server: falta --db DESTINO\n"))
        << noDatabase.log().toStdString();
}

TEST(ServerConfigFile, ADatabasePasswordStaysOffTheCommandLineAndOutOfTheLog) {
    const char* const kSecret = "s3creto-Zq";
    const QString secret = QString::fromLatin1(kSecret);
    // Port 1 of loopback: nothing answers there, so a target that is accepted fails to connect (1).
    const QString withPassword[] = {
        QStringLiteral("postgresql://czetlina_servidor:%1@127.0.0.1:1/czetlina").arg(secret),
        QStringLiteral("postgres://czetlina_servidor:%1%40x@127.0.0.1:1/czetlina").arg(secret),
        QStringLiteral("postgresql://czetlina_servidor@127.0.0.1:1/czetlina?sslmode=disable&password=%1")
            .arg(secret),
        QStringLiteral("host=127.0.0.1 port=1 user=czetlina_servidor password=%1 dbname=czetlina")
            .arg(secret),
        QStringLiteral("host=127.0.0.1 PASSWORD = '%1 con espacio' dbname=czetlina").arg(secret),
    };
    for (const QString& target : withPassword) {
        SCOPED_TRACE(target.toStdString());
        const Server server({"--db", target, "--listen", "127.0.0.1:0"});
        EXPECT_EQ(server.status(), 2) << server.log().toStdString();
        for (const char* part :
             {"no se acepta en la línea de órdenes", "PGPASSFILE", "PGSERVICE", "peer", "--config"})
            EXPECT_TRUE(server.log().contains(QString::fromUtf8(part))) << part << "\n"
                                                                        << server.log().toStdString();
        EXPECT_FALSE(server.log().contains(secret)) << server.log().toStdString();
    }
    // Without a password (or with an empty one) the target is taken, and fails to connect.
    for (const char* target : {"postgresql://czetlina_servidor@127.0.0.1:1/czetlina",
                               "postgresql://czetlina_servidor:@127.0.0.1:1/czetlina"}) {
        const Server server({"--db", QString::fromLatin1(target), "--listen", "127.0.0.1:0"});
        EXPECT_EQ(server.status(), 1) << target << "\n" << server.log().toStdString();
    }

    // In a configuration file the password is taken when only the owner may read the file.
    cztest::ScratchDir dir;
    const QString conf = dir.file("clave.conf");
    writeFile(conf, ("db = " + withPassword[0] + "\n").toUtf8(), kEveryone);
    {
        const Server server({"--config", conf});
        EXPECT_EQ(server.status(), 2) << server.log().toStdString();
        EXPECT_TRUE(server.log().contains("otros usuarios tienen acceso a él (permisos 0644)"))
            << server.log().toStdString();
        EXPECT_TRUE(server.log().contains("chmod 600 " + conf)) << server.log().toStdString();
        EXPECT_FALSE(server.log().contains(secret));
    }
    {
        // The command line's --db wins, but the file still holds the password.
        const Server server(
            {"--config", conf, "--db", "postgresql://czetlina_servidor@127.0.0.1:1/czetlina"});
        EXPECT_EQ(server.status(), 2) << server.log().toStdString();
        EXPECT_TRUE(server.log().contains("chmod 600 " + conf)) << server.log().toStdString();
    }
    writeFile(conf, ("db = " + withPassword[0] + "\n").toUtf8(), kOwnerOnly);
    {
        const Server server({"--config", conf});
        EXPECT_EQ(server.status(), 1) << server.log().toStdString();
        EXPECT_TRUE(server.log().contains(
            "vzetlina-server: base de datos postgresql://czetlina_servidor:****@127.0.0.1:1/czetlina\n"))
            << server.log().toStdString();
        EXPECT_FALSE(server.log().contains(secret)) << server.log().toStdString();
    }

    // On a real server (the test cluster trusts loopback, so any password is taken): the daemon
    // runs on the file's target and its log shows the target masked.
    const vztest::DemoTarget pg(true);
    if (!pg.available())
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
    QUrl url(vztest::serverRoleTarget(pg.target()));
    url.setPassword(secret);
    writeFile(conf, ("db = " + url.toString() + "\nlisten = 127.0.0.1:0\n").toUtf8(), kOwnerOnly);
    const Server server({"--config", conf});
    ASSERT_GT(server.port(), 0) << server.log().toStdString();
    httplib::Client http("127.0.0.1", server.port());
    auto login = http.Post("/v1/login", R"({"user":"demo","password":"demo"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200) << login->body;
    EXPECT_TRUE(server.log().contains(":****@")) << server.log().toStdString();
    EXPECT_FALSE(server.log().contains(secret)) << server.log().toStdString();
}

} // namespace
