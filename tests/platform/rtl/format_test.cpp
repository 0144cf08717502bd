// Format, FormatFloat, FormatDateTime, FloatToStr and the text-to-value readers in English and Colombian
// settings.
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace rtl;

namespace {

// Converts to UTF-8 bytes, the form of the expected literals, and lets GoogleTest print readable
// text on a mismatch.
std::string s(const QString& text) {
    return text.toStdString();
}

// Shared by the tables through pointers and therefore constant; a test that needs other settings
// changes a copy of its own.
const FormatSettings kEn = FormatSettings::english();
// Decimal comma and point for thousands, the reverse of the English settings, so a formatter that
// ignores its settings fails in one of the two.
const FormatSettings kCo = FormatSettings::colombia();

// The message of the EConvertError raised by `call`, or "" when nothing is raised.
template <typename F>
std::string convertError(F call) {
    try {
        // The result is dropped because only the exception matters. An error of another type is
        // not caught here and fails the test.
        call();
    } catch (const EConvertError& e) {
        return s(e.Message());
    }
    return {};
}

// Tuesday 5 March 2024, 14:07:09.045.
TDateTime sampleMoment() {
    // The single-digit month, day, minute and second show whether zeros are padded, 14 hours shows
    // the change to the 12-hour clock, and 45 ms must become 045 when three digits are asked for.
    return EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Format

struct FormatCase {
    const char* pattern;
    // The type of the literal decides the kind of value: -1 as int gives eight hex digits, and the
    // same number as std::int64_t gives sixteen.
    Variant arg;
    // Points at one of the constants above, which live as long as the program, so the table does
    // not copy the settings.
    const FormatSettings* fs;
    const char* expected;
};

// Precision means something different per type: minimum digits for d and x, decimals for f, n and
// m, significant digits for e and g, and the maximum length for s. So 1234.5 gives 1,23E+003 with
// %.3e but would have three decimals with %.3f.
TEST(Format, OneArgumentTable) {
    // 2.675 prints as 2.67 because the nearest double lies just below the half, while 0.125 is
    // exact and goes up to 0.13. A value that rounds to zero loses its sign, so -0.001 gives 0.00.
    // %u shows -1 as 4294967295, its unsigned 32-bit reading.
    const FormatCase cases[] = {
        // integers: precision is the minimum of digits, the sign stays before the zeros
        {"%.3d", 7, &kEn, "007"},
        {"%.3d", 1000, &kEn, "1000"},
        {"%.3d", -7, &kEn, "-007"},
        {"%d", std::int64_t(-9223372036854775807LL - 1), &kEn, "-9223372036854775808"},
        {"%d", Variant::fromByte(200), &kEn, "200"},
        {"%d", Variant::fromUInt64(18446744073709551615ull), &kEn, "18446744073709551615"},
        {"%5d|", 42, &kEn, "   42|"},
        {"%-5d|", 42, &kEn, "42   |"},
        {"%u", -1, &kEn, "4294967295"},
        {"%x", 255, &kEn, "FF"},
        {"%.4x", 255, &kEn, "00FF"},
        {"%x", -1, &kEn, "FFFFFFFF"},
        {"%x", std::int64_t(-1), &kEn, "FFFFFFFFFFFFFFFF"},
        // n and m: the report's display formats
        {"%2.2n", 1234567.891, &kCo, "1.234.567,89"},
        {"%2.2n", 1234567.891, &kEn, "1,234,567.89"},
        {"%2.0n", 1234.5, &kCo, "1.235"},
        {"%2.0n", -1234.5, &kCo, "-1.235"},
        {"%2.0n", 999.5, &kCo, "1.000"},
        {"%n", 0.005, &kEn, "0.01"},
        {"%2.2m", -1234.5, &kCo, "$ -1.234,50"},
        {"%2.2m", 1234.5, &kCo, "$ 1.234,50"},
        {"%2.2m", -1234.5, &kEn, "($1,234.50)"},
        {"%m", 1234.5, &kEn, "$1,234.50"},
        {"%.0m", 1234.5, &kCo, "$ 1.235"},
        {"%m", 1234, &kCo, "$ 1.234,00"},
        // f: fixed, rounding half away from zero on the decimal digits
        {"%f", 2.675, &kEn, "2.67"},
        {"%.2f", 0.125, &kEn, "0.13"},
        {"%.2f", -0.125, &kEn, "-0.13"},
        {"%.2f", -0.001, &kEn, "0.00"},
        {"%.1f", 0.05, &kCo, "0,1"},
        {"%.0f", 0.5, &kEn, "1"},
        {"%.3f", 3, &kEn, "3.000"},
        {"%8.2f|", 3.14159, &kEn, "    3.14|"},
        {"%-8.2f|", 3.14159, &kEn, "3.14    |"},
        {"%.2f", 1e15 + 0.25, &kEn, "1000000000000000.25"},
        {"%.2f", Variant::fromDate(45356.75), &kEn, "45356.75"},
        {"%.2f", Variant(Currency{12345}), &kCo, "1,23"},
        // e and g
        {"%e", 1234.5, &kEn, "1.23450000000000E+003"},
        {"%.3e", 1234.5, &kCo, "1,23E+003"},
        {"%.2e", -0.000123, &kEn, "-1.2E-004"},
        {"%g", 1234.5, &kEn, "1234.5"},
        {"%g", 0.1 + 0.2, &kEn, "0.3"},
        {"%g", 1e20, &kEn, "1E20"},
        {"%.3g", 1234.5, &kEn, "1.23E3"},
        // s: any variant's text; precision cuts
        {"%s", "abc", &kEn, "abc"},
        {"%.2s", "abc", &kEn, "ab"},
        {"%5s|", "abc", &kEn, "  abc|"},
        {"%-5s|", "abc", &kEn, "abc  |"},
        {"%s", 42, &kEn, "42"},
        {"%s", 1.5, &kCo, "1,5"},
        {"%s", Variant::null(), &kEn, ""},
        {"[%s]", Variant(), &kEn, "[]"},
        {"100%% %d", 5, &kEn, "100% 5"},
    };
    for (const FormatCase& c : cases) {
        // The single argument goes in as a list of one, and the pattern is added to the failure
        // text because the rows share this check.
        EXPECT_EQ(s(Format(QString::fromUtf8(c.pattern), {c.arg}, *c.fs)), c.expected) << c.pattern;
    }
}

TEST(Format, SeveralArgumentsIndexesAndStars) {
    EXPECT_EQ(s(Format(QStringLiteral("%s%s_%s%s"), {"/tmp/", "log", "001", ".txt"}, kEn)),
              "/tmp/log_001.txt");
    // The inner call pads 12 to 012 first, and its text then serves as an ordinary %s argument.
    EXPECT_EQ(s(Format(QStringLiteral("%s%s_%s%s"),
                       {"/w/", "err", Format(QStringLiteral("%.3d"), {12}, kEn), ".log"}, kEn)),
              "/w/err_012.log");
    // An index also moves the position for what follows: %1 takes b, %0 takes a, and the plain %s
    // continues after index 0 and takes b again. The third argument is never used, which is no
    // error.
    EXPECT_EQ(s(Format(QStringLiteral("%1:s %0:s %s"), {"a", "b", "c"}, kEn)), "b a b");
    EXPECT_EQ(s(Format(QStringLiteral("%0:s-%0:s"), {"x"}, kEn)), "x-x");
    // A star takes its number from the argument list before the value itself: 5 is the width and
    // 42 the number, so the result has three leading spaces.
    EXPECT_EQ(s(Format(QStringLiteral("%*d|"), {5, 42}, kEn)), "   42|");
    // The star gives a precision of 1, and 2.25 is an exact half that rounds away from zero to
    // 2.3.
    EXPECT_EQ(s(Format(QStringLiteral("%.*f"), {1, 2.25}, kEn)), "2.3");
    EXPECT_EQ(s(Format(QStringLiteral("%-*s|"), {4, "a"}, kEn)), "a   |");
    EXPECT_EQ(s(Format(QStringLiteral("%d de %d"), {3, 10}, kEn)), "3 de 10");
    EXPECT_EQ(s(Format(QStringLiteral("sin argumentos"), {}, kEn)), "sin argumentos");
}

// Found by fuzzing: a '*' argument went unbounded into the padding (gigabytes for one call) and an
// Int64 one was cut to its low 32 bits. Both now stop at the bound of a count written in the pattern.
TEST(Format, StarCountsAreBoundedLikeWrittenOnes) {
    // The bound is 1,048,576 characters. It is repeated here as a number, so a change of the limit
    // in the formatter has to be made in this test too.
    constexpr int kMax = 1 << 20;
    EXPECT_EQ(Format(QStringLiteral("%1000000000d"), {7}, kEn).size(), kMax);
    EXPECT_EQ(Format(QStringLiteral("%*d"), {50000000, 7}, kEn).size(), kMax);
    // The count is 2^32 + 3. Its low 32 bits alone are 3, so cutting it would give a single
    // character instead of the full bound.
    EXPECT_EQ(Format(QStringLiteral("%*d"), {(std::int64_t(1) << 32) + 3, 7}, kEn).size(), kMax);
    EXPECT_EQ(Format(QStringLiteral("%.*d"), {50000000, 7}, kEn).size(), kMax);
    // Negative star counts act as zero: width -5 adds no padding and does not switch to left
    // alignment, and precision -3 leaves no decimals, so 2.5 becomes 3.
    EXPECT_EQ(s(Format(QStringLiteral("%*d|%.*f"), {std::int64_t(-5), 42, -3, 2.5}, kEn)), "42|3");
}

TEST(Format, BadPatternOrArgumentRaisesConvertError) {
    // Integer types accept integers only. A fraction, a text of digits and a Boolean are refused
    // instead of being converted, which would hide a wrong argument.
    const char* const patterns[] = {"%d", "%u", "%x"};
    for (const char* p : patterns) {
        const QString pattern = QString::fromUtf8(p);
        EXPECT_EQ(convertError([&] { Format(pattern, {1.5}, kEn); }),
                  "El formato '" + std::string(p) + "' no es válido o no corresponde al argumento");
        EXPECT_NE(convertError([&] { Format(pattern, {"12"}, kEn); }), "");
        EXPECT_NE(convertError([&] { Format(pattern, {true}, kEn); }), "");
    }
    // The message quotes the whole pattern, not just the failing specifier, so the caller can tell
    // which text was at fault.
    EXPECT_EQ(convertError([] { Format(QStringLiteral("%f total"), {"x"}, kEn); }),
              "El formato '%f total' no es válido o no corresponde al argumento");
    // A null is accepted by %s, where it gives empty text, but a numeric type has no number to
    // show for it.
    EXPECT_NE(convertError([] { Format(QStringLiteral("%n"), {Variant::null()}, kEn); }), "");
    EXPECT_NE(convertError([] { Format(QStringLiteral("%d %d"), {1}, kEn); }), "");    // missing argument
    EXPECT_NE(convertError([] { Format(QStringLiteral("%q"), {1}, kEn); }), "");       // unknown type
    EXPECT_NE(convertError([] { Format(QStringLiteral("50%"), {}, kEn); }), "");       // dangling percent
    EXPECT_NE(convertError([] { Format(QStringLiteral("%5.2"), {1}, kEn); }), "");     // no type
    EXPECT_NE(convertError([] { Format(QStringLiteral("%*d"), {"x", 1}, kEn); }), ""); // bad star
    EXPECT_NE(convertError([] { Format(QStringLiteral("%3:d"), {1, 2}, kEn); }), "");  // index past the end
    // An array has no single text, so even %s, which takes the other kinds of value, refuses it.
    EXPECT_NE(convertError([] { Format(QStringLiteral("%s"), {Variant::arrayOf({1})}, kEn); }), "");
}

TEST(Format, UsesProcessSettingsWithoutExplicitOnes) {
    // Sets the process-wide settings for as long as this local lives, so it must be declared
    // before the calls. The calls below pass no settings and must pick these up.
    ScopedFormatSettings scope(kCo);
    EXPECT_EQ(s(Format(QStringLiteral("%2.2n"), {1234.5})), "1.234,50");
    EXPECT_EQ(s(FloatToStr(0.5L)), "0,5");
    EXPECT_EQ(s(FormatFloat(QStringLiteral("#,##0.00"), 1234.5L)), "1.234,50");
    EXPECT_DOUBLE_EQ(double(StrToFloat(QStringLiteral("2,5"))), 2.5);
}

// ---------------------------------------------------------------------------------------------------
// FormatFloat

struct FloatCase {
    const char* pattern;
    // Literals without L are doubles widened to long double and keep the error of the double:
    // 1.005 is slightly below the half and gives 1.00, while 1.5L and other L literals are read at
    // full precision.
    long double value;
    const FormatSettings* fs;
    const char* expected;
};

// A 0 forces a digit and a # shows one only if it is needed: 00# turns 5 into 005, and # alone
// turns 0 into nothing. Extra integer digits are never cut, so 1234 stays whole. Missing decimals
// under # also drop the separator, as in 1,234.
TEST(FormatFloat, PatternTable) {
    // Semicolons separate the forms for positive, negative and zero. The choice follows the
    // rounded value, so -0.001 with two decimals uses the zero form. An empty negative form falls
    // back to the first one with a minus sign, giving -5.00. E+00 writes the exponent's sign and
    // at least two digits, while E-0 shows only a minus.
    const FloatCase cases[] = {
        {"#,##0.##", 1234.5L, &kEn, "1,234.5"},
        {"#,##0.##", 1234, &kEn, "1,234"},
        {"#,##0.##", 0.5L, &kEn, "0.5"},
        {"#,##0.##", 1234.5L, &kCo, "1.234,5"},
        {"#,##0.##", 1234567.891L, &kEn, "1,234,567.89"},
        {"#,##0.##", -1234.567L, &kEn, "-1,234.57"},
        {"#,##0", 999.5L, &kEn, "1,000"},
        {"#,##0", 1e18L, &kEn, "1,000,000,000,000,000,000"},
        {"#,##0.00", 0, &kCo, "0,00"},
        {"0", 2.5L, &kEn, "3"},
        {"0", -2.5L, &kEn, "-3"},
        {"0", 0.49999999999999994, &kEn, "0"},
        {"00#", 5, &kEn, "005"},
        {"00#", 42, &kEn, "042"},
        {"00#", 1234, &kEn, "1234"},
        {"#0", 7, &kEn, "7"},
        {"0.00", -0.001L, &kEn, "0.00"},
        {"0.00", 0.125, &kEn, "0.13"},
        {"0.00", 2.675, &kEn, "2.67"},
        {"0.00", 1.005, &kEn, "1.00"},
        {"0.###", 1.23456L, &kEn, "1.235"},
        {"0.0#", 1.5L, &kEn, "1.5"},
        {"#", 0, &kEn, ""},
        {"#.##", 0.5L, &kEn, ".5"},
        {".00", 1.5L, &kEn, "1.50"},
        {"0.00;(0.00)", -5, &kEn, "(5.00)"},
        {"0.00;(0.00)", 5, &kEn, "5.00"},
        {"0.00;(0.00);\"cero\"", 0, &kEn, "cero"},
        {"0.00;(0.00);\"cero\"", -0.001L, &kEn, "cero"},
        {"0.00;;\"cero\"", -5, &kEn, "-5.00"},
        {"0.00;(0.00)", -0.001L, &kEn, "0.00"},
        {"0.00E+00", 1234.5L, &kEn, "1.23E+03"},
        {"0.00E+00", -1234.5L, &kCo, "-1,23E+03"},
        {"0.0E-0", 0.00012L, &kEn, "1.2E-4"},
        {"0.0E-0", 12000, &kEn, "1.2E4"},
        {"0.0e+000", 0, &kEn, "0.0e+000"},
        {"$#,##0.00", -1234.5L, &kEn, "-$1,234.50"},
        {"'#'0", 5, &kEn, "#5"},
        {"\"Total: \"0.0", 3, &kEn, "Total: 3.0"},
        {"0 \"%\"", 12.4L, &kEn, "12 %"},
        {"", 1234.5L, &kEn, "1234.5"},
        {"", 1234.5L, &kCo, "1234,5"},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(s(FormatFloat(QString::fromUtf8(c.pattern), c.value, *c.fs)), c.expected)
            << c.pattern << " of " << double(c.value);
    }
}

TEST(FormatFloat, CurrencyAndNonFiniteValues) {
    // FormatCurr gets no settings argument, so the separators come from the process settings fixed
    // here.
    ScopedFormatSettings scope(kEn);
    EXPECT_EQ(s(FormatCurr(QStringLiteral("#,##0.0000"), Currency{-12345678})), "-1,234.5678");
    // A Currency holds ten-thousandths as an integer, so -12345678 stands for -1234.5678. The next
    // two checks show that NaN and infinity bypass the pattern.
    EXPECT_EQ(s(FormatFloat(QStringLiteral("0.00"), std::numeric_limits<long double>::quiet_NaN(), kEn)),
              "NAN");
    EXPECT_EQ(s(FormatFloat(QStringLiteral("0.00"), -std::numeric_limits<long double>::infinity(), kEn)),
              "-INF");
}

// ---------------------------------------------------------------------------------------------------
// FloatToStr and friends

TEST(FloatToStr, ShortestGeneralForm) {
    // Up to 15 significant digits are kept, which turns 0.1 + 0.2 into 0.3. Exponent form starts
    // at 1E15 and below 0.0001. The limit applies after rounding: 999999999999999.5 needs 16
    // digits, rounds up to 10^15 and is shown as 1E15.
    const struct {
        long double value;
        const FormatSettings* fs;
        const char* expected;
    } cases[] = {
        {1234.5L, &kEn, "1234.5"},
        {1234.5L, &kCo, "1234,5"},
        {0.1 + 0.2, &kEn, "0.3"},
        {1.0 / 3.0, &kEn, "0.333333333333333"},
        {2.0 / 3.0, &kEn, "0.666666666666667"},
        {-1.5L, &kEn, "-1.5"},
        {0, &kEn, "0"},
        {1e14L, &kEn, "100000000000000"},
        {1e15L, &kEn, "1E15"},
        {1.5e20L, &kCo, "1,5E20"},
        {123456789012345678.0L, &kEn, "1.23456789012346E17"},
        {0.0001L, &kEn, "0.0001"},
        {0.00001L, &kEn, "1E-5"},
        {-2.5e-7L, &kEn, "-2.5E-7"},
        {999999999999999.5L, &kEn, "1E15"},
        {std::numeric_limits<long double>::infinity(), &kEn, "INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(FloatToStr(c.value, *c.fs)), c.expected) << double(c.value);
    }
}

// Works from the scaled integer and not through a float. The smallest value has 19 digits, more
// than the 15 that FloatToStr keeps. Trailing zeros and an unneeded separator are dropped, so
// -50000 reads -5.
TEST(FloatToStr, CurrToStrIsExactToFourDecimals) {
    EXPECT_EQ(s(CurrToStr(Currency{12345}, kEn)), "1.2345");
    EXPECT_EQ(s(CurrToStr(Currency{12345}, kCo)), "1,2345");
    EXPECT_EQ(s(CurrToStr(Currency{-50000}, kEn)), "-5");
    EXPECT_EQ(s(CurrToStr(Currency{10}, kEn)), "0.001");
    EXPECT_EQ(s(CurrToStr(Currency{std::numeric_limits<std::int64_t>::min()}, kEn)), "-922337203685477.5808");
}

TEST(FloatToStr, FloatToStrFFormats) {
    EXPECT_EQ(s(FloatToStrF(1234.5678L, FloatFormat::Fixed, 15, 2, kEn)), "1234.57");
    // The third argument limits the significant digits and the fourth sets the decimals. With four
    // digits 1234.5678 first becomes 1235, and the two decimals are then filled with zeros.
    EXPECT_EQ(s(FloatToStrF(1234.5678L, FloatFormat::Fixed, 4, 2, kEn)), "1235.00");
    EXPECT_EQ(s(FloatToStrF(1234.5678L, FloatFormat::Number, 15, 2, kCo)), "1.234,57");
    EXPECT_EQ(s(FloatToStrF(-1234.5678L, FloatFormat::Currency, 15, 2, kCo)), "$ -1.234,57");
    // For the exponent form the last argument is the minimum number of exponent digits, here two,
    // which gives E+03.
    EXPECT_EQ(s(FloatToStrF(1234.5L, FloatFormat::Exponent, 5, 2, kEn)), "1.2345E+03");
    // Three significant digits cannot show the four integer digits of 1234.5, so the general form
    // changes to an exponent.
    EXPECT_EQ(s(FloatToStrF(1234.5L, FloatFormat::General, 3, 0, kEn)), "1.23E3");
    EXPECT_EQ(s(IntToStr(-42)), "-42");
    EXPECT_EQ(s(IntToHex(255, 4)), "00FF");
    // True is -1 as a number; the second argument of BoolToStr asks for the words instead.
    EXPECT_EQ(s(BoolToStr(true)), "-1");
    EXPECT_EQ(s(BoolToStr(false, true)), "False");
}

// ---------------------------------------------------------------------------------------------------
// FormatDateTime

struct DateCase {
    const char* pattern;
    const FormatSettings* fs;
    const char* expected;
};

// The letter m means month unless an hour came before it, in which case it means minutes. Quoted
// text in between does not break that link, so h "h" mm gives 14 h 07, while a quoted m is plain
// text and the m after it is the month.
TEST(FormatDateTime, PatternTable) {
    // An am/pm marker anywhere in the pattern moves the hour to the 12-hour clock. The spelled-out
    // forms echo the letter case of the pattern, as in pM, while ampm takes the text of the
    // settings. An empty pattern acts like c. The Spanish de must be quoted, because its d would
    // be read as the day.
    const DateCase cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", &kEn, "2024-03-05 14:07:09.045"},
        {"d/m/yy", &kEn, "5/3/24"},
        {"dd.mm.yyyy", &kEn, "05.03.2024"},
        {"YYYY MM DD", &kEn, "2024 03 05"},
        {"y", &kEn, "24"},
        {"ddd dddd", &kEn, "Tue Tuesday"},
        {"mmm mmmm", &kEn, "Mar March"},
        {"hh:mm", &kEn, "14:07"},
        {"h \"h\" mm", &kEn, "14 h 07"},
        {"HH'h'MM", &kEn, "14h07"},
        {"\"m\"m", &kEn, "m3"},
        {"m/d h:n:s z", &kEn, "3/5 14:7:9 45"},
        {"h:mm am/pm", &kEn, "2:07 pm"},
        {"h:mm AM/PM", &kEn, "2:07 PM"},
        {"h:mm Am/pM", &kEn, "2:07 pM"},
        {"h:mm a/p", &kEn, "2:07 p"},
        {"hh:mm ampm", &kEn, "02:07 PM"},
        {"ddddd", &kEn, "3/5/2024"},
        {"dddddd", &kEn, "Tuesday, March 5, 2024"},
        {"c", &kEn, "3/5/2024 2:07:09 PM"},
        {"", &kEn, "3/5/2024 2:07:09 PM"},
        {"t", &kEn, "2:07 PM"},
        {"tt", &kEn, "2:07:09 PM"},
        {"dddd d 'de' mmmm 'de' yyyy", &kCo, "martes 5 de marzo de 2024"},
        {"dddddd", &kCo, "martes, 5 de marzo de 2024"},
        {"ddddd", &kCo, "5/03/2024"},
        {"c", &kCo, "5/03/2024 2:07:09 p. m."},
        {"ddd mmm", &kCo, "mar mar"},
        {"dd/mm/yyyy", &kCo, "05/03/2024"},
    };
    for (const DateCase& c : cases) {
        // The settings are passed explicitly, so the outcome does not depend on the process
        // settings or the machine's language.
        EXPECT_EQ(s(FormatDateTime(QString::fromUtf8(c.pattern), sampleMoment(), *c.fs)), c.expected)
            << c.pattern;
    }
}

TEST(FormatDateTime, SeparatorsMidnightAndTwelveHourEdges) {
    FormatSettings fs = FormatSettings::english();
    // In a pattern, / and : stand for the separators of the settings, so these two changes turn
    // 03/05 into 03-05 and 14:07 into 14.07.
    fs.DateSeparator = QLatin1Char('-');
    fs.TimeSeparator = QLatin1Char('.');
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("yyyy/mm/dd hh:nn"), sampleMoment(), fs)), "2024-03-05 14.07");

    const TDateTime midnight = EncodeDate(2024, 3, 5);
    // The c format leaves out the time at exact midnight, so a plain date does not show 12:00:00
    // AM.
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("c"), midnight, kEn)), "3/5/2024");
    EXPECT_EQ(s(DateTimeToStr(midnight, kCo)), "5/03/2024");
    EXPECT_EQ(s(DateTimeToStr(sampleMoment(), kCo)), "5/03/2024 2:07:09 p. m.");
    EXPECT_EQ(s(DateToStr(sampleMoment(), kEn)), "3/5/2024");
    EXPECT_EQ(s(TimeToStr(sampleMoment(), kEn)), "2:07:09 PM");

    // Hour 0 is shown as 12 am and hour 12 as 12 pm; a bare remainder by 12 would print 0 in both
    // cases.
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("h:nn am/pm"), EncodeDateTime(2024, 1, 1, 0, 30, 0, 0), kEn)),
              "12:30 am");
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("h:nn am/pm"), EncodeDateTime(2024, 1, 1, 12, 0, 0, 0), kEn)),
              "12:00 pm");
    // Without a marker the hour stays on the 24-hour clock.
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("h:nn"), EncodeDateTime(2024, 1, 1, 0, 30, 0, 0), kEn)),
              "0:30");
    // A hair before midnight reads as the next day (times round to the millisecond).
    EXPECT_EQ(
        s(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), EncodeDate(2024, 3, 5) + 0.9999999999, kEn)),
        "2024-03-06 00:00:00");
    // A settings format that names itself does not loop.
    fs.ShortDateFormat = QStringLiteral("ddddd");
    // The short date format refers to itself here. The inner reference gives nothing, so the
    // result is empty instead of an endless recursion.
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("ddddd"), sampleMoment(), fs)), "");
}

