// Fuzz target: the PostgreSQL statement gate, checked against libpg_query's scanner, splitters,
// deparser and fingerprints whenever it accepts a text.
#include "server/pgstatement.h"
#include "tests/fuzz/fuzz_input.h"

#include <pg_query.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Token numbers of libpg_query's scan protobuf (enum Token).
constexpr std::uint64_t kSemicolon = 59;
constexpr std::uint64_t kSqlComment = 275;
constexpr std::uint64_t kCComment = 276;

[[noreturn]] void disagree() {
    __builtin_trap();
}

// A minimal protobuf reader: varints and length-delimited fields are all the scan result holds.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;

    std::optional<std::uint64_t> varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64 && p < end; shift += 7) {
            const std::uint8_t b = *p++;
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        return std::nullopt;
    }
};

// The token kinds of a scan, in order; nullopt when the protobuf does not read.
std::optional<std::vector<std::uint64_t>> tokens(const PgQueryProtobuf& pb) {
    std::vector<std::uint64_t> out;
    Reader r{reinterpret_cast<const std::uint8_t*>(pb.data),
             reinterpret_cast<const std::uint8_t*>(pb.data) + pb.len};
    while (r.p < r.end) {
        const auto key = r.varint();
        if (!key)
            return std::nullopt;
        if ((*key & 7) == 0) { // the version
            if (!r.varint())
                return std::nullopt;
            continue;
        }
        const auto len = r.varint();
        if ((*key & 7) != 2 || !len || *len > static_cast<std::uint64_t>(r.end - r.p))
            return std::nullopt;
        Reader token{r.p, r.p + *len};
        r.p += *len;
        std::uint64_t kind = 0;
        while (token.p < token.end) {
            const auto k = token.varint();
            const auto v = token.varint();
            if (!k || !v || (*k & 7) != 0)
                return std::nullopt;
            if ((*k >> 3) == 4)
                kind = *v;
        }
        out.push_back(kind);
    }
    return out;
}

// The scanner sees one statement: no ";" between two tokens that are neither ";" nor comments.
void scannerAgrees(const char* sql) {
    const PgQueryScanResult scan = pg_query_scan(sql);
    if (scan.error)
        disagree();
    const auto kinds = tokens(scan.pbuf);
    pg_query_free_scan_result(scan);
    if (!kinds)
        disagree();
    bool content = false;
    bool ended = false;
    for (const std::uint64_t k : *kinds) {
        if (k == kSqlComment || k == kCComment)
            continue;
        if (k == kSemicolon) {
            ended = content;
        } else {
            if (ended)
                disagree();
            content = true;
        }
    }
}

// Both splitters find one statement that is not empty.
void splitterAgrees(PgQuerySplitResult split) {
    const bool one = !split.error && split.n_stmts == 1 && split.stmts[0]->stmt_len >= 0;
    pg_query_free_split_result(split);
    if (!one)
        disagree();
}

std::optional<std::uint64_t> fingerprint(const char* sql) {
    const PgQueryFingerprintResult f = pg_query_fingerprint(sql);
    std::optional<std::uint64_t> out;
    if (!f.error)
        out = f.fingerprint;
    pg_query_free_fingerprint_result(f);
    return out;
}

// The tree written back as SQL; nullopt when the deparser cannot write it.
std::optional<std::string> deparsed(const char* sql) {
    const PgQueryProtobufParseResult tree = pg_query_parse_protobuf(sql);
    if (tree.error) {
        pg_query_free_protobuf_parse_result(tree);
        disagree(); // the gate accepted a text the parser refuses
    }
    const PgQueryDeparseResult back = pg_query_deparse_protobuf(tree.parse_tree);
    std::optional<std::string> out;
    if (!back.error)
        out = back.query;
    pg_query_free_deparse_result(back);
    pg_query_free_protobuf_parse_result(tree);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const QString text = in.restText();
    const vzserver::PgAcceptance r = vzserver::acceptPgSelect(text);
    if (!r.ok) {
        if (r.reason.isEmpty() || !r.statement.isEmpty())
            disagree();
        return 0;
    }
    if (!r.reason.isEmpty() || r.statement.isEmpty())
        disagree();
    const QByteArray sql = text.toUtf8();
    scannerAgrees(sql.constData());
    splitterAgrees(pg_query_split_with_parser(sql.constData()));
    splitterAgrees(pg_query_split_with_scanner(sql.constData()));

    // The statement's own text is accepted again and is the same query.
    const QByteArray own = r.statement.toUtf8();
    const auto whole = fingerprint(sql.constData());
    if (!whole || !vzserver::acceptPgSelect(r.statement).ok || fingerprint(own.constData()) != whole)
        disagree();

    // The tree written back as SQL reads as the same query.
    const auto back = deparsed(sql.constData());
    if (!back || fingerprint(back->c_str()) != whole)
        disagree();
    return 0;
}
