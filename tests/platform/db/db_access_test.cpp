// Connections and queries against a real SQLite file and a real PostgreSQL database.
#include "platform/data/field.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/sqltext.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

QT_BEGIN_NAMESPACE
// Readable QString values in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using db::Connection;
using db::DriverKind;
using db::Query;
using rtl::Variant;

template <typename F>
QString DbError(F&& body) {
    try {
        body();
    } catch (const rtl::EDatabaseError& e) {
        return e.Message();
    }
    return QString();
}

// ---- statement text (no database) ----

struct ParseCase {
    const char* sql;
    const char* text;
    QStringList names;
    std::vector<int> markers;
};

TEST(SqlText, ParameterMarkers) {
    const ParseCase cases[] = {
        {"SELECT * FROM T WHERE A = :PA OR B = :PA", "SELECT * FROM T WHERE A = ? OR B = ?", {"PA"}, {0, 0}},
        {"WHERE A = :x AND B = :X AND C = :y", "WHERE A = ? AND B = ? AND C = ?", {"x", "y"}, {0, 0, 1}},
        {"SELECT ':X', 'it''s :Y', \":Z\" FROM T WHERE A = :W",
         "SELECT ':X', 'it''s :Y', \":Z\" FROM T WHERE A = ?",
         {"W"},
         {0}},
        {"SELECT :P::int, a::text FROM T", "SELECT ?::int, a::text FROM T", {"P"}, {0}},
        {"VALUES (:PIN_RMT_1, :P2X, :3)", "VALUES (?, ?, ?)", {"PIN_RMT_1", "P2X", "3"}, {0, 1, 2}},
        {"SELECT 1 -- :NOT\n, :YES /* :NO */", "SELECT 1 -- :NOT\n, ? /* :NO */", {"YES"}, {0}},
        {"SELECT a : b, x", "SELECT a : b, x", {}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.sql);
        const db::ParsedStatement p = db::ParseStatement(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.text, QString::fromUtf8(c.text));
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.markers, c.markers);
    }
}

TEST(SqlText, FromTable) {
    EXPECT_EQ(db::FromTable("SELECT A, (SELECT MAX(X) FROM U) M\r\nFROM  GN_DLOGE\r\nWHERE 1 = 0"),
              "GN_DLOGE");
    EXPECT_EQ(db::FromTable("select 'from x' as f from public.nm_contr c"), "public.nm_contr");
    EXPECT_EQ(db::FromTable("SELECT 1"), "");
}

TEST(QueryParams, ChangingTheTextReparsesAndKeepsValuesOfKeptNames) {
    Query q(nullptr);
    q.SQL.Add("SELECT * FROM T WHERE A = :PA");
    q.ParamByName("PA").SetValue(7);
    q.SQL.Add("AND B = :PB AND C = :PA");
    ASSERT_EQ(q.Params().Count(), 2);
    EXPECT_EQ(q.Params()[0].Name, "PA");
    EXPECT_EQ(q.Params()[0].Value().toInt(), 7);
    EXPECT_TRUE(q.Params()[1].IsNull());
    q.SQL.Clear();
    EXPECT_EQ(q.Params().Count(), 0);
    EXPECT_NE(DbError([&] { q.ParamByName("PA"); }), "");
}

// ---- driver names that cannot connect here ----

TEST(ConnectionDrivers, OtherServersAreNamedButRefuseToConnect) {
    struct Case {
        const char* id;
        DriverKind kind;
    };
    for (const Case& c : {Case{"MSSQL", DriverKind::MSSQL}, Case{"mssql", DriverKind::MSSQL},
                          Case{"ORA", DriverKind::Oracle}, Case{"Ora", DriverKind::Oracle}}) {
        SCOPED_TRACE(c.id);
        Connection conn(nullptr);
        conn.Params.SetValue("DriverID", c.id);
        conn.Params.SetValue("SERVER", "server.example:1433");
        conn.Params.SetValue("PASSWORD", "clave-secreta");
        int connects = 0;
        conn.AfterConnect = [&](Connection&) { ++connects; };
        EXPECT_EQ(conn.Kind(), c.kind);
        EXPECT_EQ(conn.DriverName(), QString(c.id)); // as configured: callers compare it upper-cased
        const QString message = DbError([&] { conn.Open(); });
        EXPECT_EQ(message, QString("Controlador de base de datos no disponible: %1").arg(c.id));
        EXPECT_FALSE(conn.Connected());
        EXPECT_EQ(connects, 0);
    }
    Connection unknown(nullptr);
    unknown.Params.SetValue("DriverID", "DB2");
    EXPECT_EQ(DbError([&] { unknown.Open(); }), "Controlador de base de datos desconocido: DB2");
}

