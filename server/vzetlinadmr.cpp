// VZetlinaDmr: login against the user master, sessions kept in the database by token hash.
#include "server/vzetlinadmr.h"

#include "db/error.h"
#include "db/schema.h"
#include "db/users.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/exceptions.h"
#include "server/database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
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

QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw ERemoteError(Status::Internal,
                           QStringLiteral("Error en la tabla de sesiones: ") + q.lastError().text());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw ERemoteError(Status::Internal,
                           QStringLiteral("Error en la tabla de sesiones: ") + q.lastError().text());
    return q;
}

QString nowText(qint64 addSeconds = 0) {
    return czdb::dateTimeText(QDateTime::currentDateTime().addSecs(addSeconds));
}

// A request that failed because PostgreSQL went away says so, whatever statement met it first (the
// driver's own text of a lost connection is often empty); the thread connects again next time.
ERemoteError lostOr(Database* db, Status status, const QString& message) {
    if (!db || !db->connectionLost())
        return ERemoteError(status, message);
    const QString detail = message.trimmed().isEmpty() ? QStringLiteral("sin detalle") : message.trimmed();
    return ERemoteError(
        Status::Internal,
        QStringLiteral("Se perdió la conexión con el servidor de base de datos; la solicitud no se completó. "
                       "Detalle: ") +
            detail);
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

// The first read of a request may meet a connection PostgreSQL dropped a moment ago (a restart):
// it runs once more on a new connection. Only reads come here, before the request writes anything.
template <typename F>
auto readAgainIfLost(Database& db, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const ERemoteError&) {
        if (!db.connectionLost())
            throw;
    }
    return read();
}

template <typename F>
auto guarded(Database* db, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const ERemoteError& e) {
        if (e.status() != Status::Internal)
            throw;
        throw lostOr(db, e.status(), e.Message());
    } catch (const rtl::Exception& e) {
        throw lostOr(db, Status::Internal, e.Message());
    } catch (const czdb::DbError& e) {
        throw lostOr(db, Status::Internal, e.message());
    }
}

} // namespace

VZetlinaDmr::VZetlinaDmr(const QString& target, ServerOptions options) : options_(options) {
    guarded(nullptr, [&] {
        db_ = std::make_unique<Database>(target, options_.statementTimeoutMs);
        ensureSessionTable();
        return 0;
    });
}

VZetlinaDmr::~VZetlinaDmr() = default;

QString VZetlinaDmr::lastUser() {
    return gLastUser;
}

