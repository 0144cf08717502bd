// VZetlinaDmr: login against the user master, sessions kept in the database by token hash.
#include "server/vzetlinadmr.h"

#include "db/error.h"
#include "db/migrations.h"
#include "db/roles.h"
#include "db/schema.h"
#include "db/users.h"
#include "platform/db/values.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "server/database.h"
#include "server/privilegecheck.h"
#include "server/serverlog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <semaphore>
#include <sodium.h>

namespace vzserver {

using remote::ERemoteError;
using remote::Status;

namespace {

thread_local QString gLastUser;

const QString kInvalidSession = QStringLiteral("Sesión inválida o vencida");

void initSodium() {
    static const int ok = sodium_init();
    if (ok < 0)
        throw ERemoteError(Status::Internal,
                           QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

QString hex(const unsigned char* bytes, std::size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.resize(n * 2);
    return QString::fromLatin1(out.data(), static_cast<int>(out.size()));
}

// Only the hash of a token is stored: a copy of the sessions table opens no session.
QString tokenHash(const QString& token) {
    const QByteArray t = token.toLatin1();
    unsigned char h[crypto_generichash_BYTES];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(t.constData()),
                       static_cast<unsigned long long>(t.size()), nullptr, 0);
    return hex(h, sizeof h);
}

bool wellFormedToken(const QString& token) {
    if (token.size() != 64)
        return false;
    for (QChar c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Runs a statement of the sessions table on this thread's writer connection; the statements are
// the same for every request, so each is prepared once and kept.
CachedQuery run(Database& db, const QString& sql, const QVariantList& values) {
    const auto fail = [&db](const QSqlError& error) {
        db.noteFailure(error);
        raiseIfSetupFault(error, QStringLiteral("Error en la tabla de sesiones"));
        return ERemoteError(Status::Internal,
                            QStringLiteral("Error en la tabla de sesiones: ") + error.text());
    };
    QSqlError error;
    std::optional<CachedQuery> q = db.writerStatement(sql, error);
    if (!q)
        throw fail(error);
    for (int i = 0; i < values.size(); ++i)
        (*q)->bindValue(i, values[i]);
    if (!(*q)->exec())
        throw fail((*q)->lastError());
    return std::move(*q);
}

QString nowText(qint64 addSeconds = 0) {
    return czdb::dateTimeText(QDateTime::currentDateTime().addSecs(addSeconds));
}

// True when a session's stored expiry lies before `now`, read as every stored date-time is (the
// stored text directly, without the local time zone); a value that is no date-time has expired.
bool expiredAt(const QVariant& stored, rtl::TDateTime now) {
    try {
        const rtl::Variant expiry = db::FromDb(stored, data::ftDateTime);
        return expiry.isNull() || expiry.toDateTime() < now;
    } catch (const rtl::EDatabaseError&) {
        return true;
    }
}

// An internal failure reaches the client as a Spanish message with the number under which the log
// keeps the detail (driver texts, statements and paths stay in the log). A request that failed
// because PostgreSQL went away says so, whatever statement met it first; the thread connects again
// next time.
ERemoteError internalError(Database* db, const QString& detail) {
    const bool lost = db && db->connectionLost();
    const QString number =
        logIncident(detail.trimmed().isEmpty() ? QStringLiteral("sin detalle") : detail.trimmed());
    return ERemoteError(
        Status::Internal,
        (lost ? QStringLiteral("Se perdió la conexión con el servidor de base de datos; la solicitud no se "
                               "completó")
              : QStringLiteral("Error interno del servidor de aplicaciones")) +
            QStringLiteral(" (número %1)").arg(number));
}

// A password check holds 64 MiB while it runs: a burst of logins queues here rather than taking
// a gigabyte at once.
std::counting_semaphore<> gPasswordChecks(4);

struct PasswordCheckSlot {
    PasswordCheckSlot() { gPasswordChecks.acquire(); }
    ~PasswordCheckSlot() { gPasswordChecks.release(); }
    PasswordCheckSlot(const PasswordCheckSlot&) = delete;
    PasswordCheckSlot& operator=(const PasswordCheckSlot&) = delete;
};

template <typename F>
auto guarded(Database* db, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const ERemoteError& e) {
        if (e.status() != Status::Internal)
            throw;
        throw internalError(db, e.Message());
    } catch (const rtl::Exception& e) {
        throw internalError(db, e.Message());
    } catch (const czdb::DbError& e) {
        throw internalError(db, e.message());
    }
}

} // namespace

VZetlinaDmr::VZetlinaDmr(const QString& target, ServerOptions options)
    : options_(options), guesses_(std::make_unique<Guesses>()) {
    // At start the reason is for the administrator: it is raised as it is, not as a numbered incident.
    try {
        db_ = std::make_unique<Database>(
            target,
            DatabaseLimits{options_.statementTimeoutMs, options_.maxResultRows, options_.maxResultBytes});
        checkSchema();
    } catch (const czdb::DbError& e) {
        throw ERemoteError(Status::Internal, e.message());
    }
}

VZetlinaDmr::~VZetlinaDmr() = default;

QString VZetlinaDmr::lastUser() {
    return gLastUser;
}

namespace {

// Why the server cannot serve this schema, and what the administrator runs; empty when it can.
QString schemaRefusal(const czdb::SchemaStatus& s) {
    const int required = czdb::requiredSchemaVersion();
    QString missing;
    if (!s.missingTables.isEmpty())
        missing += QStringLiteral(". Faltan las tablas: %1").arg(s.missingTables.join(QStringLiteral(", ")));
    if (!s.missingColumns.isEmpty())
        missing +=
            QStringLiteral(". Faltan las columnas: %1").arg(s.missingColumns.join(QStringLiteral(", ")));
    const QString upgrade = QStringLiteral(": ejecute 'czetlina-admin schema upgrade'");
    if (s.empty())
        return QStringLiteral("La base de datos no tiene el esquema: ejecute 'czetlina-admin schema create'");
    if (!s.versionTable)
        return QStringLiteral(
                   "El esquema de la base de datos no tiene versión registrada (lo creó una versión "
                   "anterior) y este servidor necesita la %1")
                   .arg(required) +
               upgrade + missing;
    if (s.version < required)
        return QStringLiteral(
                   "El esquema de la base de datos está en la versión %1 y este servidor necesita la %2")
                   .arg(s.version)
                   .arg(required) +
               upgrade + missing;
    if (s.version > required)
        return QStringLiteral(
                   "El esquema de la base de datos está en la versión %1, más nueva que la %2 de este "
                   "servidor: actualice el servidor")
            .arg(s.version)
            .arg(required);
    if (!missing.isEmpty())
        return QStringLiteral("El esquema de la base de datos (versión %1) está incompleto%2: revíselo con "
                              "'czetlina-admin schema check'")
            .arg(s.version)
            .arg(missing);
    return {};
}

} // namespace

void VZetlinaDmr::checkSchema() {
    QSqlDatabase qdb = db_->writer().Database();
    // The schema first: an old one lacks the roles' rules too, and upgrading it sets them.
    if (const QString refusal = schemaRefusal(czdb::inspectSchema(qdb)); !refusal.isEmpty())
        throw ERemoteError(Status::Internal, refusal);
    if (db_->postgres() && !options_.allowPrivilegedRole)
        refusePrivilegedRole(qdb);
    QSqlQuery q(qdb);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO WHERE 1 = 0")))
        throw ERemoteError(
            Status::Internal,
            QStringLiteral("El servidor no puede leer la tabla de sesiones GN_SESIO: %1; revise "
                           "los derechos de su rol con 'czetlina-admin schema check'")
                .arg(q.lastError().text()));
    // refusePrivilegedRole checked the client role too; a privileged login still needs it.
    if (!db_->postgres() || !options_.allowPrivilegedRole)
        return;
    // Client statements run under the client role: it must exist and this role must be able to take it.
    if (!q.exec(QStringLiteral("SELECT pg_has_role(current_user, r.oid, 'MEMBER') FROM pg_roles r WHERE "
                               "r.rolname = '%1'")
                    .arg(QLatin1String(czdb::kClientRole))) ||
        !q.next())
        throw ERemoteError(
            Status::Internal,
            QStringLiteral("Falta el rol %1 de las consultas de los clientes: cree o actualice el "
                           "esquema con sus roles (czetlina-admin schema upgrade)")
                .arg(QLatin1String(czdb::kClientRole)));
    if (!q.value(0).toBool())
        throw ERemoteError(Status::Internal,
                           QStringLiteral("El rol de conexión no es miembro de %1: concédalo con GRANT %1 TO "
                                          "<rol del servidor>")
                               .arg(QLatin1String(czdb::kClientRole)));
}

remote::LoginResult VZetlinaDmr::login(const QString& user, const QString& password) {
    return guarded(db_.get(), [&] {
        initSodium();
        const QString name = user.trimmed();
        QString canonical;
        if (!name.isEmpty() && name.size() <= 8) {
            canonical = db_->readAgainIfLost([&] {
                CachedQuery q = run(
                    *db_, QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)"),
                    {name});
                return q->next() ? q->value(0).toString().trimmed() : QString();
            });
        }
        QSqlDatabase qdb = db_->writer().Database();
        bool valid = false;
        {
            const PasswordCheckSlot slot;
            valid = !canonical.isEmpty() && czdb::verifyPassword(qdb, canonical, password);
            if (canonical.isEmpty()) {
                // Spend the time of a real check so that unknown users cannot be told apart.
                static const QString dummy = czdb::hashPassword(QStringLiteral("vzetlina"));
                czdb::passwordMatches(dummy, password);
            }
        }
        if (!valid)
            throw ERemoteError(Status::Unauthorized, QStringLiteral("Usuario o contraseña inválidos"));
        unsigned char raw[32];
        randombytes_buf(raw, sizeof raw);
        const QString token = hex(raw, sizeof raw);
        sodium_memzero(raw, sizeof raw);

        run(*db_, QStringLiteral("DELETE FROM GN_SESIO WHERE FEC_EXPI < ?"), {nowText()});
        const QVariantList values{tokenHash(token), canonical, nowText(),
                                  nowText(qint64(options_.sessionHours) * 3600)};
        int id = 0;
        if (db_->postgres()) {
            CachedQuery q =
                run(*db_,
                    QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) "
                                   "VALUES (?, ?, ?, ?) RETURNING RMT_SESI"),
                    values);
            if (q->next())
                id = q->value(0).toInt();
        } else {
            CachedQuery q =
                run(*db_,
                    QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) "
                                   "VALUES (?, ?, ?, ?)"),
                    values);
            id = q->lastInsertId().toInt();
        }
        if (id <= 0)
            throw ERemoteError(Status::Internal, QStringLiteral("No se pudo registrar la sesión"));
        gLastUser = canonical;
        return remote::LoginResult{token, id, canonical};
    });
}