TEST(ConnectionTarget, PostgresUriFillsParams) {
    Connection conn(nullptr);
    conn.SetTarget("postgresql://ana:p%40ss@db.local:6543/nomina");
    EXPECT_EQ(conn.Params.Values("DriverID"), "PG");
    EXPECT_EQ(conn.Params.Values("SERVER"), "db.local:6543");
    EXPECT_EQ(conn.Params.Values("DATABASE"), "nomina");
    EXPECT_EQ(conn.Params.Values("USER_NAME"), "ana");
    EXPECT_EQ(conn.Params.Values("PASSWORD"), "p@ss");
    EXPECT_EQ(conn.DriverName(), "PG");
    conn.SetTarget("/tmp/x.db");
    EXPECT_EQ(conn.DriverName(), "SQLITE");
    EXPECT_EQ(conn.Params.Values("DATABASE"), "/tmp/x.db");
}

// ---- the same bodies on SQLite and PostgreSQL ----

class DbAccess : public ::testing::TestWithParam<DriverKind> {
protected:
    void SetUp() override {
        if (pg()) {
            pgdb_ = std::make_unique<cztest::PgDatabase>();
            if (!pgdb_->available())
                GTEST_SKIP() << "CZ_TEST_PG_URI vacío: sin servidor PostgreSQL";
            target_ = pgdb_->uri();
        } else {
            target_ = dir_.file("prueba.db");
        }
    }

    bool pg() const { return GetParam() == DriverKind::PostgreSQL; }

    std::unique_ptr<Connection> Connect() {
        auto c = std::make_unique<Connection>(nullptr);
        c->SetTarget(target_);
        c->Open();
        return c;
    }

    // The connection defined entry by entry, with the alternative spelling of each driver name.
    void FillParams(Connection& c) const {
        if (pg()) {
            const QUrl url(target_);
            c.Params.SetValue("DriverID", "PostgreSQL");
            c.Params.SetValue("SERVER", QString("%1:%2").arg(url.host()).arg(url.port(5432)));
            c.Params.SetValue("DATABASE", url.path().mid(1));
            c.Params.SetValue("USER_NAME", url.userName());
            c.Params.SetValue("PASSWORD", "");
        } else {
            c.Params.SetValue("DriverID", "SQLite");
            c.Params.SetValue("DATABASE", target_);
        }
    }

    QString Blob() const { return pg() ? "BYTEA" : "BLOB"; }
    QString Stamp() const { return pg() ? "TIMESTAMP(3)" : "DATETIME"; }
    QString Serial() const {
        return pg() ? "INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                    : "INTEGER PRIMARY KEY AUTOINCREMENT";
    }

    // One value of a single-row, single-column SELECT.
    static Variant Scalar(Connection& c, const QString& sql) {
        Query q(nullptr);
        q.SetConnection(&c);
        q.SQL.Add(sql);
        q.Open();
        EXPECT_EQ(q.RecordCount(), 1) << sql.toStdString();
        return q.Fields()[0]->Value();
    }

    cztest::ScratchDir dir_;
    std::unique_ptr<cztest::PgDatabase> pgdb_;
    QString target_;
};

