// The output folder failing under a running PDF batch: full, removed, replaced by a file, read-only.
// The run ends with status 3 and the error said, the files already written stay whole, and nothing
// partial or temporary is left anywhere.
#include "db/demodata.h"
#include "db/target.h"
#include "tests/faults/faults_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <optional>

namespace {

using faults::Corrida;

QString Leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class FallasCarpeta : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = home_.file("demo.sqlite");
        QSqlDatabase db = czdb::openTarget(db_, "faults-" + QUuid::createUuid().toString());
        czdb::DemoOptions o;
        o.contracts = 120;
        czdb::createDemoDatabase(db, o);
        const QString nombre = db.connectionName();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(nombre);
    }
    void TearDown() override {
        if (montado_)
            faults::Ejecutar("umount", {"-l", montado_->toUtf8()}, 30000);
    }
    // A tmpfs of `tamano` on `carpeta`; false (the test skips) where mounting is not permitted.
    bool Montar(const QString& carpeta, const QString& tamano) {
        QDir().mkpath(carpeta);
        if (faults::Ejecutar("mount",
                             {"-t", "tmpfs", "-o", "size=" + tamano + ",mode=0755", "tmpfs", carpeta},
                             30000) != 0)
            return false;
        montado_ = carpeta;
        return true;
    }
    Corrida Correr(const QString& salida, const std::function<bool(const QString&)>& durante = nullptr) {
        return faults::CorrerBatch(faults::Base("local", db_) + QStringList{"--pdf", salida}, home_.path(),
                                   durante);
    }

    cztest::ScratchDir home_;
    QString db_;
    std::optional<QString> montado_;
};

TEST_F(FallasCarpeta, AFullDiskEndsTheRunWithTheErrorRecordedAndNoPartialFile) {
    const QString salida = home_.file("pdf");
    if (!Montar(salida, "2m"))
        GTEST_SKIP() << "no se permite montar un tmpfs";
    const Corrida c = Correr(salida);
    ASSERT_EQ(c.codigo, 3) << c.err.toStdString();
    const QString errores = Leer(salida + "/errores.txt");
    EXPECT_TRUE(errores.contains("no hay espacio suficiente en el disco"))
        << errores.toStdString() << c.err.toStdString();
    EXPECT_GE(faults::Pdfs(salida).filter(QRegularExpression("^\\d")).size(), 2);
    EXPECT_EQ(faults::RestosParciales(salida), QString());
    // The manifest says which contract failed, so that a resume in a roomier folder redoes it.
    EXPECT_TRUE(Leer(salida + "/manifest.tsv").contains("\tfallido\t"))
        << Leer(salida + "/manifest.tsv").toStdString();
}

// The folder moved away during the run, with nothing or a regular file left under its name: the
// files written before stay whole where they went, and no temporary file is left in either place.
TEST_F(FallasCarpeta, AFolderRemovedOrReplacedByAFileEndsTheRun) {
    for (const bool archivo : {false, true}) {
        SCOPED_TRACE(archivo ? "replaced by a file" : "removed");
        const QString salida = home_.file(archivo ? "pdf-archivo" : "pdf-quitada");
        const QString aparte = salida + "-aparte";
        const Corrida c = Correr(salida, [&](const QString& err) {
            if (!faults::ProgresoEn(err, 4))
                return false;
            // Moved while a PDF is being written under its temporary name, the hard moment.
            QElapsedTimer espera;
            espera.start();
            while (espera.elapsed() < 3000 &&
                   faults::Archivos(salida).filter(QRegularExpression("^\\.")).isEmpty())
                QThread::usleep(200);
            EXPECT_TRUE(QDir().rename(salida, aparte));
            if (archivo) {
                QFile f(salida);
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("no es una carpeta\n");
            }
            return true;
        });
        ASSERT_EQ(c.codigo, 3) << c.err.toStdString();
        EXPECT_TRUE(
            c.err.contains(archivo ? "la ruta de la carpeta no es una carpeta" : "la carpeta no existe"))
            << c.err.toStdString();
        EXPECT_GE(faults::Pdfs(aparte).filter(QRegularExpression("^\\d")).size(), 4);
        EXPECT_EQ(faults::RestosParciales(aparte), QString());
        if (archivo)
            EXPECT_EQ(Leer(salida), "no es una carpeta\n"); // not overwritten by the runner's reports
        else
            EXPECT_FALSE(QFileInfo::exists(salida)); // not created again half-way
    }
}

TEST_F(FallasCarpeta, AFolderTurnedReadOnlyEndsTheRunAndKeepsTheFilesWritten) {
    const QString salida = home_.file("pdf");
    if (!Montar(salida, "64m"))
        GTEST_SKIP() << "no se permite montar un tmpfs";
    // The remount needs a moment with no file open; the writer thread always has the next file open,
    // so the files are written in the run's own thread here (the writer's own failures have their tests).
    const cztest::EnvGuard sinEscritor("CZETLINA_PDF_ESCRITURA_PARALELA", "0");
    bool soloLectura = false;
    const Corrida c = Correr(salida, [&](const QString& err) {
        if (!faults::ProgresoEn(err, 4))
            return false;
        // A file open for writing (the next PDF under its temporary name) makes the remount busy.
        for (int i = 0; i < 200 && !soloLectura; ++i) {
            soloLectura = faults::Ejecutar("mount", {"-o", "remount,ro", salida}, 10000) == 0;
            if (!soloLectura)
                QThread::msleep(5);
        }
        return true;
    });
    ASSERT_TRUE(soloLectura);
    ASSERT_EQ(c.codigo, 3) << c.err.toStdString();
    EXPECT_TRUE(c.err.contains("la carpeta está en un medio de solo lectura")) << c.err.toStdString();
    EXPECT_GE(faults::Pdfs(salida).filter(QRegularExpression("^\\d")).size(), 4);
    EXPECT_EQ(faults::RestosParciales(salida), QString());
}

} // namespace
