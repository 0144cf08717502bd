// BatchTiming with stages named by their callers: one stage per name, exclusive clocks per thread, the
// summary's keys, and the files it is written to.
#include "framework/process/batchtiming.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace {

using proc::BatchTiming;

QJsonObject Resumen(const QString& role = QStringLiteral("prueba")) {
    return QJsonDocument::fromJson(BatchTiming::Summary(role)).object();
}

// Timing switched on for one test, off again after it.
class TiempoEtapasTest : public ::testing::Test {
protected:
    void SetUp() override { BatchTiming::SetEnabled(true); }
    void TearDown() override { BatchTiming::SetEnabled(false); }
};

TEST(TiempoEtapas, OneStagePerNameAndNoneWithoutAName) {
    const int antes = BatchTiming::Count();
    const BatchTiming::StageId uno = BatchTiming::Register("t-registro-uno");
    const BatchTiming::StageId dos = BatchTiming::Register("t-registro-dos");
    EXPECT_TRUE(uno.Valid());
    EXPECT_TRUE(dos.Valid());
    EXPECT_NE(uno, dos);
    EXPECT_EQ(BatchTiming::Register("t-registro-uno"), uno);
    EXPECT_EQ(BatchTiming::Name(uno), "t-registro-uno");
    EXPECT_EQ(BatchTiming::Name(dos), "t-registro-dos");
    for (const char* vacio : {"", "  ", static_cast<const char*>(nullptr)}) {
        const BatchTiming::StageId id = BatchTiming::Register(vacio);
        EXPECT_FALSE(id.Valid());
        EXPECT_TRUE(BatchTiming::Name(id).isEmpty());
    }
    EXPECT_EQ(BatchTiming::Count(), antes + 2);
}

// The framework names only its runner's own work; the stages of a report are its callers' to name.
TEST(TiempoEtapas, TheFrameworkRegistersOnlyTheRunnersOwnStages) {
    const QJsonObject etapas = Resumen()["stages_ms"].toObject();
    EXPECT_TRUE(etapas.contains("server"));
    EXPECT_TRUE(etapas.contains("progress"));
    for (const char* ajena : {"setup", "detail", "filter", "prepare", "export", "manifest"})
        EXPECT_FALSE(etapas.contains(ajena)) << ajena;
}

TEST_F(TiempoEtapasTest, TheSummaryKeepsItsKeysAndChargesEachStageOnlyItsOwnTime) {
    const BatchTiming::StageId externa = BatchTiming::Register("t-externa");
    const BatchTiming::StageId interna = BatchTiming::Register("t-interna");
    const BatchTiming::StageId nunca = BatchTiming::Register("t-nunca");
    QElapsedTimer reloj;
    reloj.start();
    {
        BatchTiming::Scope a(externa);
        QThread::msleep(20);
        {
            BatchTiming::Scope b(interna);
            QThread::msleep(30);
            BatchTiming::Scope invalida{BatchTiming::StageId()}; // does nothing
        }
        QThread::msleep(10);
    }
    { BatchTiming::Scope b(interna); }
    const double transcurrido = static_cast<double>(reloj.nsecsElapsed()) / 1e6;
    BatchTiming::AddFile();

    const QJsonObject o = Resumen("main");
    for (const char* clave : {"role", "wall_ms", "files", "peak_kib", "stages_ms", "calls"})
        EXPECT_TRUE(o.contains(clave)) << clave;
    EXPECT_EQ(o.size(), 6);
    EXPECT_EQ(o["role"].toString(), "main");
    EXPECT_GE(o["files"].toDouble(), 1);
    EXPECT_GT(o["peak_kib"].toDouble(), 0);
    const QJsonObject etapas = o["stages_ms"].toObject(), llamadas = o["calls"].toObject();
    EXPECT_EQ(etapas.keys(), llamadas.keys());
    EXPECT_EQ(etapas.size(), BatchTiming::Count());
    EXPECT_EQ(llamadas["t-externa"].toDouble(), 1);
    EXPECT_EQ(llamadas["t-interna"].toDouble(), 2);
    EXPECT_EQ(llamadas["t-nunca"].toDouble(), 0);
    EXPECT_EQ(etapas["t-nunca"].toDouble(), 0);
    // The outer stage's clock stops while the inner one runs: together no more than the time spent.
    EXPECT_GE(etapas["t-externa"].toDouble(), 30);
    EXPECT_GE(etapas["t-interna"].toDouble(), 30);
    EXPECT_LE(etapas["t-externa"].toDouble() + etapas["t-interna"].toDouble(), transcurrido + 1);
    EXPECT_GE(o["wall_ms"].toDouble(), transcurrido);
    (void)nunca;
}

