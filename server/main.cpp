// vzetlina-server: serves the application server object over HTTP(S) until SIGTERM or SIGINT.
#include "server/httpservice.h"
#include "server/vzetlinadmr.h"

#include "platform/rtl/commandline.h"
#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the server process from argument parsing to exit. The options are declared first with
// defaults taken from the option structs, then read back into a Settings, and any rule they break
// ends the run before a database is opened. The server object and its HTTP service are built from
// those settings, the port is bound, and run() holds the main thread until a stop signal. Stop
// signals must be blocked before the first thread starts, because a separate thread reads them
// from a descriptor. Texts that may carry the database password pass through masking before they
// are printed.
constexpr int kExitOk = 0;
// For failures after the settings were accepted, such as a port that cannot be bound. Bad
// arguments leave with rtl::kExitUsage instead.
constexpr int kExitFailure = 1;

// Where a database target carries its password: the URI's user information after the colon, a
// `password` parameter of the URI's query, or a `password=` key of a key=value text.
struct Secret {
    // Start and length cover the text as it stands in the target, so maskedTarget() can cut it out
    // in place. For password='a b' they include both quotes, while value is a b.
    qsizetype start = 0;  // of the password as written (percent-encoded, quoted)
    qsizetype length = 0; // as written
    QString value;        // decoded
};

// Gives the first non-empty password found, looking in a URI's user information before its query.
// Anything that does not begin with one of the two URI schemes is searched as key=value text, so a
// plain file path normally gives nullopt. Callers use the result both to refuse a password and to
// hide it.
std::optional<Secret> targetPassword(const QString& target) {
    const bool uri = target.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
                     target.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
    if (uri) {
        const qsizetype from = target.indexOf(QLatin1String("://")) + 3;
        qsizetype end = target.size();
        for (const QChar stop : {u'/', u'?', u'#'})
            if (const qsizetype at = target.indexOf(stop, from); at >= 0 && at < end)
                end = at;
        const qsizetype at = target.lastIndexOf(u'@', end - 1);
        if (at >= from) {
            const qsizetype colon = target.indexOf(u':', from);
            if (colon >= 0 && colon < at && at - colon > 1)
                return Secret{colon + 1, at - colon - 1,
                              QUrl::fromPercentEncoding(target.mid(colon + 1, at - colon - 1).toUtf8())};
        }
        // Reached when the user information gave no password: libpq also takes one as a query
        // parameter.
        if (const qsizetype query = target.indexOf(u'?', from); query >= 0) {
            const qsizetype queryEnd =
                target.indexOf(u'#', query) < 0 ? target.size() : target.indexOf(u'#', query);
            qsizetype pos = query + 1;
            while (pos < queryEnd) {
                // A & found beyond the fragment mark, or none at all, makes this the last pair.
                // Setting next to queryEnd also ends the loop, since pos then becomes queryEnd +
                // 1.
                qsizetype next = target.indexOf(u'&', pos);
                if (next < 0 || next > queryEnd)
                    next = queryEnd;
                const QString pair = target.mid(pos, next - pos);
                const qsizetype eq = pair.indexOf(u'=');
                // Names are decoded before the comparison, so p%61ssword is recognised as well.
                // Without an equals sign eq is -1 and left() gives the whole pair; the eq > 0 test
                // then rejects it.
                const QString key = QUrl::fromPercentEncoding(pair.left(eq).toUtf8());
                if (eq > 0 && key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0 &&
                    eq + 1 < pair.size())
                    return Secret{pos + eq + 1, pair.size() - eq - 1,
                                  QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8())};
                // Steps over the & itself. Empty pairs, as in a&&b, simply fail the test above.
                pos = next + 1;
            }
        }
        return std::nullopt;
    }
    // The name must stand at the start or after white space, so sslpassword= does not match. The
    // value is either quoted, with backslash escapes allowed inside, or a run without spaces or
    // quotes. Being static, the pattern is built once.
    static const QRegularExpression keyValue(
        QStringLiteral("(?:^|\\s)password\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'|[^\\s']+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = keyValue.match(target);
    if (!m.hasMatch())
        return std::nullopt;
    QString value = m.captured(1);
    // Only the quoted alternative can begin with a quote, and it also ends with one, so cutting
    // one character from each side is in range. The escapes are then undone: 'a\'b' becomes a'b.
    if (value.startsWith(u'\''))
        value = value.mid(1, value.size() - 2)
                    .replace(QRegularExpression(QStringLiteral("\\\\(.)")), QStringLiteral("\\1"));
    // An empty value must not be returned: censored() would search for an empty text, and
    // QString::replace() would then insert **** around every character.
    if (value.isEmpty())
        return std::nullopt;
    // Start and length come from the capture and not from the decoded value, whose length can
    // differ.
    return Secret{m.capturedStart(1), m.capturedLength(1), value};
}

// The target as the log may show it: its password, if any, as ****.
QString maskedTarget(const QString& target) {
    // The copy is changed, never the target itself, which is still needed to connect. The four
    // asterisks are fixed, so the log does not show the password's length.
    const std::optional<Secret> s = targetPassword(target);
    return s ? QString(target).replace(s->start, s->length, QStringLiteral("****")) : target;
}

// A message with the target's password, as written or decoded, replaced by ****.
QString censored(QString message, const QString& target) {
    if (const std::optional<Secret> s = targetPassword(target)) {
        // An error text may quote the target or only the decoded password, so both forms are
        // replaced. For p%40q, the first call removes p%40q and the second removes p@q.
        message.replace(target.mid(s->start, s->length), QStringLiteral("****"));
        message.replace(s->value, QStringLiteral("****"));
    }
    return message;
}

// A settings file that holds a password must be the owner's alone, as libpq wants of a password file.
void requirePrivateFile(const rtl::CommandLine& cl, const QString& path) {
    // stat() follows symbolic links, so the permissions checked are those of the file that is
    // really read.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        cl.fail(QStringLiteral("no se pudo leer el archivo de configuración %1").arg(path));
    // One permission bit for group or others is enough to refuse the file: 0640 leaves 0040 and
    // fails, 0600 leaves 0 and passes. The message prints the mode as four octal digits, for
    // example 0640.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        cl.fail(QStringLiteral("el archivo de configuración %1 guarda la contraseña de la base de datos y "
                               "otros usuarios tienen acceso a él (permisos %2): déjelo solo para su "
                               "dueño (chmod 600 %1)")
                    .arg(path)
                    .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
}

