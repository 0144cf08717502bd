// The library data module's services through the real application server (in process and over
// HTTP, on SQLite and PostgreSQL): process-log clean-up, the run's log rows and political divisions.
#include "host/OVeloraOPR.Remote.h"
#include "library/UGnLibre.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/demo_server.h"

#include <QSqlQuery>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using Setup = std::tuple<bool, bool>; // PostgreSQL, HTTP

constexpr const char* kHora = "'2024-01-01 00:00:00.000'";

class LibraryRemoteTest : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(std::get<0>(GetParam()), std::get<1>(GetParam()));
        if (!rig_->available())
            GTEST_SKIP() << "sin CZ_TEST_PG_URI";
        ASSERT_TRUE(rig_->started()) << rig_->log().toStdString();
        connection_ = connect("demo");
        connection_->Open();
        session_ = connection_->SessionID();
    }

    std::unique_ptr<SDCOMConnection> connect(const QString& user) {
        auto c = std::make_unique<SDCOMConnection>();
        c->Protocol = rig_->protocol();
        c->Server = rig_->server();
        c->User = user;
        c->Password = "demo";
        c->Options.readTimeoutMs = 10000;
        return c;
    }

    // The process-log rows of one run and of its neighbours (other company, session, user, program).
    void insertLogRows() {
        struct Row {
            int company;
            int sessionOffset;
            const char* user;
            const char* program;
        };
        const std::vector<Row> rows{{1, 0, "DEMO", "VZETLINA"}, {1, 0, "demo", "vzetlina"},
                                    {1, 0, "demo", "OTRO"},     {1, 1, "demo", "VZETLINA"},
                                    {2, 0, "demo", "VZETLINA"}, {1, 0, "consulta", "VZETLINA"}};
        for (const Row& r : rows) {
            const QString key = QStringLiteral("%1, %2, '%3', '%4'")
                                    .arg(r.company)
                                    .arg(session_ + r.sessionOffset)
                                    .arg(QLatin1String(r.user), QLatin1String(r.program));
            exec(QStringLiteral(
                     "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                     "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('demo', %1, 'A', %2, %1, 0, "
                     "'<b>15</b>  sin contrato')")
                     .arg(QLatin1String(kHora), key));
            exec(QStringLiteral(
                     "INSERT INTO GN_LOGPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                     "COD_PROG, FEC_PROC) VALUES ('demo', %1, 'A', %2, %1)")
                     .arg(QLatin1String(kHora), key));
            exec(QStringLiteral(
                     "INSERT INTO GN_RGPRO (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_IPRO, COD_USUA, "
                     "COD_PROG, FEC_RGPR) VALUES ('demo', %1, 'A', %2, %1)")
                     .arg(QLatin1String(kHora), key));
        }
    }
    // "company/session offset/user/program" of the rows a table keeps.
    QStringList keys(const char* table, const char* sessionColumn) {
        QStringList out;
        QSqlQuery q(rig_->target().open());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COD_EMPR, %1, COD_USUA, COD_PROG FROM %2")
                               .arg(QLatin1String(sessionColumn), QLatin1String(table))));
        while (q.next())
            out << QStringLiteral("%1/%2/%3/%4")
                       .arg(q.value(0).toInt())
                       .arg(q.value(1).toInt() - session_)
                       .arg(q.value(2).toString().trimmed(), q.value(3).toString().trimmed());
        out.sort();
        return out;
    }
    void exec(const QString& sql) { rig_->target().exec(sql); }

    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<SDCOMConnection> connection_;
    int session_ = 0;
    TDtmGnLibre lib_{nullptr};
};

const QStringList kNeighbours{"1/0/consulta/VZETLINA", "1/0/demo/OTRO", "1/1/demo/VZETLINA",
                              "2/0/demo/VZETLINA"};