// A thread's stages stop only that thread's clock: a writer thread's stage runs beside the caller's,
// each charged its own time (together more than the time that passed), and one thread's inner scope
// does not pause the other's.
TEST_F(TiempoEtapasTest, StagesOfTwoThreadsRunSideBySide) {
    const BatchTiming::StageId bucle = BatchTiming::Register("t-hilo-bucle");
    const BatchTiming::StageId escritor = BatchTiming::Register("t-hilo-escritor");
    const BatchTiming::StageId dentro = BatchTiming::Register("t-hilo-dentro");
    QElapsedTimer reloj;
    reloj.start();
    {
        BatchTiming::Scope a(bucle);
        std::thread otro([&] {
            BatchTiming::Scope b(escritor);
            QThread::msleep(40);
        });
        QThread::msleep(10);
        {
            BatchTiming::Scope c(dentro);
            QThread::msleep(20);
        }
        otro.join();
    }
    const double transcurrido = static_cast<double>(reloj.nsecsElapsed()) / 1e6;
    const QJsonObject etapas = Resumen()["stages_ms"].toObject();
    EXPECT_GE(etapas["t-hilo-escritor"].toDouble(), 40);
    EXPECT_GE(etapas["t-hilo-dentro"].toDouble(), 20);
    EXPECT_GE(etapas["t-hilo-bucle"].toDouble(), 15); // 10 before the inner scope, the wait for the join
    EXPECT_LE(etapas["t-hilo-bucle"].toDouble() + etapas["t-hilo-dentro"].toDouble(), transcurrido + 1);
    EXPECT_GT(etapas["t-hilo-bucle"].toDouble() + etapas["t-hilo-dentro"].toDouble() +
                  etapas["t-hilo-escritor"].toDouble(),
              transcurrido);
}

TEST_F(TiempoEtapasTest, NothingIsChargedWhileTimingIsOff) {
    const BatchTiming::StageId etapa = BatchTiming::Register("t-apagada");
    BatchTiming::SetEnabled(false);
    {
        BatchTiming::Scope s(etapa);
        QThread::msleep(5);
    }
    const double archivos = Resumen()["files"].toDouble();
    BatchTiming::AddFile();
    const QJsonObject o = Resumen();
    EXPECT_EQ(o["calls"].toObject()["t-apagada"].toDouble(), 0);
    EXPECT_EQ(o["stages_ms"].toObject()["t-apagada"].toDouble(), 0);
    EXPECT_EQ(o["files"].toDouble(), archivos);
}

TEST_F(TiempoEtapasTest, WriteGoesToTheNamedFileOrOnePerSuffix) {
    cztest::ScratchDir dir;
    const QString ruta = dir.file("tiempos.json");
    cztest::EnvGuard variable("CZETLINA_BATCH_TIMING", ruta);
    BatchTiming::Register("t-escrita");
    BatchTiming::Write("main", QString());
    BatchTiming::Write("worker", "worker-7");
    for (const auto& [archivo, rol] : {std::pair{ruta, "main"}, std::pair{ruta + ".worker-7", "worker"}}) {
        QFile f(archivo);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << archivo.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        EXPECT_EQ(o["role"].toString(), rol);
        EXPECT_TRUE(o["stages_ms"].toObject().contains("t-escrita"));
    }
    // Off: nothing is written.
    BatchTiming::SetEnabled(false);
    BatchTiming::Write("main", "apagado");
    EXPECT_FALSE(QFile::exists(ruta + ".apagado"));
}

} // namespace
