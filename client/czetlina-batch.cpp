// czetlina-batch: the module driven without a user, as payroll staff schedule it. It loads
// lib/libCZetlina.so through its entry points and drives it through its automation (company, concept,
// prototype, criteria, closing text, runs): the PDF batch into a folder (optionally split over worker
// processes, with a manifest and resume) or the "Preliminar" report of the selection as one PDF.
#include "client/batch_manifest.h"
#include "client/batch_options.h"
#include "client/batch_progress.h"
#include "client/clientwindow.h"
#include "framework/process/batchtiming.h"
#include "platform/remote/connection.h"
#include "platform/report/writtendigest.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/ui/scripteddialogs.h"
#include "report/IAutomatizacionZetlina.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExito = 0;
constexpr int kFallo = 1; // the program itself could not start (module missing)
constexpr int kEntrada = 2;
constexpr int kConErrores = 3;
constexpr int kCancelado = 4;

// Raised to end the program with a status and a message.
struct Salida {
    int codigo;
    QString mensaje;
};

volatile std::sig_atomic_t gInterrumpido = 0;
int gTuberia[2] = {-1, -1};

void AlInterrumpir(int) {
    gInterrumpido = 1;
    if (gTuberia[1] >= 0) {
        const char c = 'x';
        (void)!write(gTuberia[1], &c, 1);
    }
}

// Qt's notes about the offscreen platform and the runtime folder say nothing to a payroll clerk and
// would break the progress bar; everything else passes.
void FiltrarMensajesQt(QtMsgType tipo, const QMessageLogContext&, const QString& mensaje) {
    if (tipo <= QtWarningMsg && (mensaje.contains(QStringLiteral("does not support raise()")) ||
                                 mensaje.contains(QStringLiteral("XDG_RUNTIME_DIR"))))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(mensaje));
}

void Decir(const QString& texto) {
    std::fprintf(stderr, "%s\n", qPrintable(texto));
    std::fflush(stderr);
}

// A text of the module copied into this program's own storage: one the module made from a literal
// points into the module's code, which is unloaded before the program reports it.
QString Propio(const QString& texto) {
    return QString(texto.constData(), texto.size());
}

batch::ClaveContrato ClaveDe(const TClaveZetlina& c) {
    return {c.Empresa, c.Empleado, c.Contrato};
}

// The stages this program charges in the batch timing summary.
const proc::BatchTiming::StageId kEtapaInicio = proc::BatchTiming::Register("setup");
const proc::BatchTiming::StageId kEtapaProgreso = proc::BatchTiming::Register("progress");
const proc::BatchTiming::StageId kEtapaManifiesto = proc::BatchTiming::Register("manifest");

// ---- What happens to the contracts, wherever they are written -----------------------------------

class Eventos {
public:
    virtual ~Eventos() = default;
    virtual void Iniciado(const batch::ClaveContrato& c) = 0;
    // `huella`: the file's SHA-256 and size as it was written, when the writer recorded them.
    virtual void Generado(const batch::ClaveContrato& c, const QString& ruta,
                          const std::optional<rpt::WrittenDigest>& huella) = 0;
    virtual void Fallido(const batch::ClaveContrato& c, const QString& mensaje) = 0;
    virtual void Error(const QString& mensaje) = 0;
    // The worker process the next events come from (0 without workers).
    virtual void Canal(int) {}
    // A worker's own messages (standard error), passed on.
    virtual void Texto(const QByteArray& texto) {
        std::fwrite(texto.constData(), 1, static_cast<std::size_t>(texto.size()), stderr);
    }
};

// The process that shows progress and keeps the manifest and the error report. Every outcome goes to the
// run's journal at once; nothing of it stays in memory.
class Recolector : public Eventos {
public:
    // `errores`: the name of the error report in the folder.
    Recolector(const QString& carpeta, batch::RegistroCorrida& registro, batch::Progreso& progreso,
               const QString& errores)
        : carpeta_(carpeta), registro_(registro), progreso_(progreso), nombreErrores_(errores) {}
    void Iniciado(const batch::ClaveContrato& c) override {
        progreso_.Actual(c.Empleado + u' ' + c.Contrato.trimmed(), canal_);
    }
    void Canal(int canal) override { canal_ = canal; }
    void Texto(const QByteArray& texto) override {
        for (const QByteArray& l : texto.split('\n'))
            if (!l.isEmpty())
                progreso_.Mensaje(QString::fromUtf8(l));
    }
    void Generado(const batch::ClaveContrato& c, const QString& ruta,
                  const std::optional<rpt::WrittenDigest>& huella) override {
        batch::EntradaManifiesto e;
        e.Clave = c;
        e.Archivo = QFileInfo(ruta).fileName();
        e.Estado = batch::kGenerado;
        proc::BatchTiming::Scope tiempo(kEtapaManifiesto);
        if (huella) {
            e.Sha256 = huella->sha256;
            e.Tamano = huella->size;
        } else if (const auto leida = batch::HuellaArchivo(ruta)) {
            e.Sha256 = leida->first;
            e.Tamano = leida->second;
        }
        Registrar(e);
    }
    void Fallido(const batch::ClaveContrato& c, const QString& mensaje) override {
        batch::EntradaManifiesto e;
        e.Clave = c;
        e.Estado = batch::kFallido;
        e.Mensaje = mensaje;
        Registrar(e);
        errores_ << QStringLiteral("Empresa %1, empleado %2, contrato %3: %4")
                        .arg(c.Empresa, c.Empleado, c.Contrato.trimmed(), mensaje);
    }
    void Error(const QString& mensaje) override { errores_ << mensaje; }