// Writes milliseconds as seconds without trailing zeros: 1500 gives 1.5 and 10000 gives 10. Twelve
// significant digits keep the milliseconds of a whole day, as 86399.999 needs only eight.
QString secondsDefault(std::chrono::milliseconds ms) {
    return QString::number(static_cast<double>(ms.count()) / 1000.0, 'g', 12);
}

// Declares every option that readSettings() later looks up by the same name, so a name changed
// here must be changed there too. Defaults come from default-constructed option structs, which
// keeps the help text and the values in use from drifting apart.
void declareOptions(rtl::CommandLine& cl) {
    const vzserver::HttpOptions http;
    const vzserver::ServerOptions server;
    // The lambda below captures this by reference and copies it into each option. Assigning a new
    // heading therefore affects only the options added afterwards, and moving an add() call can
    // move it to another group.
    QString group;
    auto add = [&](const char* name, const char* valueName, const QString& description,
                   const QString& defaultValue = {}) {
        rtl::CommandLineOption o;
        o.names = {QString::fromLatin1(name)};
        o.valueName = QString::fromLatin1(valueName);
        o.description = description;
        o.defaultValue = defaultValue;
        o.group = group;
        cl.addOption(o);
    };
    // Built by hand because it is the one option that sets fileAllowed to false: a settings file
    // cannot name another settings file.
    rtl::CommandLineOption config;
    config.names = {QStringLiteral("config")};
    config.valueName = QStringLiteral("ARCHIVO");
    config.description = QStringLiteral("lee las opciones del archivo: una «nombre = valor» por línea, "
                                        "nombre sin los guiones; las de la línea de órdenes mandan");
    config.fileAllowed = false;
    cl.addOption(config);
    add("db", "DESTINO",
        QStringLiteral("base de datos: un archivo SQLite, un URI postgresql://usuario@host[:puerto]/base"
                       "[?parámetro=valor...] o un texto «clave=valor» de libpq (cualquier parámetro: "
                       "sslmode, host=/ruta/del/socket, service, passfile...); sin contraseña en la "
                       "línea de órdenes (vea «Contraseñas»)"));
    add("listen", "HOST:PUERTO", QStringLiteral("dirección de escucha (puerto 0: uno libre)"),
        QStringLiteral("%1:%2").arg(http.host).arg(http.port));
    add("tls-cert", "ARCHIVO", QStringLiteral("certificado PEM: sirve HTTPS (junto con --tls-key)"));
    add("tls-key", "ARCHIVO", QStringLiteral("clave privada PEM del certificado"));
    add("pgpassfile", "ARCHIVO",
        QStringLiteral("archivo de contraseñas de PostgreSQL (formato de ~/.pgpass, permisos 0600); "
                       "fija PGPASSFILE"));
    add("pgservice", "NOMBRE",
        QStringLiteral("servicio del archivo de servicios de PostgreSQL (pg_service.conf); fija PGSERVICE"));
    // The empty value name goes with cl.flag(), which reads this option as a yes or no.
    add("allow-superuser", "",
        QStringLiteral("admite un rol de PostgreSQL con privilegios de más (superusuario, propietario "
                       "de las tablas): solo para clústeres de prueba desechables"));

    group = QStringLiteral("Límites de las conexiones (segundos con decimales)");
    add("head-timeout", "S",
        QStringLiteral("desde el primer byte de una solicitud hasta el fin de su cabecera"),
        secondsDefault(http.limits.headTime));
    add("body-timeout", "S", QStringLiteral("desde el fin de la cabecera hasta el fin del cuerpo"),
        secondsDefault(http.limits.bodyTime));
    add("handshake-timeout", "S", QStringLiteral("negociación TLS desde que se acepta la conexión"),
        secondsDefault(http.limits.handshakeTime));
    add("idle-timeout", "S", QStringLiteral("conexión sin solicitud en curso"),
        secondsDefault(http.limits.idleTime));
    add("write-timeout", "S",
        QStringLiteral("para que el cliente reciba una respuesta, más 1 s por cada 64 KiB"),
        secondsDefault(http.limits.writeTime));
    add("max-connections", "N", QStringLiteral("conexiones abiertas en total"),
        QString::number(http.limits.connections));
    add("max-connections-per-address", "N", QStringLiteral("conexiones abiertas por dirección de cliente"),
        QString::number(http.limits.connectionsPerAddress));
    add("requests-per-connection", "N",
        QStringLiteral("solicitudes de una conexión; después de la última se cierra"),
        QString::number(http.limits.requestsPerConnection));
    add("workers", "N",
        QStringLiteral("hilos que atienden las solicitudes; cada uno abre sus propias conexiones a la "
                       "base de datos, así que también es el tope de conexiones a ella; 0: el doble "
                       "de los núcleos en que puede correr (taskset, cpuset), al menos 32"),
        QString::number(http.limits.workers));
    add("io-threads", "N",
        QStringLiteral("hilos de red; 0: la cuarta parte de los núcleos en que puede correr, de 1 "
                       "a 4"),
        QString::number(http.limits.ioThreads));

    group = QStringLiteral("Sesiones e ingreso");
    add("session-hours", "H", QStringLiteral("horas que dura una sesión desde su ingreso"),
        QString::number(server.sessionHours));
    add("logins-per-address", "N",
        QStringLiteral("ingresos de una dirección de cliente atendidos a la vez; los demás esperan turno"),
        QString::number(http.limits.loginsPerAddress));
    add("login-address-failures", "N",
        QStringLiteral("ingresos fallidos de una dirección antes de que sus intentos esperen"),
        QString::number(http.login.addressFreeFailures));
    add("login-user-failures", "N",
        QStringLiteral("ingresos fallidos con un usuario antes de que sus intentos esperen"),
        QString::number(http.login.userFreeFailures));
    add("login-first-delay", "S",
        QStringLiteral("segundos de la primera espera; se dobla con cada fallo siguiente"),
        QString::number(http.login.firstDelay.count()));
    add("login-max-delay", "S", QStringLiteral("segundos de la espera más larga"),
        QString::number(http.login.maxDelay.count()));
    add("login-forget", "S", QStringLiteral("segundos tras los que se olvida un fallo, uno a uno"),
        QString::number(http.login.forgetOneEvery.count()));

    group = QStringLiteral("Consultas");
    add("statement-timeout", "S", QStringLiteral("tiempo de cada SELECT, en segundos con decimales"),
        secondsDefault(std::chrono::milliseconds(server.statementTimeoutMs)));
    add("max-result-rows", "N", QStringLiteral("filas del resultado de un proveedor"),
        QString::number(server.maxResultRows));
    // The limit is kept in bytes and shown in MiB, so it is shifted down by 20 bits here and up
    // again in readSettings().
    add("max-result-mb", "MIB",
        QStringLiteral("MiB de los valores de un resultado, como se guardan en memoria"),
        QString::number(server.maxResultBytes >> 20));

    cl.setClosing(QStringLiteral(
        "Escribe una línea por solicitud en la salida de errores. Termina con SIGTERM o SIGINT.\n"
        "\n"
        "Contraseñas: la de la base de datos nunca va en la línea de órdenes. Use un archivo de\n"
        "contraseñas (--pgpassfile o PGPASSFILE, formato de ~/.pgpass), un servicio (--pgservice o\n"
        "PGSERVICE), la autenticación peer por el socket Unix, o «db = ...» en el archivo de\n"
        "--config con permisos 0600.\n"
        "\n"
        "Estado de salida: 0 detenido por una señal; 1 no pudo iniciar (base de datos,\n"
        "certificado, dirección en uso); 2 argumentos o archivo de configuración inválidos.\n"));
}

