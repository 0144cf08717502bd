// ArchivoenUso and the sequenced file names with a file that another process holds open, with no lock.
#include "library/UGnLibre.h"

#include "platform/rtl/files.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// A child shell that opens the files in the given mode ("<" read, ">>" append) and sleeps; it takes
// no lock.
class Tenedor {
public:
    Tenedor(const QStringList& archivos, const char* modo) {
        proceso_.start(
            QStringLiteral("/bin/bash"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("for f in \"$@\"; do exec {fd}%1\"$f\"; done; exec sleep 60")
                            .arg(QLatin1String(modo)),
                        QStringLiteral("tenedor")} +
                archivos);
        if (!proceso_.waitForStarted(10000))
            return;
        // Open once every file shows up among the child's descriptors.
        QSet<QString> buscados;
        for (const QString& a : archivos)
            buscados.insert(QFileInfo(a).canonicalFilePath());
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(proceso_.processId()));
        for (int i = 0; i < 500 && !abierto_; ++i) {
            QSet<QString> vistos;
            for (const QFileInfo& fd :
                 fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                vistos.insert(fd.canonicalFilePath());
            abierto_ = vistos.contains(buscados);
            if (!abierto_)
                QThread::msleep(10);
        }
    }
    ~Tenedor() { Soltar(); }
    bool Abierto() const { return abierto_; }
    void Soltar() {
        if (proceso_.state() != QProcess::NotRunning) {
            proceso_.kill();
            proceso_.waitForFinished(10000);
        }
    }

private:
    QProcess proceso_;
    bool abierto_ = false;
};

void Crear(const QString& ruta) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << ruta.toStdString();
    f.write("x");
}

class ArchivoEnUso : public ::testing::Test {
protected:
    cztest::ScratchDir carpeta;
    TDtmGnLibre lib{nullptr};
};

TEST_F(ArchivoEnUso, AFileOpenInAnotherProcessWithoutALockIsInUseUntilItIsClosed) {
    for (const char* modo : {"<", ">>"}) {
        SCOPED_TRACE(modo);
        const QString archivo = carpeta.file(QStringLiteral("abierto.pdf"));
        Crear(archivo);
        EXPECT_FALSE(lib.ArchivoenUso(archivo));
        Tenedor tenedor({archivo}, modo);
        ASSERT_TRUE(tenedor.Abierto());
        EXPECT_TRUE(lib.ArchivoenUso(archivo));
        tenedor.Soltar();
        EXPECT_FALSE(lib.ArchivoenUso(archivo));
        // The check itself leaves the file as it was and takes nothing with it.
        EXPECT_EQ(QFileInfo(archivo).size(), 1);
        EXPECT_FALSE(lib.ArchivoenUso(archivo));
    }
    EXPECT_FALSE(lib.ArchivoenUso(carpeta.file(QStringLiteral("no-existe.pdf"))));
}

TEST_F(ArchivoEnUso, TheOpenFilesOfTheProcessesShowAHolderByTheFileNotItsName) {
    const QString archivo = carpeta.file(QStringLiteral("visto.pdf"));
    const QString otro = carpeta.file(QStringLiteral("otro.pdf"));
    Crear(archivo);
    Crear(otro);
    EXPECT_FALSE(TDtmGnLibre::AbiertoEnOtroProceso(archivo));
    {
        // This process's own handle is not another process.
        QFile propio(archivo);
        ASSERT_TRUE(propio.open(QIODevice::ReadOnly));
        EXPECT_FALSE(TDtmGnLibre::AbiertoEnOtroProceso(archivo));
    }
    Tenedor tenedor({otro}, ">>");
    ASSERT_TRUE(tenedor.Abierto());
    EXPECT_TRUE(TDtmGnLibre::AbiertoEnOtroProceso(otro));
    EXPECT_FALSE(TDtmGnLibre::AbiertoEnOtroProceso(archivo));
    // Held under a name that no longer exists: a new file under the old name is another file.
    const QString nuevo = carpeta.file(QStringLiteral("otro-movido.pdf"));
    ASSERT_TRUE(QFile::rename(otro, nuevo));
    EXPECT_TRUE(TDtmGnLibre::AbiertoEnOtroProceso(nuevo));
    Crear(otro);
    EXPECT_FALSE(TDtmGnLibre::AbiertoEnOtroProceso(otro));
    tenedor.Soltar();
    EXPECT_FALSE(TDtmGnLibre::AbiertoEnOtroProceso(nuevo));
}

TEST_F(ArchivoEnUso, NumberedNamesPassOverAFileAnotherProcessHoldsOpen) {
    const QString pedido = carpeta.file(QStringLiteral("reporte.pdf"));
    const QString primero = carpeta.file(QStringLiteral("reporte_001.pdf"));
    Crear(primero);
    ASSERT_EQ(lib.GenerarSecuenciaArchivo(pedido, true), primero); // free: reused
    Tenedor tenedor({primero}, "<");
    ASSERT_TRUE(tenedor.Abierto());
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(pedido, true), carpeta.file(QStringLiteral("reporte_002.pdf")));

    // The random names of the second form do not hand out the held file either.
    QStringList existentes;
    for (int n = 0; n < 100; ++n) {
        const QString nombre = carpeta.file(QStringLiteral("err%1.log").arg(n, 3, 10, QLatin1Char('0')));
        Crear(nombre);
        existentes << nombre;
    }
    // Every name but one is held open by a child; the free one is the only answer.
    QStringList tenidos = existentes;
    tenidos.removeAt(42);
    Tenedor otros(tenidos, "<");
    ASSERT_TRUE(otros.Abierto());
    QString elegido;
    lib.GenerarSecuenciaArchivo(carpeta.file(QStringLiteral("err")), QStringLiteral("log"), elegido);
    EXPECT_EQ(elegido, existentes[42]);
}

} // namespace
