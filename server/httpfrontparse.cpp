// The request head of the front end: scanning with limits, then a strict reading of its lines.
#include "server/httpfrontparse.h"

#include <algorithm>
#include <array>

namespace vzserver::front {

namespace {

// Finds where a request head ends in a buffer that is still filling, then reads the finished head
// strictly into its fields. HeadScanner::scan keeps its position between calls until it reports
// Complete or Refused; parseHead takes the complete text, splits it into lines again and checks
// the request line before the headers. Both report a failure as a Refusal with a status and a
// message. The character helpers compare ASCII ranges directly, so the result does not depend on
// the locale.
const char* const kBadRequest = "Solicitud inválida: la cabecera HTTP está mal formada";

// Bytes from 0x80 up match no range and give false. Space and colon are not in the list either,
// which is why parseHead refuses a header written as `Host : x`.
bool isTokenChar(unsigned char c) {
    // RFC 9110 tchar.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view s) {
    // all_of is true for an empty range, so emptiness needs its own test; without it a header line
    // `: x` would pass with no name.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// The parameter has to be unsigned: in a signed char a UTF-8 byte such as 0xC3 is negative and
// would count as below 0x20.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the same bytes, so it lives no longer than the text passed in.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Returns false in every case so that parseHead can fill the refusal and leave in one statement.
// Only the pointer to the message is stored, so pass a string literal or something that lives as
// long.
bool refuse(Refusal& refusal, int status, const char* message) {
    refusal.status = status;
    refusal.message = message;
    return false;
}

// The methods of HTTP/1.1; another token is refused as the library server did.
bool knownMethod(std::string_view m) {
    static constexpr std::array<std::string_view, 9> kMethods{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                              "OPTIONS", "CONNECT", "TRACE", "PATCH"};
    // The comparison is case-sensitive: `GET` is known, `get` is not.
    return std::find(kMethods.begin(), kMethods.end(), m) != kMethods.end();
}

} // namespace

HeadScanner::State HeadScanner::refuse(int status, const char* message) {
    refusal_.status = status;
    refusal_.message = message;
    return State::Refused;
}

HeadScanner::State HeadScanner::scan(std::string_view buffer, const HeadLimits& limits) {
    while (pos_ < buffer.size()) {
        // pos_ counts from the start of the buffer, so empty lines before the request line use up
        // this limit too. A head of exactly headBytes bytes still passes, because its last newline
        // is at headBytes - 1.
        if (pos_ >= limits.headBytes)
            return refuse(400, "Solicitud inválida: las cabeceras HTTP exceden el tamaño máximo permitido");
        const char c = buffer[pos_];
        if (c == '\n') {
            // The length leaves out the newline and one carriage return before it, so lines ending
            // in LF alone are accepted as well.
            std::size_t length = pos_ - lineStart_;
            if (length > 0 && buffer[pos_ - 1] == '\r')
                --length;
            if (length > limits.lineBytes)
                return lines_ == 0
                           ? refuse(414, "La dirección de la solicitud es demasiado larga")
                           : refuse(400, "Solicitud inválida: una línea de cabecera HTTP es demasiado larga");
            ++pos_;
            if (length == 0) {
                if (lines_ > 0) {
                    headLength_ = pos_;
                    return State::Complete;
                }
                // Empty lines before the request line are skipped (RFC 9112, 2.2).
            } else if (++lines_ > limits.headerCount + 1) {
                return refuse(400, "Solicitud inválida: demasiadas líneas de cabecera HTTP");
            }
            lineStart_ = pos_;
            continue;
        }
        // A line over the limit is refused as soon as it is, not when (if ever) it ends; one byte
        // more is allowed for its carriage return.
        if (pos_ - lineStart_ >= limits.lineBytes + 1)
            return lines_ == 0
                       ? refuse(414, "La dirección de la solicitud es demasiado larga")
                       : refuse(400, "Solicitud inválida: una línea de cabecera HTTP es demasiado larga");
        ++pos_;
    }
    // pos_ now equals the buffer size, so the next call starts at the first byte that is new.
    return State::NeedMore;
}

std::string_view RequestHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name)
            return v;
    return {};
}