    // The manifest of the positions `incluir`; those of `porHacer` without an outcome are pending
    // (cancelled, or after the error that ended a worker).
    void Cerrar(const std::vector<bool>& incluir, const std::vector<bool>& porHacer, bool ajenas,
                const QByteArray& descripcion) {
        registro_.Escribir(incluir, porHacer, ajenas, descripcion);
        registro_.DescartarDiario(); // folded into the manifest
        const QString ruta = QDir(carpeta_).filePath(nombreErrores_);
        batch::QuitarEnlace(ruta);
        if (!errores_.isEmpty())
            rtl::WriteFileAtomic(ruta, (errores_.join(u'\n') + u'\n').toUtf8());
    }
    int Generados() const { return generados_; }
    bool HayErrores() const { return !errores_.isEmpty(); }

private:
    void Registrar(const batch::EntradaManifiesto& e) {
        if (e.Estado == batch::kGenerado)
            ++generados_;
        // On disk before the next contract starts, so that a killed run can still be resumed. A journal
        // that cannot be written does not end the run; the error report says it once.
        try {
            registro_.Anotar(e);
        } catch (const rtl::EInOutError& error) {
            if (!diarioFallido_)
                errores_ << error.Message();
            diarioFallido_ = true;
        }
        {
            proc::BatchTiming::Scope tiempo(kEtapaProgreso);
            progreso_.Avanzar(canal_);
        }
    }
    QString carpeta_;
    batch::RegistroCorrida& registro_;
    batch::Progreso& progreso_;
    QString nombreErrores_;
    QStringList errores_;
    int generados_ = 0;
    bool diarioFallido_ = false;
    int canal_ = 0;
};

// A worker process: every event is one line on standard output for the process that started it.
class Emisor : public Eventos {
public:
    void Iniciado(const batch::ClaveContrato& c) override {
        Enviar({"INICIO", c.Empresa, c.Empleado, c.Contrato});
    }
    void Generado(const batch::ClaveContrato& c, const QString& ruta,
                  const std::optional<rpt::WrittenDigest>& huella) override {
        QStringList campos{"GENERADO", c.Empresa, c.Empleado, c.Contrato, ruta};
        if (huella)
            campos << huella->sha256 << QString::number(huella->size);
        Enviar(campos);
    }
    void Fallido(const batch::ClaveContrato& c, const QString& mensaje) override {
        Enviar({"FALLIDO", c.Empresa, c.Empleado, c.Contrato, mensaje});
    }
    void Error(const QString& mensaje) override { Enviar({"ERROR", mensaje}); }

private:
    static void Enviar(const QStringList& campos) {
        std::fprintf(stdout, "%s\n", batch::Linea(campos).toUtf8().constData());
        std::fflush(stdout);
    }
};

// One line of a worker, passed on.
void Despachar(const QString& linea, Eventos& destino) {
    const QStringList c = batch::Campos(linea);
    if (c.size() >= 4 && c[0] == QStringLiteral("INICIO"))
        destino.Iniciado({c[1], c[2], c[3]});
    else if (c.size() >= 5 && c[0] == QStringLiteral("GENERADO")) {
        std::optional<rpt::WrittenDigest> huella;
        bool ok = false;
        if (c.size() >= 7 && c[5].size() == 64)
            huella = rpt::WrittenDigest{c[5], c[6].toLongLong(&ok)};
        destino.Generado({c[1], c[2], c[3]}, c[4], ok ? huella : std::nullopt);
    } else if (c.size() >= 5 && c[0] == QStringLiteral("FALLIDO"))
        destino.Fallido({c[1], c[2], c[3]}, c[4]);
    else if (c.size() >= 2 && c[0] == QStringLiteral("ERROR"))
        destino.Error(c[1]);
}

// ---- The module, driven through its automation ---------------------------------------------------

class Sesion {
public:
    explicit Sesion(ui::ScriptedDialogs& dialogos) : dialogos_(dialogos) {}
    ~Sesion() { modulo_.close(); }

    IAutomatizacionZetlina& Modulo() const { return *automatizacion_; }

    // The module's session with the server, as a worker adopts it.
    remote::AdoptedSession Compartida(const batch::Opciones& o) const {
        const TSesionZetlina s = automatizacion_->Sesion();
        return {o.Protocolo, o.Servidor, o.Usuario, s.Token, s.SesionId, s.CodigoUsuario};
    }

