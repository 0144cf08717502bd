// vzetlina-server: serves the application server object over HTTP(S) until SIGTERM or SIGINT.
#include "server/httpservice.h"
#include "server/vzetlinadmr.h"

#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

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
    "  --help               muestra esta ayuda\n"
    "\n"
    "Escribe una línea por solicitud en la salida de errores. Termina con SIGTERM o SIGINT.\n";

void say(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), stderr);
    std::fflush(stderr);
}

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
            const int colon = listen.lastIndexOf(':');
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
        vzserver::VZetlinaDmr server(target);
        vzserver::HttpService service(server, http);
        const int port = service.bind();
        say(QStringLiteral("vzetlina-server: escuchando en %1://%2:%3\n")
                .arg(http.certFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), http.host)
                .arg(port));
        std::thread waiter([&service, &stopSignals] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            say(QStringLiteral("vzetlina-server: señal %1 recibida, deteniendo\n").arg(sig));
            service.stop();
        });
        service.run();
        // run() also returns when the socket fails: let the waiter go in that case.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        say(QStringLiteral("vzetlina-server: detenido\n"));
    } catch (const rtl::Exception& e) {
        say(QStringLiteral("vzetlina-server: %1\n").arg(e.Message()));
        return kExitFailure;
    }
    return kExitOk;
}
