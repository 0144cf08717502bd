// Formatting and conversion of numbers, dates and texts: Format, FormatFloat, FormatDateTime, FloatToStr,
// the StrTo* readers.
//
// Rounding: a value is first written with 18 significant decimal digits (the precision of long double),
// and that decimal text is rounded half away from zero at the wanted digit. So 0.125 with two decimals
// gives 0.13 (exact in binary), while 2.675, held as 2.67499999999999982..., gives 2.67.
#include "platform/rtl/format.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace rtl {

namespace {

// ---------------------------------------------------------------------------------------------------
// Decimal digits of a value

struct Decimal {
    // The sign is kept apart from the digits, so the rounding below works on the magnitude, and
    // "away from zero" needs no case for negative values.
    bool negative = false;
    std::string digits; // significant digits without leading or trailing zeros; empty for zero
    // 1234.5 is held as "12345" with exponent 3, and 0.05 as "5" with exponent -2.
    int exponent = 0;   // power of ten of digits[0]

    bool isZero() const { return digits.empty(); }
    // The digit standing at 10^power.
    char digitAt(int power) const {
        // With "12345" and exponent 3, power 0 gives index 3, the '4'. Powers outside the stored
        // digits read as '0', so callers get the stripped zeros back without a test of their own.
        const int index = exponent - power;
        return (index >= 0 && index < int(digits.size())) ? digits[std::size_t(index)] : '0';
    }
};

// The exponent belongs to the first digit, so removing digits at the end does not change it. When
// no digit is left the exponent goes back to 0, which gives zero a single form.
void stripTrailingZeros(Decimal& d) {
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
    }
    if (d.digits.empty()) {
        d.exponent = 0;
    }
}

// Prints one digit, 17 decimals and an exponent, then takes that text apart: 1234.5 is printed as
// 1.23450000000000000e+03 and ends as "12345" with exponent 3. Infinities and NAN come out as
// zero, so callers have to deal with them first, as floatToText and FormatFloat do.
Decimal toDecimal(long double value) {
    Decimal d;
    if (value == 0.0L || !std::isfinite(value)) {
        return d;
    }
    d.negative = value < 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(value)); // d.ddddddddddddddddde+XX
    d.digits.push_back(buf[0]);
    const char* p = buf + 1;
    if (*p == '.') {
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        d.digits.push_back(*p++);
    }
    if (*p == 'e' || *p == 'E') {
        d.exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
    }
    stripTrailingZeros(d);
    return d;
}

// Keeps the digits down to 10^minPower, rounding half away from zero on the first dropped digit.
void roundAtPower(Decimal& d, int minPower) {
    if (d.isZero()) {
        return;
    }
    // The number of leading digits that survive. For 1234.5 rounded to whole units it is 3 - 0 + 1
    // = 4, and digits[4], the '5', decides the rounding. When it reaches the stored length there
    // is nothing to drop.
    const int keep = d.exponent - minPower + 1;
    if (keep >= int(d.digits.size())) {
        return;
    }
    // The first digit lies at least two places below the last kept one, so the value is under a
    // tenth of that unit and cannot round up: 0.004 with one decimal has keep -1 and becomes zero.
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[std::size_t(keep)] >= '5';
    d.digits.resize(std::size_t(keep));
    if (up) {
        // Carries through the nines: 9.99 with one decimal keeps "99", turns it into "00", then
        // puts a '1' in front and raises the exponent, giving 10. With keep 0 no digit is left and
        // i starts at -1, so 0.06 with one decimal becomes 0.1 by the same path.
        int i = keep - 1;
        while (i >= 0 && d.digits[std::size_t(i)] == '9') {
            d.digits[std::size_t(i)] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[std::size_t(i)];
        }
    }
    // A carry or a cut can leave zeros at the end, and isZero and the digit counts below rely on
    // there being none.
    stripTrailingZeros(d);
}

void roundToSignificant(Decimal& d, int significant) {
    if (!d.isZero()) {
        // With this power roundAtPower keeps exactly `significant` digits, wherever the decimal
        // point stands.
        roundAtPower(d, d.exponent - significant + 1);
    }
}

QString specialText(long double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Digits of the integer part ("" below 1).
QString integerDigits(const Decimal& d) {
    QString out;
    // Values below 1 give an empty text, not "0", and the caller decides: fixedBody writes a "0",
    // while a FormatFloat pattern such as "#.##" leaves it out.
    if (d.isZero() || d.exponent < 0) {
        return out;
    }
    for (int p = d.exponent; p >= 0; --p) {
        out += QLatin1Char(d.digitAt(p));
    }
    return out;
}

// Returns exactly `count` digits, padded with zeros by digitAt: 2.5 with a count of 3 gives "500".
QString fractionDigits(const Decimal& d, int count) {
    QString out;
    for (int p = -1; p >= -count; --p) {
        out += QLatin1Char(d.digitAt(p));
    }
    return out;
}

QString groupThousands(const QString& digits, QChar separator) {
    QString out;
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits.at(i);
        // The digits still to come decide the separator, so groups are counted from the right:
        // 1234567 gets one after the 1 (six to come) and one after the 4 (three to come).
        const int rest = n - 1 - i;
        if (rest > 0 && rest % 3 == 0) {
            out += separator;
        }
    }
    return out;
}

// A minus sign is written in both modes and a plus sign only on request: 5 with three digits and
// the plus gives "+005". The zeros are added before the sign so that they stand between it and the
// number.
QString exponentText(int exponent, int minDigits, bool plusSign) {
    QString out = QString::number(std::abs(exponent));
    if (out.size() < minDigits) {
        out = QString(minDigits - out.size(), QLatin1Char('0')) + out;
    }
    if (exponent < 0) {
        return QLatin1Char('-') + out;
    }
    return plusSign ? QLatin1Char('+') + out : out;
}

// Unsigned fixed text of an already rounded value.
QString fixedBody(const Decimal& d, int decimals, bool grouping, const FormatSettings& fs) {
    QString intPart = integerDigits(d);
    if (intPart.isEmpty()) {
        intPart = QStringLiteral("0");
    }
    if (grouping) {
        intPart = groupThousands(intPart, fs.ThousandSeparator);
    }
    if (decimals > 0) {
        intPart += fs.DecimalSeparator + fractionDigits(d, decimals);
    }
    return intPart;
}

// Unsigned scientific text: `precision` significant digits, "E", sign, at least `expDigits` digits.
QString exponentBody(Decimal d, int precision, int expDigits, const FormatSettings& fs) {
    // `d` is a copy, so the caller's value stays unrounded. 1234.5 with precision 3 and two
    // exponent digits gives 1.23E+03.
    roundToSignificant(d, precision);
    QString out;
    out += QLatin1Char(d.isZero() ? '0' : d.digits[0]);
    if (precision > 1) {
        out += fs.DecimalSeparator;
        for (int i = 1; i < precision; ++i) {
            // Trailing zeros were stripped from the digits, so the missing places are filled to
            // keep the width asked for.
            out += QLatin1Char(i < int(d.digits.size()) ? d.digits[std::size_t(i)] : '0');
        }
    }
    return out + QLatin1Char('E') + exponentText(d.isZero() ? 0 : d.exponent, expDigits, true);
}

