// SDCOMConnection and SClientDataSet against the real application server: in process and over
// HTTP to the daemon, on SQLite and PostgreSQL demo databases.
#include "host/OVeloraOPR.Remote.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/datetime.h"
#include "tests/support/demo_server.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using Setup = std::tuple<bool, bool>; // PostgreSQL, HTTP

// Runs the tests once per Setup pair, each with its own server rig. Members are destroyed in
// reverse order of declaration, so the connection goes before the rig that serves it; keep rig_
// declared first.
class HostRemoteTest : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(std::get<0>(GetParam()), std::get<1>(GetParam()));
        if (!rig_->available())
            GTEST_SKIP() << "sin CZ_TEST_PG_URI";
        // A fatal failure here keeps the test body from running, and the server's log goes into
        // the message, since a server that did not start leaves little other trace.
        ASSERT_TRUE(rig_->started()) << rig_->log().toStdString();
        // The values must be set before the connection is made: its constructor takes them, and
        // later changes reach it only through UseSessionValues().
        SDCOMConnection::SetSessionValues({rig_->protocol(), rig_->server(), "demo", "demo"});
        connection_ = std::make_unique<SDCOMConnection>();
        connection_->ServerGUID = "{D3D8E5F2-5B8B-4C61-9D59-3E0C1F2A7B11}";
        connection_->Options.readTimeoutMs = 10000;
    }
    // The session values are shared by all connections of the process, so they are cleared for the
    // next test. GoogleTest also calls this after a skipped or failed SetUp, when connection_ is
    // still null; do not use the connection here without a check.
    void TearDown() override { SDCOMConnection::SetSessionValues({}); }

    // A dataset on the connection, as the forms make them: without owner.
    std::unique_ptr<SClientDataSet> dataset(const char* provider) {
        // The provider's name doubles as the component name. The dataset gets a plain pointer to
        // connection_, so the tests hold it in a local that ends before the fixture does.
        auto d = std::make_unique<SClientDataSet>();
        d->Name = provider;
        d->ProviderName = provider;
        d->SetRemoteServer(connection_.get());
        return d;
    }
    void contractParams(SClientDataSet& d, const std::vector<QVariant>& key) {
        // The key comes in the order company, employee, contract. Each parameter is created with
        // its type before it is filled, because ParamByName() throws for a name the dataset lacks.
        d.Params().CreateParam(data::ftSmallint, "PCOD_EMPR");
        d.Params().CreateParam(data::ftFloat, "PCOD_EMPL");
        d.Params().CreateParam(data::ftString, "PNRO_CONT");
        d.ParamByName("PCOD_EMPR").SetAsSmallInt(static_cast<std::int16_t>(key[0].toInt()));
        d.ParamByName("PCOD_EMPL").SetAsFloat(key[1].toDouble());
        d.ParamByName("PNRO_CONT").SetAsString(key[2].toString());
    }
    // Counts straight on the rig's database, past the application server, so the expected figure
    // does not depend on the provider under test.
    int count(const QString& sql) { return rig_->target().count(sql); }

    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<SDCOMConnection> connection_;
};

TEST_P(HostRemoteTest, ConnectionTakesTheSessionValuesAndCallsTheAppServer) {
    EXPECT_EQ(connection_->Protocol, rig_->protocol());
    EXPECT_EQ(connection_->Server, rig_->server());
    EXPECT_EQ(connection_->ServerName, "VZetlina.VZetlinaDmr");
    std::vector<rtl::Variant> none;
    const rtl::TDateTime before = rtl::Now();
    // No Open() comes before this: calling the server is enough to connect and log in, which the
    // next two checks confirm.
    const rtl::TDateTime server = connection_->AppServer().call("BuscarFechaServidor", none).toDateTime();
    EXPECT_TRUE(connection_->Connected());
    EXPECT_GT(connection_->SessionID(), 0);
    // A TDateTime counts days, so 60.0 / 86400.0 is one minute, about 0.0007 of a day. That leaves
    // room for the login that happens between the two readings.
    EXPECT_NEAR(server, before, 60.0 / 86400.0);

    // New session values reach a connection only when it takes them again, and make it log in anew.
    SDCOMConnection::SetSessionValues({rig_->protocol(), rig_->server(), "demo", "mala"});
    // Taking the values again drops the open session, so the Open() below has to log in with the
    // wrong password and fails.
    connection_->UseSessionValues();
    EXPECT_FALSE(connection_->Connected());
    EXPECT_THROW(connection_->Open(), remote::ERemoteError);
}