TEST_P(LibraryRemoteTest, CleanUpDeletesExactlyTheRunsRows) {
    insertLogRows();
    // The user and program are sent trimmed and upper-cased; the rows match without case or padding.
    lib_.LimpiarLogErrores(connection_.get(), 1, session_, " demo ", "VZetlina ");
    EXPECT_EQ(keys("GN_DLOGE", "RMT_LOGP"), kNeighbours);
    EXPECT_EQ(keys("GN_LOGPR", "RMT_LOGP"), kNeighbours);
    EXPECT_EQ(keys("GN_RGPRO", "RMT_IPRO").size(), 6);

    lib_.LimpiarRegistroProc(connection_.get(), 1, session_, "demo", "VZETLINA");
    EXPECT_EQ(keys("GN_RGPRO", "RMT_IPRO"), kNeighbours);
}

TEST_P(LibraryRemoteTest, ServerFailureRaisesTheStepsMessageAndStopsBeforeTheHeader) {
    insertLogRows();
    const QStringList dloge = keys("GN_DLOGE", "RMT_LOGP");
    const QStringList logpr = keys("GN_LOGPR", "RMT_LOGP");
    const QStringList rgpro = keys("GN_RGPRO", "RMT_IPRO");
    auto other = connect("consulta"); // granted on company 2 only
    struct Case {
        std::function<void()> call;
        QString message;
    };
    const std::vector<Case> cases{
        {[&] { lib_.LimpiarLogErrores(other.get(), 1, session_, "consulta", "VZETLINA"); },
         "Error al Borrar el Detalle del Log de Errores: El usuario no tiene acceso a la empresa 1"},
        {[&] { lib_.LimpiarRegistroProc(other.get(), 1, session_, "consulta", "VZETLINA"); },
         "Error al Borrar el Registro del Proceso: El usuario no tiene acceso a la empresa 1"},
        {[&] { lib_.LimpiarLogErrores(connection_.get(), 1, session_, "consulta", "VZETLINA"); },
         "Error al Borrar el Detalle del Log de Errores: El usuario de la sentencia no es el usuario de la "
         "sesión"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        try {
            c.call();
            ADD_FAILURE() << "sin error";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_EQ(keys("GN_DLOGE", "RMT_LOGP"), dloge);
    EXPECT_EQ(keys("GN_LOGPR", "RMT_LOGP"), logpr);
    EXPECT_EQ(keys("GN_RGPRO", "RMT_IPRO"), rgpro);
}

TEST_P(LibraryRemoteTest, AFailedDetailDeletionLeavesTheHeaderThatWouldHaveGone) {
    insertLogRows();
    // The database refuses the detail deletion; the header deletion alone would succeed.
    if (std::get<0>(GetParam())) {
        exec("CREATE FUNCTION no_borrar() RETURNS trigger AS 'BEGIN RAISE EXCEPTION ''detalle protegido''; "
             "END' "
             "LANGUAGE plpgsql");
        exec("CREATE TRIGGER no_borrar BEFORE DELETE ON GN_DLOGE FOR EACH ROW EXECUTE FUNCTION no_borrar()");
    } else {
        exec("CREATE TRIGGER no_borrar BEFORE DELETE ON GN_DLOGE BEGIN SELECT RAISE(ABORT, 'detalle "
             "protegido'); END");
    }
    const QStringList logpr = keys("GN_LOGPR", "RMT_LOGP");
    try {
        lib_.LimpiarLogErrores(connection_.get(), 1, session_, "demo", "VZETLINA");
        ADD_FAILURE() << "sin error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Error al Borrar el Detalle del Log de Errores: "))
            << e.Message().toStdString();
        // The database's own text stays in the server's log; the caller gets the number it is under.
        EXPECT_TRUE(e.Message().contains("Error al ejecutar la sentencia (número "))
            << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains("detalle protegido")) << e.Message().toStdString();
    }
    EXPECT_EQ(keys("GN_LOGPR", "RMT_LOGP"), logpr);
    EXPECT_EQ(logpr.size(), 6);
}