// Unsigned general text: shortest form with up to `precision` significant digits.
QString generalBody(Decimal d, int precision, int expDigits, const FormatSettings& fs) {
    roundToSignificant(d, precision);
    if (d.isZero()) {
        return QStringLiteral("0");
    }
    // The limits of plain notation: no more integer digits than the precision, and no first digit
    // below the fourth decimal. With precision 15, 1E15 is written that way because its exponent
    // is 15; 0.0001 stays plain and 0.00001 becomes 1E-5.
    if (d.exponent >= precision || d.exponent < -4) {
        QString out;
        out += QLatin1Char(d.digits[0]);
        if (d.digits.size() > 1) {
            out += fs.DecimalSeparator +
                   QString::fromLatin1(d.digits.data() + 1, qsizetype(d.digits.size() - 1));
        }
        return out + QLatin1Char('E') + exponentText(d.exponent, expDigits, false);
    }
    // Counts the stored digits that lie behind the decimal point: "12345" with exponent 3 has 5 -
    // 1 - 3 = 1. A round number such as 1200, held as "12", gives -2 and is raised to 0.
    const int decimals = qMax(0, int(d.digits.size()) - 1 - d.exponent);
    return fixedBody(d, decimals, false, fs);
}

// In the forms '$' stands for the currency text, '1' for the number, and other characters are
// copied. The body comes without a sign because the form places it: with "€" as currency text,
// format 8 turns 5,00 into "-5,00 €". Format numbers outside the tables are clamped to the nearest
// valid index.
QString currencyLayout(const QString& body, bool negative, const FormatSettings& fs) {
    static const char* const positive[4] = {"$1", "1$", "$ 1", "1 $"};
    static const char* const negativeForms[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                                  "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                                  "$ -1", "1- $", "($ 1)", "(1 $)"};
    const char* form =
        negative ? negativeForms[qBound(0, fs.NegCurrFormat, 15)] : positive[qBound(0, fs.CurrencyFormat, 3)];
    QString out;
    for (const char* p = form; *p; ++p) {
        if (*p == '$') {
            out += fs.CurrencyString;
        } else if (*p == '1') {
            out += body;
        } else {
            out += QLatin1Char(*p);
        }
    }
    return out;
}

QString floatToText(long double value, FloatFormat format, int precision, int digits,
                    const FormatSettings& fs) {
    if (!std::isfinite(value)) {
        return specialText(value);
    }
    // The upper bound matches the 18 digits that toDecimal produces; the lower one keeps at least
    // one digit for the body functions to print.
    precision = qBound(1, precision, 18);
    Decimal d = toDecimal(value);
    QString body;
    switch (format) {
    case FloatFormat::General:
        body = generalBody(d, precision, qBound(0, digits, 4), fs);
        d = toDecimal(value);
        // generalBody rounded a copy of its own. The sign test at the end must see the rounded
        // value, so the same rounding is done here.
        roundToSignificant(d, precision);
        break;
    case FloatFormat::Exponent:
        body = exponentBody(d, precision, qBound(0, digits, 4), fs);
        roundToSignificant(d, precision);
        break;
    case FloatFormat::Fixed:
    case FloatFormat::Number:
    case FloatFormat::Currency: {
        digits = qBound(0, digits, 18);
        // exponent + 1 is the number of integer digits. With precision 18, a value of 1E18 has 19
        // and goes to scientific notation.
        if (!d.isZero() && d.exponent + 1 > precision) {
            // More integer digits than the precision holds: scientific, as the platform does.
            body = exponentBody(d, precision, 3, fs);
            roundToSignificant(d, precision);
            if (format == FloatFormat::Currency) {
                // Returns from inside the case because the currency form has already placed the
                // sign; the common ending would put a second one in front.
                return currencyLayout(body, d.negative, fs);
            }
            break;
        }
        if (!d.isZero()) {
            // Takes the coarser of two limits, the total precision and the wanted decimals.
            // 123.456 with precision 4 and two decimals is rounded at the first decimal to 123.5,
            // and fixedBody then fills the second place: 123.50.
            roundAtPower(d, qMax(d.exponent - precision + 1, -digits));
        }
        body = fixedBody(d, digits, format != FloatFormat::Fixed, fs);
        if (format == FloatFormat::Currency) {
            // The zero test follows the rounding, so -0.001 with two decimals uses the positive
            // currency form.
            return currencyLayout(body, d.negative && !d.isZero(), fs);
        }
        break;
    }
    }
    // A value that rounds to zero loses its sign.
    return (d.negative && !d.isZero()) ? QLatin1Char('-') + body : body;
}

// ---------------------------------------------------------------------------------------------------
// Format

[[noreturn]] void badFormat(const QString& pattern) {
    throw EConvertError(
        QStringLiteral("El formato '%1' no es válido o no corresponde al argumento").arg(pattern));
}

// A Boolean is ordinal too but is refused, here and in isFloatArg, so that a truth value is not
// printed as a number by mistake.
bool isIntegerArg(const Variant& v) {
    return v.isOrdinal() && v.type() != VarType::Boolean;
}

bool isFloatArg(const Variant& v) {
    return (v.isNumeric() && v.type() != VarType::Boolean) || v.isDate();
}

// A precision of -1, meaning none was given, is below any text size and adds nothing.
QString padDigits(const QString& digits, int minDigits) {
    return digits.size() < minDigits ? QString(minDigits - digits.size(), QLatin1Char('0')) + digits : digits;
}

// The integer argument as unsigned bits of its own width (32 bits for the 32-bit and smaller types).
std::uint64_t unsignedBits(const Variant& v) {
    // Read through long double because the signed result of toInt64 has no room for values above
    // 2^63 - 1.
    if (v.type() == VarType::UInt64) {
        return static_cast<std::uint64_t>(v.toLongDouble());
    }
    const std::int64_t i = v.toInt64();
    if (v.type() == VarType::Int64) {
        return static_cast<std::uint64_t>(i);
    }
    // The two casts keep the low 32 bits. A 32-bit -1 therefore prints as 4294967295 with %u and
    // FFFFFFFF with %x, not as their 64-bit counterparts.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(i));
}

QString formatArgument(QChar type, const Variant& arg, int precision, const QString& pattern,
                       const FormatSettings& fs) {
    // The type letter works in either case. A character outside Latin-1 becomes 0 here and ends in
    // the default branch, which raises.
    const char t = char(type.toLower().toLatin1());
    switch (t) {
    case 'd': {
        if (!isIntegerArg(arg)) {
            badFormat(pattern);
        }
        if (arg.type() == VarType::UInt64) {
            return padDigits(QString::number(unsignedBits(arg)), precision);
        }
        const std::int64_t i = arg.toInt64();
        // The magnitude is formed in unsigned arithmetic because the lowest 64-bit integer has no
        // positive counterpart. Padding comes before the sign, so -5 with precision 3 gives
        // "-005".
        const QString digits = padDigits(
            QString::number(i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i)),
            precision);
        return i < 0 ? QLatin1Char('-') + digits : digits;
    }
    case 'u':
        if (!isIntegerArg(arg)) {
            badFormat(pattern);
        }
        return padDigits(QString::number(unsignedBits(arg)), precision);
    case 'x':
        if (!isIntegerArg(arg)) {
            badFormat(pattern);
        }
        return padDigits(QString::number(unsignedBits(arg), 16).toUpper(), precision);
    case 'p':
        if (!isIntegerArg(arg)) {
            badFormat(pattern);
        }
        return padDigits(QString::number(unsignedBits(arg), 16).toUpper(), 8);
    case 'f':
    case 'n':
    case 'm':
    case 'e':
    case 'g': {
        if (!isFloatArg(arg)) {
            badFormat(pattern);
        }
        const long double v =
            arg.type() == VarType::Int64 ? static_cast<long double>(arg.toInt64()) : arg.toLongDouble();
        // The precision has two meanings. For f, n and m it counts decimals, with 18 significant
        // digits as the overall limit. For e and g it counts significant digits, 15 when absent,
        // so %e writes 1234.5 as 1.23450000000000E+003.
        switch (t) {
        case 'f':
            return floatToText(v, FloatFormat::Fixed, 18, precision < 0 ? 2 : precision, fs);
        case 'n':
            return floatToText(v, FloatFormat::Number, 18, precision < 0 ? 2 : precision, fs);
        case 'm':
            return floatToText(v, FloatFormat::Currency, 18, precision < 0 ? fs.CurrencyDecimals : precision,
                               fs);
        case 'e':
            return floatToText(v, FloatFormat::Exponent, precision < 0 ? 15 : precision, 3, fs);
        default:
            return floatToText(v, FloatFormat::General, precision < 0 ? 15 : precision, 0, fs);
        }
    }
    case 's': {
        QString text;
        // An empty or null argument prints as empty text. A value that has no text raises
        // EVariantError, which is turned into the same EConvertError as the other mismatches.
        if (!arg.isEmptyOrNull()) {
            try {
                text = arg.toString(fs);
            } catch (const EVariantError&) {
                badFormat(pattern);
            }
        }
        // For texts the precision is a maximum length: %.3s of "abcdef" gives "abc".
        return precision >= 0 ? text.left(precision) : text;
    }
    default:
        badFormat(pattern);
    }
}