    void Abrir(const batch::Opciones& o, const QString& clave) {
        const QString ruta = client::defaultModulePath();
        if (!modulo_.open(ruta))
            throw Salida{kFallo, modulo_.error()};
        client::SessionValues s;
        s.protocol = o.Protocolo;
        s.server = o.Servidor;
        s.user = o.Usuario;
        s.password = clave;
        s.company = o.Empresa;
        const std::uintptr_t ventana =
            modulo_.load(s, QStringLiteral("czetlina-batch;") + QDate::currentDate().toString("dd/MM/yyyy"));
        if (ventana == 0)
            throw Salida{kEntrada, modulo_.error()};
        Revisar(kEntrada);
        automatizacion_ = Automatizacion(ruta);
        if (!automatizacion_)
            throw Salida{kFallo, QStringLiteral("El módulo %1 no ofrece su automatización").arg(ruta)};
    }

    // Company, concept, prototype, closing text and the query by example with the criteria.
    void Preparar(const batch::Opciones& o, const QStringList& texto) {
        Paso([&] { automatizacion_->Empresa(o.Empresa.toInt()); });
        Paso([&] { automatizacion_->Concepto(o.Concepto); });
        Paso([&] { automatizacion_->Prototipo(o.Prototipo); });
        if (!texto.isEmpty())
            Paso([&] { automatizacion_->TextoFinal(texto); });
        std::vector<TCriterioZetlina> criterios;
        for (const batch::Criterio& c : o.Criterios)
            criterios.push_back({c.Campo, c.Operador, c.Valor});
        Paso([&] { automatizacion_->Criterios(criterios); });
    }

    // The contracts of the selection, in its order.
    std::vector<batch::ClaveContrato> Claves() const {
        std::vector<batch::ClaveContrato> out;
        try {
            for (const TClaveZetlina& c : automatizacion_->Seleccion())
                out.push_back(ClaveDe(c));
        } catch (const rtl::Exception& e) {
            throw Salida{kConErrores, Propio(e.Message())};
        }
        return out;
    }

    // Errors the module showed since the last look: the first one ends the program with `codigo`.
    void Revisar(int codigo) {
        const auto& llamadas = dialogos_.Calls();
        for (; visto_ < llamadas.size(); ++visto_)
            if (llamadas[visto_].kind == ui::ScriptedDialogs::kShowError) {
                const QString mensaje = Propio(llamadas[visto_].text);
                ++visto_;
                throw Salida{codigo, mensaje};
            }
    }

private:
    // The automation of the module loaded from `ruta` (already loaded: only looked up).
    static IAutomatizacionZetlina* Automatizacion(const QString& ruta) {
        void* h = dlopen(QFile::encodeName(ruta).constData(), RTLD_LAZY | RTLD_NOLOAD);
        if (!h)
            return nullptr;
        using Entrada = IAutomatizacionZetlina* (*)();
        const auto entrada = reinterpret_cast<Entrada>(dlsym(h, "VOpAutomatizacion"));
        IAutomatizacionZetlina* a = entrada ? entrada() : nullptr;
        dlclose(h); // the module stays loaded by modulo_
        return a;
    }
    // A step of the module: its error is bad input.
    template <typename F>
    void Paso(F&& f) {
        try {
            f();
        } catch (const rtl::Exception& e) {
            throw Salida{kEntrada, Propio(e.Message())};
        }
        Revisar(kEntrada);
    }

    ui::ScriptedDialogs& dialogos_;
    client::Module modulo_;
    IAutomatizacionZetlina* automatizacion_ = nullptr;
    std::size_t visto_ = 0;
};

// ---- The runs -------------------------------------------------------------------------------------

// The contracts of the module's selection, in its order, as compact keys.
void LeerClaves(const Sesion& sesion, batch::ListaClaves& out) {
    for (const batch::ClaveContrato& c : sesion.Claves())
        out.Agregar(c);
    out.Indexar();
}

// The PDF batch of this process over the contracts `incluir` accepts.
struct ResultadoCorrida {
    bool cancelado = false;
    bool error = false;
    QStringList mensajes;
};

ResultadoCorrida CorrerPdf(Sesion& sesion, const QString& carpeta,
                           const std::function<bool(const batch::ClaveContrato&)>& incluir, Eventos& eventos,
                           bool seguirTrasError) {
    IAutomatizacionZetlina& m = sesion.Modulo();
    TEventosLoteZetlina ev;
    ev.SeguirTrasError = seguirTrasError;
    ev.Incluir = [&](const TClaveZetlina& c) { return incluir(ClaveDe(c)); };
    ev.Iniciado = [&](const TClaveZetlina& c, int, int) {
        proc::BatchTiming::Scope tiempo(kEtapaProgreso);
        eventos.Iniciado(ClaveDe(c));
    };
    ev.Generado = [&](const TClaveZetlina& c, const QString& archivo) {
        proc::BatchTiming::Scope tiempo(kEtapaProgreso);
        eventos.Generado(ClaveDe(c), archivo, rpt::TakeWrittenDigest(archivo));
    };
    ev.Fallido = [&](const TClaveZetlina& c, const QString& mensaje) {
        eventos.Fallido(ClaveDe(c), mensaje);
    };
    ev.Cancelado = [] { return gInterrumpido != 0; };
    // Ctrl-C reaches the runner in its next pump.
    QSocketNotifier aviso(gTuberia[0], QSocketNotifier::Read);
    QObject::connect(&aviso, &QSocketNotifier::activated, [&] {
        char c;
        (void)!read(gTuberia[0], &c, 1);
        m.SolicitarCancelacion();
    });
    TResultadoLoteZetlina r;
    try {
        r = m.CorrerLote(carpeta, ev);
    } catch (const rtl::Exception& e) {
        throw Salida{kEntrada, Propio(e.Message())}; // the run did not start: the form's checks said why
    }
    for (const QString& l : r.Errores)
        eventos.Error(l);
    return {r.Cancelado, r.Error, r.Mensajes};
}