// The daemon's settings from its command line and its settings file.
struct Settings {
    // May contain the password when it came from the settings file. Print it through
    // maskedTarget(), and messages that may quote it through censored().
    QString target;
    vzserver::HttpOptions http;
    vzserver::ServerOptions server;
    // This and pgService become environment variables in main(). Left empty, the variable the
    // process inherited stays as it is.
    QString pgPassFile;
    QString pgService;
};

// Turns the declared options into checked settings, and reports each broken rule through
// cl.fail(). main() catches the resulting ECommandLineError and exits with the usage status,
// before anything has been opened.
Settings readSettings(rtl::CommandLine& cl) {
    using namespace std::chrono_literals;
    // Has to come before the first value is read, or the file's settings would be missed by the
    // lookups below.
    if (cl.isSet(QStringLiteral("config")))
        cl.readSettingsFile(cl.value(QStringLiteral("config")));
    Settings s;
    s.target = cl.required(QStringLiteral("db"));
    // Only a password typed on the command line is refused, because other users can see process
    // arguments. The same target in the settings file is accepted if the file passes the
    // permission check below.
    if (cl.onCommandLine(QStringLiteral("db")) && targetPassword(s.target))
        cl.fail(QStringLiteral(
            "la contraseña de la base de datos no se acepta en la línea de órdenes (otros usuarios "
            "la verían): use un archivo de contraseñas (--pgpassfile o PGPASSFILE, formato de "
            "~/.pgpass), un servicio (--pgservice o PGSERVICE), la autenticación peer por el socket "
            "Unix, o --db en el archivo de --config con permisos 0600"));
    // Also when the command line's --db wins over it: the file still holds the password.
    if (const std::optional<QString> fromFile = cl.fileValue(QStringLiteral("db"));
        fromFile && targetPassword(*fromFile))
        requirePrivateFile(cl, cl.value(QStringLiteral("config")));
    const rtl::HostPort listen = cl.hostPort(QStringLiteral("listen"), true);
    s.http.host = listen.host;
    s.http.port = listen.port;
    s.http.certFile = cl.value(QStringLiteral("tls-cert"));
    s.http.keyFile = cl.value(QStringLiteral("tls-key"));
    // The two isEmpty() results differ exactly when one of the files is given without the other.
    // Both empty means HTTP, and both set means HTTPS.
    if (s.http.certFile.isEmpty() != s.http.keyFile.isEmpty())
        cl.fail(QStringLiteral("--tls-cert y --tls-key van juntos"));
    s.pgPassFile = cl.value(QStringLiteral("pgpassfile"));
    s.pgService = cl.value(QStringLiteral("pgservice"));
    s.server.allowPrivilegedRole = cl.flag(QStringLiteral("allow-superuser"));

    vzserver::FrontLimits& limits = s.http.limits;
    // One millisecond is the smallest value accepted and one day the largest, so a timeout cannot
    // be switched off with 0.
    auto timeout = [&](const char* name) { return cl.seconds(QString::fromLatin1(name), 1ms, 86400s); };
    auto count = [&](const char* name, int min, int max) {
        // The cast loses nothing, as both bounds are themselves int.
        return static_cast<int>(cl.integer(QString::fromLatin1(name), min, max));
    };
    limits.headTime = timeout("head-timeout");
    limits.bodyTime = timeout("body-timeout");
    limits.handshakeTime = timeout("handshake-timeout");
    limits.idleTime = timeout("idle-timeout");
    limits.writeTime = timeout("write-timeout");
    limits.connections = count("max-connections", 1, 1000000);
    limits.connectionsPerAddress = count("max-connections-per-address", 1, 1000000);
    limits.requestsPerConnection = count("requests-per-connection", 1, 1000000);
    // Zero is accepted for the two thread counts, where it means a number derived from the
    // available cores. The other counts start at 1.
    limits.workers = count("workers", 0, 1024);
    limits.ioThreads = count("io-threads", 0, 64);
    limits.loginsPerAddress = count("logins-per-address", 1, 1024);

    s.server.sessionHours = count("session-hours", 1, 8760);
    s.http.login.addressFreeFailures = count("login-address-failures", 1, 1000);
    s.http.login.userFreeFailures = count("login-user-failures", 1, 1000);
    s.http.login.firstDelay = std::chrono::seconds(count("login-first-delay", 1, 86400));
    s.http.login.maxDelay = std::chrono::seconds(count("login-max-delay", 1, 86400));
    s.http.login.forgetOneEvery = std::chrono::seconds(count("login-forget", 1, 86400));
    // Compared only after both have passed their own range: 90 and 60 are each valid alone, but
    // the first wait would already exceed the longest. Equal values are allowed and give a
    // constant wait.
    if (s.http.login.firstDelay > s.http.login.maxDelay)
        cl.fail(QStringLiteral("--login-first-delay (%1 s) no puede pasar de --login-max-delay (%2 s)")
                    .arg(s.http.login.firstDelay.count())
                    .arg(s.http.login.maxDelay.count()));
    // The count is in milliseconds, and the upper bound of 86400 s is 86400000, which fits an int.
    s.server.statementTimeoutMs =
        static_cast<int>(cl.seconds(QStringLiteral("statement-timeout"), 1ms, 86400s).count());
    s.server.maxResultRows = count("max-result-rows", 1, 100000000);
    // Widened before the shift: the largest value, 65536 MiB, is 68719476736 bytes and would
    // overflow an int.
    s.server.maxResultBytes = qint64{count("max-result-mb", 1, 65536)} << 20;
    return s;
}