TEST_P(DbAccess, ConnectsByParamsAndByTargetAndRunsAfterConnectOnEveryConnect) {
    Connection byParams(nullptr);
    FillParams(byParams);
    EXPECT_FALSE(byParams.LoginPrompt);
    int connects = 0;
    byParams.AfterConnect = [&](Connection& c) {
        ++connects;
        EXPECT_TRUE(c.Connected());
        if (connects == 1)
            c.ExecSQL("CREATE TABLE CONEXIONES (N INTEGER)");
        c.ExecSQL("INSERT INTO CONEXIONES (N) VALUES (:N)", {Variant(connects)});
    };
    byParams.Open();
    EXPECT_TRUE(byParams.Connected());
    EXPECT_EQ(byParams.DriverName(), pg() ? "PG" : "SQLITE");
    byParams.Close();
    EXPECT_FALSE(byParams.Connected());
    byParams.SetConnected(true);
    EXPECT_EQ(connects, 2);

    auto byTarget = Connect();
    EXPECT_NE(byTarget->ConnectionName(), byParams.ConnectionName());
    EXPECT_EQ(Scalar(*byTarget, "SELECT SUM(N) FROM CONEXIONES").toInt(), 3);

    // A failing after-connect handler leaves the connection closed.
    Connection failing(nullptr);
    FillParams(failing);
    failing.AfterConnect = [](Connection& c) { c.ExecSQL("SELECT * FROM NO_EXISTE"); };
    EXPECT_NE(DbError([&] { failing.Open(); }), "");
    EXPECT_FALSE(failing.Connected());
}

TEST_P(DbAccess, ChrGivesTheCharacterOfACodePoint) {
    auto c = Connect();
    EXPECT_EQ(Scalar(*c, "SELECT CHR(65) || CHR(241) || CHR(13) || CHR(10) || CHR(8364)").toString(),
              QString::fromUtf8("Añ\r\n€"));
    EXPECT_TRUE(Scalar(*c, "SELECT CHR(NULL)").isNull());
    // The statement of the error log's append step, as it runs on these drivers.
    c->ExecSQL("CREATE TABLE LOG (K INTEGER, TXT_ERRO TEXT)");
    c->ExecSQL("INSERT INTO LOG VALUES (1, 'uno')");
    c->ExecSQL("UPDATE LOG SET TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO WHERE K = :K",
               {Variant("dos"), Variant(1)});
    EXPECT_EQ(Scalar(*c, "SELECT TXT_ERRO FROM LOG").toString(), "uno\r\ndos");
}