// The runner's own error report next to the files, as `nombre`.
void EscribirReporteErrores(Sesion& sesion, const QString& carpeta, const QString& nombre) {
    try {
        sesion.Modulo().ReporteErrores(QDir(carpeta).filePath(nombre));
    } catch (const rtl::Exception& e) {
        Decir(QStringLiteral("No se pudo escribir %1: ").arg(nombre) + e.Message());
    }
}

int Preliminar(Sesion& sesion, const QString& archivo) {
    IAutomatizacionZetlina& m = sesion.Modulo();
    batch::Progreso progreso(stderr, isatty(STDERR_FILENO) != 0);
    const int total = static_cast<int>(sesion.Claves().size());
    progreso.Iniciar(total);
    // The report walks the selection: every employee it reaches ends the one before.
    int vistos = 0;
    TEventosPreliminarZetlina ev;
    ev.Cancelado = [] { return gInterrumpido != 0; };
    ev.Empleado = [&](const TClaveZetlina& c) {
        if (vistos > 0 && progreso.Hechos() < vistos && progreso.Hechos() < total)
            progreso.Avanzar();
        ++vistos;
        progreso.Actual(c.Empleado + u' ' + c.Contrato.trimmed());
    };
    TResultadoPreliminarZetlina r;
    try {
        r = m.Preliminar(archivo, ev);
    } catch (const rtl::Exception& e) {
        throw Salida{kConErrores, Propio(e.Message())};
    }
    if (r.Cancelado || gInterrumpido) {
        progreso.Terminar();
        throw Salida{kCancelado, QStringLiteral("Proceso Cancelado.")};
    }
    while (progreso.Hechos() < total && progreso.Hechos() < vistos)
        progreso.Avanzar();
    progreso.Terminar();
    Decir(QStringLiteral("Vista preliminar de %1 empleados (%2 páginas) en %3")
              .arg(r.Empleados)
              .arg(r.Paginas)
              .arg(archivo));
    return kExito;
}

QStringList LeerTexto(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly))
        throw Salida{kEntrada, QStringLiteral("No se pudo leer el archivo de texto %1").arg(ruta)};
    QStringList lineas = QString::fromUtf8(f.readAll()).split(u'\n');
    for (QString& l : lineas)
        if (l.endsWith(u'\r'))
            l.chop(1);
    if (!lineas.isEmpty() && lineas.back().isEmpty())
        lineas.removeLast();
    return lineas;
}

QString LeerClave(const batch::Opciones& o) {
    if (!o.ArchivoClave.isEmpty()) {
        QFile f(o.ArchivoClave);
        if (!f.open(QIODevice::ReadOnly))
            throw Salida{kEntrada,
                         QStringLiteral("No se pudo leer el archivo de contraseña %1").arg(o.ArchivoClave)};
        QString clave = QString::fromUtf8(f.readLine());
        while (clave.endsWith(u'\n') || clave.endsWith(u'\r'))
            clave.chop(1);
        return clave;
    }
    if (!qEnvironmentVariableIsSet("CZETLINA_PASSWORD"))
        throw Salida{
            kEntrada,
            QStringLiteral("Falta la contraseña: use --password-file o la variable CZETLINA_PASSWORD")};
    return qEnvironmentVariable("CZETLINA_PASSWORD");
}

// The line that hands a worker the session on its standard input (never the password).
QByteArray LineaSesion(const remote::AdoptedSession& s) {
    return batch::Linea({QStringLiteral("SESION"), s.token, QString::number(s.sessionId), s.userCode})
               .toUtf8() +
           '\n';
}

// A worker's first input: the session of the process that started it, adopted for the whole process.
void AdoptarSesion(const batch::Opciones& o) {
    QFile entrada;
    if (!entrada.open(stdin, QIODevice::ReadOnly))
        throw Salida{kFallo, QStringLiteral("No se recibió la sesión del proceso principal")};
    QString linea = QString::fromUtf8(entrada.readLine());
    while (linea.endsWith(u'\n') || linea.endsWith(u'\r'))
        linea.chop(1);
    const QStringList c = batch::Campos(linea);
    if (c.size() < 4 || c[0] != QStringLiteral("SESION") || c[1].isEmpty())
        throw Salida{kFallo, QStringLiteral("No se recibió la sesión del proceso principal")};
    remote::Connection::AdoptSession({o.Protocolo, o.Servidor, o.Usuario, c[1], c[2].toInt(), c[3]});
}

