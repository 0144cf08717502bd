// ERemoteError: a refusal or failure of the application server, with the HTTP status it maps to.
#pragma once

#include "platform/rtl/exceptions.h"
#include "platform/rtl/export.h"

namespace remote {

// Status codes shared by the server object, the daemon and the transports.
enum class Status : int {
    BadRequest = 400,   // malformed request, missing or invalid argument
    Unauthorized = 401, // no session, bad or expired token, wrong credentials
    Forbidden = 403,    // company not granted, refused statement
    NotFound = 404,     // unknown provider, method or path
    TooLarge = 413,     // request body over the limit
    Internal = 500,     // database or server failure
    Unavailable = 503,  // transport: the server cannot be reached or does not answer
};

class CZ_EXPORT ERemoteError : public rtl::EDatabaseError {
public:
    ERemoteError(Status status, const QString& message) : rtl::EDatabaseError(message), status_(status) {}
    Status status() const { return status_; }
    int httpStatus() const { return static_cast<int>(status_); }

private:
    Status status_;
};

} // namespace remote