TEST_P(DbAccess, EveryFieldTypeRoundTripsThroughARealTable) {
    auto c = Connect();
    c->ExecSQL(QString("CREATE TABLE TIPOS (S SMALLINT, I INTEGER, L BIGINT, F DOUBLE PRECISION, C CHAR(5), "
                       "V VARCHAR(20), M TEXT, B %1, DT %2, D DATE, BO BOOLEAN)")
                   .arg(Blob(), Stamp()));
    QString bytes;
    for (int i = 0; i < 256; ++i)
        bytes += QChar(i);
    const rtl::TDateTime stamp = rtl::EncodeDateTime(2024, 2, 29, 23, 59, 58, 789);
    const rtl::TDateTime day = rtl::EncodeDate(1999, 12, 31);
    const QString memo = QString::fromUtf8("línea uno\r\nlínea dos: ñandú €");

    Query ins(nullptr);
    ins.SetConnection(c.get());
    ins.SQL.Add("INSERT INTO TIPOS (S, I, L, F, C, V, M, B, DT, D, BO)");
    ins.SQL.Add("VALUES (:S, :I, :L, :F, :C, :V, :M, :B, :DT, :D, :BO)");
    ins.ParamByName("S").SetAsSmallInt(-32768);
    ins.ParamByName("I").SetAsInteger(2147483647);
    ins.ParamByName("L").SetAsLargeInt(9007199254740993LL);
    ins.ParamByName("F").SetAsFloat(-1234.5678);
    ins.ParamByName("C").SetAsString("AB");
    ins.ParamByName("V").SetAsString(QString::fromUtf8("José Peña"));
    ins.ParamByName("M").SetAsString(memo);
    ins.ParamByName("B").DataType = data::ftBlob;
    ins.ParamByName("B").SetValue(Variant::fromAnsiString(bytes));
    ins.ParamByName("DT").SetAsDateTime(stamp);
    ins.ParamByName("D").SetAsDate(day);
    ins.ParamByName("BO").SetAsBoolean(true);
    ins.ExecSQL();
    EXPECT_EQ(ins.RowsAffected(), 1);
    // A second row of nulls in every type.
    for (int i = 0; i < ins.Params().Count(); ++i)
        ins.Params()[i].Clear();
    ins.ExecSQL();

    Query q(nullptr);
    q.SetConnection(c.get());
    q.SQL.Add("SELECT S, I, L, F, C, V, M, B, DT, D, BO FROM TIPOS ORDER BY COALESCE(I, 0) DESC");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    struct Expect {
        const char* name;
        data::TFieldType type;
        int size;
    };
    for (const Expect& e :
         {Expect{"S", data::ftSmallint, 0}, Expect{"I", data::ftInteger, 0}, Expect{"L", data::ftLargeint, 0},
          Expect{"F", data::ftFloat, 0}, Expect{"C", data::ftFixedChar, 5}, Expect{"V", data::ftString, 20},
          Expect{"M", data::ftMemo, 0}, Expect{"B", data::ftBlob, 0}, Expect{"DT", data::ftDateTime, 0},
          Expect{"D", data::ftDate, 0}, Expect{"BO", data::ftBoolean, 0}}) {
        SCOPED_TRACE(e.name);
        data::TField* f = q.FieldByName(e.name);
        EXPECT_EQ(f->DataType(), e.type);
        EXPECT_EQ(f->Size, e.size);
    }
    EXPECT_EQ(q.FieldByName("S")->AsInteger(), -32768);
    EXPECT_EQ(q.FieldByName("I")->AsInteger(), 2147483647);
    EXPECT_EQ(q.FieldByName("L")->AsLargeInt(), 9007199254740993LL);
    EXPECT_EQ(q.FieldByName("F")->AsFloat(), -1234.5678);
    EXPECT_EQ(q.FieldByName("C")->AsString(), "AB");
    EXPECT_EQ(q.FieldByName("V")->AsString(), QString::fromUtf8("José Peña"));
    EXPECT_EQ(q.FieldByName("M")->AsString(), memo);
    const QByteArray blob = q.FieldByName("B")->AsBytes();
    ASSERT_EQ(blob.size(), 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(static_cast<unsigned char>(blob[i]), i);
    std::uint16_t y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(q.FieldByName("DT")->AsDateTime(), y, mo, d, h, mi, s, ms);
    EXPECT_EQ(QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms),
              "2024-02-29 23:59:58.789");
    EXPECT_EQ(q.FieldByName("D")->AsDateTime(), day);
    EXPECT_TRUE(q.FieldByName("BO")->AsBoolean());

    q.Next();
    for (data::TField* f : q.Fields())
        EXPECT_TRUE(f->IsNull()) << f->FieldName.toStdString();

    // The date-time parameter finds its row: the bound text matches the stored value exactly.
    Query byDate(nullptr);
    byDate.SetConnection(c.get());
    byDate.SQL.Add("SELECT I FROM TIPOS WHERE DT = :DT AND D = :D");
    byDate.ParamByName("DT").SetAsDateTime(stamp);
    byDate.ParamByName("D").SetAsDate(day);
    byDate.Open();
    EXPECT_EQ(byDate.RecordCount(), 1);
}