TEST_P(HostRemoteTest, FetchesEveryReportProviderForADemoEmployee) {
    // A contract with bases under its company's base concept and projected deductions.
    QSqlQuery q(rig_->target().open());
    // The join asks for a base row dated on the employee's leaving date with PRO_CESO 'C', the
    // same conditions as the DtsPNmBases count further down. That is what guarantees at least one
    // row there.
    ASSERT_TRUE(
        q.exec("SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, B.CON_LIQU FROM NM_PRDEF P, NM_BASES B "
               "WHERE B.COD_EMPR = P.COD_EMPR AND B.COD_EMPL = P.COD_EMPL AND B.NRO_CONT = P.NRO_CONT "
               "AND B.FEC_LIQU = P.FEC_DEJA AND B.PRO_CESO = 'C' ORDER BY P.COD_EMPR, P.COD_EMPL"));
    ASSERT_TRUE(q.next());
    const std::vector<QVariant> key{q.value(0), q.value(1), q.value(2)};
    const int baseConcept = q.value(3).toInt();
    q.finish(); // an open SQLite read would lock out the server's writes
    // Builds one condition for all the direct counts, such as COD_EMPR = 2 AND COD_EMPL = 79123456
    // AND NRO_CONT = '1'. The contract is text, hence the quotes.
    const QString where = QStringLiteral("COD_EMPR = %1 AND COD_EMPL = %2 AND NRO_CONT = '%3'")
                              .arg(key[0].toInt())
                              .arg(key[1].toLongLong())
                              .arg(key[2].toString());

    auto employees = dataset("DtsPZetlina");
    employees->Open();
    EXPECT_EQ(employees->RecordCount(), count("SELECT COUNT(*) FROM NM_PRDEF"));
    // The array's values pair by position with the field names. The call also leaves the cursor on
    // the employee, and the termination date read next depends on that.
    ASSERT_TRUE(employees->Locate(
        "COD_EMPR;COD_EMPL;NRO_CONT",
        rtl::Variant::arrayOf({rtl::Variant(key[0].toInt()), rtl::Variant(key[1].toDouble()),
                               rtl::Variant(key[2].toString())})));
    const rtl::TDateTime termination = employees->FieldByName("FEC_DEJA")->AsDateTime();
    EXPECT_FALSE(employees->FieldByName("NOM_EMPL")->AsString().isEmpty());

    // Pairs a provider with a count written independently of it, so a wrong filter or join in the
    // provider shows as a different number of rows.
    struct Detail {
        const char* provider;
        QString expected; // the rows the provider must deliver, counted directly
    };
    // Where NM_PRENO is joined to NM_CONCE, both tables have COD_EMPR, so the condition is split
    // at " AND " and joined again with the prefix: COD_EMPR = 2 AND COD_EMPL = 7 becomes
    // P.COD_EMPR = 2 AND P.COD_EMPL = 7. For the bases a single arg(where) fills both places
    // marked %1, and DISTINCT counts one row per concept.
    const std::vector<Detail> details{
        {"DtsPNmPrvec", "SELECT COUNT(*) FROM NM_PRVEC WHERE " + where},
        {"DtsPNmPrpan", "SELECT COUNT(*) FROM NM_PRPAN WHERE " + where},
        {"DtsPNmPrenoG", "SELECT COUNT(*) FROM NM_PRENO P, NM_CONCE C WHERE P.COD_EMPR = C.COD_EMPR AND "
                         "P.COD_CONC = C.COD_CONC AND C.TIP_CONC = 'I' AND P.TIP_NOMI = 'D' AND P." +
                             where.split(" AND ").join(" AND P.")},
        {"DtsPNmPrenoD",
         "SELECT COUNT(*) FROM NM_PRENO P, NM_CONCE C WHERE P.COD_EMPR = C.COD_EMPR AND "
         "P.COD_CONC = C.COD_CONC AND C.TIP_CONC = 'E' AND P.TIP_NOMI = 'D' AND P.COD_CONC IN "
         "(SELECT COD_CONC FROM NM_PROTO WHERE COD_EMPR = P.COD_EMPR AND COD_PROT = 1) AND P." +
             where.split(" AND ").join(" AND P.")},
        {"DtsPNmBases",
         QStringLiteral("SELECT COUNT(DISTINCT COD_CONC) FROM NM_BASES WHERE %1 AND CON_LIQU = %2 "
                        "AND PRO_CESO = 'C' AND FEC_LIQU = (SELECT FEC_DEJA FROM NM_PRDEF WHERE %1)")
             .arg(where)
             .arg(baseConcept)},
    };
    for (const Detail& d : details) {
        SCOPED_TRACE(d.provider);
        // A new dataset for each provider keeps the extra parameters of one from being sent to the
        // next.
        auto detail = dataset(d.provider);
        contractParams(*detail, key);
        // Two providers need more than the contract key. The 1 given here must match the COD_PROT
        // = 1 written in the expected count.
        if (QLatin1String(d.provider) == QLatin1String("DtsPNmPrenoD")) {
            detail->Params().CreateParam(data::ftSmallint, "PCOD_PROT").SetAsSmallInt(1);
        } else if (QLatin1String(d.provider) == QLatin1String("DtsPNmBases")) {
            // The date comes from the employee's row as the server delivered it, whereas the
            // expected count reads FEC_DEJA directly in the database; both must select the same
            // bases.
            detail->Params().CreateParam(data::ftDateTime, "PFEC_DEJA").SetAsDateTime(termination);
            detail->Params()
                .CreateParam(data::ftSmallint, "PCOD_BASA")
                .SetAsSmallInt(static_cast<std::int16_t>(baseConcept));
        }
        detail->Open();
        EXPECT_EQ(detail->RecordCount(), count(d.expected));
        // Zero rows on both sides would also count as equal. Only for the bases does the choice of
        // employee rule that out, so only they are checked for content.
        if (QLatin1String(d.provider) == QLatin1String("DtsPNmBases")) {
            EXPECT_GT(detail->RecordCount(), 0);
        }
    }
}

