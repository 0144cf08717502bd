// Variant: conversions with their errors, comparison across types, arrays and bounds, identity.
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/variant.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace rtl;

namespace {

// Checks rtl::Variant mostly through tables of labelled cases. For conversions, runConversions
// sends each value through convert, which calls the accessor chosen by To and wraps the result in
// a Variant again, so type and value are compared together by identical. Errors are caught there
// and compared as Err codes, with the message where a row gives one. Tests that depend on number
// and date formats use the VariantEnglish fixture, and some switch to Colombian settings halfway.
// Later tests cover comparison, array bounds, copying and identity directly.
enum class To { Str, Int, Int64, Dbl, Cur, Date, Bool };
// One code for each exception type that runConversions catches; None stands for a conversion that
// returned.
enum class Err { None, Cast, Overflow };

// The casts select the Variant constructor, so that Int and Int64 results keep separate types. A
// date must go through fromDate, since a plain double would become a Double variant and never be
// identical to a Date.
Variant convert(const Variant& v, To to) {
    switch (to) {
    case To::Str:
        return Variant(v.toString());
    case To::Int:
        return Variant(static_cast<int>(v.toInt()));
    case To::Int64:
        return Variant(static_cast<std::int64_t>(v.toInt64()));
    case To::Dbl:
        return Variant(v.toDouble());
    case To::Cur:
        return Variant(v.toCurrency());
    case To::Date:
        return Variant::fromDate(v.toDateTime());
    case To::Bool:
        return Variant(v.toBool());
    }
    return {};
}

// The defaults at the end let a row that expects success stop after its expected value. Rows that
// expect an error pass an empty pair of braces there, and that value is not looked at.
struct ConversionCase {
    const char* label;
    Variant value;
    To to;
    Variant expected; // when no error is expected
    Err err = Err::None;
    const char* message = nullptr; // the exact message, when checked
};

// Used only to describe a mismatch. VarToStr throws for arrays, and an exception while building
// the failure text would hide the real result, so the type name alone is the fallback.
QString printable(const Variant& v) {
    try {
        return Variant::typeName(v.type()) + QStringLiteral(" ") + VarToStr(v);
    } catch (const Exception&) {
        return Variant::typeName(v.type());
    }
}

void runConversions(const std::vector<ConversionCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<Variant> got;
        Err err = Err::None;
        QString message;
        // Only the two conversion errors are translated. Another exception leaves the function,
        // ends the test and is reported by the test framework, so the rows after it do not run.
        try {
            got = convert(c.value, c.to);
        } catch (const EVariantTypeCastError& e) {
            err = Err::Cast;
            message = e.Message();
        } catch (const EVariantOverflowError& e) {
            err = Err::Overflow;
            message = e.Message();
        }
        // Compared as int so that a failure prints numbers for the enum values. The message is
        // added to tell which conversion error came up.
        EXPECT_EQ(static_cast<int>(err), static_cast<int>(c.err)) << message.toStdString();
        // An expected error that did not occur is already reported above, so results are compared
        // only for rows that expect one.
        if (c.err == Err::None && got) {
            EXPECT_TRUE(got->identical(c.expected)) << "got " << printable(*got).toStdString()
                                                    << ", expected " << printable(c.expected).toStdString();
        }
        if (c.message) {
            EXPECT_EQ(message, QString::fromUtf8(c.message));
        }
    }
}

// Takes the stored integer, which counts ten-thousandths: cur(25000) is 2.5 and cur(1) is 0.0001.
Variant cur(std::int64_t scaled) {
    return Variant(Currency{scaled});
}
// Counts days, with the time as the fraction: 45351 is 29 February 2024, and adding 0.75 makes it
// 18:00 on that day.
Variant date(double d) {
    return Variant::fromDate(d);
}

// Installs English formats before each test body and holds them until the fixture is destroyed, so
// results do not depend on the formats in force outside. A second ScopedFormatSettings inside a
// test takes over from there on.
class VariantEnglish : public testing::Test {
protected:
    ScopedFormatSettings settings{FormatSettings::english()};
};

} // namespace

