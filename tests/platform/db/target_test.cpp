// db::Target (reading targets by the client library's rules, masking passwords) and the module's
// db::Connection on every way into the test cluster.
#include "platform/db/connection.h"
#include "platform/db/target.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/db/pg_ways.h"
#include "tests/support/test_support.h"

#include <QSqlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using db::Target;

QString refusal(const QString& text) {
    try {
        Target::Parse(text);
    } catch (const rtl::EDatabaseError& e) {
        return e.Message();
    }
    return {};
}

TEST(TargetParse, TellsSqlitePathsFromBothPostgresForms) {
    struct Case {
        const char* text;
        bool postgres;
    };
    for (const Case& c :
         {Case{"/srv/nomina.db", false}, Case{"nomina.sqlite", false}, Case{"/tmp/a=b.db", false},
          Case{"./dbname=x.db", false}, Case{"C:\\Velora\\x.db", false}, Case{"postgresql://h/d", true},
          Case{"POSTGRES://u@h/d", true}, Case{"host=h dbname=d", true}, Case{"  dbname = d  ", true}}) {
        SCOPED_TRACE(c.text);
        const Target t = Target::Parse(QString::fromUtf8(c.text));
        EXPECT_EQ(t.IsPostgres(), c.postgres);
        if (!c.postgres) {
            EXPECT_EQ(t.Path(), QString::fromUtf8(c.text).trimmed());
        }
    }
}

TEST(TargetParse, KeepsEveryOptionAsTheClientLibraryReadsIt) {
    struct Case {
        const char* text;
        std::vector<std::pair<const char*, const char*>> values;
    };
    const std::vector<Case> cases = {
        {"postgresql:///czetlina?host=/var/run/postgresql",
         {{"host", "/var/run/postgresql"}, {"dbname", "czetlina"}}},
        {"postgresql://%2Fvar%2Frun%2Fpostgresql/czetlina",
         {{"host", "/var/run/postgresql"}, {"dbname", "czetlina"}}},
        {"postgresql://ana@h1:5432,h2:5433/nomina?target_session_attrs=read-write",
         {{"host", "h1,h2"}, {"port", "5432,5433"}, {"user", "ana"}, {"target_session_attrs", "read-write"}}},
        {"postgresql://h/d?sslmode=verify-full&sslrootcert=/etc/"
         "ca.pem&connect_timeout=3&application_name=a%20b",
         {{"sslmode", "verify-full"},
          {"sslrootcert", "/etc/ca.pem"},
          {"connect_timeout", "3"},
          {"application_name", "a b"}}},
        {"postgresql://h/d?ssl=true", {{"sslmode", "require"}}},
        {"host=h dbname='mi base' password='a\\'b c'", {{"dbname", "mi base"}, {"password", "a'b c"}}},
        // Empty values are left to the client library's environment and defaults.
        {"host='' dbname=d", {{"host", ""}, {"dbname", "d"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Target t = Target::Parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(t.IsPostgres());
        for (const auto& [k, v] : c.values)
            EXPECT_EQ(t.Value(QString::fromLatin1(k)), QString::fromUtf8(v)) << k;
    }
}

TEST(TargetParse, RefusesWhatTheClientLibraryRefusesNamingTheProblemButNeverThePassword) {
    struct Case {
        const char* text;
        const char* named; // in the message
    };
    const std::vector<Case> cases = {
        {"postgresql://ana:Secreto1@h/d?sslmod=require", "parámetro de conexión desconocido: \"sslmod\""},
        {"host=h password=Secreto1 dbnme=d", "parámetro de conexión desconocido: \"dbnme\""},
        {"a=b.db", "./a=b.db"},
        {"postgresql://ana:Secr%zzeto1@h/d", "código %XX inválido"},
        {"postgresql://ana:Secreto1@[::1/d", "falta \"]\""},
        {"host=h password='Secreto1", "comilla"},
        {"host=h password=Secreto1 partido", "falta \"=\""},
        {"postgresql://h/d?application_name=a;b", "\"application_name\" no puede contener \";\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString message = refusal(QString::fromUtf8(c.text));
        ASSERT_FALSE(message.isEmpty()) << "aceptado";
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.named))) << message.toStdString();
        for (const char* secret : {"Secreto1", "Secr%zzeto1", "eto1", "partido"})
            EXPECT_FALSE(message.contains(QLatin1String(secret))) << message.toStdString();
    }
    EXPECT_FALSE(refusal(QStringLiteral("   ")).isEmpty());
}

TEST(TargetParse, DisplayAndCensorMaskThePassword) {
    struct Case {
        const char* text;
        const char* display;
    };
    for (const Case& c :
         {Case{"postgresql://ana:cl%40ve@db:6543/nomina", "postgresql://ana:****@db:6543/nomina"},
          Case{"postgresql://ana@db/nomina?password=clave&sslmode=require",
               "postgresql://ana@db/nomina?password=****&sslmode=require"},
          Case{"host=db password='cl ave' dbname=n", "host=db password=**** dbname=n"},
          Case{"host=db dbname=n", "host=db dbname=n"}}) {
        SCOPED_TRACE(c.text);
        const Target t = Target::Parse(QString::fromUtf8(c.text));
        EXPECT_EQ(t.Display(), QString::fromUtf8(c.display));
    }
    const Target t = Target::Parse(QStringLiteral("postgresql://ana:cl%40ve@db/nomina"));
    EXPECT_EQ(t.Censor(QStringLiteral("falló cl@ve")), QStringLiteral("falló ****"));
    EXPECT_EQ(
        t.WithValue(QStringLiteral("dbname"), QStringLiteral("postgres")).Value(QStringLiteral("dbname")),
        QStringLiteral("postgres"));
    EXPECT_FALSE(t.WithValue(QStringLiteral("dbname"), QStringLiteral("x"))
                     .Display()
                     .contains(QStringLiteral("cl@ve")));
}

TEST(ConnectionTarget, EntriesEditedAfterTheTargetDefineTheConnection) {
    db::Connection conn(nullptr);
    conn.SetTarget(QStringLiteral("postgresql://ana:p%40ss@db.local:6543/nomina?sslmode=require"));
    EXPECT_EQ(conn.Params.Values(QStringLiteral("SERVER")), QStringLiteral("db.local:6543"));
    EXPECT_EQ(conn.DisplayName(),
              QStringLiteral("postgresql://ana:****@db.local:6543/nomina?sslmode=require"));
    conn.Params.SetValue(QStringLiteral("DATABASE"), QStringLiteral("otra"));
    EXPECT_EQ(conn.DisplayName(), QStringLiteral("otra"));
    EXPECT_THROW(conn.SetTarget(QStringLiteral("host=h dbnme=d")), rtl::EDatabaseError);
}

// ---- the module's connection on the real cluster ----

class ModuleConnectionWays : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = pgways::cluster();
        if (!cluster_.available())
            GTEST_SKIP() << "CZ_TEST_PG_DIR vacío: sin el clúster de pruebas";
        pgways::ensurePasswordRole(cluster_);
        files_ = pgways::writeFiles(cluster_, dir_.path());
    }

    pgways::Cluster cluster_;
    cztest::ScratchDir dir_;
    pgways::Files files_;
};

