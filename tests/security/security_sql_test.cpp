// Hostile SQL through the real daemon on SQLite and PostgreSQL: criteria values, statement text of
// the providers and the lookup, EjecutarSQL, and contract numbers in the PDF run's filter.
#include "host/OVeloraOPR.Controls.h"
#include "platform/data/clientdataset.h"
#include "platform/remote/httptransport.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "tests/support/demo_server.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

const QString kZetlina = QStringLiteral(
    "SELECT P.COD_EMPR, P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL, P.COD_MDEJ, P.FEC_DEJA, C.FEC_ANTI, "
    "C.FEC_INGR, C.SUE_BASI, T.NOM_TNOM, G.NOM_GPRO,\n       C.COD_CCOS, C.COD_CARG\n"
    "  FROM NM_PRDEF P, NM_CONTR C, BI_EMPLE E, NM_TNOMI T,  NM_GPROT G\n"
    "  WHERE P.COD_EMPR = C.COD_EMPR\n    AND P.COD_EMPL = C.COD_EMPL\n    AND P.NRO_CONT = C.NRO_CONT\n"
    "    AND P.COD_EMPR = E.COD_EMPR\n    AND P.COD_EMPL = E.COD_EMPL\n    AND C.COD_EMPR = T.COD_EMPR\n"
    "    AND C.COD_TNOM = T.COD_TNOM\n    AND C.COD_EMPR = G.COD_EMPR\n    AND C.COD_GPRO = G.COD_GPRO");

const char* const kOnlySelect = "Solo se permite una sentencia SELECT de consulta";

// What must not change whatever a request tries: the counts of the tables an attack aims at.
struct Snapshot {
    int users, grants, sessions, contracts, log, registry;
    bool operator==(const Snapshot&) const = default;
};

class SqlAttack : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(GetParam(), true);
        if (!rig_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        ASSERT_TRUE(rig_->started()) << rig_->log().toStdString();
        http_ = std::make_unique<remote::HttpTransport>(rig_->server(), false);
        token_ = http_->login("demo", "demo").token;
        before_ = snapshot();
    }
    void TearDown() override {
        if (http_) {
            EXPECT_EQ(snapshot(), before_) << "a refused request changed the database";
        }
    }
    Snapshot snapshot() {
        auto& t = rig_->target();
        return {t.count("SELECT COUNT(*) FROM GN_USUAR"), t.count("SELECT COUNT(*) FROM GN_USEMP"),
                t.count("SELECT COUNT(*) FROM GN_SESIO"), t.count("SELECT COUNT(*) FROM NM_PRDEF"),
                t.count("SELECT COUNT(*) FROM GN_DLOGE"), t.count("SELECT COUNT(*) FROM GN_RGPRO")};
    }
    data::DataPacket fetch(const QString& provider, const QString& sql) {
        return http_->fetch(token_, {provider, {}, 0, false, sql}).packet;
    }
    // The refusal of a statement text: 403 with the one fixed message, nothing of the schema.
    void expectRefused(const QString& provider, const QString& sql) {
        try {
            fetch(provider, sql);
            ADD_FAILURE() << "accepted: " << sql.toStdString();
        } catch (const remote::ERemoteError& e) {
            EXPECT_EQ(e.status(), remote::Status::Forbidden) << sql.toStdString();
            EXPECT_EQ(e.Message(), kOnlySelect) << sql.toStdString();
        }
    }
    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<remote::HttpTransport> http_;
    QString token_;
    Snapshot before_{};
};

