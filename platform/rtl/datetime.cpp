// TDateTime: calendar encoding and decoding, the clock, month arithmetic.
#include "platform/rtl/datetime.h"

#include "platform/rtl/exceptions.h"

#include <QDateTime>
#include <atomic>
#include <cmath>

namespace rtl {

namespace {

// Days from 1 January 0001 (day 1) to 30 December 1899.
constexpr std::int64_t DateDelta = 693594;

// Row 0 holds common years and row 1 leap years; the column is the month minus one.
constexpr std::uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                            {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// 0.0 means no fixed moment, so midnight of 30 December 1899 cannot itself be fixed. Being atomic,
// it can be set in one thread while Now() reads it in another.
std::atomic<double> fixedNow{0.0};

QString invalidDate() {
    return QStringLiteral("Argumento inválido para codificar una fecha");
}
QString invalidTime() {
    return QStringLiteral("Argumento inválido para codificar una hora");
}

// A date-time split into whole days since 30 December 1899 and milliseconds of the day. The integer
// part counts the days (back, when negative) and the fraction's absolute value is the time of day; a
// time that rounds to 24:00 carries into the next calendar day, which is day + 1 on both sides of zero.
struct Stamp {
    std::int64_t days = 0;
    std::int64_t msecs = 0;
};

Stamp toStamp(TDateTime value) {
    // This check comes before the cast to an integer, which is undefined for NaN, infinities and
    // values too large for it. One day of slack is admitted at each end.
    if (!std::isfinite(value) || value < MinDateTime - 1.0 || value > MaxDateTime + 1.0)
        throw EConvertError(
            QStringLiteral("Valor de fecha y hora fuera de rango: %1").arg(value, 0, 'g', 17));
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole); // exact: no rounding in this subtraction
    Stamp s;
    s.days = static_cast<std::int64_t>(whole);
    // For -1.25 the whole part is -1 and the fraction 0.25, giving day -1 and 21,600,000 ms: 29
    // December 1899, 06:00.
    s.msecs = std::llround(static_cast<long double>(fraction) * MSecsPerDay);
    // Keeps msecs below a full day, so DecodeTime cannot answer hour 24. -1.9999999999 rounds to
    // 86,400,000 ms on day -1 and becomes day 0 at midnight.
    if (s.msecs >= MSecsPerDay) {
        s.msecs -= MSecsPerDay;
        ++s.days;
    }
    return s;
}

// Proleptic Gregorian civil date of a day count since 1 January 1970.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves the origin to 1 March of year 0, so that a leap day falls at the end of the counted
    // year. The 400-year eras have 146,097 days each. Day 0 becomes 719468: era 4, day of era
    // 135080, year of era 369, day of year 306, which is 1 January 1970.
    z += 719468;
    // Integer division truncates towards zero; the subtraction turns it into a floor for negative
    // counts, so doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; any five consecutive months from there follow a 153-day
    // pattern.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2)
        ++y;
}

// Date part plus time of day with the sign rule: before 30 December 1899 the time is subtracted.
TDateTime combine(TDateTime date, TDateTime time) {
    // 29 December 1899 at 06:00 is -1 and 0.25, stored as -1.25; adding would give -0.75, which
    // decodes as day 0.
    return date < 0 ? date - time : date + time;
}

} // namespace

bool IsLeapYear(std::uint16_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint16_t DaysInAMonth(std::uint16_t year, std::uint16_t month) {
    if (month < 1 || month > 12)
        return 0;
    return MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, TDateTime& out) {
    // On failure `out` is left untouched.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    const auto& table = MonthDays[IsLeapYear(year) ? 1 : 0];
    std::int64_t dayOfYear = day;
    for (int i = 0; i < month - 1; ++i)
        dayOfYear += table[i];
    const std::int64_t y = year - 1;
    // Counts the days of the complete years before this one, with their leap days. For 1 January
    // 1900: 693135 + 474 - 18 + 4 + 1 - 693594 = 2.
    const std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - DateDelta;
    out = static_cast<TDateTime>(days);
    return true;
}

TDateTime EncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError(invalidDate());
    return result;
}

bool TryEncodeTime(std::uint16_t hour, std::uint16_t min, std::uint16_t sec, std::uint16_t msec,
                   TDateTime& out) {
    if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000)
        return false;
    const std::int64_t ms = ((hour * 60LL + min) * 60LL + sec) * 1000LL + msec;
    out = static_cast<TDateTime>(ms) / static_cast<TDateTime>(MSecsPerDay);
    return true;
}