// ---------------------------------------------------------------------------------------------------
// Text to numbers

TEST(StrToInt, ReadsDecimalAndHexadecimal) {
    // Hexadecimal text may fill all 32 bits, so $FFFFFFFF is read as -1, whereas StrToInt64 has
    // room for 4294967295. Leading zeros do not mean octal: 007 is 7. The smallest value is
    // written as -2147483647 - 1 because 2147483648 does not fit an int.
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"42", 42},        {" 42 ", 42},
        {"-17", -17},      {"+5", 5},
        {"$FF", 255},      {"0xff", 255},
        {"0XFF", 255},     {"-$10", -16},
        {"$FFFFFFFF", -1}, {"2147483647", 2147483647},
        {"007", 7},        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToInt(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
    EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(StrToInt64(QStringLiteral("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(StrToInt64(QStringLiteral("$FFFFFFFF")), 4294967295LL);
    // The default is returned instead of an error when the text is no integer.
    EXPECT_EQ(StrToIntDef(QStringLiteral("x"), -3), -3);
}

TEST(StrToInt, RejectsWhatIsNotAnInteger) {
    // Spaces are allowed around a number but not inside it, a prefix needs digits after it, and a
    // value one past either limit is refused rather than wrapped. $1FFFFFFFF needs 33 bits.
    const char* const bad[] = {"",  "  ", "abc",        "12a", "1 2", "2147483648", "-2147483649",
                               "$", "0x", "$1FFFFFFFF", "1.5", "--1", "+"};
    for (const char* text : bad) {
        // The start value proves that a failed attempt leaves the output untouched, so a caller
        // may put its default there beforehand.
        std::int32_t out = 99;
        EXPECT_FALSE(TryStrToInt(QString::fromUtf8(text), out)) << text;
        EXPECT_EQ(out, 99);
    }
    std::int64_t big = 0;
    EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808"), big));
    EXPECT_EQ(convertError([] { StrToInt(QStringLiteral("abc")); }), "'abc' no es un valor entero válido");
    EXPECT_EQ(convertError([] { StrToInt64(QStringLiteral("1e3")); }), "'1e3' no es un valor entero válido");
}

TEST(StrToFloat, ReadsTheSettingsDecimalSeparator) {
    const struct {
        const char* text;
        const FormatSettings* fs;
        long double expected;
    } cases[] = {
        {"1234,5", &kCo, 1234.5L},
        {" -1,5e3 ", &kCo, -1500},
        {"1234.5", &kEn, 1234.5L},
        {".5", &kEn, 0.5L},
        {"5.", &kEn, 5},
        {"+2E-2", &kEn, 0.02L},
        {"0", &kCo, 0},
    };
    for (const auto& c : cases) {
        // Compared without tolerance, so 0.02 has to be read to the full precision of a long
        // double, not through a double.
        EXPECT_EQ(StrToFloat(QString::fromUtf8(c.text), *c.fs), c.expected) << c.text;
    }
    // Grouped numbers are refused even with the right separators: in Colombian settings 1.234,5 is
    // invalid although the formatter can produce such text. 1e99999 lies beyond the range of the
    // type and fails instead of becoming infinity.
    const struct {
        const char* text;
        const FormatSettings* fs;
    } bad[] = {{"1.234,5", &kCo}, {"1,5", &kEn}, {"1,234.5", &kEn}, {"1e", &kEn},      {"", &kEn},
               {"abc", &kEn},     {".", &kEn},   {"1.5x", &kEn},    {"1e99999", &kEn}, {"- 1", &kEn}};
    for (const auto& b : bad) {
        long double out = 7;
        EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(b.text), out, *b.fs)) << b.text;
        EXPECT_EQ(out, 7);
    }
    EXPECT_EQ(convertError([] { StrToFloat(QStringLiteral("1.234,5"), kCo); }),
              "'1.234,5' no es un valor de punto flotante válido");
}

TEST(StrToFloat, RoundTripsThroughFloatToStr) {
    const long double values[] = {
        0.1L, -2.5L, 1234.5678L, 1e-5L, 1.5e20L, 123456789012345.0L, 0.333333333333333L};
    for (const FormatSettings* fs : {&kEn, &kCo}) {
        for (long double v : values) {
            const QString text = FloatToStr(v, *fs);
            // Compares texts, because FloatToStr keeps only 15 digits and the value read back may
            // differ from the original in its last bits. Writing, reading and writing again must
            // give the same text.
            EXPECT_EQ(FloatToStr(StrToFloat(text, *fs), *fs), text);
            // The tolerance grows with the value, since 15 significant digits mean a relative
            // error: for 1.5e20 it allows 1.5e6.
            EXPECT_NEAR(double(StrToFloat(text, *fs)), double(v), std::fabs(double(v)) * 1e-14) << s(text);
        }
    }
}

TEST(StrToFloat, CurrencyAndBoolean) {
    Currency c;
    // The fifth decimal is rounded, not cut: 1234.56789 becomes 1234.5679, stored as 12345679.
    ASSERT_TRUE(TryStrToCurr(QStringLiteral("1234,56789"), c, kCo));
    EXPECT_EQ(c.scaled, 12345679);
    // A Currency is a 64-bit count of ten-thousandths and ends near 9.2e14, so 1e30 has to fail.
    EXPECT_FALSE(TryStrToCurr(QStringLiteral("1e30"), c, kEn));

    // StrToBool takes no settings here, and the text 2.5 below needs a decimal point. Numbers
    // count as true unless they are zero, and the words ignore case and outer spaces.
    ScopedFormatSettings scope(kEn);
    EXPECT_TRUE(StrToBool(QStringLiteral("TRUE")));
    EXPECT_TRUE(StrToBool(QStringLiteral(" True ")));
    EXPECT_FALSE(StrToBool(QStringLiteral("false")));
    EXPECT_FALSE(StrToBool(QStringLiteral("0")));
    EXPECT_TRUE(StrToBool(QStringLiteral("-1")));
    EXPECT_TRUE(StrToBool(QStringLiteral("2.5")));
    EXPECT_EQ(convertError([] { StrToBool(QStringLiteral("sí")); }), "'sí' no es un valor booleano válido");
}

// ---------------------------------------------------------------------------------------------------
// Text to dates and times

class StrToDateTest : public ::testing::Test {
protected:
    // Dates without a year and with two-digit years depend on today's date, so the clock is fixed
    // in 2024 to keep the expected values valid in later years.
    void SetUp() override { SetFixedNowForTests(EncodeDateTime(2024, 6, 15, 10, 0, 0, 0)); }
    // Also runs after a failed test, so the fixed clock cannot leak into tests that need the real
    // one.
    void TearDown() override { SetFixedNowForTests(0); }
};

// The short date format supplies only the order of the parts. The separators /, - and . are
// accepted alike, so 5-3-2024 and 5.3.2024 read the same in Colombian settings. Without a year,
// only the order of month and day matters.
TEST_F(StrToDateTest, ReadsInTheOrderOfTheShortDateFormat) {
    FormatSettings ymd = FormatSettings::english();
    ymd.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
    FormatSettings noWindow = FormatSettings::colombia();
    // With a window of 50 the range starts at 2024 - 50 = 1974, so 74 means 1974 and 73 means
    // 2073. Zero switches the window off.
    noWindow.TwoDigitYearCenturyWindow = 0;
    const struct {
        const char* text;
        const FormatSettings* fs;
        int y, m, d;
    } cases[] = {
        {"3/5/2024", &kEn, 2024, 3, 5},    {"5/03/2024", &kCo, 2024, 3, 5},
        {"5-3-2024", &kCo, 2024, 3, 5},    {" 5.3.2024 ", &kCo, 2024, 3, 5},
        {"2024/03/05", &ymd, 2024, 3, 5},  {"5/3", &kCo, 2024, 3, 5}, // the current year
        {"3/5", &ymd, 2024, 3, 5},                                    // month then day
        {"5/3/30", &kCo, 2030, 3, 5},                                 // window 50 from 2024: 1974..2073
        {"5/3/74", &kCo, 1974, 3, 5},      {"5/3/73", &kCo, 2073, 3, 5},
        {"5/3/80", &noWindow, 2080, 3, 5}, // no window: the current century
        {"29/2/2024", &kCo, 2024, 2, 29},  {"1/1/0001", &kCo, 1, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToDate(QString::fromUtf8(c.text), *c.fs), EncodeDate(c.y, c.m, c.d)) << c.text;
    }
}

TEST_F(StrToDateTest, RejectsInvalidDatesWithSpanishMessages) {
    // The parts must form a real date: 31 February and 29 February 2023 fail instead of moving
    // into March. An empty part, a fourth part, trailing text and a five-digit year are refused as
    // well.
    const char* const bad[] = {"31/02/2024", "29/2/2023",  "0/1/2024", "1/13/2024",  "abc",      "",
                               "5",          "5/3/2024 x", "5//2024",  "5/3/2024/1", "5/3/10000"};
    for (const char* text : bad) {
        // The start value shows that a failed read does not touch the output.
        TDateTime out = 42;
        EXPECT_FALSE(TryStrToDate(QString::fromUtf8(text), out, kCo)) << text;
        EXPECT_EQ(out, 42);
    }
    EXPECT_EQ(convertError([] { StrToDate(QStringLiteral("31/02/2024"), kCo); }),
              "'31/02/2024' no es una fecha válida");
    // The date is valid and only hour 25 is wrong, yet the message quotes the whole text, because
    // date and time are read as one value.
    EXPECT_EQ(convertError([] { StrToDateTime(QStringLiteral("5/03/2024 25:00"), kCo); }),
              "'5/03/2024 25:00' no es una fecha y hora válida");
    ScopedFormatSettings scope(kCo);
    EXPECT_EQ(convertError([] { StrToTime(QStringLiteral("x")); }), "'x' no es una hora válida");
}

TEST_F(StrToDateTest, ReadsDateAndTime) {
    // On the 12-hour clock 12 AM is midnight and 12:30 pm stays 12:30. An hour alone is accepted
    // only with a marker, as in 5 PM. Digits after the seconds are a decimal fraction, so .5 means
    // 500 ms and .045 means 45 ms. A time alone lies on day zero.
    const struct {
        const char* text;
        const FormatSettings* fs;
        TDateTime expected;
    } cases[] = {
        {"5/03/2024 2:07:09 p. m.", &kCo, EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)},
        {"5/03/2024 2:07 P. M.", &kCo, EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
        {"3/5/2024 14:07", &kEn, EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
        {"3/5/2024  2:07 PM", &kEn, EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
        {"3/5/2024 12:00 AM", &kEn, EncodeDate(2024, 3, 5)},
        {"3/5/2024 12:30 pm", &kEn, EncodeDateTime(2024, 3, 5, 12, 30, 0, 0)},
        {"3/5/2024 5 PM", &kEn, EncodeDateTime(2024, 3, 5, 17, 0, 0, 0)},
        {"3/5/2024 14:07:09.045", &kEn, EncodeDateTime(2024, 3, 5, 14, 7, 9, 45)},
        {"3/5/2024 14:07:09.5", &kEn, EncodeDateTime(2024, 3, 5, 14, 7, 9, 500)},
        {"3/5/2024", &kEn, EncodeDate(2024, 3, 5)},
        {"14:07", &kEn, EncodeTime(14, 7, 0, 0)},
        {"29/12/1899 6:00", &kCo, -1.25},
    };
    for (const auto& c : cases) {
        // Small differences in the last bits are allowed, because the time is a fraction of a day
        // that seldom has an exact binary form.
        EXPECT_DOUBLE_EQ(StrToDateTime(QString::fromUtf8(c.text), *c.fs), c.expected) << c.text;
    }
    // A marker demands an hour from 1 to 12, so 13:00 PM and 0:30 AM fail. Hour 24 is not read as
    // the next midnight, and a fraction of four digits goes beyond the millisecond.
    const char* const bad[] = {
        "3/5/2024 13:00 PM", "3/5/2024 0:30 AM", "3/5/2024 24:00", "3/5/2024 10:60",
        "3/5/2024 5",        "3/5/2024 14:07 x", "3/5/2024T14:07", "3/5/2024 14:07:09.1234"};
    for (const char* text : bad) {
        TDateTime out = 0;
        EXPECT_FALSE(TryStrToDateTime(QString::fromUtf8(text), out, kEn)) << text;
    }
}

// Found by fuzzing: a run of ten or more digits overflowed the int the scanner builds.
TEST_F(StrToDateTest, RefusesOverlongDigitRunsWithoutOverflow) {
    // The long run stands in turn for the hour, the minute, the month, the fraction and the first
    // date part, so each place that reads a number is tried. 3333333333 is above 2147483647, the
    // largest 32-bit int.
    const char* const bad[] = {"3333333333:00", "10:3333333333", "1/3333333333/2024",
                               "3/5/2024 10:00:00.3333333333", "99999999999999999999/1/2024"};
    for (const char* text : bad) {
        TDateTime out = 0;
        EXPECT_FALSE(TryStrToDateTime(QString::fromUtf8(text), out, kEn)) << text;
        // The time reader is called with the same texts, because it can be reached without going
        // through the date part.
        EXPECT_FALSE(TryStrToTime(QString::fromUtf8(text), out, kEn)) << text;
    }
    // Nine digits are still read as a number: leading zeros keep the value small.
    TDateTime out = 0;
    ASSERT_TRUE(TryStrToTime(QStringLiteral("000000012:30"), out, kEn));
    // Nine digits stay below 10^9 and fit an int. The hour reads as 12, so the length of the run
    // alone does not make the text invalid.
    EXPECT_DOUBLE_EQ(out, EncodeTime(12, 30, 0, 0));
}

TEST_F(StrToDateTest, DateTimeToStrRoundTrips) {
    // The moments carry no milliseconds, as the text ends at the seconds and could not bring them
    // back. Midnight is written as a date alone, 0:00:01 as 12 AM and noon as 12 PM, which are the
    // places where a 12-hour round trip would most easily go wrong.
    const TDateTime moments[] = {EncodeDateTime(2024, 3, 5, 14, 7, 9, 0), EncodeDate(1999, 12, 31),
                                 EncodeDateTime(2024, 1, 1, 0, 0, 1, 0),
                                 EncodeDateTime(2024, 7, 4, 12, 0, 0, 0)};
    for (const FormatSettings* fs : {&kEn, &kCo}) {
        for (TDateTime m : moments) {
            const QString text = DateTimeToStr(m, *fs);
            EXPECT_DOUBLE_EQ(StrToDateTime(text, *fs), m) << s(text);
        }
    }
}
