// TDateTime: calendar encoding and decoding, the sign rule of early dates, rounding, the clock, IncMonth.
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <QDate>
#include <QDateTime>
#include <cmath>
#include <gtest/gtest.h>

using namespace rtl;

namespace {

// The defaulted comparison covers all seven fields, so one EXPECT_EQ checks a whole moment. Tests
// fill the struct by position, so the order from year down to msec must stay as it is.
struct Parts {
    int year, month, day, hour, min, sec, msec;
    friend bool operator==(const Parts&, const Parts&) = default;
};

// GoogleTest finds this operator through the namespace of Parts and uses it when a comparison
// fails; without it a mismatch would print as raw bytes. Numbers are not padded, so six in the
// morning reads 6:0:0.0.
std::ostream& operator<<(std::ostream& os, const Parts& p) {
    return os << p.year << '-' << p.month << '-' << p.day << ' ' << p.hour << ':' << p.min << ':' << p.sec
              << '.' << p.msec;
}

// Widens the 16-bit outputs of DecodeDateTime to int, so that results compare directly with
// expected values written as plain integers.
Parts decode(TDateTime value) {
    std::uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    return {y, mo, d, h, mi, s, ms};
}

// Julian day number of 30 December 1899: QDate is an independent proleptic Gregorian calendar.
constexpr qint64 JulianDayOfDayZero = 2415019;

// Returns the error text so that a test can compare the exact message. Only EConvertError is
// caught: another exception type escapes and fails the test, and a call that raises nothing gives
// a marker text that matches neither expected message.
template <typename F>
QString messageOf(F&& f) {
    try {
        f();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return QStringLiteral("<no EConvertError>");
}

} // namespace

// Checks both directions against fixed day numbers. For example, 1 January 1900 is 2, so 1
// February is 33, 28 February is 60 and 1 March is 61.
TEST(DateTime, KnownDatesEncodeToTheirDayNumbers) {
    struct Case {
        int y, m, d;
        double serial;
    } cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 31, 1},      {1900, 1, 1, 2},         {1900, 2, 28, 60},
        {1900, 3, 1, 61}, // 1900 has no 29 February
        {2000, 1, 1, 36526},  {2000, 2, 29, 36585},   {2024, 2, 29, 45351},    {2100, 3, 1, 73110},
        {1800, 1, 1, -36522}, {1, 1, 1, MinDateTime}, {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
        // Exact comparison is right here because whole day numbers have no rounding error in a
        // double.
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
        EXPECT_EQ(decode(c.serial), (Parts{c.y, c.m, c.d, 0, 0, 0, 0}));
    }
}

// Walks day by day from 1 January of year 1 to 31 December 9999 and compares decoding, encoding
// and weekday with QDate.
TEST(DateTime, EveryDayOfTheValidRangeMatchesAnIndependentCalendar) {
    const QDate first(1, 1, 1);
    // Julian day 1721426 less 2415019 gives -693593. The assertion below stops the test if
    // MinDateTime disagrees, since the loop would then start on the wrong day.
    const qint64 firstSerial = first.toJulianDay() - JulianDayOfDayZero;
    ASSERT_EQ(firstSerial, static_cast<qint64>(MinDateTime));
    int failures = 0;
    // The loop ends after five mismatches, so a systematic error does not flood the log with
    // millions of lines.
    for (qint64 serial = firstSerial; serial <= 2958465 && failures < 5; ++serial) {
        const QDate q = QDate::fromJulianDay(serial + JulianDayOfDayZero);
        std::uint16_t y, m, d;
        DecodeDate(static_cast<double>(serial), y, m, d);
        // Qt numbers Monday 1 to Sunday 7, while DayOfWeek runs from Sunday 1 to Saturday 7. The
        // remainder converts between them: Friday 5 becomes 6 and Sunday 7 becomes 1.
        const bool same = y == q.year() && m == q.month() && d == q.day() &&
                          EncodeDate(y, m, d) == static_cast<double>(serial) &&
                          DayOfWeek(static_cast<double>(serial)) == q.dayOfWeek() % 7 + 1;
        if (!same) {
            ++failures;
            ADD_FAILURE() << "serial " << serial << " decoded " << y << '-' << m << '-' << d << ", expected "
                          << q.toString(Qt::ISODate).toStdString();
        }
    }
}