TEST_P(LibraryRemoteTest, QryGnDlogeReadsTheRunsLogRows) {
    insertLogRows();
    lib_.QryGnDloge->SetRemoteServer(connection_.get());
    lib_.QryGnDloge->ParamByName("PSM_COD_EMPR").SetAsSmallInt(1);
    lib_.QryGnDloge->ParamByName("PIN_RMT_LOGP").SetAsInteger(session_);
    lib_.QryGnDloge->Open(); // PST_COD_PROG without a value: every program of the run
    EXPECT_EQ(lib_.QryGnDloge->RecordCount(), 4);
    EXPECT_EQ(lib_.QryGnDloge->FieldByName("TXT_ERRO")->DataType(), data::ftMemo);
    EXPECT_EQ(lib_.QryGnDloge->FieldByName("COD_USUA")->DataType(), data::ftFixedChar);
    EXPECT_EQ(lib_.QryGnDloge->FieldByName("TXT_ERRO")->AsString(), "<b>15</b>  sin contrato");

    lib_.QryGnDloge->Close();
    lib_.QryGnDloge->ParamByName("PST_COD_PROG").SetAsString("OTRO");
    lib_.QryGnDloge->Open();
    EXPECT_EQ(lib_.QryGnDloge->RecordCount(), 1);
}