namespace {

// The session of a token's hash and its user's companies in one statement: a row per company, or
// one row with a null company.
const QString kSessionSelect =
    QStringLiteral("SELECT S.RMT_SESI, S.COD_USUA, S.FEC_EXPI, U.COD_EMPR FROM GN_SESIO S LEFT JOIN "
                   "GN_USEMP U ON UPPER(U.COD_USUA) = UPPER(S.COD_USUA) WHERE S.HAS_TOKE = ");

bool sameSession(const Session& a, const Session& b) {
    return a.id == b.id && a.user == b.user && a.companies == b.companies;
}

} // namespace

// The sessions this server found for tokens (by hash), to plan a request before its check is
// answered; never trusted alone.
struct VZetlinaDmr::Guesses {
    static constexpr int kMax = 4096;
    std::mutex mutex;
    QHash<QString, Session> byHash;

    std::optional<Session> find(const QString& hash) {
        const std::lock_guard lock(mutex);
        const auto it = byHash.constFind(hash);
        return it == byHash.constEnd() ? std::nullopt : std::optional<Session>(it.value());
    }
    void keep(const QString& hash, const Session& s) {
        const std::lock_guard lock(mutex);
        if (byHash.size() >= kMax)
            byHash.clear();
        byHash.insert(hash, s);
    }
    void forget(const QString& hash) {
        const std::lock_guard lock(mutex);
        byHash.remove(hash);
    }
};