// ---------------------------------------------------------------------------------------------------
// FormatFloat

QStringList splitSections(const QString& pattern) {
    QStringList sections;
    QString current;
    QChar quote;
    // Semicolons inside quotes do not split. The quotes themselves stay in the section, because
    // analyse and formatSection read them again. The part after the last semicolon is appended
    // even when empty, so the list has at least one entry.
    for (QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            current += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            current += c;
        } else if (c == QLatin1Char(';')) {
            sections << current;
            current.clear();
        } else {
            current += c;
        }
    }
    sections << current;
    return sections;
}

// What analyse learns from a section before the number is written. For "#,##0.0#" it finds four
// integer placeholders with the first '0' at index 3, two decimal ones of which one is compulsory,
// and grouping.
struct SectionLayout {
    int intPlaceholders = 0;
    int firstZeroInt = -1; // index among the integer placeholders of the leftmost '0'
    int decPlaceholders = 0;
    int minDecimals = 0; // decimal placeholders up to the last '0'
    bool grouping = false;
    bool scientific = false;
    int expDigits = 0;
    bool anyPlaceholder = false;
};

// An E counts as an exponent mark only with a sign right after it; in other places it is plain
// text, so a unit or a word containing an E can be copied out.
bool isExponentMark(const QString& s, int i) {
    return (s.at(i) == QLatin1Char('E') || s.at(i) == QLatin1Char('e')) && i + 1 < s.size() &&
           (s.at(i + 1) == QLatin1Char('+') || s.at(i + 1) == QLatin1Char('-'));
}

SectionLayout analyse(const QString& s) {
    SectionLayout l;
    bool inDecimal = false;
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // Jumps over quoted text so that its characters are not counted as placeholders. An
            // unclosed quote reaches to the end of the section, just as formatSection treats it.
            const int close = int(s.indexOf(c, i + 1));
            i = close < 0 ? n : close;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            l.anyPlaceholder = true;
            if (inDecimal) {
                ++l.decPlaceholders;
                if (c == QLatin1Char('0')) {
                    // Overwritten at each '0', so it ends as the position of the last one: "0.0#0"
                    // makes three decimals compulsory, including the place marked '#'.
                    l.minDecimals = l.decPlaceholders;
                }
            } else {
                if (c == QLatin1Char('0') && l.firstZeroInt < 0) {
                    l.firstZeroInt = l.intPlaceholders;
                }
                ++l.intPlaceholders;
            }
        } else if (c == QLatin1Char('.')) {
            inDecimal = true;
        } else if (c == QLatin1Char(',')) {
            if (!inDecimal) {
                l.grouping = true;
            }
        } else if (!l.scientific && isExponentMark(s, i)) {
            l.scientific = true;
            // Steps over the E and its sign and counts the zeros. The loop stops on the first
            // character that is not a zero, and the decrement makes up for the increment of the
            // outer loop.
            i += 2;
            while (i < n && s.at(i) == QLatin1Char('0')) {
                ++l.expDigits;
                ++i;
            }
            --i;
        }
    }
    return l;
}

// The number written into one section; `d` is the unrounded value, its sign dealt with by the caller.
QString formatSection(const QString& s, const SectionLayout& l, Decimal d, bool minus,
                      const FormatSettings& fs) {
    int exponent = 0;
    if (l.scientific) {
        // Scientific sections show as many integer digits as they have placeholders. For 12345 in
        // "00.0E+0", two plus one digits are kept, "123"; the printed exponent is 4 - 1 = 3, and
        // the value is moved so that two digits stand before the point: 12.3E+3.
        const int intDigits = qMax(1, l.intPlaceholders);
        roundToSignificant(d, intDigits + l.decPlaceholders);
        // Zero has no first digit to place, so its exponent stays 0.
        if (!d.isZero()) {
            exponent = d.exponent - (intDigits - 1);
            d.exponent = intDigits - 1;
        }
    } else {
        roundAtPower(d, -l.decPlaceholders);
    }
    QString intStr = integerDigits(d);
    // Zeros are compulsory from the leftmost '0' up to the point: "#00#" has four places with the
    // first '0' at index 1, so at least three digits are written.
    const int minInt = l.firstZeroInt >= 0 ? l.intPlaceholders - l.firstZeroInt : 0;
    if (intStr.size() < minInt) {
        intStr = QString(minInt - intStr.size(), QLatin1Char('0')) + intStr;
    }
    QString fracStr = fractionDigits(d, l.decPlaceholders);
    // Optional decimals lose their trailing zeros down to the last '0' of the pattern: in "0.0##",
    // 1.5 stays 1.5 and 2 becomes 2.0.
    while (fracStr.size() > l.minDecimals && fracStr.endsWith(QLatin1Char('0'))) {
        fracStr.chop(1);
    }

    QString out;
    const int intLen = int(intStr.size());
    // The position of a separator is counted from the right end of the number and not of the
    // pattern, so literal text between placeholders does not shift the groups.
    auto emitIntDigit = [&](int k) {
        out += intStr.at(k);
        const int rest = intLen - 1 - k;
        if (l.grouping && rest > 0 && rest % 3 == 0) {
            out += fs.ThousandSeparator;
        }
    };
    int intPos = 0;
    int decPos = 0;
    bool inDecimal = false;
    bool exponentDone = false;
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int close = int(s.indexOf(c, i + 1));
            out += s.mid(i + 1, (close < 0 ? n : close) - i - 1);
            i = close < 0 ? n : close;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (inDecimal) {
                if (decPos < fracStr.size()) {
                    out += fracStr.at(decPos);
                }
                ++decPos;
            } else {
                // A number with more digits than places is not cut: the surplus goes out at the
                // first placeholder. For 12345 in "0.0", four digits are written ahead of the one
                // that belongs to the '0'.
                if (intPos == 0) {
                    for (int k = 0; k < intLen - l.intPlaceholders; ++k) {
                        emitIntDigit(k);
                    }
                }
                // Placeholders are aligned with the digits from the right. For 7 in "###" k runs
                // through -2, -1 and 0, so the first two places write nothing.
                const int k = intLen - l.intPlaceholders + intPos;
                if (k >= 0) {
                    emitIntDigit(k);
                }
                ++intPos;
            }
        } else if (c == QLatin1Char('.')) {
            if (!inDecimal) {
                inDecimal = true;
                // Without an integer placeholder there was no place to write the whole part, so it
                // goes in front of the point: 12.5 in ".00" gives 12.50, and 0.5 gives .50.
                if (l.intPlaceholders == 0) {
                    for (int k = 0; k < intLen; ++k) {
                        emitIntDigit(k);
                    }
                }
                // When the optional decimals have all been dropped the separator goes too: 3 in
                // "0.##" is written as 3.
                if (!fracStr.isEmpty()) {
                    out += fs.DecimalSeparator;
                }
            }
        } else if (c == QLatin1Char(',')) {
            // grouping switch only
        } else if (l.scientific && !exponentDone && isExponentMark(s, i)) {
            exponentDone = true;
            out += c;
            const bool plus = s.at(i + 1) == QLatin1Char('+');
            i += 2;
            // Skips the zeros of the pattern, whose count analyse has already stored; the
            // decrement again offsets the loop. "E+" shows a plus for exponents of zero and above,
            // while "E-" shows just a minus.
            while (i < n && s.at(i) == QLatin1Char('0')) {
                ++i;
            }
            --i;
            out += exponentText(exponent, l.expDigits, plus);
        } else {
            out += c;
        }
    }
    // The sign goes before the whole section, literal text included: -5 in "$0" gives -$5.
    return minus ? QLatin1Char('-') + out : out;
}

