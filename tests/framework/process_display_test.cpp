// The progress display: preparation, colour steps, the local status record and the server path
// against the real application server in process.
#include "host/OVeloraOPR.Remote.h"
#include "platform/rtl/exceptions.h"
#include "tests/framework/process_support.h"
#include "tests/support/demo_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <cmath>

namespace {

using proctest::Momento;

class DisplayTest : public proctest::ProcesoTest {
protected:
    // One report of a local run, as the runner writes it.
    void Reportar(double pCodEmpl, int pPosicion, const QString& pPaso = QStringLiteral("Generando PDF"),
                  int pTotal = 10, const QString& pNombre = QStringLiteral("  PEREZ ANA  ")) {
        RegistrarAvanceLocal("demo", "VZetlina", 77, 1, pCodEmpl, pNombre, pPosicion, "N", pPaso, rtl::Now(),
                             pTotal);
    }
    void Preparar(int pRegistros, bool pConPaso = true) {
        IniciarBarraProceso(&p.barra, pRegistros, &p.info, &p.tiempo, &p.item, pConPaso ? &p.paso : nullptr,
                            true);
    }
};

TEST_F(DisplayTest, PreparingShowsTheStartingState) {
    p.info.SetCaption("viejo");
    Preparar(10);
    ASSERT_NE(gEstTimer, nullptr);
    EXPECT_EQ(p.info.Caption(), "");
    EXPECT_EQ(p.tiempo.Caption(), "0D:0H:0M:0S");
    EXPECT_EQ(p.item.Caption(), "0 de 10");
    EXPECT_EQ(p.paso.Caption(), "Procesando...");
    EXPECT_EQ(p.barra.MaxValue(), 10);
    EXPECT_EQ(p.barra.Progress(), 0);
    EXPECT_EQ(p.barra.ForeColor(), ui::Color(0, 255, 0));
    EXPECT_DOUBLE_EQ(gEstTimer->FPasosDeColor, 51.0);
    EXPECT_FALSE(gEstTimer->FTimer->Enabled());
    EXPECT_EQ(gEstTimer->FTimer->Interval(), 19980);

    // A second preparation reuses the status object.
    TEstTimer* primero = gEstTimer;
    Preparar(4);
    EXPECT_EQ(gEstTimer, primero);
    EXPECT_EQ(p.item.Caption(), "0 de 4");
}

TEST_F(DisplayTest, TenRefreshesStepTheColourFromGreenThroughYellowToRed) {
    Preparar(10);
    gEstTimer->FDtHorInic = Momento() - (5 * 60 + 12) / 86400.0;
    const int rojos[] = {51, 102, 153, 204, 255, 255, 255, 255, 255, 255};
    const int verdes[] = {255, 255, 255, 255, 255, 204, 153, 102, 51, 0};
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        Reportar(5123450 + i, i);
        EXPECT_EQ(p.Rojo(), rojos[i - 1]);
        EXPECT_EQ(p.Verde(), verdes[i - 1]);
        EXPECT_EQ(p.Azul(), 0);
        EXPECT_EQ(p.barra.Progress(), i);
        EXPECT_EQ(p.item.Caption(), QString("%1 de 10").arg(i));
        EXPECT_EQ(p.info.Caption(), QString("%1 PEREZ ANA").arg(5123450 + i));
        EXPECT_EQ(p.paso.Caption(), "Generando PDF");
    }
    // Without a connection the local clock gives the time label; the refresh keeps the closing point.
    EXPECT_EQ(p.tiempo.Caption(), "0D:0H:5M:12S.");
    // A local run never starts the timer.
    EXPECT_FALSE(gEstTimer->FTimer->Enabled());
    EXPECT_FALSE(gEstTimer->FTimer->Running());
}

TEST_F(DisplayTest, StatusRecordWithoutItemChangesNothing) {
    Preparar(10);
    Reportar(1001, 3, "Paso A");
    const ui::TColor color = p.barra.ForeColor();
    Reportar(0, 7, "Paso B", 20, "OTRO");
    EXPECT_EQ(p.info.Caption(), "1001 PEREZ ANA");
    EXPECT_EQ(p.item.Caption(), "3 de 10");
    EXPECT_EQ(p.paso.Caption(), "Paso A");
    EXPECT_EQ(p.barra.Progress(), 3);
    EXPECT_EQ(p.barra.MaxValue(), 10);
    EXPECT_EQ(p.barra.ForeColor(), color);
}