TEST_P(DbAccess, PersistentFieldsKeepTheirTypes) {
    auto c = Connect();
    c->ExecSQL(QString("CREATE TABLE P (K INTEGER, DT %1, N VARCHAR(10))").arg(Stamp()));
    c->ExecSQL(
        "INSERT INTO P VALUES (:K, :DT, :N)",
        {Variant(1), Variant::fromDate(rtl::EncodeDateTime(2023, 7, 1, 8, 30, 0, 250)), Variant("12.5")});
    c->ExecSQL("INSERT INTO P VALUES (:K, :DT, :N)",
               {Variant(2), Variant::fromDate(rtl::EncodeDate(2023, 7, 2)), Variant("3")});

    Query q(nullptr);
    q.SetConnection(c.get());
    // MAX() of a date-time is an expression: its type comes from the persistent field.
    auto* when = new data::TDateTimeField(&q);
    when->FieldName = "ULTIMA";
    when->SetDataSet(&q);
    auto* count = new data::TIntegerField(&q);
    count->FieldName = "CONTEO";
    count->SetDataSet(&q);
    auto* first = new data::TDateTimeField(&q);
    first->FieldName = "PRIMERA";
    first->SetDataSet(&q);
    q.SQL.Add("SELECT COUNT(K) AS CONTEO, MAX(DT) AS ULTIMA, MIN(DT) AS PRIMERA FROM P");
    q.Open();
    EXPECT_EQ(q.FieldByName("CONTEO")->DataType(), data::ftInteger);
    EXPECT_EQ(count->AsInteger(), 2);
    EXPECT_EQ(when->AsDateTime(), rtl::EncodeDate(2023, 7, 2));
    EXPECT_EQ(first->AsDateTime(), rtl::EncodeDateTime(2023, 7, 1, 8, 30, 0, 250));
    q.Close();

    Query text(nullptr);
    text.SetConnection(c.get());
    auto* n = new data::TFloatField(&text);
    n->FieldName = "N";
    n->SetDataSet(&text);
    text.SQL.Add("SELECT N FROM P ORDER BY K");
    text.Open();
    EXPECT_EQ(n->AsFloat(), 12.5);
}

TEST_P(DbAccess, ExecSqlReportsRowsAffectedAndOpenNeedsAResult) {
    auto c = Connect();
    c->ExecSQL("CREATE TABLE R (K INTEGER, V INTEGER)");
    EXPECT_EQ(c->ExecSQL("INSERT INTO R VALUES (1, 0), (2, 0), (3, 0)"), 3);
    Query q(nullptr);
    q.SetConnection(c.get());
    q.SQL.Add("UPDATE R SET V = :V WHERE K >= :K");
    q.ParamByName("V").SetAsInteger(9);
    q.ParamByName("K").SetAsInteger(2);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 2);
    q.ParamByName("K").SetAsInteger(10);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 0);
    EXPECT_EQ(Scalar(*c, "SELECT SUM(V) FROM R").toInt(), 18);
    EXPECT_NE(DbError([&] { q.Open(); }), "");
    EXPECT_FALSE(q.Active());
}

TEST_P(DbAccess, DatabaseErrorsCarryTheDatabaseText) {
    auto c = Connect();
    Query q(nullptr);
    q.SetConnection(c.get());
    q.SQL.Add("SELEC * FROM NADA");
    const QString syntax = DbError([&] { q.Open(); });
    EXPECT_TRUE(syntax.startsWith("Error de base de datos: ")) << syntax.toStdString();
    EXPECT_TRUE(syntax.contains("syntax error")) << syntax.toStdString();
    EXPECT_FALSE(q.Active());

    q.SQL.Clear();
    q.SQL.Add("SELECT * FROM TABLA_INEXISTENTE");
    const QString missing = DbError([&] { q.Open(); });
    EXPECT_TRUE(missing.contains("tabla_inexistente", Qt::CaseInsensitive)) << missing.toStdString();
    EXPECT_NE(DbError([&] { c->ExecSQL("INSERT INTO TABLA_INEXISTENTE VALUES (1)"); }), "");
}