void VZetlinaDmr::ensureSessionTable() {
    const QString ddl =
        db_->postgres()
            ? QStringLiteral(
                  "CREATE TABLE IF NOT EXISTS GN_SESIO (RMT_SESI INTEGER GENERATED BY DEFAULT AS IDENTITY "
                  "PRIMARY KEY, HAS_TOKE CHAR(64) NOT NULL UNIQUE, COD_USUA VARCHAR(8) NOT NULL, "
                  "FEC_CREA TIMESTAMP(3) NOT NULL, FEC_EXPI TIMESTAMP(3) NOT NULL)")
            : QStringLiteral(
                  "CREATE TABLE IF NOT EXISTS GN_SESIO (RMT_SESI INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "HAS_TOKE CHAR(64) NOT NULL UNIQUE, COD_USUA VARCHAR(8) NOT NULL, "
                  "FEC_CREA DATETIME NOT NULL, FEC_EXPI DATETIME NOT NULL)");
    QSqlQuery q(db_->writer().Database());
    if (q.exec(ddl))
        return;
    // Two daemons starting together may race on the creation; the table is there either way.
    QSqlQuery check(db_->writer().Database());
    if (!check.exec(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO")))
        throw ERemoteError(Status::Internal,
                           QStringLiteral("No se pudo crear la tabla de sesiones: ") + q.lastError().text());
}

remote::LoginResult VZetlinaDmr::login(const QString& user, const QString& password) {
    return guarded(db_.get(), [&] {
        initSodium();
        const QString name = user.trimmed();
        QString canonical;
        if (!name.isEmpty() && name.size() <= 8) {
            canonical = readAgainIfLost(*db_, [&] {
                QSqlQuery q = run(
                    db_->writer().Database(),
                    QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)"), {name});
                return q.next() ? q.value(0).toString().trimmed() : QString();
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

        run(qdb, QStringLiteral("DELETE FROM GN_SESIO WHERE FEC_EXPI < ?"), {nowText()});
        const QVariantList values{tokenHash(token), canonical, nowText(),
                                  nowText(qint64(options_.sessionHours) * 3600)};
        int id = 0;
        if (db_->postgres()) {
            QSqlQuery q = run(qdb,
                              QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) "
                                             "VALUES (?, ?, ?, ?) RETURNING RMT_SESI"),
                              values);
            if (q.next())
                id = q.value(0).toInt();
        } else {
            QSqlQuery q = run(qdb,
                              QStringLiteral("INSERT INTO GN_SESIO (HAS_TOKE, COD_USUA, FEC_CREA, FEC_EXPI) "
                                             "VALUES (?, ?, ?, ?)"),
                              values);
            id = q.lastInsertId().toInt();
        }
        if (id <= 0)
            throw ERemoteError(Status::Internal, QStringLiteral("No se pudo registrar la sesión"));
        gLastUser = canonical;
        return remote::LoginResult{token, id, canonical};
    });
}

Session VZetlinaDmr::validate(const QString& token) {
    gLastUser.clear();
    if (!wellFormedToken(token))
        throw ERemoteError(Status::Unauthorized, kInvalidSession);
    return guarded(db_.get(), [&] {
        initSodium();
        const QString hash = tokenHash(token);
        const auto find = [&] {
            return run(db_->writer().Database(),
                       QStringLiteral("SELECT RMT_SESI, COD_USUA, FEC_EXPI FROM GN_SESIO WHERE HAS_TOKE = ?"),
                       {hash});
        };
        QSqlQuery q = readAgainIfLost(*db_, find);
        QSqlDatabase qdb = db_->writer().Database();
        if (!q.next())
            throw ERemoteError(Status::Unauthorized, kInvalidSession);
        Session s;
        s.id = q.value(0).toInt();
        s.user = q.value(1).toString().trimmed();
        const QDateTime expires = czdb::dateTimeFromDb(q.value(2));
        q.finish();
        if (!expires.isValid() || czdb::dateTimeText(expires) < nowText()) {
            run(qdb, QStringLiteral("DELETE FROM GN_SESIO WHERE RMT_SESI = ?"), {s.id});
            throw ERemoteError(Status::Unauthorized, kInvalidSession);
        }
        s.companies = czdb::grantedCompanies(qdb, s.user);
        gLastUser = s.user;
        return s;
    });
}

void VZetlinaDmr::logout(const QString& token) {
    const Session s = validate(token);
    guarded(db_.get(), [&] {
        run(db_->writer().Database(), QStringLiteral("DELETE FROM GN_SESIO WHERE RMT_SESI = ?"), {s.id});
        return 0;
    });
}

remote::FetchResult VZetlinaDmr::fetch(const QString& token, const remote::FetchRequest& request) {
    const Session s = validate(token);
    return guarded(db_.get(), [&] { return runProvider(*db_, s, request); });
}

remote::CallResult VZetlinaDmr::call(const QString& token, const remote::CallRequest& request) {
    const Session s = validate(token);
    return guarded(db_.get(), [&] { return runMethod(*db_, s, request); });
}

void registerInProcess() {
    remote::registerInProcessServer([](const QString& target) -> std::shared_ptr<remote::Transport> {
        return std::make_shared<VZetlinaDmr>(target);
    });
}

namespace {
// Linking the server library is enough for protocol "local" to find it.
const bool gRegistered = (registerInProcess(), true);
} // namespace

} // namespace vzserver
