// Statement text scanning: parameter markers and the FROM table.
#include "platform/db/sqltext.h"

namespace db {

namespace {

// Letters are Unicode letters here, so ":año" is one marker name. The marker scan and the FROM
// search both split words by this rule.
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Length of the quoted literal, quoted identifier or comment starting at i; 0 when none starts there.
qsizetype SkipLength(const QString& s, qsizetype i) {
    // Whatever starts here yields at least 1, so the callers can take 0 as "nothing to skip" and
    // still advance on every pass.
    const QChar c = s[i];
    const qsizetype n = s.size();
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == c) {
                if (j + 1 < n && s[j + 1] == c) { // doubled quote inside the literal
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        // Without a closing quote the rest of the text counts as quoted, and no marker is found in
        // it.
        return n - i;
    }
    if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
        // The newline is left out of the length; the caller then handles it as ordinary text.
        qsizetype j = s.indexOf(QLatin1Char('\n'), i);
        return (j < 0 ? n : j) - i;
    }
    if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
        qsizetype j = s.indexOf(QLatin1String("*/"), i + 2);
        return (j < 0 ? n : j + 2) - i;
    }
    return 0;
}

} // namespace

// Copies the text piece by piece, swapping each marker as it is met. "a = :x OR b = :y OR c = :X"
// gives names x, y and markers 0, 1, 0; the text gets "?" three times, or $1, $2, $1 when
// numbered. With "?" a repeated name therefore needs its value bound once per marker.
ParsedStatement ParseStatement(const QString& sql, MarkerStyle style) {
    ParsedStatement out;
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        if (const qsizetype skip = SkipLength(sql, i)) {
            out.text += sql.mid(i, skip);
            i += skip;
            continue;
        }
        const QChar c = sql[i];
        if (c == QLatin1Char(':')) {
            // Both colons are consumed together; otherwise the second one would begin a marker
            // named "int".
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) { // a cast: "::int"
                out.text += QLatin1String("::");
                i += 2;
                while (i < n && IsNameChar(sql[i]))
                    out.text += sql[i++];
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            // A colon with no name after it, as in ":=", falls through and is copied unchanged.
            if (j > i + 1) {
                const QString name = sql.mid(i + 1, j - i - 1);
                int index = -1;
                // Names match without regard to case, and the first spelling is the one kept.
                for (int k = 0; k < out.names.size(); ++k)
                    if (out.names[k].compare(name, Qt::CaseInsensitive) == 0) {
                        index = k;
                        break;
                    }
                if (index < 0) {
                    index = static_cast<int>(out.names.size());
                    out.names << name;
                }
                out.markers.push_back(index);
                if (style == MarkerStyle::Numbered)
                    out.text += QLatin1Char('$') + QString::number(index + 1);
                else
                    out.text += QLatin1Char('?');
                i = j;
                continue;
            }
        }
        out.text += c;
        ++i;
    }
    return out;
}

QString FromTable(const QString& sql) {
    const qsizetype n = sql.size();
    int depth = 0;
    qsizetype i = 0;
    while (i < n) {
        if (const qsizetype skip = SkipLength(sql, i)) {
            i += skip;
            continue;
        }
        const QChar c = sql[i];
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        // Depth 0 passes over the FROM in "EXTRACT(YEAR FROM d)". Words are compared whole, so
        // "FROM_DATE" does not match either.
        if (depth == 0 && IsNameChar(c)) {
            qsizetype j = i;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            if (sql.mid(i, j - i).compare(QLatin1String("FROM"), Qt::CaseInsensitive) == 0) {
                while (j < n && sql[j].isSpace())
                    ++j;
                qsizetype k = j;
                while (k < n &&
                       (IsNameChar(sql[k]) || sql[k] == QLatin1Char('.') || sql[k] == QLatin1Char('"'))) {
                    // A quoted part runs to its closing quote, blanks included. A doubled quote
                    // inside it simply starts another quoted run, so the name still comes out
                    // whole.
                    if (sql[k] == QLatin1Char('"')) {
                        const qsizetype close = sql.indexOf(QLatin1Char('"'), k + 1);
                        k = close < 0 ? n : close + 1;
                    } else {
                        ++k;
                    }
                }
                // Schema and quotes stay in the result: "FROM public.orders o" gives
                // public.orders. A subquery after FROM leaves k at j and gives an empty string.
                return sql.mid(j, k - j);
            }
            i = j;
            continue;
        }
        ++i;
    }
    return {};
}

// Only ASCII letters count as plain, which is narrower than IsNameChar. A leading digit, a blank
// or an empty name also brings quotes, and inner quotes are doubled: a"b becomes "a""b".
QString QuoteIdentifier(const QString& name) {
    bool plain = !name.isEmpty() && !name[0].isDigit();
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            plain = false;
    if (plain)
        return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace db