TDateTime EncodeTime(std::uint16_t hour, std::uint16_t min, std::uint16_t sec, std::uint16_t msec) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        throw EConvertError(invalidTime());
    return result;
}

TDateTime EncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                         std::uint16_t min, std::uint16_t sec, std::uint16_t msec) {
    const TDateTime date = EncodeDate(year, month, day);
    return combine(date, EncodeTime(hour, min, sec, msec));
}

void DecodeDate(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day) {
    const Stamp s = toStamp(value);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    // Day 0 is 30 December 1899, which is day -25569 counted from 1 January 1970.
    civilFromDays(s.days - 25569, y, m, d);
    // The slack in toStamp lets year 0 or 10000 come out here; both fit in 16 bits.
    year = static_cast<std::uint16_t>(y);
    month = static_cast<std::uint16_t>(m);
    day = static_cast<std::uint16_t>(d);
}

void DecodeTime(TDateTime value, std::uint16_t& hour, std::uint16_t& min, std::uint16_t& sec,
                std::uint16_t& msec) {
    const Stamp s = toStamp(value);
    hour = static_cast<std::uint16_t>(s.msecs / 3'600'000);
    min = static_cast<std::uint16_t>(s.msecs / 60'000 % 60);
    sec = static_cast<std::uint16_t>(s.msecs / 1000 % 60);
    msec = static_cast<std::uint16_t>(s.msecs % 1000);
}

void DecodeDateTime(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                    std::uint16_t& hour, std::uint16_t& min, std::uint16_t& sec, std::uint16_t& msec) {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
    // Day 0 (30 December 1899) was a Saturday.
    const std::int64_t days = toStamp(value).days + DateDelta;
    // Day 0 gives 693594 % 7 = 6, hence 7, Saturday.
    return static_cast<int>(((days % 7) + 7) % 7) + 1;
}

TDateTime DateOf(TDateTime value) {
    // Truncates without rounding to the millisecond, so just before midnight it can differ from
    // DecodeDate.
    return std::trunc(value);
}

TDateTime TimeOf(TDateTime value) {
    return std::fabs(value - std::trunc(value));
}

TDateTime Now() {
    const double fixed = fixedNow.load();
    if (fixed != 0.0)
        return fixed;
    // One reading of the local clock supplies both parts, so they cannot straddle midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return combine(EncodeDate(static_cast<std::uint16_t>(d.year()), static_cast<std::uint16_t>(d.month()),
                              static_cast<std::uint16_t>(d.day())),
                   EncodeTime(static_cast<std::uint16_t>(t.hour()), static_cast<std::uint16_t>(t.minute()),
                              static_cast<std::uint16_t>(t.second()), static_cast<std::uint16_t>(t.msec())));
}

TDateTime Date() {
    // Date() and Time() each read the clock; a caller needing a matching pair should split a
    // single Now().
    return DateOf(Now());
}

TDateTime Time() {
    return TimeOf(Now());
}

TDateTime IncMonth(TDateTime value, int months) {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    DecodeDate(value, year, month, day);
    // Months counted from year 0, in 64 bits so that a large `months` cannot overflow. 31 January
    // 2024 plus one gives 24289: year 2024, month 2, and the day is clamped to 29.
    const std::int64_t index = static_cast<std::int64_t>(year) * 12 + (month - 1) + months;
    // Floor division for negative indexes, which keeps newMonth within 1 to 12.
    const std::int64_t newYear = index >= 0 ? index / 12 : -((-index + 11) / 12);
    const auto newMonth = static_cast<std::uint16_t>(index - newYear * 12 + 1);
    // Must precede the narrowing to 16 bits, where an excessive year could wrap into a valid one.
    if (newYear < 1 || newYear > 9999)
        throw EConvertError(invalidDate());
    const auto y = static_cast<std::uint16_t>(newYear);
    const std::uint16_t maxDay = DaysInAMonth(y, newMonth);
    // The time of day is taken from the same rounded stamp as the date, so they stay consistent.
    const TDateTime time = static_cast<TDateTime>(toStamp(value).msecs) / static_cast<TDateTime>(MSecsPerDay);
    return combine(EncodeDate(y, newMonth, day > maxDay ? maxDay : day), time);
}

void SetFixedNowForTests(TDateTime moment) {
    fixedNow.store(moment);
}

} // namespace rtl