TEST_P(DbAccess, ChangingTheStatementClosesTheQuery) {
    auto c = Connect();
    Query q(nullptr);
    q.SetConnection(c.get());
    q.SQL.Add("SELECT 1 AS UNO");
    q.Open();
    ASSERT_TRUE(q.Active());
    q.SQL.Add("WHERE 1 = :P");
    EXPECT_FALSE(q.Active());
    q.ParamByName("P").SetAsInteger(2);
    q.Open();
    EXPECT_TRUE(q.IsEmpty());
    // Closing the connection closes its queries; reopening the query connects again.
    c->Close();
    EXPECT_FALSE(q.Active());
    q.ParamByName("P").SetAsInteger(1);
    q.Open();
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(q.RecordCount(), 1);
    // Without cached updates the records cannot be changed.
    EXPECT_NE(DbError([&] {
                  q.Edit();
                  q.Fields()[0]->SetAsInteger(5);
                  q.Post();
              }),
              "");
    q.Cancel();
    EXPECT_EQ(q.ChangeCount(), 0);
}

class CachedUpdates : public DbAccess {
protected:
    void SetUp() override {
        DbAccess::SetUp();
        if (IsSkipped())
            return;
        conn_ = Connect();
        conn_->ExecSQL(
            QString("CREATE TABLE CU (ID %1, CODIGO VARCHAR(10) NOT NULL UNIQUE, NOMBRE VARCHAR(30), "
                    "FOTO %2)")
                .arg(Serial(), Blob()));
        conn_->ExecSQL("INSERT INTO CU (CODIGO, NOMBRE) VALUES ('B', 'Bea')");
    }

    std::unique_ptr<Query> Cache(const QString& where = "WHERE 1 = 0") {
        auto q = std::make_unique<Query>(nullptr);
        q->SetConnection(conn_.get());
        q->SQL.Add("SELECT ID, CODIGO, NOMBRE, FOTO");
        q->SQL.Add("FROM CU");
        q->SQL.Add(where);
        q->CachedUpdates = true;
        q->SetAutoGenerateValue("ID", true);
        q->Open();
        return q;
    }

    static void Add(Query& q, const char* code, const char* name) {
        q.Append();
        q.FieldByName("CODIGO")->SetAsString(code);
        q.FieldByName("NOMBRE")->SetAsString(name);
        q.Post();
    }

    // CODIGO:NOMBRE of every row of the table, by CODIGO.
    QString Rows() {
        Query q(nullptr);
        q.SetConnection(conn_.get());
        q.SQL.Add("SELECT CODIGO, NOMBRE FROM CU ORDER BY CODIGO");
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next())
            out << QString("%1:%2").arg(q.Fields()[0]->AsString(), q.Fields()[1]->AsString());
        return out.join(' ');
    }

    // The key the database gave the row of that code.
    int IdOf(const QString& code) {
        Query q(nullptr);
        q.SetConnection(conn_.get());
        q.SQL.Add("SELECT ID FROM CU WHERE CODIGO = :C");
        q.ParamByName("C").SetAsString(code);
        q.Open();
        EXPECT_EQ(q.RecordCount(), 1) << code.toStdString();
        return q.Fields()[0]->AsInteger();
    }

    std::unique_ptr<Connection> conn_;
};

TEST_P(CachedUpdates, InsertsReadBackGeneratedKeysAndAFailedRowStaysPending) {
    auto q = Cache();
    Add(*q, "A", "Ana");
    Add(*q, "B", "Otra Bea"); // unique-key violation
    Add(*q, "C", "Carlos");
    EXPECT_EQ(Rows(), "B:Bea"); // nothing written before ApplyUpdates
    EXPECT_EQ(q->ChangeCount(), 3);

    EXPECT_EQ(q->ApplyUpdates(-1), 1);
    ASSERT_EQ(q->UpdateErrors().size(), 1u);
    EXPECT_EQ(q->UpdateErrors()[0].kind, data::usInserted);
    EXPECT_TRUE(q->UpdateErrors()[0].message.contains("unique", Qt::CaseInsensitive))
        << q->UpdateErrors()[0].message.toStdString();
    EXPECT_TRUE(q->UpdatesPending());
    EXPECT_EQ(q->ChangeCount(), 1);
    EXPECT_EQ(Rows(), "A:Ana B:Bea C:Carlos");

    // The generated keys are in the records; the failed one has none.
    q->First();
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), IdOf("A"));
    EXPECT_NE(IdOf("A"), IdOf("B"));
    EXPECT_EQ(q->UpdateStatus(), data::usUnmodified);
    q->Next();
    EXPECT_TRUE(q->FieldByName("ID")->IsNull());
    EXPECT_EQ(q->UpdateStatus(), data::usInserted);
    q->Next();
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), IdOf("C"));
    EXPECT_GT(IdOf("C"), IdOf("A"));

    // Fixing the failed row writes only that row: the others are not written twice.
    q->Prior();
    q->Edit();
    q->FieldByName("CODIGO")->SetAsString("D");
    q->Post();
    EXPECT_EQ(q->ApplyUpdates(-1), 0);
    EXPECT_TRUE(q->UpdateErrors().empty());
    EXPECT_FALSE(q->UpdatesPending());
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), IdOf("D"));
    EXPECT_EQ(Rows(), "A:Ana B:Bea C:Carlos D:Otra Bea");
}

