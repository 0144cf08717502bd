// vzetlina-server: serves the application server object over HTTP(S) until SIGTERM or SIGINT.
#include "server/httpservice.h"
#include "server/vzetlinadmr.h"

#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kHelp =
    "Uso: vzetlina-server --db DESTINO [--listen HOST:PUERTO] [--tls-cert ARCHIVO --tls-key ARCHIVO]\n"
    "\n"
    "Servidor de aplicaciones \"VZetlina.VZetlinaDmr\" sobre HTTP/1.1 y JSON.\n"
    "\n"
    "  --db DESTINO         base de datos: un archivo SQLite o\n"
    "                       postgresql://usuario[:clave]@host[:puerto]/base\n"
    "  --listen HOST:PUERTO dirección de escucha (por omisión 127.0.0.1:8211; puerto 0: uno libre)\n"
    "  --tls-cert ARCHIVO   certificado PEM: sirve HTTPS (junto con --tls-key)\n"
    "  --tls-key ARCHIVO    clave privada PEM del certificado\n"
    "  --allow-superuser    admite un rol de PostgreSQL con privilegios de más (superusuario,\n"
    "                       propietario de las tablas): solo para clústeres de prueba desechables\n"
    "\n"
    "Límites de las conexiones (segundos; admiten decimales):\n"
    "  --head-timeout S     desde el primer byte de una solicitud hasta el fin de su cabecera (10)\n"
    "  --body-timeout S     desde el fin de la cabecera hasta el fin del cuerpo (60)\n"
    "  --handshake-timeout S  negociación TLS desde que se acepta la conexión (10)\n"
    "  --idle-timeout S     conexión sin solicitud en curso (5)\n"
    "  --write-timeout S    para que el cliente reciba una respuesta, más 1 s por cada 64 KiB (30)\n"
    "  --max-connections N  conexiones abiertas en total (4096)\n"
    "  --max-connections-per-address N  conexiones abiertas por dirección de cliente (256)\n"
    "\n"
    "  --help               muestra esta ayuda\n"
    "\n"
    "Escribe una línea por solicitud en la salida de errores. Termina con SIGTERM o SIGINT.\n";

// The deadline an option sets, or null for another option.
std::chrono::milliseconds* timeLimit(vzserver::FrontLimits& limits, const QString& option) {
    if (option == QLatin1String("--head-timeout"))
        return &limits.headTime;
    if (option == QLatin1String("--body-timeout"))
        return &limits.bodyTime;
    if (option == QLatin1String("--handshake-timeout"))
        return &limits.handshakeTime;
    if (option == QLatin1String("--idle-timeout"))
        return &limits.idleTime;
    if (option == QLatin1String("--write-timeout"))
        return &limits.writeTime;
    return nullptr;
}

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
    StopOnSignal(const sigset_t& stopSignals, vzserver::HttpService& service) : service_(service) {
        signalFd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (signalFd_ < 0 || wakeFd_ < 0) {
            const int error = errno;
            closeAll();
            throw rtl::Exception(QStringLiteral("No se pudo preparar la espera de señales: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        try {
            thread_ = std::thread([this] { wait(); });
        } catch (...) {
            closeAll();
            throw;
        }
    }
    ~StopOnSignal() {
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
        pollfd fds[] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        bool signalled = false;
        for (;;) {
            // After the signal only the wake-up is watched, every 20 ms, until the loop has started.
            const int ready = ::poll(fds, signalled ? 1 : 2, signalled ? 20 : -1);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready > 0 && fds[0].revents != 0)
                return;
            if (!signalled && ready > 0 && (fds[1].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    say(QStringLiteral("vzetlina-server: señal %1 recibida, deteniendo\n")
                            .arg(info.ssi_signo));
                    signalled = true;
                }
            }
            if (signalled && service_.serving()) {
                service_.stop();
                return;
            }
        }
    }
    void closeAll() {
        if (signalFd_ >= 0)
            ::close(signalFd_);
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }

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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString target;
    vzserver::HttpOptions http;
    vzserver::ServerOptions serverOptions;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) {
                say(QStringLiteral("vzetlina-server: falta el valor de %1\n%2")
                        .arg(a, QString::fromUtf8(kHelp)));
                return false;
            }
            out = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (a == QLatin1String("--db")) {
            if (!value(target))
                return kExitUsage;
        } else if (a == QLatin1String("--listen")) {
            QString listen;
            if (!value(listen))
                return kExitUsage;
            const qsizetype colon = listen.lastIndexOf(':');
            bool ok = false;
            const int port = colon < 0 ? -1 : listen.mid(colon + 1).toInt(&ok);
            if (colon <= 0 || !ok || port < 0 || port > 65535) {
                say(QStringLiteral("vzetlina-server: dirección de escucha inválida: %1 (use HOST:PUERTO)\n")
                        .arg(listen));
                return kExitUsage;
            }
            http.host = listen.left(colon);
            http.port = port;
        } else if (a == QLatin1String("--tls-cert")) {
            if (!value(http.certFile))
                return kExitUsage;
        } else if (a == QLatin1String("--tls-key")) {
            if (!value(http.keyFile))
                return kExitUsage;
        } else if (a == QLatin1String("--allow-superuser")) {
            serverOptions.allowPrivilegedRole = true;
        } else if (std::chrono::milliseconds* limit = timeLimit(http.limits, a)) {
            QString text;
            if (!value(text))
                return kExitUsage;
            bool ok = false;
            const double seconds = text.toDouble(&ok);
            if (!ok || !(seconds > 0) || seconds > 86400) {
                say(QStringLiteral("vzetlina-server: valor inválido de %1: %2 (segundos, mayor que 0)\n")
                        .arg(a, text));
                return kExitUsage;
            }
            *limit = std::chrono::milliseconds(std::llround(seconds * 1000));
        } else if (a == QLatin1String("--max-connections") ||
                   a == QLatin1String("--max-connections-per-address")) {
            QString text;
            if (!value(text))
                return kExitUsage;
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok || n < 1 || n > 1000000) {
                say(QStringLiteral("vzetlina-server: valor inválido de %1: %2 (un número de 1 a 1000000)\n")
                        .arg(a, text));
                return kExitUsage;
            }
            (a == QLatin1String("--max-connections") ? http.limits.connections
                                                     : http.limits.connectionsPerAddress) = n;
        } else {
            say(QStringLiteral("vzetlina-server: opción desconocida: %1\n%2")
                    .arg(a, QString::fromUtf8(kHelp)));
            return kExitUsage;
        }
    }
    if (target.isEmpty()) {
        say(QStringLiteral("vzetlina-server: falta --db DESTINO\n%1").arg(QString::fromUtf8(kHelp)));
        return kExitUsage;
    }
    if (http.certFile.isEmpty() != http.keyFile.isEmpty()) {
        say(QStringLiteral("vzetlina-server: --tls-cert y --tls-key van juntos\n"));
        return kExitUsage;
    }
    try {
        vzserver::VZetlinaDmr server(target, serverOptions);
        vzserver::HttpService service(server, http);
        const int port = service.bind();
        say(QStringLiteral("vzetlina-server: escuchando en %1://%2:%3\n")
                .arg(http.certFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), http.host)
                .arg(port));
        {
            const StopOnSignal stopper(stopSignals, service);
            service.run();
        }
        say(QStringLiteral("vzetlina-server: detenido\n"));
    } catch (const rtl::Exception& e) {
        say(QStringLiteral("vzetlina-server: %1\n").arg(e.Message()));
        return kExitFailure;
    }
    return kExitOk;
}