TEST(DateTime, LeapYearsFollowTheGregorianRule) {
    struct Case {
        int year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {1600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(IsLeapYear(c.year), c.leap);
        EXPECT_EQ(DaysInAMonth(c.year, 2), c.leap ? 29 : 28);
        TDateTime out = 0;
        // In a common year 29 February must be refused, not rolled over to 1 March.
        EXPECT_EQ(TryEncodeDate(c.year, 2, 29, out), c.leap);
    }
    EXPECT_EQ(DaysInAMonth(2024, 4), 30);
    EXPECT_EQ(DaysInAMonth(2024, 12), 31);
}

TEST(DateTime, PartsOutOfRangeRaiseTheInvalidDateOrTimeError) {
    const QString badDate = QStringLiteral("Argumento inválido para codificar una fecha");
    const QString badTime = QStringLiteral("Argumento inválido para codificar una hora");
    struct DateCase {
        int y, m, d;
    } dates[] = {{0, 1, 1},    {10000, 1, 1}, {2024, 0, 1}, {2024, 13, 1},
                 {2024, 1, 0}, {2024, 1, 32}, {2024, 4, 31}};
    for (const auto& c : dates) {
        SCOPED_TRACE(testing::Message() << c.y << '-' << c.m << '-' << c.d);
        EXPECT_EQ(messageOf([&] { EncodeDate(c.y, c.m, c.d); }), badDate);
        // The combined encoder must report the part that is wrong: a bad date with a valid time
        // gives the date message, and the time cases below give the time message.
        EXPECT_EQ(messageOf([&] { EncodeDateTime(c.y, c.m, c.d, 0, 0, 0, 0); }), badDate);
        TDateTime out = 123;
        EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out));
    }
    struct TimeCase {
        int h, m, s, ms;
    } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
    for (const auto& c : times) {
        SCOPED_TRACE(testing::Message() << c.h << ':' << c.m << ':' << c.s << '.' << c.ms);
        EXPECT_EQ(messageOf([&] { EncodeTime(c.h, c.m, c.s, c.ms); }), badTime);
        EXPECT_EQ(messageOf([&] { EncodeDateTime(2024, 1, 1, c.h, c.m, c.s, c.ms); }), badTime);
        TDateTime out = 0;
        EXPECT_FALSE(TryEncodeTime(c.h, c.m, c.s, c.ms, out));
    }
    // The last valid time is 86,399,999 of 86,400,000 milliseconds, so a time of day stays below
    // 1.
    EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86'399'999.0 / MSecsPerDay);
}

TEST(DateTime, DatesBeforeDayZeroCountDaysBackAndKeepAPositiveTimeOfDay) {
    EXPECT_EQ(decode(-1.25), (Parts{1899, 12, 29, 6, 0, 0, 0}));
    EXPECT_EQ(decode(-0.5), (Parts{1899, 12, 30, 12, 0, 0, 0}));
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    // On a negative day the time is subtracted: 18:00 on day -36522 gives -36522.75. Adding it
    // would give -36521.25, which reads as 6:00 on the following day.
    EXPECT_EQ(EncodeDateTime(1800, 1, 1, 18, 0, 0, 0), -36522.75);
    EXPECT_EQ(decode(EncodeDateTime(1800, 1, 1, 18, 0, 0, 0)), (Parts{1800, 1, 1, 18, 0, 0, 0}));
    // Cutting toward zero gives -1; rounding down would give -2, a day too early.
    EXPECT_EQ(DateOf(-1.25), -1.0);
    EXPECT_EQ(TimeOf(-1.25), 0.25);
    EXPECT_EQ(DateOf(45351.75), 45351.0);
    EXPECT_EQ(TimeOf(45351.75), 0.75);
    EXPECT_EQ(DayOfWeek(-1.25), 6); // Friday 29 December 1899
}

