// Confinement of client statements on SQLite: filtered views, authorizer, limits and grant sets.
#include "server/sqliteconfinement.h"

#include "db/clientscope.h"
#include "db/schema.h"
#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vzserver {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// The query flattener's bit in the mask of SQLITE_TESTCTRL_OPTIMIZATIONS.
constexpr int kQueryFlattener = 0x0001;

// The function the filtered views call; only a view body may call it.
constexpr const char* kGrantFunction = "cz_company_granted";

// One client table as the authorizer sees it. A company table is read through two views: the one
// named as the table (what client statements name), over an inner view whose name carries a random
// part drawn per connection, which alone reads main.<table> and filters by company. SQLite reports
// the innermost view of a read by the name of its FROM item, and a client's CTE may take any name
// it knows: the unguessable inner name is what tells the filtering view apart from such a CTE.
struct TableRule {
    const czdb::ClientTable* table = nullptr;
    QByteArray name;
    QByteArray inner; // company tables only
    std::vector<QByteArray> columns;
    bool viewed = false; // the views exist (the table is in the file)
};

struct Confinement {
    sqlite3* db = nullptr;
    bool setup = true; // our own statements while confining
    QByteArray secret; // the random part of the inner views' names
    std::vector<TableRule> rules;
    // Every table and view of the file and of the schema, lower case: an unqualified name in FROM
    // that is none of them nor of the client tables is a CTE of the statement.
    std::unordered_set<std::string> objects;
    QString denial; // the first refusal of the statement being prepared
    std::mutex grantsMutex;
    std::vector<int> grants; // ascending
};

std::mutex gRegistryMutex;
std::unordered_map<sqlite3*, Confinement*>& registry() {
    static std::unordered_map<sqlite3*, Confinement*> map;
    return map;
}

Confinement* find(sqlite3* db) {
    const auto it = registry().find(db);
    return it == registry().end() ? nullptr : it->second;
}

// SQLite compares names without regard to ASCII case only; so do we.
bool same(const char* a, const QByteArray& b) {
    return a != nullptr && sqlite3_stricmp(a, b.constData()) == 0;
}

bool same(const char* a, const char* b) {
    return a != nullptr && sqlite3_stricmp(a, b) == 0;
}

const TableRule* ruleByName(const Confinement& c, const char* name) {
    for (const TableRule& r : c.rules)
        if (same(name, r.name))
            return &r;
    return nullptr;
}

const TableRule* ruleByInner(const Confinement& c, const char* name) {
    if (name == nullptr)
        return nullptr;
    for (const TableRule& r : c.rules)
        if (r.viewed && same(name, r.inner))
            return &r;
    return nullptr;
}

// "" is the column SQLite reports for a table in FROM none of whose columns is read.
bool columnAllowed(const TableRule& r, const char* column) {
    if (column == nullptr)
        return false;
    if (*column == '\0')
        return true;
    return std::any_of(r.columns.begin(), r.columns.end(),
                       [column](const QByteArray& c) { return same(column, c); });
}

QString text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

bool decideRead(const Confinement& c, const char* table, const char* column, const char* database,
                const char* innermost) {
    if (database == nullptr) {
        // A FROM item with no column read, named as the statement wrote it: an unqualified name is
        // the view of a company table (temp comes first), a table without companies, another table
        // of the file (refused), SQLite's own or a table-valued function (refused), or a CTE.
        if (table == nullptr)
            return false;
        if (const TableRule* r = ruleByName(c, table))
            return r->viewed || !r->table->byCompany;
        if (ruleByInner(c, table) != nullptr)
            return true;
        const std::string lower = QByteArray(table).toLower().toStdString();
        for (const char* prefix : {"sqlite_", "pragma_", "json_"})
            if (lower.rfind(prefix, 0) == 0)
                return false;
        return c.objects.count(lower) == 0 && lower != "dbstat";
    }
    if (same(database, "temp")) {
        if (const TableRule* r = ruleByName(c, table))
            return r->viewed && r->table->byCompany && columnAllowed(*r, column);
        if (const TableRule* r = ruleByInner(c, table))
            return columnAllowed(*r, column);
        return false;
    }
    if (!same(database, "main"))
        return false;
    const TableRule* r = ruleByName(c, table);
    if (r == nullptr || !columnAllowed(*r, column))
        return false;
    if (!r->table->byCompany)
        return true;
    return r->viewed && innermost != nullptr && same(innermost, r->inner);
}