TEST_F(DisplayTest, EmptyStepDescriptionAndZeroTotalKeepWhatIsShown) {
    Preparar(10);
    Reportar(1001, 1, "Paso A", 20);
    EXPECT_EQ(p.barra.MaxValue(), 20);
    EXPECT_EQ(p.item.Caption(), "1 de 20");
    // 0 records stands for the total in use (20 now, not the 10 of the preparation).
    Reportar(1002, 2, "   ", 0);
    EXPECT_EQ(p.paso.Caption(), "Paso A");
    EXPECT_EQ(p.barra.MaxValue(), 20);
    EXPECT_EQ(p.item.Caption(), "2 de 20");
}

TEST_F(DisplayTest, PreparingWithoutStepLabelKeepsThePreviousOne) {
    Preparar(10);
    Reportar(1001, 1, "Paso A");
    ui::TLabel otro{nullptr};
    otro.SetCaption("sin tocar");
    Preparar(5, false);
    EXPECT_EQ(p.paso.Caption(), "Paso A"); // no "Procesando..."
    Reportar(1002, 1, "Paso B", 5);
    EXPECT_EQ(p.paso.Caption(), "Paso B"); // the kept label goes on showing the steps
    EXPECT_EQ(otro.Caption(), "sin tocar");
}

TEST_F(DisplayTest, ZeroRecordsPrepareWithoutDividingByZero) {
    Preparar(0);
    EXPECT_EQ(gEstTimer->FPasosDeColor, 0.0);
    EXPECT_EQ(p.item.Caption(), "0 de 0");
    Reportar(1001, 1, "Paso A", 0);
    Reportar(1002, 2, "Paso A", 0);
    EXPECT_TRUE(std::isfinite(gEstTimer->FColorRojo));
    EXPECT_TRUE(std::isfinite(gEstTimer->FColorVerde));
    EXPECT_EQ(p.barra.ForeColor(), ui::Color(0, 255, 0));
    EXPECT_EQ(p.info.Caption(), "1002 PEREZ ANA");
    EXPECT_EQ(p.item.Caption(), "2 de 0");
}

TEST_F(DisplayTest, FailureWritingTheStatusRecordIsReportedWithItsPrefix) {
    Preparar(10);
    // A record set of another shape: the write fails on its first missing field.
    auto ajeno = std::make_unique<data::TClientDataSet>(nullptr);
    ajeno->FieldDefs().Add("COD_EMPL", data::ftFloat);
    ajeno->CreateDataSet();
    gEstTimer->FVdsGnRgpro = std::move(ajeno);
    try {
        Reportar(1001, 1);
        FAIL() << "sin error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Iniciar Registro del Proceso: ")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("NRO_REGI")) << e.Message().toStdString();
    }
    EXPECT_EQ(gEstTimer->FVdsGnRgpro->State(), data::dsBrowse);
    EXPECT_EQ(p.item.Caption(), "0 de 10");
}

TEST_F(DisplayTest, WithoutAPreparedDisplayTheProceduresDoNothing) {
    ASSERT_EQ(gEstTimer, nullptr);
    p.item.SetCaption("sin tocar");
    Reportar(1001, 1);
    ActualizarEstadoProceso(nullptr, 1, 77, &p.barra, &p.info, &p.tiempo, &p.item, Momento(), &p.paso);
    DetenerEstadoProceso();
    EXPECT_EQ(gEstTimer, nullptr);
    EXPECT_EQ(p.item.Caption(), "sin tocar");
}

// ---- Server run: the registry row on the real application server ----