TEST_P(LibraryRemoteTest, LocalQuerysNamesEveryLevelAndMarksMissingCodes) {
    QSqlQuery q(rig_->target().open());
    ASSERT_TRUE(
        q.exec("SELECT L.cod_pais, L.cod_dpto, L.cod_mpio, L.cod_loca, L.nom_mpio, M.nom_mpio, D.nom_mpio, "
               "P.nom_pais FROM gn_divip L, gn_divip M, gn_divip D, gn_paise P WHERE L.cod_loca > 0 "
               "AND M.cod_pais = L.cod_pais AND M.cod_dpto = L.cod_dpto AND M.cod_mpio = L.cod_mpio "
               "AND M.cod_loca = 0 AND D.cod_pais = L.cod_pais AND D.cod_dpto = L.cod_dpto AND "
               "D.cod_mpio = 0 AND P.cod_pais = L.cod_pais ORDER BY L.cod_dpto, L.cod_mpio, L.cod_loca"));
    ASSERT_TRUE(q.next());
    const int pais = q.value(0).toInt(), dpto = q.value(1).toInt(), mpio = q.value(2).toInt(),
              loca = q.value(3).toInt();
    const QString nomLoca = q.value(4).toString(), nomMpio = q.value(5).toString(),
                  nomDpto = q.value(6).toString(), nomPais = q.value(7).toString();
    q.finish();

    struct Case {
        rtl::Variant pais, dpto, mpio, loca;
        QStringList expected; // país, departamento, municipio, localidad
    };
    const QString no = "NO EXISTE";
    const std::vector<Case> cases{
        {pais, dpto, mpio, loca, {nomPais, nomDpto, nomMpio, nomLoca}},
        {pais, dpto, mpio, 0, {nomPais, nomDpto, nomMpio, ""}},
        {pais, dpto, mpio, rtl::Variant::null(), {nomPais, nomDpto, nomMpio, ""}},
        {pais, dpto, mpio, 999, {nomPais, nomDpto, nomMpio, no}},
        {pais, dpto, 999, 0, {nomPais, nomDpto, no, ""}},
        {pais, 99, 999, 5, {nomPais, no, no, no}},
        {999, 0, 0, 0, {no, no, no, ""}},
        // Code 0 rows exist but the design-time filters hide them.
        {0, 0, 0, rtl::Variant::null(), {no, no, no, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.join("|").toStdString());
        QString p = "x", d = "x", m = "x", l = "x";
        lib_.LocalQuerys(connection_.get(), c.pais, c.dpto, c.mpio, c.loca, p, d, m, l);
        EXPECT_EQ((QStringList{p, d, m, l}), c.expected);
    }

    // Loaded once: a country added afterwards is not seen by the same module.
    exec(QStringLiteral(
             "INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua, act_hora, "
             "act_esta) VALUES (998, 'NUEVO', 'NV', 0, 0, 'demo', %1, 'A')")
             .arg(QLatin1String(kHora)));
    QString p, d, m, l;
    lib_.LocalQuerys(connection_.get(), 998, 0, 0, 0, p, d, m, l);
    EXPECT_EQ(p, no);
    TDtmGnLibre fresh(nullptr);
    fresh.LocalQuerys(connection_.get(), 998, 0, 0, 0, p, d, m, l);
    EXPECT_EQ(p, "NUEVO");
}

TEST_P(LibraryRemoteTest, DiviPolFillsTheFieldsOrRaisesTheServersText) {
    QSqlQuery q(rig_->target().open());
    ASSERT_TRUE(
        q.exec("SELECT D.cod_pais, D.cod_dpto, D.nom_mpio, P.nom_pais FROM gn_divip D, gn_paise P "
               "WHERE D.cod_pais = P.cod_pais AND D.cod_dpto > 0 AND D.cod_mpio = 0 ORDER BY D.cod_dpto"));
    ASSERT_TRUE(q.next());
    const int pais = q.value(0).toInt(), dpto = q.value(1).toInt();
    const QString nomDpto = q.value(2).toString().trimmed(), nomPais = q.value(3).toString().trimmed();
    q.finish();

    data::TClientDataSet empleado(nullptr);
    for (const char* f : {"NOM_PAIS", "NOM_DPTO", "NOM_MPIO"})
        empleado.FieldDefs().Add(f, data::ftString, 40);
    empleado.CreateDataSet();
    empleado.Append();
    empleado.FieldByName("NOM_MPIO")->SetAsString("antes");
    const QStringList campos{"NOM_PAIS", "NOM_DPTO", "NOM_MPIO"};
    // A null code travels as 0, which names nothing.
    lib_.DiviPol(connection_.get(), empleado, {pais, dpto, rtl::Variant::null()}, campos);
    EXPECT_EQ(empleado.FieldByName("NOM_PAIS")->AsString(), nomPais);
    EXPECT_EQ(empleado.FieldByName("NOM_DPTO")->AsString(), nomDpto);
    EXPECT_EQ(empleado.FieldByName("NOM_MPIO")->AsString(), "");
    lib_.DiviPol(connection_.get(), empleado, {pais, dpto, 999}, campos);
    EXPECT_EQ(empleado.FieldByName("NOM_MPIO")->AsString(), "NO EXISTE");

    // Failures change no field.
    try {
        lib_.DiviPol(connection_.get(), empleado, {"abc", 1, 1}, campos);
        ADD_FAILURE() << "sin error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Código de división política inválido: "))
            << e.Message().toStdString();
    }
    EXPECT_THROW(lib_.DiviPol(connection_.get(), empleado, {pais}, {"NOM_PAIS", "NO_HAY"}),
                 rtl::EDatabaseError);
    EXPECT_EQ(empleado.FieldByName("NOM_PAIS")->AsString(), nomPais);
    EXPECT_EQ(empleado.FieldByName("NOM_MPIO")->AsString(), "NO EXISTE");
}

std::string setupName(const testing::TestParamInfo<Setup>& info) {
    return std::string(std::get<0>(info.param) ? "PostgreSQL" : "SQLite") +
           (std::get<1>(info.param) ? "_Http" : "_Local");
}

INSTANTIATE_TEST_SUITE_P(Servers, LibraryRemoteTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         setupName);

// ---- Without a server ----

QString PaqueteXml(const QStringList& textos) {
    data::TClientDataSet errores(nullptr);
    errores.FieldDefs().Add("TEX_EROR", data::ftMemo);
    errores.CreateDataSet();
    for (const QString& t : textos)
        errores.AppendRecord({rtl::Variant(t)});
    return errores.XMLData();
}