TEST_P(CachedUpdates, MaxErrorsStopsTheRunAndUntriedChangesStayPending) {
    auto q = Cache();
    Add(*q, "B", "dup 1");
    Add(*q, "B", "dup 2");
    Add(*q, "E", "Eva");
    EXPECT_EQ(q->ApplyUpdates(0), 1);
    EXPECT_EQ(q->ChangeCount(), 3);
    EXPECT_EQ(Rows(), "B:Bea");
    EXPECT_EQ(q->ApplyUpdates(1), 2);
    EXPECT_EQ(q->ChangeCount(), 3);
    EXPECT_EQ(q->ApplyUpdates(), 2);
    EXPECT_EQ(q->ChangeCount(), 2);
    EXPECT_EQ(Rows(), "B:Bea E:Eva");
    q->CancelUpdates();
    EXPECT_EQ(q->RecordCount(), 1);
    EXPECT_FALSE(q->UpdatesPending());
}

TEST_P(CachedUpdates, EditsAndDeletesAreWrittenByKeyAndCancelRestores) {
    conn_->ExecSQL("INSERT INTO CU (CODIGO, NOMBRE) VALUES ('C', NULL), ('D', 'Dora')");
    auto q = Cache("ORDER BY CODIGO");
    q->FieldByName("ID")->ProviderFlags |= data::pfInKey;
    ASSERT_EQ(q->RecordCount(), 3);
    q->Edit();
    q->FieldByName("NOMBRE")->SetAsString("Beatriz");
    q->Post();
    q->Next();
    q->Delete(); // C
    EXPECT_EQ(q->ChangeCount(), 2);
    EXPECT_EQ(q->ApplyUpdates(), 0);
    EXPECT_EQ(Rows(), "B:Beatriz D:Dora");

    // Without key fields every non-blob column identifies the row, a null one included.
    conn_->ExecSQL("INSERT INTO CU (CODIGO, NOMBRE) VALUES ('N', NULL)");
    auto all = Cache("WHERE CODIGO = 'N'");
    all->Edit();
    all->FieldByName("NOMBRE")->SetAsString("Nora");
    all->Post();
    EXPECT_EQ(all->ApplyUpdates(), 0);
    EXPECT_EQ(Rows(), "B:Beatriz D:Dora N:Nora");

    // A row changed by someone else since it was read is reported, not overwritten.
    conn_->ExecSQL("UPDATE CU SET NOMBRE = 'Otra' WHERE CODIGO = 'N'");
    all->Edit();
    all->FieldByName("NOMBRE")->SetAsString("Mía");
    all->Post();
    EXPECT_EQ(all->ApplyUpdates(), 1);
    EXPECT_EQ(all->UpdateErrors()[0].kind, data::usModified);
    all->CancelUpdates();
    EXPECT_EQ(all->FieldByName("NOMBRE")->AsString(), "Nora");
    EXPECT_FALSE(all->UpdatesPending());

    q->Edit();
    q->FieldByName("NOMBRE")->SetAsString("x");
    q->Post();
    q->Last();
    q->Delete();
    Add(*q, "Z", "nuevo");
    q->CancelUpdates();
    EXPECT_EQ(q->RecordCount(), 2);
    q->First();
    EXPECT_EQ(q->FieldByName("NOMBRE")->AsString(), "Beatriz");
    q->Last();
    EXPECT_EQ(q->FieldByName("NOMBRE")->AsString(), "Dora");
}

