// The batch program under a time bound, a daemon that can be killed, and the output folder checks.
#include "tests/faults/faults_fixture.h"
#include "tests/support/demo_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

namespace faults {

Corrida CorrerBatch(const QStringList& args, const QString& home,
                    const std::function<bool(const QString& err)>& durante, int limiteMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("VELORA_DRIVE_C", home);
    env.insert("XDG_DATA_HOME", home + "/datos");
    env.insert("CZETLINA_PASSWORD", "demo");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + "/czetlina-batch", args);
    Corrida c;
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "czetlina-batch no arrancó";
        return c;
    }
    QElapsedTimer reloj, falla;
    reloj.start();
    bool actuo = false;
    while (p.state() != QProcess::NotRunning && reloj.elapsed() < limiteMs) {
        p.waitForFinished(50);
        c.err += QString::fromUtf8(p.readAllStandardError());
        if (durante && !actuo && p.state() == QProcess::Running && durante(c.err)) {
            actuo = true;
            falla.start();
        }
    }
    if (p.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "czetlina-batch siguió corriendo tras " << limiteMs << " ms";
        p.kill();
        p.waitForFinished(10000);
    }
    c.err += QString::fromUtf8(p.readAllStandardError());
    c.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (actuo)
        c.trasFalla = falla.elapsed();
    return c;
}

bool ProgresoEn(const QString& err, int n) {
    const QString marca = QString::number(n) + '/';
    return err.startsWith(marca) || err.contains('\n' + marca) || err.contains('\r' + marca);
}

Demonio::Demonio(const QString& db) {
    proceso_.setProgram(QStringLiteral(FAULTS_SERVER_BIN));
    // On PostgreSQL as the installation's server role, as the daemon must run.
    proceso_.setArguments({"--db", vztest::serverRoleTarget(db), "--listen", "127.0.0.1:0"});
    proceso_.start();
    if (!proceso_.waitForStarted(5000))
        return;
    static const QRegularExpression escuchando(
        QStringLiteral("escuchando en https?://127\\.0\\.0\\.1:(\\d+)"));
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < 15000 && proceso_.state() == QProcess::Running) {
        proceso_.waitForReadyRead(200);
        log_ += QString::fromUtf8(proceso_.readAllStandardError());
        const auto m = escuchando.match(log_);
        if (m.hasMatch()) {
            puerto_ = m.captured(1).toInt();
            return;
        }
    }
}

Demonio::~Demonio() {
    if (proceso_.state() != QProcess::NotRunning) {
        proceso_.terminate();
        if (!proceso_.waitForFinished(10000)) {
            proceso_.kill();
            proceso_.waitForFinished(5000);
        }
    }
}

void Demonio::matar() {
    ::kill(static_cast<pid_t>(proceso_.processId()), SIGKILL);
    proceso_.waitForFinished(10000);
}

QString Demonio::log() {
    log_ += QString::fromUtf8(proceso_.readAllStandardError());
    return log_;
}

int Ejecutar(const QString& programa, const QStringList& args, int limiteMs, QString* salida) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(programa, args);
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(limiteMs)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (salida)
        *salida = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QStringList Archivos(const QString& carpeta) {
    return QDir(carpeta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name);
}

QStringList Pdfs(const QString& carpeta) {
    return QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name);
}

QString PdfIncompleto(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly))
        return "no se puede leer";
    const QByteArray bytes = f.readAll();
    if (!bytes.startsWith("%PDF-") || !bytes.right(32).contains("%%EOF"))
        return QString("sin cabecera o sin %%EOF (%1 bytes)").arg(bytes.size());
    QString texto;
    if (Ejecutar("pdftotext", {ruta, "-"}, 60000, &texto) != 0)
        return "pdftotext no lo lee: " + texto.left(200);
    if (!texto.contains("Preliquidación Final de Salarios"))
        return "sin el texto del reporte";
    return {};
}

QString RestosParciales(const QString& carpeta) {
    static const QStringList propios = {"manifest.tsv", "manifest.journal", "errores.txt", "errores.pdf"};
    QStringList problemas;
    for (const QString& n : Archivos(carpeta)) {
        if (n.startsWith('.') || (!n.endsWith(".pdf") && !propios.contains(n))) {
            problemas << n + ": sobra";
            continue;
        }
        if (n.endsWith(".pdf") && n != "errores.pdf") {
            const QString por = PdfIncompleto(QDir(carpeta).filePath(n));
            if (!por.isEmpty())
                problemas << n + ": " + por;
        }
    }
    return problemas.join("; ");
}

QStringList Base(const QString& protocolo, const QString& servidor) {
    return {"--protocol", protocolo, "--server",  servidor, "--user",      "demo",
            "--company",  "1",       "--concept", "90",     "--prototype", "1"};
}

} // namespace faults
