// VZetlinaDmr: the application server object "VZetlina.VZetlinaDmr": sessions, providers, methods.
#pragma once

#include "platform/remote/transport.h"
#include "platform/rtl/export.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <memory>
#include <vector>

namespace vzserver {

class Database;

struct CZ_EXPORT ServerOptions {
    int sessionHours = 12;                    // a session ends this long after its login
    int statementTimeoutMs = 15000;           // limit of each SELECT
    qsizetype maxResultRows = 250000;         // rows of one provider's result
    qint64 maxResultBytes = qint64{96} << 20; // values of one result, roughly as held in memory
    // PostgreSQL: connecting as a superuser, a role that bypasses row security or a table owner is
    // refused unless this is set (throw-away test clusters only).
    bool allowPrivilegedRole = false;
};

// The session a valid token stands for.
struct CZ_EXPORT Session {
    int id = 0;
    QString user; // as GN_USUAR spells it
    QList<int> companies;
};

// Every method may be called from several threads at once (each thread uses its own database
// connections). Refusals and failures are raised as remote::ERemoteError.
class CZ_EXPORT VZetlinaDmr : public remote::Transport {
public:
    static constexpr const char* kName = remote::kServerName;

    // Opens the target (a SQLite file or a PostgreSQL URI) and checks that the schema is at the version
    // this build needs with all its tables and columns (czdb::inspectSchema), that the sessions table
    // can be read and, on PostgreSQL, the connected role and the roles client statements run under
    // (raises ERemoteError with what is missing and what to run, in Spanish).
    explicit VZetlinaDmr(const QString& target, ServerOptions options = {});
    ~VZetlinaDmr() override;

    remote::LoginResult login(const QString& user, const QString& password) override;
    void logout(const QString& token) override;
    remote::FetchResult fetch(const QString& token, const remote::FetchRequest& request) override;
    // The session is checked once for all the calls; each call is then answered as fetch answers it
    // alone, and all of them read in one batch of the database (Database::ReadBatch).
    std::vector<remote::FetchOutcome> fetchMany(const QString& token,
                                                const std::vector<remote::FetchRequest>& requests) override;
    remote::CallResult call(const QString& token, const remote::CallRequest& request) override;

    // The session of a token; raises ERemoteError (Unauthorized) "Sesión inválida o vencida".
    Session validate(const QString& token);

    // The user of the last request this thread served (for the daemon's log), empty before one.
    static QString lastUser();

    Database& database() { return *db_; }

private:
    struct Guesses;
    void checkSchema();
    // The session of a token's hash, checked by a statement of its own.
    Session validateHash(const QString& hash);
    // The session the rows of the session statement describe (RMT_SESI, COD_USUA, FEC_EXPI,
    // COD_EMPR: one row per company); raises Unauthorized when there is none or it has expired
    // (and removes it then).
    Session sessionOf(const std::vector<QVariantList>& rows);
    // Runs `body` (reads only) for the token's session. On PostgreSQL, with the session this server
    // found for the token last time, its check goes to the database with the body's first read, in
    // the same round trip, and the body's outcome stands only once the check gives that same
    // session; a session gone, expired or changed (its companies) is answered as the check alone
    // answers it, and a changed one runs the body again with it.
    template <typename F>
    auto withSession(const QString& token, F&& body) -> decltype(body(Session{}));
    // fetchMany's calls, for a checked session.
    std::vector<remote::FetchOutcome> fetchAll(const Session& s,
                                               const std::vector<remote::FetchRequest>& requests);

    std::unique_ptr<Database> db_;
    ServerOptions options_;
    std::unique_ptr<Guesses> guesses_;
};

// Makes protocol "local" of remote::Connection run this server object in the process.
CZ_EXPORT void registerInProcess();

// Provider and method dispatch (providers.cpp, methods.cpp).
remote::FetchResult runProvider(Database& db, const Session& session, const remote::FetchRequest& request);
remote::CallResult runMethod(Database& db, const Session& session, const remote::CallRequest& request);

} // namespace vzserver
