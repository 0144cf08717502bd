// The HTTP/1.1 request head of the daemon's front end: finding its end as bytes arrive, with the
// line and size limits checked on the way, and reading it into method, target, path and headers.
#pragma once

#include "platform/rtl/export.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vzserver::front {

struct CZ_EXPORT HeadLimits {
    std::size_t lineBytes = std::size_t{8} * 1024;  // the request line and each header line
    std::size_t headBytes = std::size_t{64} * 1024; // request line and all header lines together
    std::size_t headerCount = 100;
};

// Why a request is refused before it reaches a handler: the HTTP status and the Spanish message.
struct CZ_EXPORT Refusal {
    int status = 400;
    const char* message = ""; // UTF-8
};

// Scans a buffer that grows at its end for the empty line that ends a head. Each byte is looked at
// once, however the head arrives (a byte at a time costs no more than all at once).
class CZ_EXPORT HeadScanner {
public:
    enum class State { NeedMore, Complete, Refused };

    // `buffer` is everything received for this request so far (the same bytes as on the last call,
    // and maybe more). Complete: headLength() bytes are the head, blank line included.
    State scan(std::string_view buffer, const HeadLimits& limits);
    std::size_t headLength() const { return headLength_; }
    const Refusal& refusal() const { return refusal_; }
    void reset() { *this = HeadScanner(); }

private:
    State refuse(int status, const char* message);

    std::size_t pos_ = 0;       // next byte to look at
    std::size_t lineStart_ = 0; // first byte of the line being read
    std::size_t lines_ = 0;     // lines ended so far, leading empty lines not counted
    std::size_t headLength_ = 0;
    Refusal refusal_;
};

struct CZ_EXPORT RequestHead {
    std::string method;
    std::string target; // as sent
    std::string path;   // the target without its query, percent escapes decoded
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case, values trimmed
    std::size_t contentLength = 0;
    bool keepAlive = true;       // HTTP/1.1 without "Connection: close", or 1.0 with "keep-alive"
    bool expectContinue = false; // "Expect: 100-continue"

    // The first header of that (lower-case) name, empty when there is none.
    std::string_view header(std::string_view name) const;
};

// Reads a complete head (what HeadScanner found). False with `refusal` set when it is malformed or
// asks for what the daemon does not do (a chunked body: 411; a body over `maxBody`: 413, with
// `head.contentLength` set so that the body can be read and dropped).
CZ_EXPORT bool parseHead(std::string_view text, std::size_t maxBody, RequestHead& head, Refusal& refusal);

// `%XX` escapes decoded (an invalid escape is kept as it stands; `+` stays `+`).
CZ_EXPORT std::string decodePercent(std::string_view text);

} // namespace vzserver::front