TEST_F(ModuleConnectionWays, EveryWayConnectsAsItsTargetSays) {
    for (const pgways::Way& w : pgways::ways(cluster_, files_)) {
        SCOPED_TRACE(w.name);
        std::vector<std::unique_ptr<cztest::EnvGuard>> env;
        for (const auto& [name, value] : w.env)
            env.push_back(std::make_unique<cztest::EnvGuard>(name, value));
        db::Connection c(nullptr);
        try {
            c.SetTarget(w.target);
            c.Open();
        } catch (const rtl::EDatabaseError& e) {
            ADD_FAILURE() << e.Message().toStdString();
            continue;
        }
        QSqlQuery q(c.Database());
        ASSERT_TRUE(q.exec(w.check) && q.next()) << w.check.toStdString();
        EXPECT_EQ(q.value(0).toString(), w.expected);
    }
}

TEST_F(ModuleConnectionWays, RefusalsAreSpanishAndKeepThePasswordOut) {
    for (const pgways::Refusal& r : pgways::refusals(cluster_, files_)) {
        SCOPED_TRACE(r.name);
        std::vector<std::unique_ptr<cztest::EnvGuard>> env;
        for (const auto& [name, value] : r.env)
            env.push_back(std::make_unique<cztest::EnvGuard>(name, value));
        db::Connection c(nullptr);
        c.SetTarget(r.target);
        try {
            c.Open();
            ADD_FAILURE() << "conectó";
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No se pudo conectar a la base de datos")))
                << e.Message().toStdString();
            if (!r.secret.isEmpty()) {
                EXPECT_FALSE(e.Message().contains(r.secret)) << e.Message().toStdString();
            }
        }
        EXPECT_FALSE(c.Connected());
    }
}

} // namespace