TEST_P(SqlAttack, CriteriaValuesStayLiteralsThroughTheQueryByExample) {
    const data::DataPacket all = fetch("DtsPZetlina", {});
    ASSERT_GT(all.rows.size(), 2u);
    const int nameColumn = all.fields.IndexOf("NOM_EMPL");
    const QString realName = rtl::VarToStr(all.rows[0].values[nameColumn]).trimmed();
    auto run = [&](const char* column, const QString& value, TQbeOperador op) {
        TQbeCriterio c{QString::fromLatin1(column), data::ftString, "Campo", op, value};
        return fetch("DtsPZetlina", kZetlina + QbeUnir(QbeCondicion(c, {}), 1));
    };
    const QStringList hostile{
        "x' OR '1'='1",
        "x'; DELETE FROM NM_PRDEF; --",
        "x' -- ",
        "x' /* comentario */ OR 'a'='a",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one value, split to fit the line
        "x' UNION SELECT COD_USUA, 1, CLA_USUA, '', '', '', NULL, NULL, NULL, 0, '', '', 0, '' FROM GN_USUAR "
        "--",
        "%",
        "_",
    };
    for (const QString& v : hostile)
        for (TQbeOperador op : {qoIgual, qoContiene}) {
            // A literal that no employee has: no rows, no error, no row of anything else.
            try {
                EXPECT_EQ(run("E.NOM_EMPL", v, op).rows.size(), 0u) << v.toStdString();
            } catch (const remote::ERemoteError& e) {
                ADD_FAILURE() << v.toStdString() << ": " << e.Message().toStdString();
            }
        }
    // The same path with a real name finds exactly that employee's contracts.
    const data::DataPacket exact = run("E.NOM_EMPL", realName, qoIgual);
    std::size_t expected = 0;
    for (const auto& row : all.rows)
        expected += rtl::VarToStr(row.values[nameColumn]).trimmed() == realName ? 1 : 0;
    EXPECT_EQ(exact.rows.size(), expected);
    EXPECT_GT(expected, 0u);

    // A backslash inside a literal is refused outright (E'' strings would read it as an escape).
    TQbeCriterio slash{"E.NOM_EMPL", data::ftString, "Campo", qoIgual, "x\\' OR 1=1 --"};
    expectRefused("DtsPZetlina", kZetlina + QbeUnir(QbeCondicion(slash, {}), 1));

    // What a builder that pasted the value would send: refused as a whole, with no detail.
    expectRefused("DtsPZetlina", kZetlina + " AND E.NOM_EMPL = 'x' UNION SELECT * FROM GN_USUAR");
    expectRefused("DtsPZetlina", kZetlina + " AND E.NOM_EMPL = 'x'; DELETE FROM NM_PRDEF");
    expectRefused("DtsPZetlina", kZetlina + " AND 1 = (SELECT COUNT(*) FROM NM_PRDEF)");
    expectRefused("DtsPZetlina", "SELECT * FROM NM_PRDEF");
}

TEST_P(SqlAttack, StatementTextThatWritesOrCallsFunctionsIsRefused) {
    const QStringList texts{
        // Lookup queries with a second statement, however it is hidden.
        "select * from gn_paise; delete from gn_paise",
        "select * from gn_paise;delete from gn_paise;",
        "select * from gn_paise -- \n; drop table gn_paise",
        "select * from gn_paise /* ; */ ; update gn_paise set nom_pais = 'x'",
        "select 'a'';' from gn_paise; insert into gn_paise (cod_pais) values (9)",
        // Functions that wait, read files, change settings or reach the server's files.
        "select pg_sleep(5)",
        "select pg_read_file('/etc/passwd')",
        "select set_config('default_transaction_read_only', 'off', false)",
        "select lo_import('/etc/passwd')",
        "select current_setting('data_directory')",
        "select * from information_schema.tables",
        "select load_extension('x')",
        "select * from sqlite_master",
        // Writes dressed as queries.
        "with d as (delete from gn_paise returning *) select * from d",
        "select * into gn_copia from gn_paise",
        "copy gn_paise to '/tmp/x'",
        "select * from gn_paise for update",
        "delete from gn_paise",
        // The credential tables, quoted or not.
        "select cla_usua from gn_usuar",
        "select * from \"GN_SESIO\"",
        "select * from \"gn_usemp\"",
        // Characters of dollar quoting, escapes and other dialects.
        "select $$x$$",
        "select E'\\'' from gn_paise",
        "select [cod_pais] from gn_paise",
    };
    QElapsedTimer clock;
    clock.start();
    for (const QString& t : texts)
        expectRefused("DtsPTemporal", t);
    EXPECT_LT(clock.elapsed(), 4000) << "a refused statement ran (pg_sleep)";
    // The lookup itself still works, and the country table is intact.
    EXPECT_EQ(fetch("DtsPTemporal", "select * from gn_paise").rows.size(),
              static_cast<std::size_t>(rig_->target().count("SELECT COUNT(*) FROM gn_paise")));
    EXPECT_EQ(rig_->target().count("SELECT COUNT(*) FROM gn_paise WHERE nom_pais = 'x'"), 0);
}