// The worker processes of --jobs, each with its slice of the positions `porHacer` of `claves` (cut at
// employees), their lines merged into `destino`. They share `sesion`: it reaches them on their standard
// input, the password does not reach them. With several servers the workers take them in turn, each
// adopting the session on its own server (one database behind them all keeps the sessions).
std::vector<int> CorrerTrabajadores(const batch::Opciones& o, const batch::ListaClaves& claves,
                                    const std::vector<bool>& porHacer, const remote::AdoptedSession& sesion,
                                    Eventos& destino) {
    QTemporaryDir temporal;
    if (!temporal.isValid())
        throw Salida{kFallo, QStringLiteral("No se pudo crear una carpeta temporal")};
    std::vector<std::vector<quint32>> porciones = claves.Partes(o.Trabajos, &porHacer);
    porciones.erase(
        std::remove_if(porciones.begin(), porciones.end(), [](const auto& p) { return p.empty(); }),
        porciones.end());
    const int n = static_cast<int>(porciones.size());
    QStringList servidores;
    std::vector<std::unique_ptr<QProcess>> procesos;
    std::vector<QByteArray> pendiente(static_cast<std::size_t>(n)), errores(static_cast<std::size_t>(n));
    std::vector<QString> ultimoMensaje(static_cast<std::size_t>(n)); // a worker's last own line, for its end
    const auto anotarUltimo = [&ultimoMensaje](std::size_t i, const QByteArray& texto) {
        for (const QByteArray& l : texto.split('\n'))
            if (!l.trimmed().isEmpty())
                ultimoMensaje[i] = QString::fromUtf8(l.trimmed()).remove(QStringLiteral("czetlina-batch: "));
    };
    int vivos = 0;
    QEventLoop bucle;
    for (int i = 0; i < n; ++i) {
        QByteArray texto;
        for (quint32 pos : porciones[static_cast<std::size_t>(i)])
            texto += claves.Texto(pos).toByteArray() + '\n';
        std::vector<quint32>().swap(porciones[static_cast<std::size_t>(i)]);
        const QString archivo = temporal.filePath(QStringLiteral("claves-%1.tsv").arg(i));
        rtl::WriteFileAtomic(archivo, texto);

        auto p = std::make_unique<QProcess>();
        QProcess* proceso = p.get();
        QObject::connect(proceso, &QProcess::readyReadStandardOutput, [&, proceso, i] {
            QByteArray& buf = pendiente[static_cast<std::size_t>(i)];
            buf += proceso->readAllStandardOutput();
            qsizetype fin;
            while ((fin = buf.indexOf('\n')) >= 0) {
                destino.Canal(i);
                Despachar(QString::fromUtf8(buf.left(fin)), destino);
                buf.remove(0, fin + 1);
            }
        });
        // A worker's messages are passed on by whole lines, so that none is cut by the progress line.
        QObject::connect(proceso, &QProcess::readyReadStandardError, [&, proceso, i] {
            QByteArray& buf = errores[static_cast<std::size_t>(i)];
            buf += proceso->readAllStandardError();
            const qsizetype fin = buf.lastIndexOf('\n');
            if (fin >= 0) {
                destino.Texto(buf.left(fin + 1));
                anotarUltimo(static_cast<std::size_t>(i), buf.left(fin + 1));
                buf.remove(0, fin + 1);
            }
        });
        QObject::connect(proceso, &QProcess::finished, [&] {
            if (--vivos == 0)
                bucle.quit();
        });
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
        entorno.remove(QStringLiteral("CZETLINA_PASSWORD"));
        proceso->setProcessEnvironment(entorno);
        const QString servidor =
            o.Servidores.value(i % std::max<int>(1, static_cast<int>(o.Servidores.size())), o.Servidor);
        servidores << servidor;
        proceso->start(QCoreApplication::applicationFilePath(),
                       batch::ArgumentosTrabajador(o, archivo, servidor));
        if (!proceso->waitForStarted(30000))
            throw Salida{kFallo, QStringLiteral("No se pudo iniciar un proceso de trabajo")};
        proceso->write(LineaSesion(sesion));
        proceso->closeWriteChannel();
        ++vivos;
        procesos.push_back(std::move(p));
    }
    // Ctrl-C goes on to every worker, which stops after its current file.
    QSocketNotifier aviso(gTuberia[0], QSocketNotifier::Read);
    QObject::connect(&aviso, &QSocketNotifier::activated, [&] {
        char c;
        (void)!read(gTuberia[0], &c, 1);
        for (auto& p : procesos)
            if (p->state() != QProcess::NotRunning)
                ::kill(static_cast<pid_t>(p->processId()), SIGINT);
    });
    if (vivos > 0)
        bucle.exec();
    std::vector<int> codigos;
    for (std::size_t i = 0; i < procesos.size(); ++i) {
        QProcess& p = *procesos[i];
        p.waitForFinished(-1);
        const QByteArray restoErrores = errores[i] + p.readAllStandardError();
        if (!restoErrores.isEmpty()) {
            destino.Texto(restoErrores);
            anotarUltimo(i, restoErrores);
        }
        const QByteArray resto = pendiente[i] + p.readAllStandardOutput();
        destino.Canal(static_cast<int>(i));
        for (const QByteArray& l : resto.split('\n'))
            if (!l.isEmpty())
                Despachar(QString::fromUtf8(l), destino);
        const bool normal = p.exitStatus() == QProcess::NormalExit;
        const int codigo = normal ? p.exitCode() : kConErrores;
        // A worker that could not run (its server down, a crash): the other workers went on, and what this
        // one left undone stays pending for --resume. Contracts that failed are in the report already.
        if (!normal || (codigo != kExito && codigo != kCancelado && codigo != kConErrores))
            // One arg() call: a second one would also replace "%N" in the texts the first put in.
            destino.Error(
                QStringLiteral("El proceso de trabajo %1 (servidor %2) terminó con errores (estado %3%4): "
                               "sus contratos sin generar quedan pendientes; ejecute de nuevo con --resume")
                    .arg(QString::number(i + 1), servidores.value(static_cast<qsizetype>(i)),
                         QString::number(codigo),
                         ultimoMensaje[i].isEmpty() ? QString() : QStringLiteral(", ") + ultimoMensaje[i]));
        codigos.push_back(codigo);
    }
    return codigos;
}