// ---------------------------------------------------------------------------------------------------
// FormatDateTime

QString twoDigits(int v) {
    return padDigits(QString::number(v), 2);
}

bool startsWithNoCase(const QString& s, int at, const char* what) {
    const int len = int(std::strlen(what));
    // The length test comes first so that mid does not return a shorter piece at the end of the
    // pattern.
    return at + len <= s.size() &&
           QStringView(s).mid(at, len).compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

// Whether an AM/PM marker follows in the pattern (outside quotes): h then counts 12 hours.
bool hasAmPmAfter(const QString& s, int from) {
    const int n = int(s.size());
    for (int i = from; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int close = int(s.indexOf(c, i + 1));
            // An unclosed quote turns the rest of the pattern into literal text, so no marker can
            // follow.
            if (close < 0) {
                return false;
            }
            i = close;
        } else if (startsWithNoCase(s, i, "am/pm") || startsWithNoCase(s, i, "a/p") ||
                   startsWithNoCase(s, i, "ampm")) {
            return true;
        }
    }
    return false;
}

// The split-up value that appendDateTime prints from. dayOfWeek starts at 1, so table lookups
// subtract one. hasTime lets the "c" pattern leave out the time at midnight.
struct DateParts {
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    int dayOfWeek = 1;
    bool hasTime() const { return hour != 0 || minute != 0 || second != 0 || msec != 0; }
};

// Reads the pattern token by token, a token being a run of the same letter in either case whose
// length picks the form. The letters that stand for a format of the settings (c, t, and d five or
// more times) call this method again with that format and the same parts, appending to the same
// text.
void appendDateTime(QString& out, const QString& pattern, const DateParts& p, const FormatSettings& fs,
                    int depth) {
    if (depth > 2) {
        return; // a settings format that names itself
    }
    // Decides what an m means: minutes when the last token was an h, otherwise the month.
    // Separators, quoted text and AM/PM markers leave the flag alone, so "hh:mm" gives minutes;
    // the other token letters clear it, so in "hh:nn mm" the m is the month.
    bool afterHour = false;
    const int n = int(pattern.size());
    int i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int close = int(pattern.indexOf(c, i + 1));
            const int end = close < 0 ? n : close;
            out += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c == QLatin1Char('/')) {
            out += fs.DateSeparator;
            ++i;
            continue;
        }
        if (c == QLatin1Char(':')) {
            out += fs.TimeSeparator;
            ++i;
            continue;
        }
        const QChar lower = c.toLower();
        if (lower == QLatin1Char('a')) {
            if (startsWithNoCase(pattern, i, "am/pm")) {
                // The marker is copied from the pattern and keeps its letter case: at 15 hours
                // "AM/PM" gives PM and "am/pm" gives pm. Only "ampm" takes the words of the
                // settings.
                out += p.hour >= 12 ? pattern.mid(i + 3, 2) : pattern.mid(i, 2);
                i += 5;
            } else if (startsWithNoCase(pattern, i, "a/p")) {
                out += p.hour >= 12 ? pattern.at(i + 2) : pattern.at(i);
                i += 3;
            } else if (startsWithNoCase(pattern, i, "ampm")) {
                out += p.hour >= 12 ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                out += c;
                ++i;
            }
            continue;
        }
        static const QString tokens = QStringLiteral("cdmyhnsztCDMYHNSZT");
        if (!tokens.contains(c)) {
            out += c;
            ++i;
            continue;
        }
        // Counts equal letters regardless of case, so "Dd" is the same token as "dd".
        int run = 1;
        while (i + run < n && pattern.at(i + run).toLower() == lower) {
            ++run;
        }
        switch (lower.toLatin1()) {
        case 'c':
            appendDateTime(out, fs.ShortDateFormat, p, fs, depth + 1);
            // A time of exactly midnight is not shown: the text is then the date alone.
            if (p.hasTime()) {
                out += QLatin1Char(' ');
                appendDateTime(out, fs.LongTimeFormat, p, fs, depth + 1);
            }
            afterHour = false;
            break;
        case 'd':
            if (run == 1) {
                out += QString::number(p.day);
            } else if (run == 2) {
                out += twoDigits(p.day);
            } else if (run == 3) {
                out += fs.ShortDayNames[std::size_t(p.dayOfWeek - 1)];
            } else if (run == 4) {
                out += fs.LongDayNames[std::size_t(p.dayOfWeek - 1)];
            } else if (run == 5) {
                appendDateTime(out, fs.ShortDateFormat, p, fs, depth + 1);
            } else {
                appendDateTime(out, fs.LongDateFormat, p, fs, depth + 1);
            }
            afterHour = false;
            break;
        case 'm':
            if (afterHour) {
                out += run == 1 ? QString::number(p.minute) : twoDigits(p.minute);
            } else if (run == 1) {
                out += QString::number(p.month);
            } else if (run == 2) {
                out += twoDigits(p.month);
            } else if (run == 3) {
                out += fs.ShortMonthNames[std::size_t(p.month - 1)];
            } else {
                out += fs.LongMonthNames[std::size_t(p.month - 1)];
            }
            afterHour = false;
            break;
        case 'y':
            // One or two letters give the year within its century, so 2005 becomes 05; longer runs
            // give at least four digits.
            out += run <= 2 ? twoDigits(p.year % 100) : padDigits(QString::number(p.year), 4);
            afterHour = false;
            break;
        case 'h': {
            int hour = p.hour;
            // Looks ahead because the marker usually follows the hour. On the 12-hour clock 0
            // becomes 12 and 13 becomes 1.
            if (hasAmPmAfter(pattern, i + run)) {
                hour %= 12;
                if (hour == 0) {
                    hour = 12;
                }
            }
            out += run == 1 ? QString::number(hour) : twoDigits(hour);
            afterHour = true;
            break;
        }
        case 'n':
            out += run == 1 ? QString::number(p.minute) : twoDigits(p.minute);
            afterHour = false;
            break;
        case 's':
            out += run == 1 ? QString::number(p.second) : twoDigits(p.second);
            afterHour = false;
            break;
        case 'z':
            // Below three letters the number is written without padding, so 7 milliseconds are "7"
            // with z and "007" with zzz.
            out += run < 3 ? QString::number(p.msec) : padDigits(QString::number(p.msec), 3);
            afterHour = false;
            break;
        case 't':
            appendDateTime(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            afterHour = false;
            break;
        default:
            break;
        }
        i += run;
    }
}