Session VZetlinaDmr::sessionOf(const std::vector<QVariantList>& rows) {
    if (rows.empty() || rows.front().size() < 4)
        throw ERemoteError(Status::Unauthorized, kInvalidSession);
    Session s;
    s.id = rows.front()[0].toInt();
    s.user = rows.front()[1].toString().trimmed();
    for (const QVariantList& row : rows)
        if (row.size() >= 4 && !row[3].isNull())
            s.companies << row[3].toInt();
    if (expiredAt(rows.front()[2], db::FromQDateTime(QDateTime::currentDateTime()))) {
        run(*db_, QStringLiteral("DELETE FROM GN_SESIO WHERE RMT_SESI = ?"), {s.id});
        throw ERemoteError(Status::Unauthorized, kInvalidSession);
    }
    std::sort(s.companies.begin(), s.companies.end());
    return s;
}

Session VZetlinaDmr::validateHash(const QString& hash) {
    return guarded(db_.get(), [&] {
        const auto find = [&] { return run(*db_, kSessionSelect + QLatin1Char('?'), {hash}); };
        std::vector<QVariantList> rows;
        {
            CachedQuery q = db_->readAgainIfLost(find);
            while (q->next())
                rows.push_back({q->value(0), q->value(1), q->value(2), q->value(3)});
        }
        Session s = sessionOf(rows);
        gLastUser = s.user;
        return s;
    });
}

Session VZetlinaDmr::validate(const QString& token) {
    gLastUser.clear();
    if (!wellFormedToken(token))
        throw ERemoteError(Status::Unauthorized, kInvalidSession);
    initSodium();
    return validateHash(tokenHash(token));
}

