// LocalTransport: the application server object running in this process (protocol "local").
#pragma once

#include "platform/remote/transport.h"
#include "platform/rtl/export.h"

#include <memory>

namespace remote {

class CZ_EXPORT LocalTransport : public Transport {
public:
    // `target`: the database the server object opens (a SQLite file or a PostgreSQL URI).
    // Raises ERemoteError when no server library registered itself in this process.
    explicit LocalTransport(const QString& target);
    ~LocalTransport() override;

    LoginResult login(const QString& user, const QString& password) override;
    void logout(const QString& token) override;
    FetchResult fetch(const QString& token, const FetchRequest& request) override;
    std::vector<FetchOutcome> fetchMany(const QString& token,
                                        const std::vector<FetchRequest>& requests) override;
    CallResult call(const QString& token, const CallRequest& request) override;

private:
    std::shared_ptr<Transport> server_;
};

} // namespace remote
