// Text routines of the runtime: trimming, case, comparing, replacing, positions and quoting.
#include "platform/rtl/strings.h"

namespace rtl {

namespace {

// Offers free functions on QString that share no state and leave their arguments unchanged. Case
// is handled by two rules: UpperCase, LowerCase, CompareText and, through it, SameText fold only
// a-z by way of asciiUpper and asciiLower, while the Ansi forms leave folding to Qt. Pos and Copy
// count positions from 1 and convert to the 0-based positions of QString inside.
bool isTrimmed(QChar c) {
    return c.unicode() <= 0x20;
}

QChar asciiUpper(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c;
}

QChar asciiLower(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ? QChar(c.unicode() + 32) : c;
}

} // namespace

QString Trim(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin))) {
        ++begin;
    }
    // Stopping at begin matters for a text of blanks only: the first loop has then moved begin to
    // the end, and the result is empty.
    while (end > begin && isTrimmed(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString TrimLeft(const QString& text) {
    qsizetype begin = 0;
    while (begin < text.size() && isTrimmed(text.at(begin))) {
        ++begin;
    }
    return text.mid(begin);
}

QString TrimRight(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && isTrimmed(text.at(end - 1))) {
        --end;
    }
    return text.left(end);
}

QString UpperCase(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        c = asciiUpper(c);
    }
    return out;
}

QString LowerCase(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        c = asciiLower(c);
    }
    return out;
}

QString AnsiUpperCase(const QString& text) {
    // The result can be longer than the input, since Qt maps ß to SS.
    return text.toUpper();
}

QString AnsiLowerCase(const QString& text) {
    return text.toLower();
}

// The first differing pair of UTF-16 units decides, after folding to upper case: "abc" against
// "ABD" gives 67 - 68 = -1. When one text is a prefix of the other, the shorter sorts first.
int CompareText(const QString& a, const QString& b) {
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int diff = int(asciiUpper(a.at(i)).unicode()) - int(asciiUpper(b.at(i)).unicode());
        if (diff != 0) {
            return diff;
        }
    }
    return int(a.size() - b.size());
}

bool SameText(const QString& a, const QString& b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

// Ordinal comparison after case folding: independent of the machine's collation.
int AnsiCompareText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

bool AnsiSameText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

QString StringReplace(const QString& text, const QString& oldPattern, const QString& newPattern, int flags) {
    // An empty pattern would match without moving forward, and with rfReplaceAll the loop would
    // not end.
    if (oldPattern.isEmpty()) {
        return text;
    }
    const Qt::CaseSensitivity cs = (flags & rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString out;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(oldPattern, from, cs);
        if (at < 0) {
            break;
        }
        out += QStringView(text).mid(from, at - from);
        out += newPattern;
        // The search resumes behind the match in the source, so inserted text is not searched
        // again: replacing every aa by b turns aaa into ba.
        from = at + oldPattern.size();
        if (!(flags & rfReplaceAll)) {
            break;
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

int Pos(const QString& sub, const QString& text) {
    // Qt finds an empty substring at position 0, which would be reported as 1.
    if (sub.isEmpty()) {
        return 0;
    }
    return int(text.indexOf(sub)) + 1;
}

QString Copy(const QString& text, int index, int count) {
    // Raising the index leaves count as it is: Copy("abc", -1, 2) gives ab.
    if (index < 1) {
        index = 1;
    }
    if (count <= 0 || index > text.size()) {
        return QString();
    }
    return text.mid(index - 1, count);
}

QString StringOfChar(QChar ch, int count) {
    return count > 0 ? QString(count, ch) : QString();
}

QString QuotedStr(const QString& text, QChar quote) {
    QString out = text;
    out.replace(quote, QString(2, quote));
    return quote + out + quote;
}

// Reads up to the first quote that is not doubled: 'a''b'c gives a'b.
QString DequotedStr(const QString& text, QChar quote) {
    if (text.isEmpty() || text.at(0) != quote) {
        return text;
    }
    QString out;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) == quote) {
            if (i + 1 < text.size() && text.at(i + 1) == quote) {
                out += quote;
                ++i;
                continue;
            }
            return out; // closing quote: what follows it is dropped
        }
        out += text.at(i);
    }
    return text; // no closing quote: not a quoted text
}

} // namespace rtl
