// Text routines of the runtime: trimming, case, replacing, splitting.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>

namespace rtl {

// Trimming removes blanks and control characters (every character up to U+0020).
CZ_EXPORT QString Trim(const QString& text);
CZ_EXPORT QString TrimLeft(const QString& text);
CZ_EXPORT QString TrimRight(const QString& text);

// Case: UpperCase and LowerCase change only the letters a-z / A-Z; AnsiUpperCase and AnsiLowerCase
// change every letter (accented ones too).
CZ_EXPORT QString UpperCase(const QString& text);
CZ_EXPORT QString LowerCase(const QString& text);
CZ_EXPORT QString AnsiUpperCase(const QString& text);
CZ_EXPORT QString AnsiLowerCase(const QString& text);
// Comparisons ignoring the case of a-z only (SameText, CompareText) or of every letter (Ansi forms).
CZ_EXPORT bool SameText(const QString& a, const QString& b);
CZ_EXPORT int CompareText(const QString& a, const QString& b);
CZ_EXPORT bool AnsiSameText(const QString& a, const QString& b);
CZ_EXPORT int AnsiCompareText(const QString& a, const QString& b);

enum ReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
// Replaces the first occurrence, or every one with rfReplaceAll; rfIgnoreCase ignores letter case.
CZ_EXPORT QString StringReplace(const QString& text, const QString& oldPattern, const QString& newPattern,
                                int flags);

// 1-based position of a substring, 0 when absent (Pos).
CZ_EXPORT int Pos(const QString& sub, const QString& text);
// 1-based copy (Copy): `count` characters from `index`; out-of-range parts are clipped.
CZ_EXPORT QString Copy(const QString& text, int index, int count);
CZ_EXPORT QString StringOfChar(QChar ch, int count);
CZ_EXPORT QString QuotedStr(const QString& text, QChar quote = QLatin1Char('\''));
// Removes one level of quotes (AnsiDequotedStr); a text not starting with the quote is unchanged.
CZ_EXPORT QString DequotedStr(const QString& text, QChar quote = QLatin1Char('\''));

} // namespace rtl