TEST_P(HostRemoteTest, RegistryProviderDeliversTheRunsRow) {
    // The row is written directly to the database, with an accented name so that the comparison
    // below also covers the text's encoding on its way to the client.
    rig_->target().exec(
        "INSERT INTO GN_RGPRO (ACT_USUA, ACT_HORA, ACT_ESTA, RMT_IPRO, COD_EMPR, COD_EMPL, "
        "NOM_EMPL, NRO_REGI, COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES "
        "('demo', '2024-01-01 00:00:00.000', 'A', 4711, 2, 79123456, 'ANA PÉREZ', 7, 'demo', 'VZETLINA', "
        "'P', 'Generando PDF', '2024-01-01 10:00:00.000', 12)");
    auto registry = dataset("DtsPGnRgpro");
    registry->Params().CreateParam(data::ftSmallint, "PSM_COD_EMPR").SetAsSmallInt(2);
    registry->Params().CreateParam(data::ftInteger, "PIN_RMT_IPRO").SetAsInteger(4711);
    // These two parameters exist but get no value. The row must come back all the same, though it
    // has both a program and a user.
    registry->Params().CreateParam(data::ftString, "PST_COD_PROG");
    registry->Params().CreateParam(data::ftString, "PST_COD_USUA");
    registry->Open();
    ASSERT_EQ(registry->RecordCount(), 1);
    EXPECT_EQ(registry->FieldByName("NOM_EMPL")->AsString(), "ANA PÉREZ");
    EXPECT_EQ(registry->FieldByName("NRO_REGI")->AsInteger(), 7);
    EXPECT_EQ(registry->FieldByName("NUM_RGPR")->AsFloat(), 12.0);

    // Parameters outlive Close(), so only the run number changes before opening again. A run that
    // does not exist gives an empty dataset, not an error.
    registry->Close();
    registry->ParamByName("PIN_RMT_IPRO").SetAsInteger(4712);
    registry->Open();
    EXPECT_EQ(registry->RecordCount(), 0);
}