int Unir(const batch::Opciones& o);

int Ejecutar(const batch::Opciones& o, ui::ScriptedDialogs& dialogos) {
    if (o.Unir)
        return Unir(o);
    const bool esTrabajador = !o.ClavesTrabajador.isEmpty();
    if (esTrabajador)
        AdoptarSesion(o);
    const QString clave = esTrabajador ? QString() : LeerClave(o);
    const QStringList texto = o.ArchivoTexto.isEmpty() ? QStringList() : LeerTexto(o.ArchivoTexto);
    // The user's paths as given: only one written with a drive ("C:\\...") is mapped.
    const QString carpeta =
        o.CarpetaPdf.isEmpty() ? QString() : QDir(rtl::UserPath(o.CarpetaPdf)).absolutePath();
    const QString preliminar = o.ArchivoPreview.isEmpty()
                                   ? QString()
                                   : QFileInfo(rtl::UserPath(o.ArchivoPreview)).absoluteFilePath();
    if (!carpeta.isEmpty() && QFileInfo::exists(carpeta) && !QFileInfo(carpeta).isDir())
        throw Salida{kEntrada, QStringLiteral("%1 no es una carpeta").arg(carpeta)};
    if (!preliminar.isEmpty() && !QFileInfo(QFileInfo(preliminar).absolutePath()).isDir())
        throw Salida{kEntrada, QStringLiteral("No existe la carpeta de %1").arg(o.ArchivoPreview)};

    // A worker's slice of the keys in compact form, and the range of its employee codes.
    batch::ListaClaves porcion;
    double desde = 0, hasta = 0;
    if (esTrabajador) {
        QFile f(o.ClavesTrabajador);
        if (!f.open(QIODevice::ReadOnly))
            throw Salida{kFallo, QStringLiteral("No se pudo leer %1").arg(o.ClavesTrabajador)};
        while (!f.atEnd()) {
            QByteArray l = f.readLine();
            if (l.endsWith('\n'))
                l.chop(1);
            if (l.isEmpty())
                continue;
            const QStringList c = batch::Campos(QString::fromUtf8(l));
            if (c.size() < 3)
                continue;
            const double codigo = c[1].toDouble();
            desde = porcion.Cantidad() == 0 ? codigo : std::min(desde, codigo);
            hasta = porcion.Cantidad() == 0 ? codigo : std::max(hasta, codigo);
            porcion.Agregar({c[0], c[1], c[2]});
        }
        if (porcion.Cantidad() == 0)
            throw Salida{kFallo, QStringLiteral("%1 no tiene contratos").arg(o.ClavesTrabajador)};
        porcion.Indexar();
    }

    Sesion sesion(dialogos);
    {
        proc::BatchTiming::Scope tiempo(kEtapaInicio);
        sesion.Abrir(o, clave);
        if (esTrabajador) // the server sends only the slice's range of employee codes
            sesion.Modulo().RangoEmpleados(desde, hasta);
        sesion.Preparar(o, texto);
    }
    if (gInterrumpido)
        throw Salida{kCancelado, QStringLiteral("Proceso Cancelado.")};
    if (!o.ArchivoPreview.isEmpty())
        return Preliminar(sesion, preliminar);

    // A worker writes its slice and reports every contract on standard output.
    if (esTrabajador) {
        Emisor emisor;
        const ResultadoCorrida r = CorrerPdf(
            sesion, carpeta, [&](const batch::ClaveContrato& c) { return porcion.Posicion(c).has_value(); },
            emisor, o.SeguirTrasError);
        return r.cancelado || gInterrumpido ? kCancelado : r.error ? kConErrores : kExito;
    }

    // The selection as compact keys; the form's own records of it are needed only by a run in this process.
    batch::ListaClaves seleccion;
    LeerClaves(sesion, seleccion);
    const std::size_t total = seleccion.Cantidad();
    if (!QDir().mkpath(carpeta))
        throw Salida{kEntrada, QStringLiteral("No se pudo crear la carpeta %1").arg(carpeta)};

    // With --shard only this part's contracts, and files of its own: no two processes write one file.
    const bool enPartes = o.Parte > 0;
    std::vector<bool> mias(total, !enPartes);
    QString nombreManifiesto = batch::Manifiesto::Nombre();
    QString nombreDiario = batch::Manifiesto::NombreDiario();
    QString nombreErrores = QStringLiteral("errores.txt");
    QString nombreErroresPdf = QStringLiteral("errores.pdf");
    QByteArray descripcion;
    if (enPartes) {
        const std::vector<quint32> parte = seleccion.Partes(o.Partes)[static_cast<std::size_t>(o.Parte - 1)];
        for (quint32 pos : parte)
            mias[pos] = true;
        nombreManifiesto = batch::NombreParte(o.Parte, o.Partes);
        nombreDiario = batch::NombreDiarioParte(o.Parte, o.Partes);
        nombreErrores = batch::NombreErroresParte(o.Parte, o.Partes);
        nombreErroresPdf = QStringLiteral("errores.parte-%1-de-%2.pdf").arg(o.Parte).arg(o.Partes);
        descripcion = batch::LineaDescripcion({o.Parte, o.Partes, static_cast<qint64>(total),
                                               seleccion.Huella(), static_cast<qint64>(parte.size())});
    }
    // A folder being written in parts is written in parts of one division only, and a run of the whole
    // selection waits for their merge (it would write every file again, beside the running parts).
    const std::vector<int> divisiones = batch::DivisionesEnCarpeta(carpeta);
    if (!enPartes && !divisiones.empty())
        throw Salida{kEntrada, QStringLiteral("La carpeta %1 tiene partes de --shard sin unir: únalas con "
                                              "czetlina-batch --merge --pdf %1 o siga con --shard K/%2")
                                   .arg(carpeta)
                                   .arg(divisiones.front())};
    if (enPartes && std::any_of(divisiones.begin(), divisiones.end(), [&](int d) { return d != o.Partes; }))
        throw Salida{kEntrada, QStringLiteral("La carpeta %1 tiene partes de otra división (--shard K/%2): "
                                              "use la misma o otra carpeta")
                                   .arg(carpeta)
                                   .arg(*std::find_if(divisiones.begin(), divisiones.end(),
                                                      [&](int d) { return d != o.Partes; }))};
    // What an interrupted run was writing when it ended: never a whole file. The other parts may be
    // running in the same folder: their temporary files are left to --merge.
    if (o.Reanudar && !enPartes) {
        const int quitados = batch::QuitarTemporales(carpeta);
        if (quitados > 0)
            Decir(QStringLiteral("%1 archivos temporales de una ejecución interrumpida eliminados")
                      .arg(quitados));
    }
    batch::RegistroCorrida registro(carpeta, nombreManifiesto, nombreDiario, seleccion);
    if (o.Reanudar) {
        registro.Leer();
        if (enPartes && !registro.Descripcion().isEmpty() && registro.Descripcion() != descripcion)
            throw Salida{kEntrada,
                         QStringLiteral("%1 es de otra selección o de otra división: ejecute --shard "
                                        "%2/%3 sin --resume o con los mismos criterios")
                             .arg(nombreManifiesto)
                             .arg(o.Parte)
                             .arg(o.Partes)};
    }
    std::vector<bool> porHacer(total, false);
    std::size_t cuantasMias = 0, cuantasPorHacer = 0;
    for (std::size_t i = 0; i < total; ++i)
        if (mias[i]) {
            ++cuantasMias;
            porHacer[i] = !o.Reanudar || !registro.Vigente(i);
            cuantasPorHacer += porHacer[i] ? 1 : 0;
        }
    // The error report of an earlier run does not describe this one.
    rtl::DeleteFile(QDir(carpeta).filePath(nombreErrores));
    rtl::DeleteFile(QDir(carpeta).filePath(nombreErroresPdf));

    batch::Progreso progreso(stderr, isatty(STDERR_FILENO) != 0);
    // Without --resume the journal of an earlier run describes nothing of this one.
    try {
        registro.Empezar(!o.Reanudar);
    } catch (const rtl::EInOutError& e) {
        throw Salida{kConErrores, e.Message()};
    }
    Recolector recolector(carpeta, registro, progreso, nombreErrores);
    const std::size_t omitidos = cuantasMias - cuantasPorHacer;
    if (omitidos > 0)
        Decir(QStringLiteral("%1 contratos ya generados según %2; se omiten")
                  .arg(omitidos)
                  .arg(nombreManifiesto));
    if (enPartes)
        Decir(QStringLiteral("Parte %1 de %2: %3 de %4 contratos")
                  .arg(o.Parte)
                  .arg(o.Partes)
                  .arg(cuantasMias)
                  .arg(total));
    progreso.Iniciar(static_cast<int>(cuantasPorHacer));

    int codigo = kExito;
    if (cuantasPorHacer == 0) {
        Decir(QStringLiteral("Nada que generar: todos los contratos están al día."));
    } else if (o.Trabajos > 1 && cuantasPorHacer > 1) {
        const std::vector<int> codigos =
            CorrerTrabajadores(o, seleccion, porHacer, sesion.Compartida(o), recolector);
        for (int c : codigos)
            if (c != kExito && c != kCancelado)
                codigo = kConErrores;
        const bool cancelado =
            gInterrumpido || std::find(codigos.begin(), codigos.end(), kCancelado) != codigos.end();
        if (cancelado)
            codigo = kCancelado;
        else if (codigo == kConErrores && !recolector.HayErrores())
            recolector.Error(QStringLiteral("Un proceso de trabajo terminó con errores"));
    } else {
        const ResultadoCorrida r = CorrerPdf(
            sesion, carpeta,
            [&](const batch::ClaveContrato& c) {
                const std::optional<std::size_t> pos = seleccion.Posicion(c);
                return pos && porHacer[*pos];
            },
            recolector, o.SeguirTrasError);
        codigo = r.cancelado || gInterrumpido ? kCancelado : r.error ? kConErrores : kExito;
        progreso.Terminar();
        for (const QString& m : r.mensajes)
            Decir(m);
        if (r.error)
            EscribirReporteErrores(sesion, carpeta, nombreErroresPdf);
    }
    if (o.Trabajos > 1)
        progreso.Terminar();
    recolector.Cerrar(mias, porHacer, !enPartes, descripcion);
    if (recolector.HayErrores() && codigo == kExito)
        codigo = kConErrores;
    Decir(QStringLiteral("%1 archivos PDF en %2").arg(recolector.Generados()).arg(carpeta));
    if (recolector.HayErrores())
        Decir(QStringLiteral("Errores en %1").arg(QDir(carpeta).filePath(nombreErrores)));
    if (enPartes && codigo == kExito)
        Decir(QStringLiteral("Parte %1 de %2 completa en %3; una vez completas todas, únalas con "
                             "czetlina-batch --merge --pdf %4")
                  .arg(o.Parte)
                  .arg(o.Partes)
                  .arg(nombreManifiesto, carpeta));
    return codigo;
}