std::string decodePercent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: `%41` at the very end is decoded, `%4` is copied
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits, so decoded output is not read again: `%2541` gives `%41`,
                // not `A`.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool parseHead(std::string_view text, std::size_t maxBody, RequestHead& head, Refusal& refusal) {
    head = RequestHead();
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Empty lines before the request line are dropped, as the scanner skipped them; later ones
        // are kept so that the header loop can refuse one in the middle.
        if (!line.empty() || !lines.empty())
            lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty())
        return refuse(refusal, 400, kBadRequest);

    // Request line: METHOD SP target SP HTTP/1.x, single spaces.
    const std::string_view requestLine = lines.front();
    const std::size_t sp1 = requestLine.find(' ');
    // Without the npos test, sp1 + 1 would wrap to 0 and the search would start over. For `GET /
    // HTTP/1.1` sp1 is 3 and sp2 is 5.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return refuse(refusal, 400, "Solicitud inválida: la línea de solicitud HTTP está mal formada");
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    // Stored before the checks, so a refusal further down still leaves the method and target in
    // head.
    head.method = std::string(method);
    head.target = std::string(target);
    if (!isToken(method) || target.empty())
        return refuse(refusal, 400, "Solicitud inválida: la línea de solicitud HTTP está mal formada");
    for (char c : target)
        if (isControl(static_cast<unsigned char>(c)))
            return refuse(refusal, 400, "Solicitud inválida: la dirección contiene caracteres de control");
    const std::size_t query = target.find('?');
    // The query is cut off before decoding, so an escaped question mark stays in the path:
    // `/a%3Fb?c` gives `/a?b`. Without a query, npos makes substr take the whole target.
    head.path = decodePercent(target.substr(0, query));
    if (version == "HTTP/1.1") {
        head.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        head.minorVersion = 0;
    } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.' &&
               version[5] >= '0' && version[5] <= '9' && version[7] >= '0' && version[7] <= '9') {
        // A well-formed version of another number, such as `HTTP/2.0`, gets 505; a different
        // shape, such as `HTTP/2`, gets 400.
        return refuse(refusal, 505, "Versión de HTTP no admitida");
    } else {
        return refuse(refusal, 400, "Solicitud inválida: la línea de solicitud HTTP está mal formada");
    }
    if (!knownMethod(method))
        return refuse(refusal, 400, "Solicitud inválida: método HTTP desconocido");
    if (target.front() != '/')
        return refuse(refusal, 400, "Solicitud inválida: la dirección debe empezar por /");

    bool close = false;
    bool keepAliveToken = false;
    bool chunked = false;
    bool haveLength = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t') // obsolete line folding
            return refuse(refusal, 400, kBadRequest);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return refuse(refusal, 400, kBadRequest);
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        for (char c : value)
            if (c != '\t' && isControl(static_cast<unsigned char>(c)))
                return refuse(refusal, 400, kBadRequest);
        std::string name = lower(line.substr(0, colon));
        if (name == "content-length") {
            // At most 18 digits keeps the sum below 10^18, which a 64-bit size_t holds without
            // overflow. Signs and lists such as `5, 5` fail the digit test.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return refuse(refusal, 400, "Solicitud inválida: Content-Length no es un número");
            std::size_t n = 0;
            for (char c : value)
                n = n * 10 + static_cast<std::size_t>(c - '0');
            // A repeated header with the same number is accepted; haveLength is needed because a
            // first value of 0 looks like the default.
            if (haveLength && n != head.contentLength)
                return refuse(refusal, 400, "Solicitud inválida: Content-Length repetido con otro valor");
            head.contentLength = n;
            haveLength = true;
        } else if (name == "transfer-encoding") {
            // The value is not looked at: any Transfer-Encoding header leads to a refusal after
            // the loop.
            chunked = true;
        } else if (name == "connection") {
            std::size_t from = 0;
            // The flags are declared outside the header loop, so several Connection headers add
            // up. The last token sets from to value.size() + 1, which ends this loop.
            while (from <= value.size()) {
                std::size_t comma = value.find(',', from);
                if (comma == std::string_view::npos)
                    comma = value.size();
                const std::string token = lower(trimBlanks(value.substr(from, comma - from)));
                if (token == "close")
                    close = true;
                else if (token == "keep-alive")
                    keepAliveToken = true;
                from = comma + 1;
            }
        } else if (name == "expect") {
            head.expectContinue = lower(value) == "100-continue";
        }
        // Moves name away, so this has to stay after the comparisons above.
        head.headers.emplace_back(std::move(name), std::string(value));
    }
    // `close` wins over `keep-alive`. Refusals before this point leave the default true, while the
    // ones below come with the computed value.
    head.keepAlive = !close && (head.minorVersion == 1 || keepAliveToken);
    if (chunked) {
        // Content-Length and Transfer-Encoding together are how requests are smuggled past proxies.
        if (haveLength)
            return refuse(refusal, 400, "Solicitud inválida: Content-Length y Transfer-Encoding a la vez");
        return refuse(refusal, 411,
                      "Se requiere Content-Length: el cuerpo por partes (chunked) no se admite");
    }
    if (head.contentLength > maxBody)
        return refuse(refusal, 413, "La solicitud excede el tamaño máximo permitido");
    return true;
}

} // namespace vzserver::front