int decide(const Confinement& c, int action, const char* a1, const char* a2, const char* a3, const char* a4) {
    switch (action) {
    case SQLITE_SELECT:
        return SQLITE_OK;
    case SQLITE_READ:
        return decideRead(c, a1, a2, a3, a4) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
        if (a2 != nullptr && czdb::clientFunction(czdb::ClientDialect::Sqlite, QString::fromUtf8(a2)))
            return SQLITE_OK;
        return same(a2, kGrantFunction) && ruleByInner(c, a4) != nullptr ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

QString describe(int action, const char* a1, const char* a2, const char* a3) {
    switch (action) {
    case SQLITE_READ:
        return QStringLiteral("lectura de %1%2.%3 no permitida")
            .arg(a3 ? text(a3) + QLatin1Char('.') : QString(), text(a1), text(a2));
    case SQLITE_FUNCTION:
        return QStringLiteral("función %1 no permitida").arg(text(a2));
    case SQLITE_PRAGMA:
        return QStringLiteral("PRAGMA %1 no permitido").arg(text(a1));
    case SQLITE_RECURSIVE:
        return QStringLiteral("consulta recursiva no permitida");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return QStringLiteral("ATTACH/DETACH no permitido");
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        return QStringLiteral("control de transacciones no permitido");
    default:
        return QStringLiteral("acción %1 no permitida (%2 %3)").arg(action).arg(text(a1), text(a2));
    }
}

int authorize(void* user, int action, const char* a1, const char* a2, const char* a3, const char* a4) {
    auto* c = static_cast<Confinement*>(user);
    if (c->setup)
        return SQLITE_OK;
    const int verdict = decide(*c, action, a1, a2, a3, a4);
    if (verdict != SQLITE_OK && c->denial.isEmpty())
        c->denial = describe(action, a1, a2, a3);
    return verdict;
}

// cz_company_granted(COD_EMPR): 1 when the row's company is in the connection's grant set.
void grantFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto* c = static_cast<Confinement*>(sqlite3_user_data(ctx));
    if (argc != 1) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    sqlite3_int64 company = 0;
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER:
        company = sqlite3_value_int64(argv[0]);
        break;
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(argv[0]);
        if (!(std::floor(d) == d && std::fabs(d) < 1e9)) {
            sqlite3_result_int(ctx, 0);
            return;
        }
        company = static_cast<sqlite3_int64>(d);
        break;
    }
    default:
        sqlite3_result_int(ctx, 0); // NULL, text, blob: no company
        return;
    }
    bool granted = false;
    if (company >= INT_MIN && company <= INT_MAX) {
        std::lock_guard lock(c->grantsMutex);
        granted = std::binary_search(c->grants.begin(), c->grants.end(), static_cast<int>(company));
    }
    sqlite3_result_int(ctx, granted ? 1 : 0);
}

// Runs when the connection closes (or the registration fails): the grant set goes with it.
void destroyConfinement(void* p) {
    auto* c = static_cast<Confinement*>(p);
    {
        std::lock_guard lock(gRegistryMutex);
        const auto it = registry().find(c->db);
        if (it != registry().end() && it->second == c)
            registry().erase(it);
    }
    delete c;
}

QByteArray quoted(const QByteArray& name) {
    QByteArray out = name;
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

QByteArray randomPart() {
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray::number(words[0], 16).rightJustified(16, '0') +
           QByteArray::number(words[1], 16).rightJustified(16, '0');
}

[[noreturn]] void fail(sqlite3* db, const QString& what) {
    throw rtl::EDatabaseError(
        QStringLiteral("No se pudo confinar la conexión de consultas de clientes: %1 (%2)")
            .arg(what, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString()));
}

void exec(sqlite3* db, const QByteArray& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString why = message ? QString::fromUtf8(message) : QString();
        sqlite3_free(message);
        throw rtl::EDatabaseError(
            QStringLiteral("No se pudo confinar la conexión de consultas de clientes: %1 en «%2»")
                .arg(why, QString::fromUtf8(sql.left(200))));
    }
}

bool tableExists(sqlite3* db, const QByteArray& table) {
    return sqlite3_table_column_metadata(db, "main", table.constData(), nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr) == SQLITE_OK;
}