TEST_P(CachedUpdates, AFailedRowDoesNotSpoilTheCallersTransaction) {
    // Persistent fields: the key is an auto-increment field, and only these columns are written.
    Query* q = new Query(nullptr);
    std::unique_ptr<Query> owned(q);
    auto* id = new data::TAutoIncField(q);
    id->FieldName = "ID";
    id->SetDataSet(q);
    for (const char* name : {"CODIGO", "NOMBRE"}) {
        auto* f = new data::TStringField(q);
        f->FieldName = name;
        f->Size = 10;
        f->SetDataSet(q);
    }
    q->SetConnection(conn_.get());
    q->SQL.Add("SELECT * FROM CU WHERE 1 = 0");
    q->CachedUpdates = true;
    q->Open();
    EXPECT_TRUE(q->AutoGenerateValue(*id));

    conn_->StartTransaction();
    EXPECT_TRUE(conn_->InTransaction());
    Add(*q, "B", "dup");
    Add(*q, "F", "Fabio");
    EXPECT_EQ(q->ApplyUpdates(), 1);
    conn_->Commit();
    EXPECT_FALSE(conn_->InTransaction());
    EXPECT_EQ(Rows(), "B:Bea F:Fabio");
    q->Last();
    EXPECT_EQ(id->AsInteger(), IdOf("F"));

    conn_->StartTransaction();
    conn_->ExecSQL("DELETE FROM CU");
    conn_->Rollback();
    EXPECT_EQ(Rows(), "B:Bea F:Fabio");
}

TEST_P(DbAccess, TwoConnectionsSeeEachOthersCommittedRows) {
    auto a = Connect();
    auto b = Connect();
    a->ExecSQL("CREATE TABLE COMPARTIDA (K INTEGER)");
    b->ExecSQL("INSERT INTO COMPARTIDA VALUES (1)");
    EXPECT_EQ(Scalar(*a, "SELECT COUNT(*) FROM COMPARTIDA").toInt(), 1);
    a->StartTransaction();
    a->ExecSQL("INSERT INTO COMPARTIDA VALUES (2)");
    EXPECT_EQ(Scalar(*b, "SELECT COUNT(*) FROM COMPARTIDA").toInt(), 1);
    a->Commit();
    EXPECT_EQ(Scalar(*b, "SELECT COUNT(*) FROM COMPARTIDA").toInt(), 2);
}

TEST_P(DbAccess, ConnectionFailuresNameTheDatabaseButNotThePassword) {
    Connection c(nullptr);
    FillParams(c);
    if (pg()) {
        c.Params.SetValue("DATABASE", "base_que_no_existe");
        c.Params.SetValue("PASSWORD", "base_que_no_existe-clave");
    } else {
        c.Params.SetValue("DATABASE", dir_.file("sin/carpeta/x.db"));
        c.Params.SetValue("PASSWORD", "carpeta");
    }
    const QString message = DbError([&] { c.Open(); });
    EXPECT_TRUE(message.startsWith("No se pudo conectar a la base de datos")) << message.toStdString();
    EXPECT_FALSE(message.contains(c.Params.Values("PASSWORD"))) << message.toStdString();
    EXPECT_FALSE(c.Connected());
}

const auto kDrivers = ::testing::Values(DriverKind::SQLite, DriverKind::PostgreSQL);
std::string DriverLabel(const ::testing::TestParamInfo<DriverKind>& info) {
    return info.param == DriverKind::SQLite ? "SQLite" : "PostgreSQL";
}
INSTANTIATE_TEST_SUITE_P(Drivers, DbAccess, kDrivers, DriverLabel);
INSTANTIATE_TEST_SUITE_P(Drivers, CachedUpdates, kDrivers, DriverLabel);

} // namespace