template <typename F>
auto VZetlinaDmr::withSession(const QString& token, F&& body) -> decltype(body(Session{})) {
    gLastUser.clear();
    if (!wellFormedToken(token))
        throw ERemoteError(Status::Unauthorized, kInvalidSession);
    initSodium();
    const QString hash = tokenHash(token);
    const std::optional<Session> guess = db_->postgres() ? guesses_->find(hash) : std::nullopt;
    if (!guess) {
        const Session s = validateHash(hash);
        guesses_->keep(hash, s);
        return body(s);
    }
    // Until the check says otherwise the guess is nobody's session.
    guesses_->forget(hash);
    std::optional<decltype(body(Session{}))> result;
    std::exception_ptr failure;
    std::optional<std::vector<QVariantList>> checked;
    {
        static const QByteArray positional = (kSessionSelect + QStringLiteral("$1")).toUtf8();
        const Database::LeadingRead check(*db_, positional, {hash});
        try {
            result.emplace(body(*guess));
        } catch (...) {
            failure = std::current_exception();
        }
        if (const db::PgOutcome* o = check.outcome())
            checked = o->rows;
    }
    // No read of the body carried the check (it read nothing, or its round trip failed): alone,
    // and a body that failed with it runs once more.
    const Session s = checked ? guarded(db_.get(), [&] { return sessionOf(*checked); }) : validateHash(hash);
    guesses_->keep(hash, s);
    gLastUser = s.user;
    if (!sameSession(s, *guess) || (!checked && failure))
        return body(s);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

void VZetlinaDmr::logout(const QString& token) {
    const Session s = validate(token);
    guesses_->forget(tokenHash(token));
    guarded(db_.get(), [&] {
        run(*db_, QStringLiteral("DELETE FROM GN_SESIO WHERE RMT_SESI = ?"), {s.id});
        return 0;
    });
}

remote::FetchResult VZetlinaDmr::fetch(const QString& token, const remote::FetchRequest& request) {
    return withSession(token, [&](const Session& s) {
        return guarded(db_.get(), [&] { return runProvider(*db_, s, request); });
    });
}

std::vector<remote::FetchOutcome> VZetlinaDmr::fetchMany(const QString& token,
                                                         const std::vector<remote::FetchRequest>& requests) {
    if (requests.size() > std::size_t(remote::kMaxFetchCalls))
        throw ERemoteError(Status::BadRequest,
                           QStringLiteral("Solicitud inválida: más de %1 consultas en una solicitud")
                               .arg(remote::kMaxFetchCalls));
    return withSession(token, [&](const Session& s) { return fetchAll(s, requests); });
}

std::vector<remote::FetchOutcome> VZetlinaDmr::fetchAll(const Session& s,
                                                        const std::vector<remote::FetchRequest>& requests) {
    std::vector<remote::FetchOutcome> out;
    out.reserve(requests.size());
    Database::ReadBatch batch(*db_);
    // The whole request keeps about the time of one statement, so that the server still gives up
    // before the client does: no call starts once it is spent.
    QElapsedTimer clock;
    clock.start();
    // The calls' reads go to the database together; each call then takes its answer as below.
    batch.prefetch([&] {
        for (const remote::FetchRequest& r : requests)
            try {
                runProvider(*db_, s, r);
            } catch (...) { // raised again, and answered, when the call runs
            }
    });
    for (const remote::FetchRequest& r : requests) {
        remote::FetchOutcome o;
        // A call whose read has already been answered costs no more time.
        if (clock.elapsed() >= options_.statementTimeoutMs && !batch.nextReadAnswered()) {
            o.status = Status::Unavailable;
            o.error = QStringLiteral("La solicitud agotó su tiempo máximo antes de esta consulta; pídala de "
                                     "nuevo");
            out.push_back(std::move(o));
            continue;
        }
        try {
            o.result = guarded(db_.get(), [&] { return runProvider(*db_, s, r); });
            o.ok = true;
        } catch (const ERemoteError& e) {
            o.status = e.status();
            o.error = e.Message();
        }
        out.push_back(std::move(o));
    }
    return out;
}

remote::CallResult VZetlinaDmr::call(const QString& token, const remote::CallRequest& request) {
    const Session s = validate(token);
    return guarded(db_.get(), [&] { return runMethod(*db_, s, request); });
}

void registerInProcess() {
    remote::registerInProcessServer([](const QString& target) -> std::shared_ptr<remote::Transport> {
        // In the client's own process the server uses the client's own database login.
        ServerOptions options;
        options.allowPrivilegedRole = true;
        return std::make_shared<VZetlinaDmr>(target, options);
    });
}

namespace {
// Linking the server library is enough for protocol "local" to find it.
const bool gRegistered = (registerInProcess(), true);
} // namespace

} // namespace vzserver