// The engine's limits for client statements: room for the module's statements and the largest
// stored value (company logos), far below what would let one statement take the server.
struct Limit {
    int id;
    int value;
};
constexpr Limit kLimits[] = {
    {SQLITE_LIMIT_LENGTH, 8 * 1024 * 1024}, // largest value or row a statement reads or builds
    {SQLITE_LIMIT_SQL_LENGTH, 100000},
    {SQLITE_LIMIT_COLUMN, 500},
    {SQLITE_LIMIT_EXPR_DEPTH, 100},
    {SQLITE_LIMIT_COMPOUND_SELECT, 10},
    {SQLITE_LIMIT_VDBE_OP, 100000},
    {SQLITE_LIMIT_FUNCTION_ARG, 8},
    {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 250},
    {SQLITE_LIMIT_VARIABLE_NUMBER, 32},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
    {SQLITE_LIMIT_WORKER_THREADS, 0},
};

void configure(sqlite3* db, int option, int value) {
    int now = -1;
    if (sqlite3_db_config(db, option, value, &now) != SQLITE_OK || now != value)
        fail(db, QStringLiteral("opción %1 del motor").arg(option));
}

} // namespace

void confineSqliteConnection(sqlite3* db) {
    if (db == nullptr)
        throw rtl::EDatabaseError(
            QStringLiteral("No se pudo confinar la conexión de consultas: no hay conexión"));
    auto owned = std::make_unique<Confinement>();
    Confinement* c = owned.get();
    c->db = db;
    c->secret = randomPart();
    const QByteArray secret = "cz_" + c->secret + '_';
    for (const czdb::ClientTable& t : czdb::clientTables()) {
        TableRule r;
        r.table = &t;
        r.name = t.name.toUtf8();
        if (t.byCompany)
            r.inner = secret + r.name;
        for (const QString& col : t.columns)
            r.columns.push_back(col.toUtf8());
        c->rules.push_back(std::move(r));
    }
    {
        std::lock_guard lock(gRegistryMutex);
        if (registry().count(db) != 0)
            throw rtl::EDatabaseError(
                QStringLiteral("La conexión de consultas de clientes ya está confinada"));
        registry()[db] = c;
    }
    // From here the function's destructor owns the object (SQLite calls it also when this fails).
    static_cast<void>(owned.release());
    if (sqlite3_create_function_v2(db, kGrantFunction, 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, c, grantFunction,
                                   nullptr, nullptr, destroyConfinement) != SQLITE_OK)
        fail(db, QStringLiteral("función de empresas concedidas"));
    // The authorizer goes in first: should anything below fail, the connection refuses every
    // statement of a client instead of running it unconfined.
    sqlite3_set_authorizer(db, authorize, c);
    try {
        configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1);
        configure(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
        configure(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
        configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
        configure(db, SQLITE_DBCONFIG_DQS_DML, 0);
        // Views of the file are never used; TEMP views (ours) still work.
        configure(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
        sqlite3_enable_load_extension(db, 0);

        // A connection opening or closing the file takes its locks for a moment: statements wait
        // for them rather than fail with "database is locked".
        sqlite3_stmt* timeout = nullptr;
        int waitMs = 0;
        if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &timeout, nullptr) == SQLITE_OK &&
            sqlite3_step(timeout) == SQLITE_ROW)
            waitMs = sqlite3_column_int(timeout, 0);
        sqlite3_finalize(timeout);
        if (waitMs < kBusyTimeoutMs)
            sqlite3_busy_timeout(db, kBusyTimeoutMs);

        for (const czdb::Table& t : czdb::tables())
            c->objects.insert(t.name.toLower().toStdString());
        sqlite3_stmt* names = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_schema WHERE type IN ('table', 'view')", -1,
                               &names, nullptr) != SQLITE_OK)
            fail(db, QStringLiteral("lectura de las tablas del archivo"));
        while (sqlite3_step(names) == SQLITE_ROW)
            c->objects.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)))
                                  .toLower()
                                  .toStdString());
        sqlite3_finalize(names);

        exec(db, "PRAGMA query_only = OFF");
        for (TableRule& r : c->rules) {
            if (!r.table->byCompany || !tableExists(db, r.name))
                continue;
            QByteArrayList columns;
            for (const QByteArray& col : r.columns)
                columns << quoted(col);
            exec(db, "CREATE TEMP VIEW " + quoted(r.inner) + " AS SELECT " + columns.join(", ") +
                         " FROM main." + quoted(r.name) + " WHERE " + kGrantFunction + "(\"COD_EMPR\")");
            exec(db, "CREATE TEMP VIEW " + quoted(r.name) + " AS SELECT * FROM temp." + quoted(r.inner));
            r.viewed = true;
        }
        exec(db, "PRAGMA query_only = ON");
        for (const Limit& l : kLimits)
            sqlite3_limit(db, l.id, l.value);
        // The query flattener copies a subquery's result expression into the query above it once per
        // use: a chain of CTEs that each use the column before twice (v || v) grows the statement
        // exponentially, to gigabytes, while it is compiled, before any limit or time check. Without
        // it every subquery and view is computed once; the module's statements take a few
        // milliseconds more.
        if (sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kQueryFlattener) != SQLITE_OK)
            fail(db, QStringLiteral("desactivar el aplanado de subconsultas"));
    } catch (...) {
        c->setup = false;
        throw;
    }
    c->setup = false;
}