// --merge: the parts' manifests of a folder into one, without a session.
int Unir(const batch::Opciones& o) {
    const QString carpeta = QDir(rtl::UserPath(o.CarpetaPdf)).absolutePath();
    if (!QFileInfo(carpeta).isDir())
        throw Salida{kEntrada, QStringLiteral("%1 no es una carpeta").arg(carpeta)};
    batch::ResultadoUnion r;
    std::optional<QString> error;
    try {
        error = batch::UnirPartes(carpeta, r);
    } catch (const rtl::EInOutError& e) {
        throw Salida{kConErrores, e.Message()};
    }
    if (error)
        throw Salida{kEntrada, *error};
    // Every part has ended: what one of them was writing when it was killed is no file.
    batch::QuitarTemporales(carpeta);
    Decir(QStringLiteral("%1 partes unidas en %2: %3 contratos")
              .arg(r.Partes)
              .arg(QDir(carpeta).filePath(batch::Manifiesto::Nombre()))
              .arg(r.Contratos));
    if (r.Fallidos > 0) {
        Decir(QStringLiteral("%1 contratos fallidos: ejecute las partes de nuevo con --resume")
                  .arg(r.Fallidos));
        return kConErrores;
    }
    return kExito;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    batch::Opciones o;
    if (const auto error = batch::LeerOpciones(args, o)) {
        std::fputs(batch::TextoError(*error).toUtf8().constData(), stderr);
        return kEntrada;
    }
    if (o.Ayuda || o.Version) {
        std::fputs((o.Ayuda ? batch::TextoAyuda() : batch::TextoVersion()).toUtf8().constData(), stdout);
        return kExito;
    }
    // No display: Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(FiltrarMensajesQt);
    QApplication app(argc, argv);

    if (pipe(gTuberia) != 0)
        return kFallo;
    struct sigaction accion {};
    accion.sa_handler = AlInterrumpir;
    sigemptyset(&accion.sa_mask);
    sigaction(SIGINT, &accion, nullptr);
    sigaction(SIGTERM, &accion, nullptr);

    ui::ScriptedDialogs dialogos; // what the module shows while it loads is recorded
    ui::ScopedDialogs instalados(dialogos);
    int codigo = kExito;
    try {
        codigo = Ejecutar(o, dialogos);
    } catch (const Salida& s) {
        if (!s.mensaje.isEmpty())
            Decir(QStringLiteral("czetlina-batch: ") + s.mensaje);
        codigo = s.codigo;
    } catch (const rtl::Exception& e) {
        Decir(QStringLiteral("czetlina-batch: ") + e.Message());
        codigo = kConErrores;
    }
    if (o.ClavesTrabajador.isEmpty())
        proc::BatchTiming::Write(QStringLiteral("main"), QString());
    else
        proc::BatchTiming::Write(QStringLiteral("worker"),
                                 QStringLiteral("worker-%1").arg(QCoreApplication::applicationPid()));
    return codigo;
}
