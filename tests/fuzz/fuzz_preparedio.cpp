// Fuzz target: the prepared-report loader. With a first byte of 0 the rest is a whole file as it
// came; otherwise the rest is the payload and gets a correct header and digest, so mutations reach
// the payload's parser instead of stopping at the checksum.
#include "platform/report/preparedio.h"
#include "platform/rtl/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

QByteArray withHeader(std::string_view payload) {
    QByteArray out("CZRPREP", 8); // with its zero byte
    char number[8];
    qToLittleEndian<quint32>(rpt::PreparedIO::kVersion, number);
    out.append(number, 4);
    qToLittleEndian<quint64>(payload.size(), number);
    out.append(number, 8);
    const QByteArray body(payload.data(), static_cast<qsizetype>(payload.size()));
    out.append(body);
    out.append(QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const bool raw = in.byte() == 0;
    const std::string_view rest = in.rest();
    const QByteArray bytes =
        raw ? QByteArray(rest.data(), static_cast<qsizetype>(rest.size())) : withHeader(rest);
    rpt::PreparedReport report;
    try {
        report = rpt::PreparedIO::fromBytes(bytes, QStringLiteral("fuzz"));
    } catch (const rtl::Exception&) {
        return 0;
    }
    // What loaded must save and load again with the same pages.
    try {
        const rpt::PreparedReport again =
            rpt::PreparedIO::fromBytes(rpt::PreparedIO::toBytes(report), QStringLiteral("again"));
        if (again.pageCount() != report.pageCount() || again.outline().size() != report.outline().size()) {
            __builtin_trap();
        }
    } catch (const rtl::Exception&) {
        __builtin_trap();
    }
    return 0;
}