// Hands the whole text to one fwrite() call, so a line from the signal thread does not land in the
// middle of one from the main thread. No line break is added; callers put it in the text.
void say(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), stderr);
    std::fflush(stderr);
}

// Takes the stop signals (blocked in every thread) from a signalfd on its own thread and stops the
// service. A signal that comes before run() has started its loop is kept and the stop given once
// the loop runs: stop() alone would be lost then. The destructor ends the thread, also when run()
// returned without a signal.
class StopOnSignal {
public:
    // The signals must already be blocked in every thread, as main() does first of all. Otherwise
    // their default action would end the process before the descriptor could deliver them.
    StopOnSignal(const sigset_t& stopSignals, vzserver::HttpService& service) : service_(service) {
        signalFd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (signalFd_ < 0 || wakeFd_ < 0) {
            // Saved before closeAll(), whose close() calls may change errno.
            const int error = errno;
            closeAll();
            throw rtl::Exception(QStringLiteral("No se pudo preparar la espera de señales: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        // The thread starts last because it uses both descriptors at once. When a constructor
        // throws, the destructor does not run, so the descriptors have to be closed here.
        try {
            thread_ = std::thread([this] { wait(); });
        } catch (...) {
            closeAll();
            throw;
        }
    }
    // The order is wake, join, close. Closing first could leave the thread polling a descriptor
    // number that the system has already given to something else. If the thread has returned
    // earlier, the wake-up is simply left unread and join() returns at once.
    ~StopOnSignal() {
        // An eventfd takes writes of eight bytes, hence the 64-bit type.
        const std::uint64_t one = 1;
        // Writing 1 to an eventfd fails only when its counter would overflow: never here.
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
        closeAll();
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    void wait() {
        // The wake-up descriptor must stay at index 0: once a signal has been read, poll() is
        // given a count of 1 and looks at that entry alone.
        pollfd fds[] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        bool signalled = false;
        for (;;) {
            // After the signal only the wake-up is watched, every 20 ms, until the loop has started.
            const int ready = ::poll(fds, signalled ? 1 : 2, signalled ? 20 : -1);
            // An interrupted poll() gives -1 with EINTR. It fails both ready > 0 tests below and
            // the loop goes round again.
            if (ready < 0 && errno != EINTR)
                return;
            // Tested before the signal, so when the destructor is already waiting in join() the
            // thread leaves without calling stop(). A non-zero revents also covers error
            // conditions on the descriptor.
            if (ready > 0 && fds[0].revents != 0)
                return;
            if (!signalled && ready > 0 && (fds[1].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                // Reading a full record takes the signal out of the pending set. Later stop
                // signals are not read any more; they stay blocked and pending.
                if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    say(QStringLiteral("vzetlina-server: señal %1 recibida, deteniendo\n")
                            .arg(info.ssi_signo));
                    signalled = true;
                }
            }
            // Checked in the same pass as the read, so a service that is already running stops
            // without the 20 ms delay. If it is not serving yet, the next poll() waits 20 ms and
            // this is tried again.
            if (signalled && service_.serving()) {
                service_.stop();
                return;
            }
        }
    }
    void closeAll() {
        // Minus one marks a descriptor that could not be opened.
        if (signalFd_ >= 0)
            ::close(signalFd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

    // Held by reference and used from the other thread, so the service must outlive this object.
    vzserver::HttpService& service_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    // Signals are taken by one waiting thread; every other thread starts with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A new thread inherits the mask of the one that creates it, so this has to come before
    // anything that may start a thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then gives an EPIPE error instead of ending
    // the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    rtl::CommandLine cl(
        QStringLiteral("vzetlina-server"),
        QStringLiteral("Servidor de aplicaciones \"VZetlina.VZetlinaDmr\" sobre HTTP/1.1 y JSON."));
    cl.setSynopsis({QStringLiteral("vzetlina-server --db DESTINO [--listen HOST:PUERTO] [OPCIONES]"),
                    QStringLiteral("vzetlina-server --config ARCHIVO [OPCIONES]")});
    declareOptions(cl);
    // A status means the run is over already, and it becomes the exit code. mid(1) drops the
    // program's own name.
    if (const std::optional<int> status = cl.process(app.arguments().mid(1)))
        return *status;
    Settings settings;
    try {
        settings = readSettings(cl);
    } catch (const rtl::ECommandLineError& e) {
        // The target is read from cl again because settings is still empty when readSettings()
        // throws.
        say(cl.errorText(censored(e.Message(), cl.value(QStringLiteral("db")))));
        return rtl::kExitUsage;
    }
    // libpq reads these when it connects.
    if (!settings.pgPassFile.isEmpty())
        qputenv("PGPASSFILE", QFile::encodeName(settings.pgPassFile));
    if (!settings.pgService.isEmpty())
        qputenv("PGSERVICE", settings.pgService.toUtf8());
    const QString& target = settings.target;
    vzserver::HttpOptions& http = settings.http;
    say(QStringLiteral("vzetlina-server: base de datos %1\n").arg(maskedTarget(target)));
    try {
        // Declared before the service and so destroyed after it, which keeps it alive for as long
        // as the service exists.
        vzserver::VZetlinaDmr server(target, settings.server);
        vzserver::HttpService service(server, http);
        // The port comes from bind() and not from the settings, because a configured port 0 lets
        // the system choose one.
        const int port = service.bind();
        const vzserver::ThreadCounts threads = service.threads();
        say(QStringLiteral("vzetlina-server: escuchando en %1://%2:%3 (%4 hilos de trabajo, %5 de red, "
                           "%6 núcleos disponibles)\n")
                .arg(http.certFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), http.host)
                .arg(port)
                .arg(threads.workers)
                .arg(threads.ioThreads)
                .arg(vzserver::usableCores()));
        {
            // The inner block ends the signal thread as soon as run() returns or throws, while the
            // service still exists. A signal that arrives between bind() and run() is covered too,
            // since the thread waits for serving().
            const StopOnSignal stopper(stopSignals, service);
            service.run();
        }
        say(QStringLiteral("vzetlina-server: detenido\n"));
    } catch (const rtl::Exception& e) {
        // A connection error may quote the target, so the password is removed before the message
        // is printed.
        say(QStringLiteral("vzetlina-server: %1\n").arg(censored(e.Message(), target)));
        return kExitFailure;
    }
    return kExitOk;
}
