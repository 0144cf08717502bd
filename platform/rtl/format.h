// Formatting and conversion of numbers, dates and texts, as the platform's routines do them.
// Every function without a FormatSettings argument uses formatSettings().
#pragma once

#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <cstdint>
#include <initializer_list>

namespace rtl {

// Format(pattern, args): %[index:][-][width][.precision]type with type d u s n m f g e x p,
// '*' for width or precision taken from the arguments, "%%" for a percent sign.
//   d, u, x: integer arguments only (precision = minimum digits, "%.3d" of 7 is "007");
//   f, n, m, e, g: numeric arguments (integers too); n groups thousands, m is money;
//   s: texts (and any variant's text form).
// A mismatched or missing argument or a bad pattern raises EConvertError.
CZ_EXPORT QString Format(const QString& pattern, std::initializer_list<Variant> args);
CZ_EXPORT QString Format(const QString& pattern, std::initializer_list<Variant> args,
                         const FormatSettings& fs);

// FormatFloat(pattern, value): the platform's number pattern: 0 # . , E+ E- e+ e- 'quoted' "quoted",
// up to three sections "positive;negative;zero"; rounds half away from zero on the decimal digits.
// An empty pattern gives the shortest general form (as FloatToStr).
CZ_EXPORT QString FormatFloat(const QString& pattern, long double value);
CZ_EXPORT QString FormatFloat(const QString& pattern, long double value, const FormatSettings& fs);
CZ_EXPORT QString FormatCurr(const QString& pattern, Currency value);

// FormatDateTime(pattern, value): c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz t tt am/pm a/p ampm / : 'quoted' "quoted"; letters in any case; m right after h or hh is
// minutes. An empty pattern behaves as "c".
CZ_EXPORT QString FormatDateTime(const QString& pattern, TDateTime value);
CZ_EXPORT QString FormatDateTime(const QString& pattern, TDateTime value, const FormatSettings& fs);

// Number to text.
CZ_EXPORT QString IntToStr(std::int64_t value);
CZ_EXPORT QString IntToHex(std::int64_t value, int digits);
// Shortest general form: up to 15 significant digits, no grouping, exponent form beyond.
CZ_EXPORT QString FloatToStr(long double value);
CZ_EXPORT QString FloatToStr(long double value, const FormatSettings& fs);
CZ_EXPORT QString CurrToStr(Currency value);
CZ_EXPORT QString CurrToStr(Currency value, const FormatSettings& fs);
enum class FloatFormat { General, Exponent, Fixed, Number, Currency };
CZ_EXPORT QString FloatToStrF(long double value, FloatFormat format, int precision, int digits);
CZ_EXPORT QString FloatToStrF(long double value, FloatFormat format, int precision, int digits,
                              const FormatSettings& fs);

// Text to number: surrounding blanks allowed; raise EConvertError in Spanish naming the text.
CZ_EXPORT std::int32_t StrToInt(const QString& text); // also $hex and 0x hex
CZ_EXPORT std::int64_t StrToInt64(const QString& text);
CZ_EXPORT std::int32_t StrToIntDef(const QString& text, std::int32_t def);
CZ_EXPORT bool TryStrToInt(const QString& text, std::int32_t& out);
CZ_EXPORT bool TryStrToInt64(const QString& text, std::int64_t& out);
// Floats in the given settings: decimal separator of the settings, optional exponent, no grouping.
CZ_EXPORT long double StrToFloat(const QString& text);
CZ_EXPORT long double StrToFloat(const QString& text, const FormatSettings& fs);
CZ_EXPORT bool TryStrToFloat(const QString& text, long double& out);
CZ_EXPORT bool TryStrToFloat(const QString& text, long double& out, const FormatSettings& fs);
CZ_EXPORT long double StrToFloatDef(const QString& text, long double def);
CZ_EXPORT Currency StrToCurr(const QString& text);
CZ_EXPORT bool TryStrToCurr(const QString& text, Currency& out, const FormatSettings& fs);
CZ_EXPORT bool StrToBool(const QString& text); // "true"/"false" in any case; EConvertError otherwise
CZ_EXPORT bool TryStrToBool(const QString& text, bool& out);
CZ_EXPORT QString BoolToStr(bool value, bool useBoolStrs = false); // "-1"/"0", or "True"/"False"

// Dates and times as text.
CZ_EXPORT QString DateToStr(TDateTime value);
CZ_EXPORT QString DateToStr(TDateTime value, const FormatSettings& fs);
CZ_EXPORT QString TimeToStr(TDateTime value);
CZ_EXPORT QString TimeToStr(TDateTime value, const FormatSettings& fs);
// Short date, then the long time only when the time of day is not midnight.
CZ_EXPORT QString DateTimeToStr(TDateTime value);
CZ_EXPORT QString DateTimeToStr(TDateTime value, const FormatSettings& fs);
// Text to date or time in the order and separators of the settings' short date format; two-digit years
// use the century window; raise EConvertError in Spanish naming the text.
CZ_EXPORT TDateTime StrToDate(const QString& text);
CZ_EXPORT TDateTime StrToDate(const QString& text, const FormatSettings& fs);
CZ_EXPORT bool TryStrToDate(const QString& text, TDateTime& out, const FormatSettings& fs);
CZ_EXPORT TDateTime StrToTime(const QString& text);
CZ_EXPORT bool TryStrToTime(const QString& text, TDateTime& out, const FormatSettings& fs);
CZ_EXPORT TDateTime StrToDateTime(const QString& text);
CZ_EXPORT TDateTime StrToDateTime(const QString& text, const FormatSettings& fs);
CZ_EXPORT bool TryStrToDateTime(const QString& text, TDateTime& out, const FormatSettings& fs);

} // namespace rtl