// ---------------------------------------------------------------------------------------------------
// Reading numbers, dates and times

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int hexValue(QChar c) {
    if (isDigit(c)) {
        return c.unicode() - '0';
    }
    // Setting bit 0x20 turns A to F into a to f and leaves the lower-case letters as they are, so
    // one range test serves both.
    const ushort u = c.unicode() | 0x20;
    return (u >= 'a' && u <= 'f') ? u - 'a' + 10 : -1;
}

// Integer text: blanks, sign, then decimal digits or $hex / 0x hex. Hex texts give the bits of `bits`
// width (so $FFFFFFFF is -1 as a 32-bit number); decimal texts must lie in [minValue, maxValue].
bool readInteger(const QString& text, int bits, std::int64_t& out) {
    // Shared by the 32-bit and 64-bit readers. `out` is assigned only on the paths that return
    // true, so a failed read leaves the caller's value alone.
    const QString s = Trim(text);
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
        negative = s.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s.at(i) == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s.at(i) == QLatin1Char('0') &&
               (s.at(i + 1) == QLatin1Char('x') || s.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // A text that is empty, or that has just a sign or a hex prefix, is not a number.
    if (i >= s.size()) {
        return false;
    }
    if (hex) {
        std::uint64_t v = 0;
        const std::uint64_t limit = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFull;
        for (; i < s.size(); ++i) {
            const int h = hexValue(s.at(i));
            // Tested before the shift: above limit / 16 another digit would not fit. Leading zeros
            // leave v at 0, so they are accepted in any number.
            if (h < 0 || v > (limit >> 4)) {
                return false;
            }
            v = (v << 4) | std::uint64_t(h);
        }
        // Reads the bits as a signed number of the wanted width: $FFFFFFFF is -1 with 32 bits but
        // 4294967295 with 64.
        std::int64_t signedValue = bits == 64 ? static_cast<std::int64_t>(v)
                                              : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        out = negative ? static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(signedValue))
                       : signedValue;
        // Negating can leave the 32-bit range: -$80000000 is first read as -2147483648, its
        // negation 2147483648 does not fit, and this cast brings it back to -2147483648.
        if (bits == 32) {
            out = static_cast<std::int32_t>(out);
        }
        return true;
    }
    // The negative limit is one higher because the lowest integer has a larger magnitude than the
    // highest.
    const std::uint64_t limit = bits == 64 ? (negative ? 9223372036854775808ull : 9223372036854775807ull)
                                           : (negative ? 2147483648ull : 2147483647ull);
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s.at(i))) {
            return false;
        }
        const std::uint64_t digit = s.at(i).unicode() - '0';
        // Tests for overflow before it can happen. With limit 2147483647 and v at 214748364, a 7
        // is accepted since (limit - 7) / 10 is 214748364, while an 8 gives 214748363 and is
        // refused.
        if (v > (limit - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    out = negative ? static_cast<std::int64_t>(0ull - v) : static_cast<std::int64_t>(v);
    return true;
}

// Float text in the settings: sign, digits with the decimal separator, optional exponent.
bool readFloat(const QString& text, long double& out, const FormatSettings& fs) {
    const QString s = Trim(text);
    // Checks the grammar here and collects the accepted characters in `c`, with the separator of
    // the settings replaced by a point, so strtold receives text of known shape. Thousand
    // separators are not part of that grammar: with a decimal comma, "1.234,5" stops at the point
    // and is refused.
    std::string c;
    int i = 0;
    const int n = int(s.size());
    if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
        c += char(s.at(i).toLatin1());
        ++i;
    }
    // Counts digits on both sides of the separator, so ",5" and "5," are accepted while a lone
    // separator is not.
    int digits = 0;
    while (i < n && isDigit(s.at(i))) {
        c += char(s.at(i++).toLatin1());
        ++digits;
    }
    if (i < n && s.at(i) == fs.DecimalSeparator) {
        c += '.';
        ++i;
        while (i < n && isDigit(s.at(i))) {
            c += char(s.at(i++).toLatin1());
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        c += 'e';
        ++i;
        if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
            c += char(s.at(i++).toLatin1());
        }
        int expDigits = 0;
        while (i < n && isDigit(s.at(i))) {
            c += char(s.at(i++).toLatin1());
            ++expDigits;
        }
        if (expDigits == 0) {
            return false;
        }
    }
    if (i != n) {
        return false;
    }
    char* end = nullptr;
    const long double v = std::strtold(c.c_str(), &end);
    // An exponent too large for the type gives infinity, which counts as unreadable. `out` is
    // still untouched at this point.
    if (!std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

// Covers control characters, the space, and the no-break and narrow no-break spaces, which some
// locales put before AM or PM.
bool isBlank(QChar c) {
    return c.unicode() <= 0x20 || c == QChar(0x00A0) || c == QChar(0x202F);
}

// A cursor over a text, shared by scanDate and scanTime, so that in a combined text the time is
// read from where the date ended. It keeps a reference, not a copy, so the text has to outlive it;
// callers put the trimmed text in a variable first.
class Scanner {
public:
    explicit Scanner(const QString& s) : s_(s) {}
    bool atEnd() const { return pos_ >= s_.size(); }
    // At the end this returns a null character, which isBlank would accept, so callers test atEnd
    // before drawing conclusions from it.
    QChar peek() const { return atEnd() ? QChar() : s_.at(pos_); }
    void skipBlanks() {
        while (!atEnd() && isBlank(s_.at(pos_))) {
            ++pos_;
        }
    }
    // Digits as a number; `length` receives how many were read (0: none).
    bool number(int& value, int& length) {
        // `length` counts leading zeros as well: "05" gives 5 with length 2. scanDate passes that
        // on to expandYear, which must tell "05" from "0005".
        value = 0;
        length = 0;
        while (!atEnd() && isDigit(s_.at(pos_))) {
            // Ten digits or more are refused before they can overflow the int.
            if (length == 9) {
                return false;
            }
            value = value * 10 + (s_.at(pos_).unicode() - '0');
            ++pos_;
            ++length;
        }
        return length > 0;
    }
    bool take(QChar c) {
        if (!atEnd() && s_.at(pos_) == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Takes `word` ignoring case, with any kind of blank matching any other.
    bool takeWord(const QString& word) {
        // An empty word is refused; otherwise an empty AM text in the settings would match at any
        // place and mark the time as morning.
        if (word.isEmpty() || pos_ + word.size() > s_.size()) {
            return false;
        }
        for (qsizetype k = 0; k < word.size(); ++k) {
            const QChar a = s_.at(pos_ + k);
            const QChar b = word.at(k);
            if (isBlank(a) && isBlank(b)) {
                continue;
            }
            if (a.toCaseFolded() != b.toCaseFolded()) {
                return false;
            }
        }
        // The position moves only after the whole word has matched, so a caller can try one word
        // after another from the same place.
        pos_ += word.size();
        return true;
    }
    qsizetype pos() const { return pos_; }

private:
    const QString& s_;
    qsizetype pos_ = 0;
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m or y outside quotes decides the order, so "dd/mm/yyyy" reads day, month, year. A
// format with none of these letters falls back to month first.
DateOrder dateOrder(const QString& shortDate) {
    for (qsizetype i = 0; i < shortDate.size(); ++i) {
        const QChar c = shortDate.at(i).toLower();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype close = shortDate.indexOf(shortDate.at(i), i + 1);
            if (close < 0) {
                break;
            }
            i = close;
        } else if (c == QLatin1Char('d')) {
            return DateOrder::DMY;
        } else if (c == QLatin1Char('m')) {
            return DateOrder::MDY;
        } else if (c == QLatin1Char('y')) {
            return DateOrder::YMD;
        }
    }
    return DateOrder::MDY;
}

int currentYear() {
    std::uint16_t y = 0, m = 0, d = 0;
    DecodeDate(Date(), y, m, d);
    return y;
}

// Completes a year typed with one or two digits; a longer one is taken as written, so "0005" is
// the year 5. With a window, the result falls in the hundred years that start at the pivot: in
// 2024 with a window of 50 the pivot is 1974, so 80 becomes 1980, and 30 is first 1930, then 2030.
// Without a window the current century is used.
int expandYear(int year, int length, const FormatSettings& fs) {
    if (length > 2) {
        return year;
    }
    const int now = currentYear();
    if (fs.TwoDigitYearCenturyWindow > 0) {
        const int pivot = now - fs.TwoDigitYearCenturyWindow;
        year += pivot / 100 * 100;
        if (year < pivot) {
            year += 100;
        }
        return year;
    }
    return year + now / 100 * 100;
}

bool scanDate(Scanner& sc, TDateTime& out, const FormatSettings& fs) {
    // Four separators are accepted whatever the settings say, and the two places in one date need
    // not use the same one.
    auto separator = [&]() {
        return sc.take(fs.DateSeparator) || sc.take(QLatin1Char('/')) || sc.take(QLatin1Char('-')) ||
               sc.take(QLatin1Char('.'));
    };
    int n[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    if (!sc.number(n[0], len[0]) || !separator() || !sc.number(n[1], len[1])) {
        return false;
    }
    int count = 2;
    // A second separator makes the third number compulsory, so "1/2/" is refused while "1/2" is a
    // date in the current year.
    if (separator()) {
        if (!sc.number(n[2], len[2])) {
            return false;
        }
        count = 3;
    }
    int y = 0, m = 0, d = 0, yearLength = 4;
    const DateOrder order = dateOrder(fs.ShortDateFormat);
    if (count == 2) {
        y = currentYear();
        if (order == DateOrder::DMY) {
            d = n[0];
            m = n[1];
        } else {
            m = n[0];
            d = n[1];
        }
    } else {
        switch (order) {
        case DateOrder::DMY:
            d = n[0], m = n[1], y = n[2], yearLength = len[2];
            break;
        case DateOrder::MDY:
            m = n[0], d = n[1], y = n[2], yearLength = len[2];
            break;
        case DateOrder::YMD:
            y = n[0], m = n[1], d = n[2], yearLength = len[0];
            break;
        }
        y = expandYear(y, yearLength, fs);
    }
    // The range is tested while the numbers are still ints: cast to 16 bits, a year of 65537 would
    // turn into 1. The cast is done in the call below, whose result also decides the outcome.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) {
        return false;
    }
    return TryEncodeDate(std::uint16_t(y), std::uint16_t(m), std::uint16_t(d), out);
}

// Reads the hour, then optionally minutes, seconds and a fraction, then an optional AM or PM word.
// It may stop before the end of the text; the callers check what is left over.
bool scanTime(Scanner& sc, TDateTime& out, const FormatSettings& fs) {
    auto separator = [&]() { return sc.take(fs.TimeSeparator) || sc.take(QLatin1Char(':')); };
    int h = 0, m = 0, s = 0, ms = 0, len = 0;
    if (!sc.number(h, len)) {
        return false;
    }
    bool minutes = false;
    if (separator()) {
        if (!sc.number(m, len)) {
            return false;
        }
        minutes = true;
        if (separator()) {
            if (!sc.number(s, len)) {
                return false;
            }
            if (sc.take(QLatin1Char('.')) || sc.take(fs.DecimalSeparator)) {
                if (!sc.number(ms, len) || len > 3) {
                    return false;
                }
                // The digits are a decimal fraction of a second, so their count sets the scale:
                // ".5" is 500 ms, ".05" is 50 ms and ".005" is 5 ms.
                ms *= len == 1 ? 100 : (len == 2 ? 10 : 1);
            }
        }
    }
    sc.skipBlanks();
    int half = 0; // 1 AM, 2 PM
    // Even places mean AM and odd ones PM. The full words come before the single letters, since
    // "A" would also match the start of "AM" and leave the M unread.
    const QString words[6] = {fs.TimeAMString,      fs.TimePMString,     QStringLiteral("AM"),
                              QStringLiteral("PM"), QStringLiteral("A"), QStringLiteral("P")};
    for (int k = 0; k < 6 && half == 0; ++k) {
        if (sc.takeWord(words[k])) {
            half = k % 2 == 0 ? 1 : 2;
        }
    }
    // A bare number is not a time: "14" is refused, while "2 PM" gives 14 hours.
    if (!minutes && half == 0) {
        return false;
    }
    if (half != 0) {
        if (h < 1 || h > 12) {
            return false;
        }
        // 12 counts as hour 0 of its half, so 12 AM is 0 and 12 PM is 12.
        h = (h % 12) + (half == 2 ? 12 : 0);
    }
    if (h > 23 || m > 59 || s > 59) {
        return false;
    }
    return TryEncodeTime(std::uint16_t(h), std::uint16_t(m), std::uint16_t(s), std::uint16_t(ms), out);
}

// For date -1 and time 0.25 (six in the morning) the result is -1.25; adding would give -0.75,
// which belongs to a different day.
TDateTime combine(TDateTime date, TDateTime time) {
    // Negative dates count their time of day backwards from the date.
    return date < 0 ? date - time : date + time;
}

QString dateMessage(const char* form, const QString& text) {
    return QString::fromUtf8(form).arg(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Public functions

QString Format(const QString& pattern, std::initializer_list<Variant> args) {
    return Format(pattern, args, formatSettings());
}

QString Format(const QString& pattern, std::initializer_list<Variant> args, const FormatSettings& fs) {
    // Copied into a vector for access by index, which "%1:s" needs. The vector does not change
    // afterwards, so the references handed out by nextArg stay valid.
    const std::vector<Variant> list(args);
    QString out;
    int next = 0;
    const int n = int(pattern.size());
    auto nextArg = [&]() -> const Variant& {
        // Too few arguments raise an error. Arguments that no specifier takes are ignored.
        if (next >= int(list.size())) {
            badFormat(pattern);
        }
        return list[std::size_t(next++)];
    };
    // A number of the pattern, or '*' taking an integer argument; -1 when absent.
    auto readCount = [&](int& i) -> int {
        // The '*' takes its argument before the value does: "%*d" with 5 and 42 uses 5 as the
        // width and prints 42 in five columns.
        if (i < n && pattern.at(i) == QLatin1Char('*')) {
            ++i;
            const Variant& v = nextArg();
            if (!isIntegerArg(v)) {
                badFormat(pattern);
            }
            // Bounded like a count written in the pattern: a huge argument must not allocate gigabytes.
            return int(std::clamp<std::int64_t>(v.toInt64(), -1, 1 << 20));
        }
        if (i >= n || !isDigit(pattern.at(i))) {
            return -1;
        }
        int value = 0;
        while (i < n && isDigit(pattern.at(i))) {
            // Capped at every step and not at the end, so a long row of digits cannot overflow the
            // int.
            value = qMin(value * 10 + (pattern.at(i).unicode() - '0'), 1 << 20);
            ++i;
        }
        return value;
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        ++i;
        if (i >= n) {
            badFormat(pattern);
        }
        if (pattern.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        // [index:] [-] [width] [.precision] type
        int start = i;
        // This number is an index if a colon follows and the width if not, which shows only after
        // it has been read.
        int first = readCount(i);
        if (i < n && pattern.at(i) == QLatin1Char(':')) {
            ++i;
            // Sets the running position, so arguments after it continue from there: after "%1:s" a
            // plain "%s" takes argument 2. Without a number, "%:s" starts again at 0.
            next = first < 0 ? 0 : first;
            start = i;
            // readCount returns -1 or more, so -2 can mark that an index was consumed and that the
            // minus sign and width are still to be read.
            first = -2;
        }
        bool left = false;
        if (first == -2) {
            if (i < n && pattern.at(i) == QLatin1Char('-')) {
                left = true;
                ++i;
            }
            first = readCount(i);
        } else if (i == start && i < n && pattern.at(i) == QLatin1Char('-')) {
            left = true;
            ++i;
            first = readCount(i);
        }
        const int width = first;
        int precision = -1;
        if (i < n && pattern.at(i) == QLatin1Char('.')) {
            ++i;
            precision = readCount(i);
            // A point without a number counts as precision 0, so "%.f" prints no decimals.
            if (precision < 0) {
                precision = 0;
            }
        }
        if (i >= n) {
            badFormat(pattern);
        }
        const QString text = formatArgument(pattern.at(i), nextArg(), precision, pattern, fs);
        // The width only adds blanks and does not shorten a longer text. An absent width is -1 and
        // adds none.
        if (width > text.size()) {
            const QString pad(width - text.size(), QLatin1Char(' '));
            out += left ? text + pad : pad + text;
        } else {
            out += text;
        }
    }
    return out;
}

QString FormatFloat(const QString& pattern, long double value) {
    return FormatFloat(pattern, value, formatSettings());
}

QString FormatFloat(const QString& pattern, long double value, const FormatSettings& fs) {
    if (!std::isfinite(value)) {
        return specialText(value);
    }
    if (pattern.isEmpty()) {
        return FloatToStr(value, fs);
    }
    // Sections are for positive, negative and zero values, in that order. One that is absent or
    // empty is not usable, and the first section is taken instead.
    const QStringList sections = splitSections(pattern);
    auto usable = [&](int k) { return k < sections.size() && !sections.at(k).isEmpty(); };
    int index = 0;
    if (value < 0 && usable(1)) {
        index = 1;
    } else if (value == 0 && usable(2)) {
        index = 2;
    }
    const Decimal d = toDecimal(value);
    SectionLayout layout = analyse(sections.at(index));
    // A value that rounds to zero in its section is written as zero, without a sign.
    Decimal rounded = d;
    // A trial rounding, with the same rules as formatSection, just to see whether anything is left
    // of the value. The unrounded `d` is what gets passed on, so the printed digits are rounded
    // once.
    if (layout.scientific) {
        roundToSignificant(rounded, qMax(1, layout.intPlaceholders) + layout.decPlaceholders);
    } else {
        roundAtPower(rounded, -layout.decPlaceholders);
    }
    // The section was chosen by the sign of the value, which no longer holds once it rounds to
    // zero: -0.001 in "0.00;(0.00)" is written as 0.00, not (0.00).
    if (rounded.isZero() && value != 0) {
        index = usable(2) ? 2 : 0;
        layout = analyse(sections.at(index));
        return formatSection(sections.at(index), layout, Decimal{}, false, fs);
    }
    // A minus is added only when a negative value uses the first section. The second section is
    // expected to show the sign in its own text, such as parentheses.
    return formatSection(sections.at(index), layout, d, value < 0 && index == 0, fs);
}

QString FormatCurr(const QString& pattern, Currency value) {
    return FormatFloat(pattern, value.toLongDouble(), formatSettings());
}

QString FormatDateTime(const QString& pattern, TDateTime value) {
    return FormatDateTime(pattern, value, formatSettings());
}

QString FormatDateTime(const QString& pattern, TDateTime value, const FormatSettings& fs) {
    DateParts p;
    DecodeDateTime(value, p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec);
    // The day and the month are used as table indexes after subtracting one, so they are held
    // within 1 to 7 and 1 to 12.
    p.dayOfWeek = qBound(1, DayOfWeek(value), 7);
    p.month = std::uint16_t(qBound(1, int(p.month), 12));
    QString out;
    appendDateTime(out, pattern.isEmpty() ? QStringLiteral("c") : pattern, p, fs, 0);
    return out;
}

QString IntToStr(std::int64_t value) {
    return QString::number(value);
}

QString IntToHex(std::int64_t value, int digits) {
    // A negative number shows its 64-bit pattern, so -1 gives sixteen F's. `digits` is a minimum
    // and does not cut longer results.
    return padDigits(QString::number(static_cast<std::uint64_t>(value), 16).toUpper(), digits);
}

QString FloatToStr(long double value) {
    return FloatToStr(value, formatSettings());
}

QString FloatToStr(long double value, const FormatSettings& fs) {
    // Fifteen significant digits hide the binary tail of a value held as a double, so 0.1 is
    // written as 0.1.
    return floatToText(value, FloatFormat::General, 15, 0, fs);
}

QString CurrToStr(Currency value) {
    return CurrToStr(value, formatSettings());
}

QString CurrToStr(Currency value, const FormatSettings& fs) {
    // Exact from the scaled integer: no binary rounding on the way.
    const bool negative = value.scaled < 0;
    const std::uint64_t magnitude =
        negative ? 0ull - static_cast<std::uint64_t>(value.scaled) : static_cast<std::uint64_t>(value.scaled);
    QString out = QString::number(magnitude / 10000);
    // The remainder is padded to four places before its zeros are dropped: a scaled value of 10050
    // has remainder 50, which becomes "0050" and then "005", giving 1.005.
    QString fraction = padDigits(QString::number(magnitude % 10000), 4);
    while (fraction.endsWith(QLatin1Char('0'))) {
        fraction.chop(1);
    }
    if (!fraction.isEmpty()) {
        out += fs.DecimalSeparator + fraction;
    }
    return negative ? QLatin1Char('-') + out : out;
}

QString FloatToStrF(long double value, FloatFormat format, int precision, int digits) {
    return FloatToStrF(value, format, precision, digits, formatSettings());
}

QString FloatToStrF(long double value, FloatFormat format, int precision, int digits,
                    const FormatSettings& fs) {
    return floatToText(value, format, precision, digits, fs);
}

std::int32_t StrToInt(const QString& text) {
    std::int32_t v = 0;
    // The StrTo readers wrap their Try counterparts: these report failure by returning false, and
    // the wrappers turn that into EConvertError, or into the default value for the Def variants.
    if (!TryStrToInt(text, v)) {
        throw EConvertError(QString::fromUtf8("'%1' no es un valor entero válido").arg(text));
    }
    return v;
}

std::int64_t StrToInt64(const QString& text) {
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v)) {
        throw EConvertError(QString::fromUtf8("'%1' no es un valor entero válido").arg(text));
    }
    return v;
}

std::int32_t StrToIntDef(const QString& text, std::int32_t def) {
    std::int32_t v = 0;
    return TryStrToInt(text, v) ? v : def;
}

bool TryStrToInt(const QString& text, std::int32_t& out) {
    std::int64_t v = 0;
    if (!readInteger(text, 32, v)) {
        return false;
    }
    // readInteger has already held the value within 32 bits, so this cast does not change it.
    out = static_cast<std::int32_t>(v);
    return true;
}

bool TryStrToInt64(const QString& text, std::int64_t& out) {
    return readInteger(text, 64, out);
}

long double StrToFloat(const QString& text) {
    return StrToFloat(text, formatSettings());
}

long double StrToFloat(const QString& text, const FormatSettings& fs) {
    long double v = 0;
    if (!readFloat(text, v, fs)) {
        throw EConvertError(QString::fromUtf8("'%1' no es un valor de punto flotante válido").arg(text));
    }
    return v;
}

bool TryStrToFloat(const QString& text, long double& out) {
    return readFloat(text, out, formatSettings());
}

bool TryStrToFloat(const QString& text, long double& out, const FormatSettings& fs) {
    return readFloat(text, out, fs);
}

long double StrToFloatDef(const QString& text, long double def) {
    long double v = 0;
    return readFloat(text, v, formatSettings()) ? v : def;
}

Currency StrToCurr(const QString& text) {
    Currency c;
    if (!TryStrToCurr(text, c, formatSettings())) {
        throw EConvertError(QString::fromUtf8("'%1' no es un valor de punto flotante válido").arg(text));
    }
    return c;
}

bool TryStrToCurr(const QString& text, Currency& out, const FormatSettings& fs) {
    // 2^63 / 10000 is about 922337203685477.58, so refusing from 922337203685477 upwards in
    // magnitude keeps the scaled integer within 64 bits on both sides.
    long double v = 0;
    // The range of a 64-bit count of 1/10000.
    if (!readFloat(text, v, fs) || std::fabs(v) >= 922337203685477.0L) {
        return false;
    }
    out = Currency::fromDouble(v);
    return true;
}

bool StrToBool(const QString& text) {
    bool v = false;
    if (!TryStrToBool(text, v)) {
        throw EConvertError(QString::fromUtf8("'%1' no es un valor booleano válido").arg(text));
    }
    return v;
}

bool TryStrToBool(const QString& text, bool& out) {
    const QString t = Trim(text);
    if (SameText(t, QStringLiteral("true"))) {
        out = true;
        return true;
    }
    if (SameText(t, QStringLiteral("false"))) {
        out = false;
        return true;
    }
    // Numbers are accepted after the two words, with zero as false and the rest as true. This
    // reads back the "-1" and "0" that BoolToStr writes by default.
    long double v = 0;
    if (readFloat(t, v, formatSettings())) {
        out = v != 0;
        return true;
    }
    return false;
}

QString BoolToStr(bool value, bool useBoolStrs) {
    if (useBoolStrs) {
        return value ? QStringLiteral("True") : QStringLiteral("False");
    }
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

QString DateToStr(TDateTime value) {
    return DateToStr(value, formatSettings());
}

QString DateToStr(TDateTime value, const FormatSettings& fs) {
    // Five d's stand for the short date format of the settings, so this follows whatever format is
    // set there.
    return FormatDateTime(QStringLiteral("ddddd"), value, fs);
}

QString TimeToStr(TDateTime value) {
    return TimeToStr(value, formatSettings());
}

QString TimeToStr(TDateTime value, const FormatSettings& fs) {
    // Two t's stand for the long time format, and one for the short.
    return FormatDateTime(QStringLiteral("tt"), value, fs);
}

QString DateTimeToStr(TDateTime value) {
    return DateTimeToStr(value, formatSettings());
}

QString DateTimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(QStringLiteral("c"), value, fs);
}

TDateTime StrToDate(const QString& text) {
    return StrToDate(text, formatSettings());
}

TDateTime StrToDate(const QString& text, const FormatSettings& fs) {
    TDateTime v = 0;
    if (!TryStrToDate(text, v, fs)) {
        throw EConvertError(dateMessage("'%1' no es una fecha válida", text));
    }
    return v;
}

namespace {

// The whole trimmed text read by one scanner, trailing blanks allowed; out changes only on success.
bool scanWhole(const QString& text, TDateTime& out, const FormatSettings& fs,
               bool (*scan)(Scanner&, TDateTime&, const FormatSettings&)) {
    const QString t = Trim(text);
    // The scanner refers to `t`, so the trimmed text has to be a variable that lives as long as it
    // does.
    Scanner sc(t);
    TDateTime v = 0;
    if (!scan(sc, v, fs)) {
        return false;
    }
    // The scan may stop early, so what is left is checked here: a valid date followed by other
    // text is refused as a whole.
    sc.skipBlanks();
    if (!sc.atEnd()) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

bool TryStrToDate(const QString& text, TDateTime& out, const FormatSettings& fs) {
    return scanWhole(text, out, fs, scanDate);
}

TDateTime StrToTime(const QString& text) {
    TDateTime v = 0;
    if (!TryStrToTime(text, v, formatSettings())) {
        throw EConvertError(dateMessage("'%1' no es una hora válida", text));
    }
    return v;
}

bool TryStrToTime(const QString& text, TDateTime& out, const FormatSettings& fs) {
    return scanWhole(text, out, fs, scanTime);
}

TDateTime StrToDateTime(const QString& text) {
    return StrToDateTime(text, formatSettings());
}

TDateTime StrToDateTime(const QString& text, const FormatSettings& fs) {
    TDateTime v = 0;
    if (!TryStrToDateTime(text, v, fs)) {
        throw EConvertError(dateMessage("'%1' no es una fecha y hora válida", text));
    }
    return v;
}

bool TryStrToDateTime(const QString& text, TDateTime& out, const FormatSettings& fs) {
    const QString t = Trim(text);
    {
        Scanner sc(t);
        TDateTime date = 0;
        // The date is tried first, on a scanner of its own. "10:30" fails at the colon unless that
        // is the date separator, and the text is then read from its start as a time.
        if (scanDate(sc, date, fs)) {
            if (sc.atEnd()) {
                out = date;
                return true;
            }
            // At least one blank must stand between date and time, so text stuck to the date is
            // refused.
            if (isBlank(sc.peek())) {
                sc.skipBlanks();
                TDateTime time = 0;
                if (scanTime(sc, time, fs)) {
                    sc.skipBlanks();
                    if (sc.atEnd()) {
                        out = combine(date, time);
                        return true;
                    }
                }
            }
            // Once a date has been read, a bad remainder makes the whole text invalid; it is not
            // tried again as a time.
            return false;
        }
    }
    // A time alone is a time on day 0.
    return TryStrToTime(t, out, fs);
}

} // namespace rtl