// Empty and Null part ways here: Empty converts to the zero value of the target, such as empty
// text, 0 or false, while Null is refused for text, numbers, dates and Booleans alike. True
// converts to -1, not 1, and so to -10000 in the scaled integer of a currency.
TEST_F(VariantEnglish, ConversionsOfEmptyNullBooleanAndNumbers) {
    // Exact halves go to the even neighbour, and the range is checked after rounding. So
    // 2147483647.4 still fits an int, 2147483647.5 becomes 2147483648 and overflows, and
    // -2147483648.5 lands on the smallest int. Currency and dates round the same way instead of
    // being cut: -2.5001 is past the half and gives -3, and 45351.75 gives 45352. For currency the
    // scaled value must fit 64 bits, so 1e15 fails because it would need 1e19.
    runConversions({
        {"empty to text", Variant(), To::Str, Variant(QString())},
        {"empty to int", Variant(), To::Int, Variant(0)},
        {"empty to double", Variant(), To::Dbl, Variant(0.0)},
        {"empty to bool", Variant(), To::Bool, Variant(false)},
        {"empty to date", Variant(), To::Date, date(0)},
        {"empty to currency", Variant(), To::Cur, cur(0)},
        {"null to text",
         Variant::null(),
         To::Str,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (Null) al tipo (UnicodeString)"},
        {"null to int",
         Variant::null(),
         To::Int,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (Null) al tipo (Integer)"},
        {"null to double",
         Variant::null(),
         To::Dbl,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (Null) al tipo (Double)"},
        {"null to date", Variant::null(), To::Date, {}, Err::Cast},
        {"null to bool", Variant::null(), To::Bool, {}, Err::Cast},
        {"true to int", Variant(true), To::Int, Variant(-1)},
        {"true to double", Variant(true), To::Dbl, Variant(-1.0)},
        {"true to currency", Variant(true), To::Cur, cur(-10000)},
        {"false to int", Variant(false), To::Int, Variant(0)},
        {"true to text", Variant(true), To::Str, Variant("True")},
        {"false to text", Variant(false), To::Str, Variant("False")},
        {"2.5 rounds to even", Variant(2.5), To::Int, Variant(2)},
        {"3.5 rounds to even", Variant(3.5), To::Int, Variant(4)},
        {"-2.5 rounds to even", Variant(-2.5), To::Int, Variant(-2)},
        {"-3.5 rounds to even", Variant(-3.5), To::Int, Variant(-4)},
        {"2.5000001 rounds up", Variant(2.5000001), To::Int, Variant(3)},
        {"2.4999999 rounds down", Variant(2.4999999), To::Int, Variant(2)},
        {"largest int", Variant(2147483647.4), To::Int, Variant(INT_MAX)},
        {"rounds past the largest int", Variant(2147483647.5), To::Int, {}, Err::Overflow},
        {"smallest int by rounding", Variant(-2147483648.5), To::Int, Variant(INT_MIN)},
        {"1e10 to int", Variant(1e10), To::Int, {}, Err::Overflow},
        {"1e10 to int64", Variant(1e10), To::Int64, Variant(std::int64_t{10000000000})},
        {"1e19 to int64", Variant(1e19), To::Int64, {}, Err::Overflow},
        {"nan to int", Variant(std::nan("")), To::Int, {}, Err::Overflow},
        {"currency 2.5 to int", cur(25000), To::Int, Variant(2)},
        {"currency 3.5 to int", cur(35000), To::Int, Variant(4)},
        {"currency -2.5001 to int", cur(-25001), To::Int, Variant(-3)},
        {"currency to double", cur(12345), To::Dbl, Variant(1.2345)},
        {"double to currency rounds at 4 decimals", Variant(1.23456), To::Cur, cur(12346)},
        {"double too large for currency", Variant(1e15), To::Cur, {}, Err::Overflow},
        {"int64 too large for int", Variant(std::int64_t{-9000000000}), To::Int, {}, Err::Overflow},
        {"int64 to text", Variant(std::int64_t{-9000000000}), To::Str, Variant("-9000000000")},
        {"uint64 max to text", Variant::fromUInt64(UINT64_MAX), To::Str, Variant("18446744073709551615")},
        {"uint64 max to int64", Variant::fromUInt64(UINT64_MAX), To::Int64, {}, Err::Overflow},
        {"byte to text", Variant::fromByte(255), To::Str, Variant("255")},
        {"word to int", Variant::fromWord(65535), To::Int, Variant(65535)},
        {"longword to int overflows", Variant::fromLongWord(4000000000u), To::Int, {}, Err::Overflow},
        {"smallint to double", Variant::fromSmallInt(-5), To::Dbl, Variant(-5.0)},
        {"shortint to text", Variant::fromShortInt(-128), To::Str, Variant("-128")},
        {"integer to bool", Variant(7), To::Bool, Variant(true)},
        {"zero to bool", Variant(0.0), To::Bool, Variant(false)},
        {"integer to date", Variant(45351), To::Date, date(45351)},
        {"date to int", date(45351.75), To::Int, Variant(45352)},
        {"date to double", date(45351.75), To::Dbl, Variant(45351.75)},
    });
}

TEST_F(VariantEnglish, ConversionsToTextUseTheRegionalFormats) {
    // A date at midnight shows no time part, while a fraction of 0.5729166666666666 adds 1:45:00
    // PM. Text passes through with its blanks kept, although the same blanks are ignored when text
    // is read as a number.
    runConversions({
        {"double", Variant(1234.5), To::Str, Variant("1234.5")},
        {"double 0.1", Variant(0.1), To::Str, Variant("0.1")},
        {"negative double", Variant(-0.25), To::Str, Variant("-0.25")},
        {"single", Variant::fromSingle(0.5f), To::Str, Variant("0.5")},
        {"currency", cur(25000), To::Str, Variant("2.5")},
        {"date at midnight", date(45351), To::Str, Variant("2/29/2024")},
        {"date with time", date(45351.5729166666666), To::Str, Variant("2/29/2024 1:45:00 PM")},
        {"text stays", Variant::fromOleStr(QStringLiteral(" x ")), To::Str, Variant(" x ")},
    });
    ScopedFormatSettings colombia(FormatSettings::colombia());
    runConversions({
        {"double, decimal comma", Variant(1234.5), To::Str, Variant("1234,5")},
        {"currency, decimal comma", cur(25000), To::Str, Variant("2,5")},
        {"date, day first", date(45351), To::Str, Variant("29/02/2024")},
    });
    // Settings passed as an argument take precedence over the Colombian ones still in force here,
    // hence the point.
    EXPECT_EQ(Variant(1234.5).toString(FormatSettings::english()), QStringLiteral("1234.5"));
}

TEST_F(VariantEnglish, TextsReadAsNumbersDatesAndBooleans) {
    // Text that is no number is a cast error, whereas a readable number beyond the range, like
    // 3000000000 for an int, is an overflow. Empty text is refused even though an Empty variant
    // gives 0. The largest int64 must be read as an integer, because a double has 53 bits of
    // precision and would round it to 2^63. Booleans accept true and false in either case or a
    // number, but not "yes". The messages name the source type, so ANSI text appears as String.
    runConversions({
        {"blanks around a number", Variant(" 12.5 "), To::Dbl, Variant(12.5)},
        {"integer text", Variant("12"), To::Int, Variant(12)},
        {"float text rounds to even", Variant("2.5"), To::Int, Variant(2)},
        {"float text rounds to even", Variant("3.5"), To::Int, Variant(4)},
        {"largest int64 text", Variant("9223372036854775807"), To::Int64, Variant(INT64_MAX)},
        {"too large for int", Variant("3000000000"), To::Int, {}, Err::Overflow},
        {"not a number to int",
         Variant("abc"),
         To::Int,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (UnicodeString) al tipo (Integer)"},
        {"not a number to double",
         Variant("abc"),
         To::Dbl,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (UnicodeString) al tipo (Double)"},
        {"empty text to int", Variant(""), To::Int, {}, Err::Cast},
        {"decimal comma in english", Variant("1,5"), To::Dbl, {}, Err::Cast},
        {"ole text to int", Variant::fromOleStr(QStringLiteral("7")), To::Int, Variant(7)},
        {"ansi text names its type",
         Variant::fromAnsiString(QStringLiteral("x")),
         To::Dbl,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (String) al tipo (Double)"},
        {"currency text", Variant("12.3456"), To::Cur, cur(123456)},
        {"not currency", Variant("12a"), To::Cur, {}, Err::Cast},
        {"TRUE", Variant("TRUE"), To::Bool, Variant(true)},
        {"false", Variant("false"), To::Bool, Variant(false)},
        {"zero text", Variant("0"), To::Bool, Variant(false)},
        {"non-zero text", Variant("2"), To::Bool, Variant(true)},
        {"yes is no Boolean",
         Variant("yes"),
         To::Bool,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (UnicodeString) al tipo (Boolean)"},
        {"date text", Variant("2/29/2024"), To::Date, date(45351)},
        {"not a date",
         Variant("xyz"),
         To::Date,
         {},
         Err::Cast,
         "No se puede convertir una variante de tipo (UnicodeString) al tipo (Date)"},
    });
    ScopedFormatSettings colombia(FormatSettings::colombia());
    // The text "1,5" was an error under English settings a few lines earlier; the same text is now
    // 1.5, because the decimal sign comes from the current settings.
    runConversions({
        {"decimal comma", Variant("1,5"), To::Dbl, Variant(1.5)},
        {"day-first date", Variant("29/02/2024"), To::Date, date(45351)},
    });
    // Explicit English settings must win over the Colombian ones that are still active.
    EXPECT_EQ(Variant("1.5").toDouble(FormatSettings::english()), 1.5);
    EXPECT_EQ(Variant("2/29/2024").toDateTime(FormatSettings::english()), 45351.0);
}

TEST_F(VariantEnglish, ArraysConvertToNothing) {
    const Variant array = Variant::createArray(0, 1);
    for (To to : {To::Str, To::Int, To::Int64, To::Dbl, To::Cur, To::Date, To::Bool}) {
        EXPECT_THROW(convert(array, to), EVariantTypeCastError);
    }
    // The loop above already proves that toString throws, so this block looks only at the wording,
    // where the source type is given as Array without its element type.
    try {
        array.toString();
    } catch (const EVariantTypeCastError& e) {
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("No se puede convertir una variante de tipo (Array) al tipo (UnicodeString)"));
    }
    // VarToStr is lenient with Null and Empty, but not with arrays.
    EXPECT_THROW(VarToStr(array), EVariantTypeCastError);
}

TEST_F(VariantEnglish, WideValuesKeepTheirPrecision) {
    // These integers need 63 and 64 significant bits. Going through a double on the way would
    // round them to 2^63 and 2^64, so the checks fail if an intermediate step narrows the value.
    EXPECT_EQ(Variant(INT64_MAX).toLongDouble(), 9223372036854775807.0L);
    EXPECT_EQ(Variant(INT64_MIN).toInt64(), INT64_MIN);
    EXPECT_EQ(Variant::fromUInt64(UINT64_MAX).toLongDouble(), 18446744073709551615.0L);
    EXPECT_EQ(cur(INT64_MAX).toLongDouble(), 922337203685477.5807L);
}

TEST(Currency, FromDoubleRoundsHalfToEvenAtTheFourthDecimal) {
    // 1.03125 and 1.09375 are exact in binary, so scaling gives true halves: 10312.5 goes down to
    // the even 10312 and 10937.5 up to the even 10938. The large negative value lies just inside
    // the 64-bit range, while 1e15 scales to 1e19 and does not fit. NaN has no scaled value and
    // counts as overflow too.
    EXPECT_EQ(Currency::fromDouble(1.03125L).scaled, 10312); // exactly half: to even
    EXPECT_EQ(Currency::fromDouble(1.09375L).scaled, 10938);
    EXPECT_EQ(Currency::fromDouble(-1.03125L).scaled, -10312);
    EXPECT_EQ(Currency::fromDouble(0.1L).scaled, 1000);
    EXPECT_EQ(Currency::fromDouble(-922337203685477.5L).scaled, -9223372036854775000LL);
    EXPECT_THROW(Currency::fromDouble(1e15L), EOverflow);
    EXPECT_THROW(Currency::fromDouble(std::nanl("")), EOverflow);
}

TEST(VariantText, VarToStrTreatsNullAndEmptyAsNoText) {
    // Null gives empty text here, whereas toString on the same value throws. VarToStrDef replaces
    // both Null and Empty by the default.
    EXPECT_EQ(VarToStr(Variant::null()), QString());
    EXPECT_EQ(VarToStr(Variant()), QString());
    EXPECT_EQ(VarToStr(Variant(125)), QStringLiteral("125"));
    EXPECT_EQ(VarToStrDef(Variant::null(), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(VarToStrDef(Variant(), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(VarToStrDef(Variant(u"ñ"), QStringLiteral("x")), QStringLiteral("ñ"));
}

TEST(VariantTypes, ClassificationOfTheTypes) {
    // The groups are not what the storage suggests: Boolean is ordinal and numeric, Currency
    // counts as a float although it holds a scaled integer, and Date belongs to no group although
    // it is built from a double.
    struct Case {
        Variant v;
        VarType type;
        bool ordinal, isFloat, numeric, str;
    } cases[] = {
        {Variant(true), VarType::Boolean, true, false, true, false},
        {Variant(1), VarType::Integer, true, false, true, false},
        {Variant(std::int64_t{1}), VarType::Int64, true, false, true, false},
        {Variant::fromByte(1), VarType::Byte, true, false, true, false},
        {Variant(1.0), VarType::Double, false, true, true, false},
        {Variant::fromSingle(1), VarType::Single, false, true, true, false},
        {cur(1), VarType::Currency, false, true, true, false},
        {date(1), VarType::Date, false, false, false, false},
        {Variant("a"), VarType::UString, false, false, false, true},
        {Variant::fromOleStr(QStringLiteral("a")), VarType::OleStr, false, false, false, true},
        {Variant::fromAnsiString(QStringLiteral("a")), VarType::String, false, false, false, true},
        {Variant::null(), VarType::Null, false, false, false, false},
        {Variant(), VarType::Empty, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Variant::typeName(c.type).toStdString());
        EXPECT_EQ(c.v.type(), c.type);
        EXPECT_EQ(c.v.isOrdinal(), c.ordinal);
        EXPECT_EQ(c.v.isFloat(), c.isFloat);
        EXPECT_EQ(c.v.isNumeric(), c.numeric);
        EXPECT_EQ(c.v.isStr(), c.str);
    }
    EXPECT_TRUE(Variant::null().isEmptyOrNull());
    // Zero is a value, so it must not be mistaken for Empty even though Empty converts to 0.
    EXPECT_FALSE(Variant(0).isEmptyOrNull());
}

TEST_F(VariantEnglish, ComparisonAcrossTypes) {
    // A text meeting a number is read as a number, so "10" is above 9, but two texts compare by
    // character code, so "10" is below "9" and "a" (97) is above "B" (66). Empty sorts before
    // Null, and Null before real values, negative numbers and empty text included.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so those rows fail if int64 values
    // are compared as doubles. UINT64_MAX against -1 fails if the sign is lost.
    struct Case {
        const char* label;
        Variant a, b;
        int sign;
    } cases[] = {
        {"integer and double", Variant(1), Variant(1.0), 0},
        {"integer below double", Variant(2), Variant(2.5), -1},
        {"int64 exactly", Variant(std::int64_t{9007199254740993}), Variant(std::int64_t{9007199254740992}),
         1},
        {"int64 and uint64", Variant(std::int64_t{9007199254740993}), Variant::fromUInt64(9007199254740993u),
         0},
        {"uint64 max above -1", Variant::fromUInt64(UINT64_MAX), Variant(-1), 1},
        {"currency and double", cur(25000), Variant(2.5), 0},
        {"currency above integer", cur(10001), Variant(1), 1},
        {"true is -1", Variant(true), Variant(-1), 0},
        {"false is 0", Variant(false), Variant(0.0), 0},
        {"true below false", Variant(true), Variant(false), -1},
        {"date and double", date(45351), Variant(45351.0), 0},
        {"date below integer", date(45351), Variant(45352), -1},
        {"single and double", Variant::fromSingle(0.5f), Variant(0.5), 0},
        {"text against number is numeric", Variant("10"), Variant(9), 1},
        {"number against text is numeric", Variant(9), Variant("10"), -1},
        {"text with decimals", Variant(" 2.5 "), Variant(2.5), 0},
        {"text against date", Variant("2/29/2024"), date(45351), 0},
        {"date against text", date(45352), Variant("2/29/2024"), 1},
        {"text against Boolean", Variant("true"), Variant(true), 0},
        {"texts case-sensitive", Variant("a"), Variant("B"), 1},
        {"same texts", Variant("abc"), Variant::fromOleStr(QStringLiteral("abc")), 0},
        {"texts differ by case", Variant("Abc"), Variant("abc"), -1},
        {"texts are not numbers", Variant("10"), Variant("9"), -1},
        {"empty and empty", Variant(), Variant(), 0},
        {"empty before null", Variant(), Variant::null(), -1},
        {"null and null", Variant::null(), Variant::null(), 0},
        {"null before zero", Variant::null(), Variant(0), -1},
        {"empty before a negative", Variant(), Variant(-5), -1},
        {"value after null", Variant(-5), Variant::null(), 1},
        {"empty before empty text", Variant(), Variant(""), -1},
        {"null before empty text", Variant::null(), Variant(""), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int got = c.a.compare(c.b);
        // Only the sign of compare is relied on, so the result is reduced to -1, 0 or 1 first. The
        // operators below must then agree with it for each row.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        EXPECT_EQ(c.a == c.b, c.sign == 0);
        EXPECT_EQ(c.a < c.b, c.sign < 0);
        EXPECT_EQ(c.a >= c.b, c.sign >= 0);
    }
}

TEST_F(VariantEnglish, ComparisonFailures) {
    // Text that cannot be read as the other side's type throws instead of just being unequal, so
    // callers cannot use == as a harmless test on mixed values. Arrays refuse comparison even with
    // an equal array; identical is the way to compare those. The void casts mark the unused
    // results as intended.
    EXPECT_THROW((void)(Variant("abc") == Variant(1)), EVariantTypeCastError);
    EXPECT_THROW((void)(Variant(1) < Variant("abc")), EVariantTypeCastError);
    EXPECT_THROW((void)(Variant("x") == date(1)), EVariantTypeCastError);
    EXPECT_THROW((void)(Variant::createArray(0, 0) == Variant::createArray(0, 0)), EVariantError);
    EXPECT_THROW((void)(Variant(1) == Variant::createArray(0, 0)), EVariantError);
}

TEST(VariantArray, BoundsAndIndexing) {
    // Both bounds are inclusive, so 1 to 3 holds three elements, which start out Empty.
    Variant a = Variant::createArray(1, 3);
    EXPECT_TRUE(a.isArray());
    EXPECT_EQ(a.arrayDimCount(), 1);
    EXPECT_EQ(a.arrayLowBound(), 1);
    EXPECT_EQ(a.arrayHighBound(), 3);
    EXPECT_EQ(a.arrayCount(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(a.at(i).isEmpty());
    }
    a[1] = Variant(125);
    a[3] = Variant("x");
    EXPECT_TRUE(a.at(1).identical(Variant(125)));
    EXPECT_TRUE(std::as_const(a)[3].identical(Variant("x")));
    // 0 and 4 lie just outside the bounds. The extreme values catch a check that first subtracts
    // the low bound, because INT_MIN - 1 does not fit an int.
    for (int bad : {0, 4, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(bad);
        try {
            a.at(bad);
            // Reached only when at returned without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const EVariantBadIndexError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Índice de arreglo de variantes fuera de los límites"));
        }
        EXPECT_THROW(std::as_const(a).at(bad), EVariantBadIndexError);
    }

    // A high bound one below the low bound is the valid form of an array without elements,
    // whatever the low bound is: 0 to -1 and 5 to 4 both count 0. It is still an array, but has no
    // valid index.
    const Variant none = Variant::createArray(0, -1);
    EXPECT_TRUE(none.isArray());
    EXPECT_EQ(none.arrayLowBound(), 0);
    EXPECT_EQ(none.arrayHighBound(), -1);
    EXPECT_EQ(none.arrayCount(), 0);
    EXPECT_THROW(none.at(0), EVariantBadIndexError);
    EXPECT_EQ(Variant::createArray(5, 4).arrayCount(), 0);

    const Variant negative = Variant::createArray(-2, 2);
    EXPECT_EQ(negative.arrayCount(), 5);
    EXPECT_TRUE(negative.at(-2).isEmpty());

    // arrayOf numbers its elements from 0, so an empty list ends at -1, the same form as above.
    const Variant list = Variant::arrayOf({Variant(1), Variant("x")});
    EXPECT_EQ(list.arrayLowBound(), 0);
    EXPECT_EQ(list.arrayHighBound(), 1);
    EXPECT_TRUE(list.at(1).identical(Variant("x")));
    EXPECT_EQ(Variant::arrayOf({}).arrayHighBound(), -1);
}

TEST(VariantArray, CreationAndRedimErrors) {
    // Two or more below the low bound is an error, as 5 to 3 shows. The full int range would need
    // 2^32 elements, more than an int can count.
    EXPECT_THROW(Variant::createArray(5, 3), EVariantArrayCreateError);
    EXPECT_THROW(Variant::createArray(0, -2), EVariantArrayCreateError);
    EXPECT_THROW(Variant::createArray(INT_MIN, INT_MAX), EVariantArrayCreateError);
    Variant a = Variant::createArray(0, 0);
    // From a low bound of 0, a high bound of INT_MAX means 2147483648 elements, one more than the
    // largest int. The count checked afterwards shows that a refused resize leaves the array as it
    // was.
    EXPECT_THROW(a.arrayRedim(INT_MAX), EVariantArrayCreateError);
    EXPECT_THROW(a.arrayRedim(-2), EVariantArrayCreateError);
    EXPECT_EQ(a.arrayCount(), 1);

    const Variant scalar(1);
    // A plain value may be asked for its dimensions and its count, both 0, but asking for bounds,
    // elements or a resize throws. Code that is unsure should look at isArray or arrayDimCount
    // first.
    EXPECT_EQ(scalar.arrayDimCount(), 0);
    EXPECT_EQ(scalar.arrayCount(), 0);
    EXPECT_THROW(scalar.arrayLowBound(), EVariantError);
    EXPECT_THROW(scalar.arrayHighBound(), EVariantError);
    EXPECT_THROW(scalar.at(0), EVariantError);
    EXPECT_THROW(Variant().arrayRedim(3), EVariantError);
}

TEST(VariantArray, RedimKeepsTheLowBoundAndTheElementsThatFit) {
    Variant a = Variant::createArray(2, 4);
    a[2] = Variant(20);
    a[4] = Variant(40);
    // The argument is the new high bound, not a count: the range becomes 2 to 6, old elements keep
    // their indexes and the added ones are Empty.
    a.arrayRedim(6);
    EXPECT_EQ(a.arrayLowBound(), 2);
    EXPECT_EQ(a.arrayHighBound(), 6);
    EXPECT_TRUE(a.at(4).identical(Variant(40)));
    EXPECT_TRUE(a.at(6).isEmpty());
    // Shrinking to 3 drops the element at 4 for good. Going on to 1, one below the low bound,
    // leaves no elements, yet the low bound stays 2.
    a.arrayRedim(3);
    EXPECT_EQ(a.arrayHighBound(), 3);
    EXPECT_TRUE(a.at(2).identical(Variant(20)));
    EXPECT_THROW(a.at(4), EVariantBadIndexError);
    a.arrayRedim(1);
    EXPECT_EQ(a.arrayCount(), 0);
    EXPECT_EQ(a.arrayLowBound(), 2);
}

TEST(VariantArray, CopiesAreIndependentAtEveryLevel) {
    Variant inner = Variant::arrayOf({Variant(1), Variant(2)});
    Variant outer = Variant::arrayOf({inner, Variant("x")});
    Variant copy = outer;
    // Writes through two levels of the copy. A copy that shared its nested array would change
    // outer as well, where element 1 of the inner array must still be 2. Building outer from inner
    // must likewise leave inner separate.
    copy[0][1] = Variant(99);
    copy[1] = Variant("y");
    EXPECT_TRUE(outer.at(0).at(1).identical(Variant(2)));
    EXPECT_TRUE(outer.at(1).identical(Variant("x")));
    EXPECT_TRUE(inner.at(1).identical(Variant(2)));

    Variant assigned;
    assigned = outer;
    // Resizing replaces the array of the assigned variant only, so outer keeps its two elements.
    assigned.arrayRedim(5);
    EXPECT_EQ(outer.arrayCount(), 2);

    // Assigning an element of the variant's own array to it must not read freed memory.
    Variant self = outer;
    self = self.at(0);
    EXPECT_TRUE(self.identical(inner));
    // The same case for move assignment, where the source is again an element of the array being
    // replaced. Both start from copies, so outer is not touched.
    Variant moved = outer;
    moved = std::move(moved[0]);
    EXPECT_TRUE(moved.identical(inner));

    // Only the target is examined; the state of the moved-from variant is not something callers
    // should build on.
    Variant source = Variant("text");
    Variant target = std::move(source);
    EXPECT_TRUE(target.identical(Variant("text")));
}

TEST(VariantIdentity, SameTypeAndSameValueOnly) {
    // identical is stricter than ==: an Integer 1 and an Int64 1 are equal but not identical, and
    // neither are a Date and a Double with the same number. This strictness is what lets the
    // conversion tables notice a result of the wrong type.
    EXPECT_TRUE(Variant(1).identical(Variant(1)));
    EXPECT_TRUE(Variant(1) == Variant(std::int64_t{1}));
    EXPECT_FALSE(Variant(1).identical(Variant(std::int64_t{1})));
    EXPECT_FALSE(Variant(1).identical(Variant(1.0)));
    EXPECT_FALSE(date(1).identical(Variant(1.0)));
    EXPECT_FALSE(Variant("a").identical(Variant::fromOleStr(QStringLiteral("a"))));
    EXPECT_FALSE(Variant("a").identical(Variant("A")));
    EXPECT_FALSE(Variant(true).identical(Variant(false)));
    EXPECT_TRUE(Variant::null().identical(Variant::null()));
    EXPECT_FALSE(Variant::null().identical(Variant()));
    // NaN is identical to NaN, although floating-point comparison with == would call them
    // different.
    EXPECT_TRUE(Variant(std::nan("")).identical(Variant(std::nan(""))));
    EXPECT_TRUE(cur(5).identical(cur(5)));
    EXPECT_FALSE(cur(5).identical(cur(6)));

    const Variant a = Variant::arrayOf({Variant(1), Variant("a")});
    EXPECT_TRUE(a.identical(Variant::arrayOf({Variant(1), Variant("a")})));
    EXPECT_FALSE(a.identical(Variant::arrayOf({Variant(1), Variant("b")})));
    EXPECT_FALSE(a.identical(Variant::arrayOf({Variant(1)})));
    // Holds the same two elements as a but numbered from 1, so the bounds alone must make the
    // arrays differ.
    Variant shifted = Variant::createArray(1, 2);
    shifted[1] = Variant(1);
    shifted[2] = Variant("a");
    EXPECT_FALSE(a.identical(shifted));
}