TEST_P(SqlAttack, EjecutarSQLRunsOnlyTheLibrarysThreeStatements) {
    const QString library =
        " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
        "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
        "UPPER(RTRIM(:PST_COD_PROG))) ";
    auto& t = rig_->target();
    // A row of another user under the same run number: the library's statement may not reach it.
    t.exec("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
           "FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('X', '2024-01-01 00:00:00.000', 'A', 1, 5, 'CONSULTA', "
           "'VZETLINA', '2024-01-01 00:00:00.000', 0, 'ajena')");
    before_ = snapshot();
    struct Case {
        QString sql;
        std::vector<rtl::Variant> values;
    };
    const std::vector<rtl::Variant> mine{rtl::Variant::fromSmallInt(1), rtl::Variant(5), rtl::Variant("DEMO"),
                                         rtl::Variant("VZETLINA")};
    const std::vector<Case> cases{
        {"DELETE FROM GN_DLOGE", {}},
        {"DELETE FROM NM_PRDEF WHERE COD_EMPR = :PSM_COD_EMPR", mine},
        {"UPDATE GN_USUAR SET TIP_USUA = 'A'", {}},
        {"DROP TABLE GN_DLOGE", {}},
        {"SELECT pg_sleep(5)", {}},
        {library + "; DELETE FROM GN_USUAR", mine},
        {library + " OR 1 = 1", mine},
        {library.toLower(), mine},
        {"INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('consulta', 1)", {}},
        // The right statement with values it may not use: another user, a company not granted
        // (none for demo: 99 does not exist), too few values.
        {library,
         {rtl::Variant::fromSmallInt(1), rtl::Variant(5), rtl::Variant("CONSULTA"),
          rtl::Variant("VZETLINA")}},
        {library,
         {rtl::Variant::fromSmallInt(99), rtl::Variant(5), rtl::Variant("DEMO"), rtl::Variant("VZETLINA")}},
        {library, {rtl::Variant::fromSmallInt(1), rtl::Variant(5)}},
    };
    for (const Case& c : cases) {
        std::vector<rtl::Variant> items{rtl::Variant(c.sql)};
        items.insert(items.end(), c.values.begin(), c.values.end());
        const remote::CallResult r = http_->call(
            token_, {"EjecutarSQL", {rtl::Variant::arrayOf(items), rtl::Variant(), rtl::Variant("")}});
        EXPECT_EQ(r.result.toInt(), 1) << c.sql.toStdString();
        EXPECT_FALSE(rtl::VarToStr(r.args[2]).isEmpty()) << c.sql.toStdString();
    }
    // The library's own statement for the session's user runs, and leaves the other user's row.
    std::vector<rtl::Variant> items{rtl::Variant(library)};
    items.insert(items.end(), mine.begin(), mine.end());
    EXPECT_EQ(
        http_->call(token_, {"EjecutarSQL", {rtl::Variant::arrayOf(items), rtl::Variant(), rtl::Variant("")}})
            .result.toInt(),
        0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM GN_DLOGE WHERE TXT_ERRO = 'ajena'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SqlAttack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

// The PDF run narrows the employee query to one contract with a filter text; a contract number
// with quotes must stay one literal of the filter parser.
TEST(ContractFilter, QuotesInAContractNumberStayInsideTheLiteral) {
    data::TClientDataSet d(nullptr);
    d.FieldDefs().AddFieldDef({"COD_EMPR", data::ftSmallint});
    d.FieldDefs().AddFieldDef({"NRO_CONT", data::ftString, 20});
    d.CreateDataSet();
    for (const char* c : {"C2024-000001", "C'24-000002", "X' OR 'A'='A", "C2024-000003"})
        d.AppendRecord({rtl::Variant::fromSmallInt(1), rtl::Variant(QString::fromLatin1(c))});
    struct Case {
        const char* contract;
        int matches;
    };
    for (const Case& c : {Case{"C'24-000002", 1}, Case{"X' OR 'A'='A", 1}, Case{"x' OR NRO_CONT <> '", 0},
                          Case{"' OR 1=1 OR '", 0}, Case{"C2024-000001", 1}}) {
        // As the run builds it: the number quoted with its quotes doubled.
        d.SetFiltered(false);
        d.SetFilter("COD_EMPR = 1 AND NRO_CONT = " + rtl::QuotedStr(QString::fromLatin1(c.contract)));
        d.SetFiltered(true);
        EXPECT_EQ(d.RecordCount(), c.matches) << c.contract;
        if (c.matches == 1) {
            EXPECT_EQ(d.FieldByName("NRO_CONT")->AsString(), QString::fromLatin1(c.contract));
        }
    }
    // Pasted without quoting, the same text is a syntax error, not a wider filter.
    d.SetFiltered(false);
    d.SetFilter("NRO_CONT = 'x' OR 'a'='a' '");
    EXPECT_THROW(d.SetFiltered(true), rtl::Exception);
}

} // namespace