QStringList Lineas(data::TClientDataSet& cds) {
    QStringList out;
    for (cds.First(); !cds.Eof(); cds.Next())
        out << cds.FieldByName("TXT_ERRO")->AsString();
    return out;
}

TEST(LibraryErrorList, CopiarErroresAppendsThePacketsRowsAfterTheExistingOnes) {
    TDtmGnLibre lib(nullptr);
    lib.InicLog();
    lib.GrabarLogQ2Cli("  primero  ");
    const QString largo(1500, QLatin1Char('x'));
    lib.CopiarErrores(PaqueteXml({"<b>15</b>  sin contrato", "línea con ñ y\r\nsalto", largo}));
    EXPECT_EQ(Lineas(*lib.CdsRptErrores), (QStringList{"primero", "<b>15</b>  sin contrato",
                                                       "línea con ñ y\r\nsalto", largo.left(1024)}));

    // A second packet replaces the first in the auxiliary list: only its own rows are added.
    lib.CopiarErrores(PaqueteXml({"cuarto"}));
    EXPECT_EQ(lib.CdsRptErrores->RecordCount(), 5);
    EXPECT_EQ(lib.CdsRptErrorAux->RecordCount(), 1);

    // A packet that does not read adds nothing.
    EXPECT_THROW(lib.CopiarErrores("<DATAPACKET><ROWDATA>"), rtl::EDatabaseError);
    EXPECT_EQ(lib.CdsRptErrores->RecordCount(), 5);
}

TEST(LibraryErrorList, CopiarErroresStartsTheListWhenNoRunStartedIt) {
    TDtmGnLibre lib(nullptr);
    lib.CopiarErrores(PaqueteXml({"a", "b", "c"}));
    EXPECT_EQ(Lineas(*lib.CdsRptErrores), (QStringList{"a", "b", "c"}));
}

TEST(LibraryErrorList, RptErroresGetValueAnswersTheReportsVariables) {
    TDtmGnLibre lib(nullptr);
    lib.gStCodUsua = "DEMO";
    lib.gStCodProg = "VZETLINA";
    lib.gStRptDefinicion = "Empresa 1";
    struct Case {
        QString titulo;
        QString variable;
        rtl::Variant expected;
    };
    const rtl::Variant untouched("sin cambio");
    const std::vector<Case> cases{
        {" ", "gStTituloReporte", "Reporte Errores"},
        {"Reporte de Errores", "gStTituloReporte", "Reporte de Errores"},
        {"", "gStTituloReporte", ""},
        {"  ", "gStTituloReporte", "  "},
        {"", "gStCodUsua", "DEMO"},
        {"", "gStNomProg", "VZETLINA"},
        {"", "gStRptDefinicion", "Empresa 1"},
        {"", "gSmCodEmpr", untouched},
        {"", "gsttituloreporte", untouched}, // names are exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.variable + "/" + c.titulo).toStdString());
        lib.gStTituloRpt = c.titulo;
        rtl::Variant value = untouched;
        lib.RptErroresGetValue(c.variable, value);
        EXPECT_TRUE(value.identical(c.expected)) << value.toString().toStdString();
    }
}

TEST(LibraryRemoteNoServer, AServerThatCannotBeReachedFailsTheStepWithItsPrefix) {
    SDCOMConnection c;
    c.Protocol = "http";
    c.Server = "127.0.0.1:1";
    c.User = "demo";
    c.Password = "demo";
    c.Options.connectTimeoutMs = 1000;
    TDtmGnLibre lib(nullptr);
    try {
        lib.LimpiarLogErrores(&c, 1, 5, "demo", "VZETLINA");
        ADD_FAILURE() << "sin error";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("Error al Borrar el Detalle del Log de Errores: "))
            << e.Message().toStdString();
        EXPECT_GT(e.Message().size(), 48);
    }
    EXPECT_THROW(lib.LimpiarRegistroProc(nullptr, 1, 5, "demo", "VZETLINA"), rtl::Exception);
}

} // namespace