TEST_P(HostRemoteTest, SqlSetBeforeOpeningReachesTheProvider) {
    auto temp = dataset("DtsPTemporal");
    temp->SQL.Add("select cod_pais, nom_pais");
    temp->SQL.Add("from gn_paise where cod_pais > 0");
    temp->Open();
    EXPECT_EQ(temp->RecordCount(), count("SELECT COUNT(*) FROM gn_paise WHERE cod_pais > 0"));
    // Two columns, as in the SELECT list: the fields come from the statement sent, not from a
    // fixed layout of the provider.
    EXPECT_EQ(temp->FieldCount(), 2);
    EXPECT_TRUE(temp->Locate("cod_pais", rtl::Variant(170)));
    EXPECT_EQ(temp->FieldByName("nom_pais")->AsString().toUpper(), "COLOMBIA");

    // The statement set last wins, whichever way it was set; lines edited in place count too.
    struct Case {
        // Changes the statement of the closed dataset. The expected text beside it is a counting
        // query, except "1", which stands for the row count itself.
        std::function<void()> set;
        QString expected;
    };
    // The cases share one dataset and depend on their order: each starts from the statement the
    // one before left. Editing items()[0] in the third needs the line that SetText() put there in
    // the second.
    const std::vector<Case> cases{
        {[&] { temp->CommandText = "select nom_pais from gn_paise where cod_pais = 170"; }, "1"},
        {[&] { temp->SQL.SetText("select cod_pais from gn_paise"); }, "SELECT COUNT(*) FROM gn_paise"},
        {[&] { temp->SQL.items()[0] = "select cod_pais from gn_paise where cod_pais = 0"; },
         "SELECT COUNT(*) FROM gn_paise WHERE cod_pais = 0"},
        {[&] {
             // Both places that can hold a statement are emptied first, so the new one cannot mix
             // with lines left by earlier cases.
             temp->CommandText.clear();
             temp->SQL.Clear();
             temp->SQL.Add("select * from gn_divip where cod_mpio = 0");
         },
         "SELECT COUNT(*) FROM gn_divip WHERE cod_mpio = 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // The statement is taken when the dataset opens, so it has to be closed before each
        // change.
        temp->Close();
        c.set();
        temp->Open();
        EXPECT_EQ(temp->RecordCount(), c.expected == "1" ? 1 : count(c.expected));
    }
}

TEST_P(HostRemoteTest, RefusedStatementsAndMissingParametersGiveClearErrors) {
    struct Case {
        const char* provider;
        QString sql;
        // The full message, with N in place of the refusal's number: "(número 37)" at the end of
        // the text is compared as "(número N)". Messages without a number are compared as they
        // are.
        const char* message;
    };
    // The refusals cover a statement that is no SELECT, a second statement hidden behind a valid
    // one, and a foreign SELECT on a provider with its own query. The rest lack the statement, a
    // parameter or the provider itself.
    const std::vector<Case> cases{
        {"DtsPTemporal", "DELETE FROM GN_DLOGE",
         "Solo se permite una sentencia SELECT de consulta (número N)"},
        {"DtsPTemporal", "select * from gn_paise; delete from gn_paise",
         "Solo se permite una sentencia SELECT de consulta (número N)"},
        {"DtsPZetlina", "SELECT * FROM GN_USUAR",
         "Solo se permite una sentencia SELECT de consulta (número N)"},
        {"DtsPTemporal", "", "Falta la sentencia de la consulta (SQL)"},
        {"DtsPNmPrvec", "", "Falta el parámetro PCOD_EMPR"},
        {"DtsPNoExiste", "", "Proveedor desconocido: DtsPNoExiste"},
    };
    // Taken before the cases and compared after them, to prove that the DELETE behind the
    // semicolon did not run.
    const int countries = count("SELECT COUNT(*) FROM gn_paise");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        auto d = dataset(c.provider);
        d->SQL.SetText(c.sql);
        try {
            d->Open();
            ADD_FAILURE() << "sin error";
        } catch (const remote::ERemoteError& e) {
            // The log's number of a refusal differs from run to run.
            EXPECT_EQ(QString(e.Message()).replace(QRegularExpression("\\(número \\d+\\)$"), "(número N)"),
                      QString::fromUtf8(c.message));
        }
        EXPECT_FALSE(d->Active());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM gn_paise"), countries);

    // A name the dataset lacks is the data layer's error; no request is sent.
    auto d = dataset("DtsPNmPrvec");
    EXPECT_THROW(d->ParamByName("PCOD_EMPR"), rtl::EDatabaseError);
}

// Gives names such as PostgreSQL_Http. GoogleTest accepts only letters, digits and underscores
// here, and each name must be unique.
std::string setupName(const testing::TestParamInfo<Setup>& info) {
    return std::string(std::get<0>(info.param) ? "PostgreSQL" : "SQLite") +
           (std::get<1>(info.param) ? "_Http" : "_Local");
}

// Combining the two flags gives four runs of each test: SQLite_Local, SQLite_Http,
// PostgreSQL_Local and PostgreSQL_Http.
INSTANTIATE_TEST_SUITE_P(Servers, HostRemoteTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         setupName);

} // namespace
