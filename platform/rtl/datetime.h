// TDateTime: days since 30 December 1899 as a double, the time of day as its fraction.
#pragma once

#include "platform/rtl/export.h"

#include <cstdint>

namespace rtl {

using TDateTime = double;

// Milliseconds in a day, and the date-time of 1 January 0001 (the lowest valid date).
inline constexpr std::int64_t MSecsPerDay = 86'400'000;
inline constexpr double MinDateTime = -693593.0;
inline constexpr double MaxDateTime = 2958465.99999999;

CZ_EXPORT bool IsLeapYear(std::uint16_t year);
CZ_EXPORT std::uint16_t DaysInAMonth(std::uint16_t year, std::uint16_t month);

// Encoding raises EConvertError ("invalid date" / "invalid time" messages) on parts out of range;
// the Try forms answer false instead.
CZ_EXPORT bool TryEncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, TDateTime& out);
CZ_EXPORT TDateTime EncodeDate(std::uint16_t year, std::uint16_t month, std::uint16_t day);
CZ_EXPORT bool TryEncodeTime(std::uint16_t hour, std::uint16_t min, std::uint16_t sec, std::uint16_t msec,
                             TDateTime& out);
CZ_EXPORT TDateTime EncodeTime(std::uint16_t hour, std::uint16_t min, std::uint16_t sec, std::uint16_t msec);
CZ_EXPORT TDateTime EncodeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                                   std::uint16_t hour, std::uint16_t min, std::uint16_t sec,
                                   std::uint16_t msec);

// Decoding: a negative value still has a positive time of day (-1.25 is 29 Dec 1899, 06:00).
// Time parts are rounded to the nearest millisecond.
CZ_EXPORT void DecodeDate(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day);
CZ_EXPORT void DecodeTime(TDateTime value, std::uint16_t& hour, std::uint16_t& min, std::uint16_t& sec,
                          std::uint16_t& msec);
CZ_EXPORT void DecodeDateTime(TDateTime value, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                              std::uint16_t& hour, std::uint16_t& min, std::uint16_t& sec,
                              std::uint16_t& msec);
// 1 = Sunday ... 7 = Saturday.
CZ_EXPORT int DayOfWeek(TDateTime value);

CZ_EXPORT TDateTime DateOf(TDateTime value); // the date part, at midnight
CZ_EXPORT TDateTime TimeOf(TDateTime value); // the time of day, on day 0

CZ_EXPORT TDateTime Now();
CZ_EXPORT TDateTime Date(); // today at midnight
CZ_EXPORT TDateTime Time(); // the current time of day

// The same day of the month `months` later (negative: earlier), clamped to the target month's end;
// the time of day is kept.
CZ_EXPORT TDateTime IncMonth(TDateTime value, int months = 1);

// Test hook: while set, Now() returns this moment (0 switches it off).
CZ_EXPORT void SetFixedNowForTests(TDateTime moment);

} // namespace rtl
