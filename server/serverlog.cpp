// The daemon's log lines: escaped fields, ISO 8601 time with offset, incident numbers.
#include "server/serverlog.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>
#include <sodium.h>

namespace vzserver {

namespace {
// Held for both the write and the flush, so that lines from several threads do not mix.
std::mutex gLogMutex;
}

QString escapeForLog(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u{%1}").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void writeLogLine(const QString& line) {
    // Converted to an explicit offset because Qt's ISO format leaves the offset out for a plain
    // local time.
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamped = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) +
                            QLatin1Char(' ') + line + QLatin1Char('\n');
    const QByteArray bytes = stamped.toUtf8();
    const std::lock_guard lock(gLogMutex);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// The detail goes to the log and only the number is returned, so the caller can answer the client
// without internal text. The range gives eight digits in every case, 10000000 to 99999999, with no
// leading zero to lose.
QString logIncident(const QString& detail) {
    // Random rather than counted: several daemons write their logs side by side.
    QString number = QString::number(10000000u + randombytes_uniform(90000000u));
    writeLogLine(QStringLiteral("error %1: %2").arg(number, escapeForLog(detail)));
    return number;
}

} // namespace vzserver