void allowSqliteFlattening(sqlite3* db, bool allow) {
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, allow ? 0 : kQueryFlattener);
}

void setSqliteGrants(sqlite3* db, const QList<int>& companies) {
    std::vector<int> sorted(companies.begin(), companies.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::lock_guard lock(gRegistryMutex);
    Confinement* c = find(db);
    if (c == nullptr)
        throw rtl::EDatabaseError(QStringLiteral("La conexión de consultas de clientes no está confinada"));
    std::lock_guard grantsLock(c->grantsMutex);
    c->grants = std::move(sorted);
}

bool acceptSqliteSelect(sqlite3* db, const QString& sql, QString& reason, QString* statement) {
    reason.clear();
    Confinement* c = nullptr;
    {
        std::lock_guard lock(gRegistryMutex);
        c = find(db);
    }
    if (c == nullptr) {
        reason = QStringLiteral("La conexión de consultas de clientes no está confinada");
        return false;
    }
    const QByteArray utf8 = sql.toUtf8();
    if (utf8.contains('\0')) {
        reason = QStringLiteral("La sentencia contiene un carácter nulo");
        return false;
    }
    if (utf8.size() > INT_MAX / 2) {
        reason = QStringLiteral("La sentencia es demasiado larga");
        return false;
    }
    struct Statement {
        sqlite3_stmt* s = nullptr;
        ~Statement() { sqlite3_finalize(s); }
    };
    // A statement that names an inner view could only come from someone who learnt its name; it
    // could name its own CTE so and pass for the view.
    if (utf8.toLower().contains(c->secret)) {
        reason = QStringLiteral("La sentencia nombra una vista interna");
        return false;
    }
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    Statement first;
    const char* tail = nullptr;
    c->denial.clear();
    if (sqlite3_prepare_v3(db, begin, static_cast<int>(utf8.size()), 0, &first.s, &tail) != SQLITE_OK) {
        const QString engine = QString::fromUtf8(sqlite3_errmsg(db));
        reason = c->denial.isEmpty() ? QStringLiteral("SQLite no acepta la sentencia: %1").arg(engine)
                                     : QStringLiteral("Sentencia rechazada: %1 (%2)").arg(c->denial, engine);
        return false;
    }
    if (first.s == nullptr) {
        reason = QStringLiteral("No hay ninguna sentencia");
        return false;
    }
    if (!c->denial.isEmpty()) {
        reason = QStringLiteral("Sentencia rechazada: %1").arg(c->denial);
        return false;
    }
    const char* const firstEnd = tail != nullptr ? tail : end;
    // What follows may be blanks, comments and semicolons only: SQLite's parser says what it is.
    while (tail != nullptr && tail < end) {
        Statement next;
        const char* after = nullptr;
        const int rc = sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), 0, &next.s, &after);
        if (next.s != nullptr || rc != SQLITE_OK) {
            reason = QStringLiteral("Se admite una sola sentencia");
            return false;
        }
        if (after == nullptr || after <= tail)
            break;
        tail = after;
    }
    if (!sqlite3_stmt_readonly(first.s)) {
        reason = QStringLiteral("La sentencia no es de solo lectura");
        return false;
    }
    if (sqlite3_stmt_isexplain(first.s) != 0) {
        reason = QStringLiteral("No se admite EXPLAIN");
        return false;
    }
    if (sqlite3_column_count(first.s) <= 0) {
        reason = QStringLiteral("La sentencia no es una consulta SELECT");
        return false;
    }
    if (statement)
        *statement = QString::fromUtf8(begin, firstEnd - begin);
    return true;
}

} // namespace vzserver