class ServerDisplayTest : public DisplayTest {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        ASSERT_TRUE(rig_->available());
        conexion_.Protocol = rig_->protocol();
        conexion_.Server = rig_->server();
        conexion_.User = "demo";
        conexion_.Password = "demo";
        conexion_.Open();
        ASSERT_GT(conexion_.SessionID(), 0);
    }
    void Fila(double pCodEmpl, int pPosicion, const QString& pPaso, double pTotal) {
        QSqlQuery q(rig_->target().open());
        ASSERT_TRUE(q.exec("DELETE FROM GN_RGPRO"));
        ASSERT_TRUE(
            q.prepare("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA, "
                      "COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR, ACT_USUA, ACT_HORA, ACT_ESTA) "
                      "VALUES (?, 1, ?, 'GOMEZ LUIS   ', ?, ?, 'VZETLINA', 'N', ?, ?, ?, 'demo', ?, 'A')"));
        // SQLite keeps date-times as this text.
        const QString ahora = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
        for (const QVariant& v : {QVariant(conexion_.SessionID()), QVariant(pCodEmpl), QVariant(pPosicion),
                                  QVariant(conexion_.UserCode()), QVariant(pPaso), QVariant(ahora),
                                  QVariant(pTotal), QVariant(ahora)})
            q.addBindValue(v);
        ASSERT_TRUE(q.exec()) << q.lastQuery().toStdString();
    }
    // Refreshes as the runner's refresh button does; answers the milliseconds it took.
    qint64 Refrescar(rtl::TDateTime pInicio) {
        QElapsedTimer reloj;
        reloj.start();
        ActualizarEstadoProceso(&conexion_, 1, conexion_.SessionID(), &p.barra, &p.info, &p.tiempo, &p.item,
                                pInicio, nullptr);
        return reloj.elapsed();
    }

    std::unique_ptr<vztest::ServerRig> rig_;
    SDCOMConnection conexion_;
};

TEST_F(ServerDisplayTest, RefreshReadsTheRegistryRowWaitsAndKeepsTheTimerRunning) {
    // The session's clock and the registry row use the real time.
    rtl::SetFixedNowForTests(0);
    IniciarBarraProceso(&p.barra, 10, &p.info, &p.tiempo, &p.item, &p.paso, false);
    Fila(5123456, 3, "Generando PDF", 8);

    const qint64 ms = Refrescar(rtl::Now() - 300 / 86400.0);
    EXPECT_GE(ms, 2 * TEstTimer::EsperaServidor);
    EXPECT_EQ(p.info.Caption(), "5123456 GOMEZ LUIS");
    EXPECT_EQ(p.item.Caption(), "3 de 8");
    EXPECT_EQ(p.barra.MaxValue(), 8);
    EXPECT_EQ(p.barra.Progress(), 3);
    EXPECT_EQ(p.paso.Caption(), "Generando PDF");
    EXPECT_EQ(p.Rojo(), 51); // one step of the preparation for 10, in the first half of 8
    EXPECT_TRUE(QRegularExpression("^0D:0H:5M:\\d+S\\.$").match(p.tiempo.Caption()).hasMatch())
        << p.tiempo.Caption().toStdString();
    EXPECT_TRUE(gEstTimer->FTimer->Enabled());
    EXPECT_TRUE(gEstTimer->FTimer->Running());

    // A row without an item changes nothing, and the wait still happens.
    Fila(0, 6, "Otro paso", 8);
    EXPECT_GE(Refrescar(rtl::Now()), 2 * TEstTimer::EsperaServidor);
    EXPECT_EQ(p.info.Caption(), "5123456 GOMEZ LUIS");
    EXPECT_EQ(p.item.Caption(), "3 de 8");
    EXPECT_EQ(p.paso.Caption(), "Generando PDF");

    DetenerEstadoProceso();
    EXPECT_FALSE(gEstTimer->FTimer->Running());
    // A report of a local run writes nothing during a server run.
    Reportar(1001, 9);
    EXPECT_EQ(p.item.Caption(), "3 de 8");
}

TEST_F(ServerDisplayTest, FailingRefreshLeavesTheTimerStopped) {
    IniciarBarraProceso(&p.barra, 10, &p.info, &p.tiempo, &p.item, &p.paso, false);
    Fila(5123456, 3, "Generando PDF", 8);
    Refrescar(rtl::Now());
    ASSERT_TRUE(gEstTimer->FTimer->Enabled());
    // The user is not granted on company 99: the provider refuses.
    EXPECT_THROW(ActualizarEstadoProceso(&conexion_, 99, conexion_.SessionID(), &p.barra, &p.info, &p.tiempo,
                                         &p.item, rtl::Now(), nullptr),
                 rtl::Exception);
    EXPECT_FALSE(gEstTimer->FTimer->Enabled());
}

} // namespace