TEST(DateTime, DecodingRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
    // This value is 0.864 ms short of midnight, so it rounds to the last millisecond of the day.
    // The next one is only 0.00864 ms short and rounds up to midnight, which carries.
    EXPECT_EQ(decode(0.99999999), (Parts{1899, 12, 30, 23, 59, 59, 999}));
    EXPECT_EQ(decode(1.0 - 1e-10), (Parts{1899, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(decode(45351.0 - 1e-10), (Parts{2024, 2, 29, 0, 0, 0, 0}));
    // The whole part is -1 and the fraction is a tiny time just after midnight, so it rounds down
    // to 0:00 on 29 December without a carry.
    EXPECT_EQ(decode(-1.0 - 1e-10), (Parts{1899, 12, 29, 0, 0, 0, 0}));
    // Before day zero the carry still goes to the next calendar day: 29 December at 24:00 is 30 December.
    EXPECT_EQ(decode(-2.0 + 1e-10), (Parts{1899, 12, 30, 0, 0, 0, 0}));
    // Day 0 at almost 24:00 carries to day 1. DayOfWeek must apply the same carry, or the weekday
    // would not fit the decoded date.
    EXPECT_EQ(decode(-(1.0 - 1e-10)), (Parts{1899, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(DayOfWeek(-(1.0 - 1e-10)), 1); // Sunday 31 December 1899
    EXPECT_EQ(decode(45351.5 + 0.4 / MSecsPerDay), (Parts{2024, 2, 29, 12, 0, 0, 0}));
    EXPECT_EQ(decode(45351.5 + 0.6 / MSecsPerDay), (Parts{2024, 2, 29, 12, 0, 0, 1}));
    // The largest value must keep its last millisecond; a carry here would lead into year 10000.
    EXPECT_EQ(decode(MaxDateTime), (Parts{9999, 12, 31, 23, 59, 59, 999}));
}

TEST(DateTime, EncodedTimesDecodeBackExactlyOnEarlyAndLateDates) {
    for (const auto& [y, m, d] : {std::tuple{1899, 12, 30}, std::tuple{1700, 6, 15}, std::tuple{2024, 2, 29},
                                  std::tuple{9999, 12, 31}}) {
        int failures = 0;
        // Steps of 997 ms give 86,660 samples a day and, as 997 does not divide 1000, keep
        // changing the millisecond part.
        for (int ms = 0; ms < MSecsPerDay && failures < 5; ms += 997) {
            // Splits the count by division and remainder: 4,985,000 ms gives hour 1, minute 83 %
            // 60 = 23, second 4985 % 60 = 5 and 0 ms.
            const Parts want{y, m, d, ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000};
            const Parts got = decode(EncodeDateTime(y, m, d, want.hour, want.min, want.sec, want.msec));
            if (got != want) {
                ++failures;
                ADD_FAILURE() << "encoded " << want << ", decoded " << got;
            }
        }
    }
}

TEST(DateTime, ValuesOutsideTheCalendarDoNotDecode) {
    std::uint16_t y, m, d;
    // NaN, a day before year 1 and a huge number must all raise an error. Converting 1e300 to an
    // integer without a range check would be undefined behaviour.
    EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
    EXPECT_THROW(DecodeDate(MinDateTime - 10, y, m, d), EConvertError);
    EXPECT_THROW(DecodeDate(1e300, y, m, d), EConvertError);
}

// Months are counted on the calendar, not as days: -1.25 plus one month is 29 January 1900 at
// 6:00, or 30.25, while adding 31 to the raw number would give 29.75.
TEST(DateTime, IncMonthClampsTheDayAndKeepsTheTimeOfDay) {
    struct Case {
        TDateTime from;
        int months;
        TDateTime expected;
    } cases[] = {
        {EncodeDate(2024, 1, 31), 1, EncodeDate(2024, 2, 29)},
        {EncodeDate(2023, 1, 31), 1, EncodeDate(2023, 2, 28)},
        {EncodeDate(2024, 3, 31), -1, EncodeDate(2024, 2, 29)},
        {EncodeDate(2024, 5, 31), 13, EncodeDate(2025, 6, 30)},
        {EncodeDate(2024, 2, 29), 12, EncodeDate(2025, 2, 28)},
        {EncodeDate(2024, 1, 15), -1, EncodeDate(2023, 12, 15)},
        {EncodeDate(2024, 1, 15), -25, EncodeDate(2021, 12, 15)},
        {EncodeDate(2024, 1, 15), 0, EncodeDate(2024, 1, 15)},
        {EncodeDateTime(2024, 1, 31, 18, 30, 0, 0), 1, EncodeDateTime(2024, 2, 29, 18, 30, 0, 0)},
        {-1.25, 1, EncodeDateTime(1900, 1, 29, 6, 0, 0, 0)},
        {EncodeDateTime(1900, 1, 15, 10, 0, 0, 0), -1, EncodeDateTime(1899, 12, 15, 10, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << decode(c.from) << " + " << c.months);
        EXPECT_EQ(decode(IncMonth(c.from, c.months)), decode(c.expected));
        // The time fraction is added back to another day number, so the last bits may differ; the
        // decoded parts above must still match exactly.
        EXPECT_DOUBLE_EQ(IncMonth(c.from, c.months), c.expected);
    }
    EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31)), EncodeDate(2024, 2, 29)); // one month by default
    // A result outside years 1 to 9999 raises an error instead of wrapping or clamping.
    EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
    EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
}

TEST(DateTime, NowReadsTheLocalClockUnlessFixed) {
    // Two clock readings bracket the call, so the test does not depend on how long it takes. One
    // millisecond of slack on either side absorbs rounding.
    const QDateTime before = QDateTime::currentDateTime();
    const TDateTime now = Now();
    const QDateTime after = QDateTime::currentDateTime();
    auto serialOf = [](const QDateTime& t) {
        return static_cast<double>(t.date().toJulianDay() - JulianDayOfDayZero) +
               t.time().msecsSinceStartOfDay() / static_cast<double>(MSecsPerDay);
    };
    const double oneMs = 1.0 / MSecsPerDay;
    EXPECT_GE(now, serialOf(before) - oneMs);
    EXPECT_LE(now, serialOf(after) + oneMs);
    EXPECT_NE(Date(), 0.0);
    EXPECT_EQ(Date(), std::floor(Date()));

    const TDateTime moment = EncodeDateTime(2024, 2, 29, 13, 45, 30, 250);
    SetFixedNowForTests(moment);
    EXPECT_EQ(Now(), moment);
    EXPECT_EQ(Date(), EncodeDate(2024, 2, 29));
    // A time without a date lies on day zero, which is why the decoded date is 30 December 1899.
    EXPECT_EQ(decode(Time()), (Parts{1899, 12, 30, 13, 45, 30, 250}));
    // Zero returns to the real clock. The fixed moment is shared state, so leaving it set would
    // affect later tests.
    SetFixedNowForTests(0);
    EXPECT_NE(Now(), moment);
}
