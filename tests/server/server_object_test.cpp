// The server object on a real database (SQLite file and PostgreSQL): login, providers, refusals
// and the late-bound methods.
#include "db/zetlinastatements.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/datetime.h"
#include "server/vzetlinadmr.h"
#include "tests/server/server_test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using remote::ERemoteError;
using remote::Status;

// Builds the three key parameters of a contract from a row of DtsPZetlina. It goes by position (0
// company, 1 employee, 2 contract), so a change in that provider's column order breaks every
// caller.
data::TParams contractParams(const data::DataPacket& employees, int row = 0) {
    const auto& v = employees.rows.at(static_cast<std::size_t>(row)).values;
    data::TParams p;
    p.CreateParam(data::ftSmallint, "PCOD_EMPR").SetValue(v[0]);
    p.CreateParam(data::ftFloat, "PCOD_EMPL").SetValue(v[1]);
    p.CreateParam(data::ftString, "PNRO_CONT").SetValue(v[2]);
    return p;
}

// The parameter picks the engine: false for SQLite, true for PostgreSQL. Each TEST_P below runs
// once for each.
class ServerObjectTest : public ::testing::TestWithParam<bool> {
protected:
    // The target has to exist before the server that connects to it. A skip in SetUp also skips
    // the test's body, so no test meets the null `server_` that it leaves.
    void SetUp() override {
        target_ = std::make_unique<vztest::DemoTarget>(GetParam());
        if (!target_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        // As the daemon runs: logged in as the server role, which owns nothing.
        server_ = std::make_unique<vzserver::VZetlinaDmr>(vztest::serverRoleTarget(target_->target()));
        // The name is given in upper case while the tables hold 'demo', so every test also relies
        // on a login that ignores case.
        token_ = server_->login("DEMO", "demo").token;
    }

    // Fetches with the fixture's session, that of demo; tests about other users or tokens call the
    // server directly.
    remote::FetchResult fetch(const QString& provider, const data::TParams& params = {},
                              const QString& sql = {}) {
        remote::FetchRequest r;
        r.providerName = provider;
        r.params = params;
        r.commandText = sql;
        return server_->fetch(token_, r);
    }

    // Runs `f` and gives the status of the refusal it throws. If nothing is thrown it records a
    // failure and returns Internal, which no test expects, and leaves `message` as it was.
    // Exceptions of other types pass through and fail the test.
    Status refusal(const std::function<void()>& f, QString* message = nullptr) {
        try {
            f();
        } catch (const ERemoteError& e) {
            if (message)
                *message = e.Message();
            return e.status();
        }
        ADD_FAILURE() << "no refusal";
        return Status::Internal;
    }

    // Declared before `server_` and so destroyed after it: the server lets go of the database
    // before the target goes away.
    std::unique_ptr<vztest::DemoTarget> target_;
    std::unique_ptr<vzserver::VZetlinaDmr> server_;
    QString token_;
};

TEST_P(ServerObjectTest, LoginChecksThePasswordAndGivesDistinctSessions) {
    const remote::LoginResult a = server_->login("demo", "demo");
    const remote::LoginResult b = server_->login("consulta", "demo");
    EXPECT_EQ(a.user, "demo");
    // The token's length is fixed at 64 characters.
    EXPECT_EQ(a.token.size(), 64);
    EXPECT_NE(a.sessionId, b.sessionId);
    EXPECT_GT(a.sessionId, 0);
    // Only the hash of a token is stored.
    EXPECT_EQ(
        target_->count(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO WHERE HAS_TOKE = '%1'").arg(a.token)),
        0);
    QString message;
    // A wrong password and an unknown user must give the same status and text, so the caller
    // cannot tell which of the two was wrong.
    EXPECT_EQ(refusal([&] { server_->login("demo", "otra"); }, &message), Status::Unauthorized);
    EXPECT_EQ(message, "Usuario o contraseña inválidos");
    EXPECT_EQ(refusal([&] { server_->login("nadie", "demo"); }, &message), Status::Unauthorized);
    EXPECT_EQ(message, "Usuario o contraseña inválidos");
}

TEST_P(ServerObjectTest, RefusesMissingBadAndLoggedOutTokens) {
    const QString other = server_->login("demo", "demo").token;
    QString bad = other;
    // Changes one character for certain: 'a' becomes 'b' and anything else becomes 'a'. The result
    // has the right length but belongs to no session.
    bad[0] = bad[0] == 'a' ? 'b' : 'a';
    server_->logout(other);
    // Four ways to be invalid: empty, too short, one character off, and valid until its logout.
    // All get the same answer.
    for (const QString& token : {QString(), QString("x"), bad, other}) {
        QString message;
        EXPECT_EQ(refusal(
                      [&] {
                          server_->fetch(token, remote::FetchRequest{"DtsPGnEmpre", {}, 0, false, {}});
                      },
                      &message),
                  Status::Unauthorized);
        EXPECT_EQ(message, "Sesión inválida o vencida");
    }
    // The logout above ended another session of the same user; the fixture's own must still work.
    EXPECT_NO_THROW(fetch("DtsPGnEmpre"));
}

TEST_P(ServerObjectTest, ProvidersReturnTheDocumentedFieldsForADemoEmployee) {
    const data::DataPacket employees = fetch("DtsPZetlina").packet;
    ASSERT_FALSE(employees.rows.empty());
    // The checks below and contractParams read this packet by position, so the count and the types
    // at the used positions are fixed first.
    ASSERT_EQ(employees.fields.Count(), 14);
    EXPECT_EQ(employees.fields[0].DataType, data::ftSmallint);
    EXPECT_EQ(employees.fields[2].DataType, data::ftFixedChar);
    EXPECT_EQ(employees.fields[2].Size, 12);
    EXPECT_EQ(employees.fields[6].Name, "FEC_DEJA");
    EXPECT_EQ(employees.fields[6].DataType, data::ftDateTime);
    // This date is passed on below as PFEC_DEJA, so the first row must have one.
    EXPECT_TRUE(employees.rows[0].values[6].isDate());

    // Pick an employee with projected earnings so the detail rows are checked too.
    struct Expect {
        const char* provider;
        std::vector<std::pair<const char*, data::TFieldType>> fields;
    };
    const std::vector<Expect> expected{
        {"DtsPNmPrvec",
         {{"SEC_EMPL", data::ftSmallint},
          {"FEC_CAU1", data::ftDateTime},
          {"FEC_CAU2", data::ftDateTime},
          {"DIA_PAGD", data::ftFloat}}},
        {"DtsPNmPrpan",
         {{"SEC_EMPL", data::ftSmallint},
          {"FEC_CAU1", data::ftDateTime},
          {"FEC_CAU2", data::ftDateTime},
          {"DIA_TOMD", data::ftFloat}}},
        {"DtsPNmBases",
         {{"COD_CONC", data::ftSmallint}, {"NOM_CONC", data::ftFixedChar}, {"VAL_BASE", data::ftFloat}}},
        {"DtsPNmPrenoG",
         {{"COD_CONC", data::ftSmallint}, {"NOM_CONC", data::ftFixedChar}, {"VAL_ACUM", data::ftFloat}}},
        {"DtsPNmPrenoD",
         {{"COD_CONC", data::ftSmallint}, {"NOM_CONC", data::ftFixedChar}, {"VAL_ACUM", data::ftFloat}}},
    };
    const QSqlDatabase db = target_->open();
    const int company = employees.rows[0].values[0].toInt();
    // `count` serves here to read a single integer: the result is the code in COD_CESD, not a
    // number of rows.
    const int base =
        target_->count(QStringLiteral("SELECT COD_CESD FROM NM_PARCO WHERE COD_EMPR = %1").arg(company));
    // MIN picks one prototype of the company when it has several.
    const int prototype =
        target_->count(QStringLiteral("SELECT MIN(COD_PROT) FROM NM_TPROT WHERE COD_EMPR = %1").arg(company));
    int rowsSeen = 0;
    // One set of six parameters goes to all five providers. DtsPNmPrenoG works further down with
    // only the first three, so it accepts parameters it does not need.
    for (const Expect& e : expected) {
        data::TParams p = contractParams(employees);
        p.CreateParam(data::ftDateTime, "PFEC_DEJA").SetValue(employees.rows[0].values[6]);
        p.CreateParam(data::ftSmallint, "PCOD_BASA").SetValue(rtl::Variant(base));
        p.CreateParam(data::ftSmallint, "PCOD_PROT").SetValue(rtl::Variant(prototype));
        const data::DataPacket packet = fetch(e.provider, p).packet;
        // Fatal, because the loop below indexes the packet's fields up to the expected count.
        ASSERT_EQ(packet.fields.Count(), static_cast<int>(e.fields.size())) << e.provider;
        for (std::size_t i = 0; i < e.fields.size(); ++i) {
            EXPECT_EQ(packet.fields[static_cast<int>(i)].Name, e.fields[i].first) << e.provider;
            EXPECT_EQ(packet.fields[static_cast<int>(i)].DataType, e.fields[i].second) << e.provider;
        }
        // Added up over the providers: one of them may have no rows for this contract, but not all
        // five.
        rowsSeen += static_cast<int>(packet.rows.size());
    }
    EXPECT_GT(rowsSeen, 0);
    // The earnings match the table for that contract.
    const auto& v = employees.rows[0].values;
    // Counts the same rows straight from the tables, apart from the provider's own statement. The
    // employee code is a float, so it is printed with 'f' and no decimals: 12345678 would
    // otherwise become 1.23457e+07. The contract number is a fixed-width field, so its padding is
    // trimmed.
    const int earnings = target_->count(
        QStringLiteral(
            "SELECT COUNT(*) FROM NM_PRENO P, NM_CONCE C WHERE P.COD_EMPR = C.COD_EMPR AND P.COD_CONC = "
            "C.COD_CONC AND P.COD_EMPR = %1 AND P.COD_EMPL = %2 AND P.NRO_CONT = '%3' AND C.TIP_CONC = 'I' "
            "AND P.TIP_NOMI = 'D'")
            .arg(company)
            .arg(v[1].toDouble(), 0, 'f', 0)
            .arg(v[2].toString().trimmed()));
    EXPECT_EQ(static_cast<int>(fetch("DtsPNmPrenoG", contractParams(employees)).packet.rows.size()),
              earnings);

    const data::DataPacket companies = fetch("DtsPGnEmpre").packet;
    EXPECT_EQ(companies.fields.Count(), 5);
    EXPECT_EQ(companies.fields[4].DataType, data::ftBlob);
    // demo must see one row for each of its grants in GN_USEMP.
    EXPECT_EQ(static_cast<int>(companies.rows.size()),
              target_->count("SELECT COUNT(*) FROM GN_USEMP WHERE COD_USUA = 'demo'"));
}

TEST_P(ServerObjectTest, CompanyScopedCallsCheckTheGrant) {
    const QString consulta = server_->login("consulta", "demo").token; // company 2 only
    const data::DataPacket employees = fetch("DtsPZetlina").packet;
    // Ends on the last employee outside company 2. It stays -1 if there is none, and the assertion
    // below stops the test before it is used as an index.
    int row = -1;
    for (std::size_t i = 0; i < employees.rows.size(); ++i)
        if (employees.rows[i].values[0].toInt() != 2)
            row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    QString message;
    // The last member of the request is the command text, empty here. The parameters name a
    // contract in a company that consulta has no grant for.
    remote::FetchRequest r{"DtsPNmPrvec", contractParams(employees, row), 0, false, {}};
    // A company named in a parameter is refused outright, unlike one named in command text, which
    // further down only gives an empty result.
    EXPECT_EQ(refusal([&] { server_->fetch(consulta, r); }, &message), Status::Forbidden);
    EXPECT_EQ(message, QStringLiteral("El usuario no tiene acceso a la empresa %1")
                           .arg(employees.rows[row].values[0].toInt()));
    // The employee list only shows granted companies.
    for (const auto& rowData : server_->fetch(consulta, {"DtsPZetlina", {}, 0, false, {}}).packet.rows)
        EXPECT_EQ(rowData.values[0].toInt(), 2);
    // Command text naming another company reads none of its rows: the database shows it none.
    EXPECT_TRUE(
        server_
            ->fetch(
                consulta,
                {"DtsPTemporal", {}, 0, false, "SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1"})
            .packet.rows.empty());
    // The same statement for the granted company returns rows, so the empty result above comes
    // from the grant and not from the statement or an empty table.
    EXPECT_FALSE(
        server_
            ->fetch(
                consulta,
                {"DtsPTemporal", {}, 0, false, "SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 2"})
            .packet.rows.empty());
}

TEST_P(ServerObjectTest, ASessionIsCheckedAgainstItsStoredExpiryAndItsUsersCurrentGrants) {
    // The layout in which the expiry is written into GN_SESIO. The times are local, and 120
    // seconds to either side leave room for a slow run.
    const QString form = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        QString expiry;
        bool accepted;
    };
    std::vector<Case> cases{{now.addSecs(120).toString(form), true},
                            {now.addSecs(-120).toString(form), false},
                            {QStringLiteral("2020-01-01 00:00:00.000"), false}};
    // Only SQLite can hold a text that is no time at all.
    if (!GetParam())
        cases.push_back({QStringLiteral("2099-13-40 00:00:00.000"), false});
    // The entry with month 13 and day 40 sorts after today as text, so a plain text comparison
    // would accept it; it must be refused because it is no date.
    for (const Case& c : cases) {
        // Each case logs in anew, because a refusal removes the session's row.
        const remote::LoginResult session = server_->login("consulta", "demo");
        // The expiry is changed behind the server's back after the login, so the server must read
        // the stored row on each request and not rely on what it knew at login.
        target_->exec(QStringLiteral("UPDATE GN_SESIO SET FEC_EXPI = '%1' WHERE RMT_SESI = %2")
                          .arg(c.expiry)
                          .arg(session.sessionId));
        const QString rowOf =
            QStringLiteral("SELECT COUNT(*) FROM GN_SESIO WHERE RMT_SESI = %1").arg(session.sessionId);
        if (c.accepted) {
            EXPECT_NO_THROW(server_->fetch(session.token, {"DtsPGnEmpre", {}, 0, false, {}}))
                << c.expiry.toStdString();
            // A session that is accepted must keep its row.
            EXPECT_EQ(target_->count(rowOf), 1) << c.expiry.toStdString();
        } else {
            QString message;
            EXPECT_EQ(refusal(
                          [&] {
                              server_->fetch(session.token, {"DtsPGnEmpre", {}, 0, false, {}});
                          },
                          &message),
                      Status::Unauthorized)
                << c.expiry.toStdString();
            EXPECT_EQ(message, "Sesión inválida o vencida");
            EXPECT_EQ(target_->count(rowOf), 0)
                << c.expiry.toStdString() << ": an expired session is removed";
        }
    }

    // Grants are read on every request: a company granted or taken away counts at once, and a
    // user left without companies sees none.
    const QString consulta = server_->login("consulta", "demo").token;
    // Lists the company codes that the same consulta session sees now. It is called after each
    // change of the grants, with no new login between.
    const auto companies = [&] {
        std::vector<int> out;
        for (const auto& row : server_->fetch(consulta, {"DtsPGnEmpre", {}, 0, false, {}}).packet.rows)
            out.push_back(row.values[0].toInt());
        return out;
    };
    EXPECT_EQ(companies(), std::vector<int>{2});
    // Copies demo's grant for company 1 under the name of consulta, so the remaining columns get
    // values taken from a real row.
    target_->exec("INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) "
                  "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, 'consulta', COD_EMPR FROM GN_USEMP "
                  "WHERE COD_USUA = 'demo' AND COD_EMPR = 1");
    // The comparison includes the order: the provider must list company 1 before 2, although its
    // grant was added later.
    EXPECT_EQ(companies(), (std::vector<int>{1, 2}));
    target_->exec("DELETE FROM GN_USEMP WHERE COD_USUA = 'consulta'");
    // Without grants the answer is an empty list and not a refusal, as the session itself is still
    // valid.
    EXPECT_TRUE(companies().empty());
    EXPECT_TRUE(server_->fetch(consulta, {"DtsPZetlina", {}, 0, false, {}}).packet.rows.empty());
}

TEST_P(ServerObjectTest, CommandTextIsOneReadOnlySelect) {
    const int before = target_->count("SELECT COUNT(*) FROM GN_DLOGE");
    // A plain DELETE, two statements in one text, a DELETE inside a WITH whose outer part is a
    // SELECT, and a pure SELECT on the users' table. The last shows that reading alone is not
    // enough: the table counts too.
    const QStringList refused{"DELETE FROM GN_DLOGE", "SELECT 1; DROP TABLE NM_CONCE",
                              "WITH d AS (DELETE FROM GN_DLOGE RETURNING *) SELECT * FROM d",
                              "SELECT * FROM GN_USUAR"};
    for (const QString& sql : refused) {
        QString message;
        EXPECT_EQ(refusal([&] { fetch("DtsPTemporal", {}, sql); }, &message), Status::Forbidden)
            << sql.toStdString();
        // Anchored at both ends, so the message holds the fixed sentence and a number and nothing
        // about the statement or the table.
        EXPECT_TRUE(QRegularExpression("^Solo se permite una sentencia SELECT de consulta \\(número \\d+\\)$")
                        .match(message)
                        .hasMatch())
            << message.toStdString();
    }
    // The table can still be read and has rows, so the DROP in the second text did not run.
    EXPECT_EQ(target_->count("SELECT COUNT(*) FROM NM_CONCE") > 0, true);
    EXPECT_EQ(target_->count("SELECT COUNT(*) FROM GN_DLOGE"), before);

    // Allowed lookups come back typed from the schema.
    const data::DataPacket countries = fetch("DtsPTemporal", {}, "select * from gn_paise").packet;
    ASSERT_GT(countries.rows.size(), 1u);
    EXPECT_EQ(countries.fields[0].Name, "cod_pais");
    EXPECT_EQ(countries.fields[0].DataType, data::ftSmallint);
    EXPECT_EQ(countries.fields[1].Size, 40);

    // The query by example may only extend the base statement with a condition.
    const QString base = czdb::zetlina::employeeStatement(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    // The tail starts with AND because it continues the WHERE of the base statement, and an ORDER
    // BY may close it.
    const data::DataPacket one =
        fetch("DtsPZetlina", {}, base + " AND P.COD_EMPR = 1 ORDER BY P.COD_EMPL").packet;
    ASSERT_FALSE(one.rows.empty());
    for (const auto& r : one.rows)
        EXPECT_EQ(r.values[0].toInt(), 1);
    // A subquery on a client table is an ordinary condition.
    EXPECT_TRUE(fetch("DtsPZetlina", {}, base + " AND P.COD_EMPL IN (SELECT 1)").packet.rows.empty());
    // A UNION would put rows of another table under the employee columns, and a semicolon would
    // start a second statement. Neither is a condition, so both are refused although the base in
    // front is right.
    for (const QString& tail : {QString(" UNION SELECT COD_EMPR, 1, 'x', CLA_USUA, "
                                        "'a','b','c',NULL,NULL,NULL,0,'t','g',0,'c' FROM GN_USUAR"),
                                QString("; DELETE FROM NM_PRDEF")})
        EXPECT_EQ(refusal([&] { fetch("DtsPZetlina", {}, base + tail); }), Status::Forbidden)
            << tail.toStdString();
    // A single SELECT, but without the base statement in front, so this provider refuses it.
    EXPECT_EQ(refusal([&] { fetch("DtsPZetlina", {}, "SELECT * FROM NM_PRDEF"); }), Status::Forbidden);
}

TEST_P(ServerObjectTest, UnknownProvidersAndMethodsAreRefused) {
    QString message;
    // The name comes back in the message exactly as it was sent, with no attempt to clean up the
    // path in it.
    EXPECT_EQ(refusal([&] { fetch("../DtsPZetlina"); }, &message), Status::NotFound);
    EXPECT_EQ(message, "Proveedor desconocido: ../DtsPZetlina");
    EXPECT_EQ(refusal([&] { server_->call(token_, {"Borrar", {}}); }), Status::NotFound);
    // The provider exists but gets no parameters, so the request is at fault: BadRequest and not
    // NotFound, naming the company parameter.
    EXPECT_EQ(refusal([&] { fetch("DtsPNmPrvec"); }, &message), Status::BadRequest);
    EXPECT_EQ(message, "Falta el parámetro PCOD_EMPR");
}

TEST_P(ServerObjectTest, EjecutarSQLDeletesExactlyTheRowsOfItsParameters) {
    // Each text fills four columns: company, log number, user and program. The first row is the
    // one to delete; each of the others differs from it in one value (program, number or user), so
    // a condition that was ignored would take a row too many.
    for (const char* values : {"1, 77, 'demo', 'VZETLINA'", "1, 77, 'demo', 'OTRO'",
                               "1, 78, 'demo', 'VZETLINA'", "1, 77, 'consulta', 'VZETLINA'"})
        target_->exec(
            QStringLiteral(
                "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('demo', '2024-01-01 00:00:00.000', "
                "'A', %1, '2024-01-01 00:00:00.000', 0, 'x')")
                .arg(QLatin1String(values)));
    const QString sql =
        " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
        "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
        "UPPER(RTRIM(:PST_COD_PROG))) ";
    // Argument 1 is an array of the statement and its parameter values in order, so 1, 77, the
    // user and VZETLINA fill the four placeholders. Argument 3 goes in empty and brings back the
    // message.
    auto args = [&](const QString& text, const char* user) {
        return std::vector<rtl::Variant>{
            rtl::Variant::arrayOf({rtl::Variant(text), rtl::Variant::fromSmallInt(1), rtl::Variant(77),
                                   rtl::Variant(user), rtl::Variant("VZETLINA")}),
            rtl::Variant(), rtl::Variant("")};
    };
    // "DEMO" must find the row stored as 'demo', since the statement compares both sides in upper
    // case and without trailing blanks.
    remote::CallResult ok = server_->call(token_, {"EjecutarSQL", args(sql, "DEMO")});
    EXPECT_EQ(ok.result.toInt(), 0);
    EXPECT_EQ(ok.args[2].toString(), "");
    // Three of the four rows are left, and the next count shows that the missing one is the right
    // one. Either check alone would miss a wrong deletion.
    EXPECT_EQ(target_->count("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP IN (77, 78)"), 3);
    EXPECT_EQ(target_->count("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 77 AND COD_PROG = 'VZETLINA' "
                             "AND COD_USUA = 'demo'"),
              0);

    // Another statement, another user's rows: result 1 and the reason in argument 3, nothing deleted.
    for (const auto& [text, user] : {std::pair<QString, const char*>{"DELETE FROM GN_DLOGE", "demo"},
                                     {sql + " OR 1 = 1", "demo"},
                                     {sql, "consulta"}}) {
        // The refusal comes back in the result and not as an exception, so `refusal` is of no use
        // here. In the third case the statement is right, but demo's session names rows of
        // consulta.
        const remote::CallResult refused = server_->call(token_, {"EjecutarSQL", args(text, user)});
        EXPECT_EQ(refused.result.toInt(), 1) << text.toStdString();
        EXPECT_FALSE(refused.args[2].toString().isEmpty());
    }
    EXPECT_EQ(target_->count("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP IN (77, 78)"), 3);
}

TEST_P(ServerObjectTest, MethodsReturnByReferenceArguments) {
    const remote::CallResult date = server_->call(token_, {"BuscarFechaServidor", {}});
    EXPECT_TRUE(date.result.isDate());
    // Dates are counted in days, so 1.0 / 24 allows one hour between the database's clock and the
    // local one.
    EXPECT_NEAR(date.result.toDouble(), rtl::Now(), 1.0 / 24);

    // Arguments 3 to 5 go in with values that must not survive: "X", "otro" and an empty variant
    // come back as "A", "demo" and an array with the program of argument 1.
    std::vector<rtl::Variant> args{rtl::Variant::arrayOf({rtl::Variant("\"VNmTprot\",\"VNmTprot\"")}),
                                   rtl::Variant("demo demo 1A"), rtl::Variant("X"), rtl::Variant("otro"),
                                   rtl::Variant()};
    const remote::CallResult paths = server_->call(token_, {"BuscarPathProgramaArreglo", args});
    // Fatal, because the checks below index up to the fifth argument.
    ASSERT_EQ(paths.args.size(), 5u);
    EXPECT_EQ(paths.args[2].toString(), "A");
    EXPECT_EQ(paths.args[3].toString(), "demo");
    ASSERT_TRUE(paths.args[4].isArray());
    EXPECT_EQ(paths.args[4].at(0).toString(), "\"VNmTprot\",\"VNmTprot\"");

    // Four codes in, four names out through argument 2, which goes in as an empty array. Codes 170
    // and 5 are found, 999 gives "NO EXISTE" and 0 gives an empty name; neither of these counts as
    // a failure, so the result stays 0.
    const remote::CallResult names = server_->call(
        token_,
        {"DiviPol",
         {rtl::Variant::arrayOf({rtl::Variant(170), rtl::Variant(5), rtl::Variant(999), rtl::Variant(0)}),
          rtl::Variant::arrayOf({}), rtl::Variant("")}});
    EXPECT_EQ(names.result.toInt(), 0);
    ASSERT_EQ(names.args[1].arrayCount(), 4);
    EXPECT_EQ(names.args[1].at(0).toString(), "COLOMBIA");
    EXPECT_EQ(names.args[1].at(1).toString(), "ANTIOQUIA");
    EXPECT_EQ(names.args[1].at(2).toString(), "NO EXISTE");
    EXPECT_EQ(names.args[1].at(3).toString(), "");
}

TEST_P(ServerObjectTest, AConnectionPostgresDroppedIsReplacedByTheNextRequest) {
    if (!GetParam())
        GTEST_SKIP() << "solo PostgreSQL cierra conexiones desde el servidor";
    // Makes sure that the server holds a working connection before it is cut, and keeps the row
    // count to compare with.
    const int before = static_cast<int>(fetch("DtsPZetlina").packet.rows.size());
    ASSERT_GT(before, 0);
    // Ends every other connection to this database, the server's included, and spares the one that
    // runs the query.
    const QString dropAll = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                            "current_database() AND pid <> pg_backend_pid()";
    target_->exec(dropAll);
    // The caller must notice nothing: same rows, same token. The session outlives the connection
    // because it is stored in GN_SESIO.
    EXPECT_EQ(static_cast<int>(fetch("DtsPZetlina").packet.rows.size()), before);
    // Cut again before the login and before the logout, since each request leaves a working
    // connection behind and each of these calls must recover by itself.
    target_->exec(dropAll);
    const remote::LoginResult again = server_->login("demo", "demo");
    EXPECT_EQ(again.user, "demo");
    target_->exec(dropAll);
    EXPECT_NO_THROW(server_->logout(again.token));
}

// The last argument turns the parameter into the end of the test's name, "SQLite" or "PostgreSQL",
// in place of an index. GoogleTest needs these names to be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Drivers, ServerObjectTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

} // namespace
