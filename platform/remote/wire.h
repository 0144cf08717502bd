// The wire format of the HTTP interface: requests and answers as JSON, variants in a tagged form.
#pragma once

#include "platform/remote/transport.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace remote::wire {

inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} * 1024 * 1024;
inline constexpr int kMaxDepth = 32;          // nesting of JSON values (and of variant arrays)
inline constexpr int kMaxArrayItems = 100000; // elements of one variant array or parameter list

enum class RequestKind { Login, Logout, Fetch, FetchMany, Call };

struct CZ_EXPORT Request {
    RequestKind kind = RequestKind::Logout;
    QString user;     // login
    QString password; // login
    FetchRequest fetch;
    std::vector<FetchRequest> fetches; // fetchmany: at most kMaxFetchCalls
    CallRequest call;
};

// Decodes the body of a POST to /v1/login, /v1/logout, /v1/fetch, /v1/fetchmany or /v1/call. Raises
// ERemoteError: NotFound for another path, BadRequest ("Solicitud inválida: ...") for a body that
// is not the JSON this path takes. Never crashes on any input.
CZ_EXPORT Request decodeRequest(std::string_view path, std::string_view body);

CZ_EXPORT std::string encodeLoginRequest(const QString& user, const QString& password);
CZ_EXPORT std::string encodeFetchRequest(const FetchRequest& request);
CZ_EXPORT std::string encodeCallRequest(const CallRequest& request);
// {"calls":[fetch, ...]}: the body of /v1/fetchmany.
CZ_EXPORT std::string encodeFetchManyRequest(const std::vector<FetchRequest>& requests);

// Answers. The decoders raise ERemoteError (Internal) for an answer that does not read.
CZ_EXPORT std::string encodeLoginResult(const LoginResult& result);
CZ_EXPORT LoginResult decodeLoginResult(std::string_view body);
CZ_EXPORT std::string encodeFetchResult(const FetchResult& result);
CZ_EXPORT FetchResult decodeFetchResult(std::string_view body);
// {"results":[{"packet":...} or {"status":403,"error":...}, ...]}, one per call in order. The decoder
// also raises when the answer does not hold `expected` results.
CZ_EXPORT std::string encodeFetchManyResult(const std::vector<FetchOutcome>& outcomes);
CZ_EXPORT std::vector<FetchOutcome> decodeFetchManyResult(std::string_view body, std::size_t expected);
CZ_EXPORT std::string encodeCallResult(const CallResult& result);
CZ_EXPORT CallResult decodeCallResult(std::string_view body);
CZ_EXPORT std::string encodeError(const QString& message);
// The "error" text of an error answer; empty when the body holds none.
CZ_EXPORT QString decodeError(std::string_view body);

// A variant alone, {"t":"i4","v":12}: for tests and tools. Raises ERemoteError (BadRequest).
CZ_EXPORT std::string variantToJson(const rtl::Variant& value);
CZ_EXPORT rtl::Variant variantFromJson(std::string_view json);

} // namespace remote::wire
