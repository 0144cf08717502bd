// TDtmGnLibre: date and calendar arithmetic, stopwatches, rounding and number and text formatting.
#include "library/UGnLibre.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

#include <cmath>

namespace {

// Stopwatch slots 1..10 (index 0 is slot 1): one set for the whole process.
std::array<rtl::TDateTime, 10> gTDCronometros{};

// Day counts are 16-bit values: larger spans wrap modulo 2^16.
std::int16_t wrap16(std::int64_t value) {
    // For example, 40000 comes back as -25536.
    return static_cast<std::int16_t>(value); // modulo 2^16
}

// Whole part of a day difference as a 64-bit integer (0 for values no date difference can reach).
std::int64_t truncToInt64(long double value) {
    // The negated comparison also sends NaN to 0. The limit lies below 2^63, so the cast that
    // follows is defined for whatever passes.
    if (!(std::fabs(value) < 9.0e18L))
        return 0;
    return static_cast<std::int64_t>(std::trunc(value));
}

// Counts 360 days a year and 30 a month, leaving out the starting day: 15 January to 10 March of
// one year gives 2 * 30 + (10 - 15) = 55. Callers that count both ends add 1, and they bring days
// of 31 down to 30 beforehand.
std::int16_t commercialCount(int yearIni, int monthIni, int dayIni, int yearFin, int monthFin, int dayFin) {
    return wrap16(static_cast<std::int64_t>(yearFin - yearIni) * 360 +
                  static_cast<std::int64_t>(monthFin - monthIni) * 30 + (dayFin - dayIni));
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Floor division, so negative months and negative time amounts borrow from the next larger part.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // The divisor must be positive. Plain division would turn -1 / 12 into 0; here it gives -((1 +
    // 11) / 12) = -1, and -13 gives -2.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// A calendar part for EncodeDate; values no 16-bit part can hold become 0, which EncodeDate rejects
// with its invalid-date error instead of wrapping into a valid but wrong date.
std::uint16_t datePart(std::int64_t value) {
    return (value < 0 || value > 0xFFFF) ? std::uint16_t{0} : static_cast<std::uint16_t>(value);
}

// EncodeDateC on full integers, so month and year sums computed by SumaAFecha do not wrap.
rtl::TDateTime encodeDateClamped(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Months are counted from zero for the division, so 12 stays in its own year. Month 14 of 2023
    // has shift 1 and becomes February 2024; month 0 has shift -1 and becomes December of the year
    // before.
    if (month < 1 || month > 12) {
        const std::int64_t shift = floorDiv(month - 1, 12);
        year += shift;
        month -= shift * 12;
    }
    // This comes after the month shift because the leap test needs the final year. Only days that
    // exist in some month are clamped; day 0 or 32 goes on to EncodeDate unchanged and is rejected
    // there.
    if (month == 2 && day >= 29 && day <= 31)
        day = isLeap(year) ? 29 : 28;
    else if ((month == 4 || month == 6 || month == 9 || month == 11) && day == 31)
        day = 30;
    return rtl::EncodeDate(datePart(year), static_cast<std::uint16_t>(month), datePart(day));
}

// Hands the parts back as int so that SumaAFecha can add negative amounts without unsigned
// wrap-around.
void decode(rtl::TDateTime value, int& year, int& month, int& day) {
    std::uint16_t y = 0;
    std::uint16_t m = 0;
    std::uint16_t d = 0;
    rtl::DecodeDate(value, y, m, d);
    year = y;
    month = m;
    day = d;
}

// A whole number as decimal text without grouping.
QString wholeText(long double value) {
    // The cast drops a fraction, so callers round or truncate first. Values too large for 64 bits,
    // and NaN, take the FormatFloat path.
    if (std::fabs(value) < 9.0e18L)
        return rtl::IntToStr(static_cast<std::int64_t>(value));
    return rtl::FormatFloat(QStringLiteral("0"), value);
}

// Looks at the half-open range from..to, so an empty range gives false. Every code up to 0x20
// counts as blank, tabs and control characters included.
bool hasVisibleChar(const QString& text, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        if (text.at(i).unicode() > 0x20)
            return true;
    }
    return false;
}

// Has to run before the number is turned into an array index, since slot 0 would index before the
// start of the array.
void checkCronometro(std::uint8_t numero) {
    if (numero < 1 || numero > 10)
        throw rtl::Exception(QStringLiteral("Número de cronómetro inválido"));
}

} // namespace

// The constructor, the destructor and the database services are in UGnLibre.Datos.cpp.

// ---- Dates and calendars ----

std::int16_t TDtmGnLibre::DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                                    const QString& pStTipoDeCalentario) {
    // An empty type becomes the null character, which matches neither calendar and so yields 0
    // days.
    const QChar tipo = pStTipoDeCalentario.isEmpty() ? QChar() : pStTipoDeCalentario.at(0);
    // The order of the two dates does not matter and both ends count: the same day gives 1, and 1
    // to 31 January gives 31 either way round. The 1 is added after truncation, so a difference of
    // 1.5 days gives 2.
    if (tipo == QLatin1Char('A'))
        return wrap16(truncToInt64(std::fabs(static_cast<long double>(pDTFechaFin) - pDTFechaIni)) + 1);
    if (tipo != QLatin1Char('C'))
        return 0;

    std::uint16_t yi = 0, mi = 0, di = 0, yf = 0, mf = 0, df = 0;
    rtl::DecodeDate(pDTFechaIni, yi, mi, di);
    rtl::DecodeDate(pDTFechaFin, yf, mf, df);
    // Anniversary case: the start is the last day of February and the end the day before the last.
    // From 28 February 2023 to 28 February 2024, the end moves to 29 and both days become 30,
    // giving exactly 360 with no day added. The comparison is with midnight values, so a date
    // carrying a time of day does not match.
    if (mi == 2 && mf == 2 && pDTFechaIni == rtl::EncodeDate(yi, 2, rtl::DaysInAMonth(yi, 2)) &&
        pDTFechaFin == rtl::EncodeDate(yf, 2, rtl::DaysInAMonth(yf, 2) - 1)) {
        ++df;
        ValidarLimFecCalCom(yi, mi, di);
        ValidarLimFecCalCom(yf, mf, df);
        return commercialCount(yi, mi, di, yf, mf, df);
    }
    // A February start keeps its real day, while an end on the last of February becomes 30. So 1
    // to 28 February 2023 counts 30 - 1 + 1 = 30 days, a full commercial month.
    if (mi != 2)
        ValidarLimFecCalCom(yi, mi, di);
    ValidarLimFecCalCom(yf, mf, df);
    return wrap16(commercialCount(yi, mi, di, yf, mf, df) + 1);
}

std::int16_t TDtmGnLibre::DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                                          const QString& pStTipoDeCalentario) {
    const QChar tipo = pStTipoDeCalentario.isEmpty() ? QChar() : pStTipoDeCalentario.at(0);
    // Unlike DiasEntre, the sign is kept and the 1 is added before truncating: an end three days
    // before the start gives -2, where DiasEntre gives 4.
    if (tipo == QLatin1Char('A'))
        return wrap16(truncToInt64(static_cast<long double>(pDTFechaFin) - pDTFechaIni + 1));
    if (tipo != QLatin1Char('C'))
        return 0;

    std::uint16_t yi = 0, mi = 0, di = 0, yf = 0, mf = 0, df = 0;
    rtl::DecodeDate(pDTFechaIni, yi, mi, di);
    rtl::DecodeDate(pDTFechaFin, yf, mf, df);
    // Same date test as in DiasEntre, but the start day is not raised to 30: 28 February 2023 to
    // 28 February 2024 gives 360 + (30 - 28) = 362.
    if (mi == 2 && mf == 2 && pDTFechaIni == rtl::EncodeDate(yi, 2, rtl::DaysInAMonth(yi, 2)) &&
        pDTFechaFin == rtl::EncodeDate(yf, 2, rtl::DaysInAMonth(yf, 2) - 1)) {
        ++df;
        ValidarLimFecCalComInic(yi, mi, di);
        ValidarLimFecCalCom(yf, mf, df);
        return commercialCount(yi, mi, di, yf, mf, df);
    }
    // Outside the case above the count equals that of DiasEntre: a start on the 31st is lowered to
    // 30 and a February start is left alone.
    ValidarLimFecCalComInic(yi, mi, di);
    ValidarLimFecCalCom(yf, mf, df);
    return wrap16(commercialCount(yi, mi, di, yf, mf, df) + 1);
}

// Changes only the day, in place: the last day of February and any 31st become 30, so that each
// month ends on day 30. 28 February of a leap year is not the last day and stays 28.
void TDtmGnLibre::ValidarLimFecCalCom(std::uint16_t& pWoYear, std::uint16_t& pWoMonth,
                                      std::uint16_t& pWoDay) {
    if (pWoMonth == 2) {
        if (pWoDay == (EsBisiesto(pWoYear) ? 29 : 28))
            pWoDay = 30;
    } else if (pWoDay == 31) {
        pWoDay = 30;
    }
}

// Variant for a starting date: the month is ignored, so the end of February keeps its real day.
// The parameters match those of ValidarLimFecCalCom.
void TDtmGnLibre::ValidarLimFecCalComInic(std::uint16_t& pWoYear, std::uint16_t& pWoMonth,
                                          std::uint16_t& pWoDay) {
    (void)pWoYear;
    (void)pWoMonth;
    if (pWoDay == 31)
        pWoDay = 30;
}

bool TDtmGnLibre::EsBisiesto(std::uint16_t Year) {
    return isLeap(Year);
}

rtl::TDateTime TDtmGnLibre::EncodeDateC(std::int16_t pSmAno, std::int16_t pSmMes, std::int16_t pSmDia) {
    return encodeDateClamped(pSmAno, pSmMes, pSmDia);
}

rtl::TDateTime TDtmGnLibre::SumaAFecha(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                                       bool pBoAjusteUnDia) {
    // The extra day goes in before the unit is added, and this changes month results: 31 January
    // 2023 plus one month is 28 February, but with the adjustment it starts from 1 February and
    // gives 1 March.
    const rtl::TDateTime base = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    int year = 0, month = 0, day = 0;
    switch (pChUnidad.toUpper().unicode()) {
    case 'D':
        // Days and weeks are added to the date-time itself, so the time of day survives; the month
        // and year branches rebuild the date from its parts and return it without a time.
        return base + pSmCantidad;
    case 'S':
        return base + 7 * pSmCantidad;
    case 'M':
        decode(base, year, month, day);
        // The sum may leave 1..12: November plus 3 is month 14, which encodeDateClamped turns into
        // February of the next year.
        return encodeDateClamped(year, month + pSmCantidad, day);
    case 'A':
    case 'Y':
        decode(base, year, month, day);
        return encodeDateClamped(year + pSmCantidad, month, day);
    default:
        throw rtl::Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

rtl::TDateTime TDtmGnLibre::SumaAFechaComerc(std::int16_t pSmCantidad, QChar pChUnidad,
                                             rtl::TDateTime pTDFecha, bool pBoAjusteUnDia,
                                             QChar pChTipoCalen) {
    // The unit is accepted in either case, the calendar letter only as a capital. Every other
    // combination is ordinary calendar arithmetic.
    if (pChUnidad.toUpper() != QLatin1Char('D') || pChTipoCalen != QLatin1Char('C'))
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
    const rtl::TDateTime base = pBoAjusteUnDia ? pTDFecha + 1 : pTDFecha;
    // Each 31st met from the base date to the plain result, both included, pushes the result one
    // day further. 30 January plus 2 passes 30, 31 and 1 February, so one day is skipped and the
    // result is 2 February.
    int skipped = 0;
    for (int i = 0; i <= pSmCantidad; ++i) {
        if (Day(base + i) == 31)
            ++skipped;
    }
    return base + pSmCantidad + skipped;
}

rtl::TDateTime TDtmGnLibre::SumaATiempo(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo) {
    std::uint16_t h = 0, m = 0, s = 0, ms = 0;
    rtl::DecodeTime(pTDTiempo, h, m, s, ms);
    std::int64_t hours = h, minutes = m, seconds = s, msecs = ms;
    switch (pChUnidad.toUpper().unicode()) {
    case 'H':
        hours += pSmCantidad;
        break;
    case 'M':
        minutes += pSmCantidad;
        break;
    case 'S':
        seconds += pSmCantidad;
        break;
    case 'L':
        msecs += pSmCantidad;
        break;
    // An unknown unit is not an error here, unlike in SumaAFecha: the time of day comes back
    // unchanged.
    default:
        break;
    }
    // Carries run from the smallest part to the largest, each taken before its remainder is
    // reduced. 10:00:00 minus 1 second has seconds -1, which borrows a minute and leaves 59;
    // minutes -1 then borrows an hour, giving 09:59:59.
    seconds += floorDiv(msecs, 1000);
    msecs -= floorDiv(msecs, 1000) * 1000;
    minutes += floorDiv(seconds, 60);
    seconds -= floorDiv(seconds, 60) * 60;
    hours += floorDiv(minutes, 60);
    minutes -= floorDiv(minutes, 60) * 60;
    // Before midnight is as much out of range as 24 hours or more: EncodeTime raises for both.
    if (hours < 0 || hours > 0xFFFF)
        hours = 24;
    return rtl::EncodeTime(static_cast<std::uint16_t>(hours), static_cast<std::uint16_t>(minutes),
                           static_cast<std::uint16_t>(seconds), static_cast<std::uint16_t>(msecs));
}

std::uint16_t TDtmGnLibre::Year(rtl::TDateTime pTDFecha) {
    std::uint16_t y = 0, m = 0, d = 0;
    rtl::DecodeDate(pTDFecha, y, m, d);
    return y;
}

std::uint16_t TDtmGnLibre::Month(rtl::TDateTime pTDFecha) {
    std::uint16_t y = 0, m = 0, d = 0;
    rtl::DecodeDate(pTDFecha, y, m, d);
    return m;
}

std::uint16_t TDtmGnLibre::Day(rtl::TDateTime pTDFecha) {
    std::uint16_t y = 0, m = 0, d = 0;
    rtl::DecodeDate(pTDFecha, y, m, d);
    return d;
}

// Only the year of the argument is used, so its time of day is dropped, as in the three methods
// that follow.
rtl::TDateTime TDtmGnLibre::EneroPrimero(rtl::TDateTime pDTFecha) {
    return rtl::EncodeDate(Year(pDTFecha), 1, 1);
}

rtl::TDateTime TDtmGnLibre::DiciembreUltimo(rtl::TDateTime pDTFecha) {
    return rtl::EncodeDate(Year(pDTFecha), 12, 31);
}

rtl::TDateTime TDtmGnLibre::PrimerDiaDelMes(rtl::TDateTime pDTFecha) {
    std::uint16_t y = 0, m = 0, d = 0;
    rtl::DecodeDate(pDTFecha, y, m, d);
    return rtl::EncodeDate(y, m, 1);
}

// Encoded directly rather than as "first of next month minus one", which fails for December 9999.
rtl::TDateTime TDtmGnLibre::UltimoDiaDelMes(rtl::TDateTime pDTFecha) {
    std::uint16_t y = 0, m = 0, d = 0;
    rtl::DecodeDate(pDTFecha, y, m, d);
    return rtl::EncodeDate(y, m, rtl::DaysInAMonth(y, m));
}

// ---- Stopwatches ----

rtl::TDateTime TDtmGnLibre::Cronometro(std::uint8_t pByCronometro, QChar pChAccion) {
    checkCronometro(pByCronometro);
    rtl::TDateTime& slot = gTDCronometros[pByCronometro - 1];
    // Starting returns the start moment itself, whereas reading returns a span in days.
    if (pChAccion == QLatin1Char('I')) {
        slot = rtl::Now();
        return slot;
    }
    // Reading neither stops nor resets the stopwatch, so it can be read repeatedly. A slot never
    // started holds 0, and the reading is then the current date-time rather than a span.
    if (pChAccion == QLatin1Char('R'))
        return rtl::Now() - slot;
    throw rtl::Exception(QStringLiteral("Accion inválida para la función Cronometro"));
}

void TDtmGnLibre::IniciarCronometro(std::uint8_t pByCronometro) {
    Cronometro(pByCronometro, QLatin1Char('I'));
}

rtl::TDateTime TDtmGnLibre::GetTiempoCronometro(std::uint8_t pByCronometro) {
    return Cronometro(pByCronometro, QLatin1Char('R'));
}

QString TDtmGnLibre::TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina) {
    // Rounded to the millisecond first: the difference of two date-times carries a representation
    // error of a fraction of a millisecond, which plain truncation turns into a lost second.
    const long double span = (static_cast<long double>(pDtHorFina) - pDtHorInic) * rtl::MSecsPerDay;
    // A span too large for 64 bits, or NaN, is shown as zero.
    const std::int64_t total = std::fabs(span) < 9.0e18L ? std::llround(span) : 0;
    // Division and remainder both cut toward zero, so for a reversed span each nonzero part
    // carries its own minus sign. A span of 1.5 days gives "1D:12H:0M:0S."; leftover milliseconds
    // are dropped.
    const std::int64_t days = total / rtl::MSecsPerDay;
    std::int64_t rest = total % rtl::MSecsPerDay;
    const std::int64_t hours = rest / 3'600'000;
    rest %= 3'600'000;
    const std::int64_t minutes = rest / 60'000;
    rest %= 60'000;
    const std::int64_t seconds = rest / 1000;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(days).arg(hours).arg(minutes).arg(seconds);
}

// ---- Rounding ----

long double TDtmGnLibre::RedondearFloat(long double pExNumero, std::int16_t pSmPotenciaDiez) {
    // The unit is a single-precision value on purpose: callers rely on its results (0.01 is inexact).
    const float unidad = std::pow(10.0f, static_cast<float>(pSmPotenciaDiez));
    // In single precision a large exponent overflows to infinity and a very negative one
    // underflows to 0; both are stopped before the division.
    if (unidad == 0.0f || std::isinf(unidad))
        throw rtl::EInvalidOp(QStringLiteral("Potencia de diez fuera de rango para el redondeo"));
    // The exponent names the unit: with 2, 1250 is divided by 100 to 12.5, goes up to 13 and
    // returns 1300; with -2 the unit is a hundredth.
    const long double cociente = pExNumero / unidad;
    const long double entero = std::trunc(cociente);
    const long double redondeado = (cociente - entero >= 0.5L) ? entero + 1 : entero;
    return redondeado * unidad;
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, std::int32_t pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) {
    // Keeps the floating-point distinction between an undefined 0 / 0 and a nonzero number divided
    // by zero, with a separate exception class for each.
    if (pNumeroDeRedondeo == 0) {
        if (pNumeroARedondear == 0 || std::isnan(pNumeroARedondear))
            throw rtl::EInvalidOp(QStringLiteral("Operación de punto flotante inválida"));
        throw rtl::EZeroDivide(QStringLiteral("División de punto flotante por cero"));
    }
    // The quotient is narrowed to double before its fraction is taken, so an extended-precision
    // residue just beside a whole or a half does not decide the rounding.
    double cociente = static_cast<double>(pNumeroARedondear / pNumeroDeRedondeo);
    const double entero = std::trunc(cociente);
    const double fraccion = cociente - entero;
    // Only a positive fraction is adjusted; other quotients are multiplied back as they are. 1230
    // in steps of 50 gives 24.6, hence 1250 for trNormal and trPorArriba and 1200 for trPorAbajo.
    if (fraccion > 0) {
        switch (pTipoRedondeo) {
        case trNormal:
            cociente = fraccion >= 0.5 ? entero + 1 : entero;
            break;
        case trPorArriba:
            cociente = entero + 1;
            break;
        case trPorAbajo:
            cociente = entero;
            break;
        }
    }
    return static_cast<long double>(pNumeroDeRedondeo) * cociente;
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) {
    long double numero = pExNumero;
    // The cents with their own fraction: 2.347 gives about 34.7, whose first decimal, 7, is
    // examined next.
    const double centavos = static_cast<double>((numero - std::trunc(numero)) * 100);
    // nearbyint in the default rounding mode sends halves to the even neighbour.
    const double decima = std::nearbyint((centavos - std::trunc(centavos)) * 10);
    // The third decimal is itself rounded from those after it, so 2.3446 has 34.46 cents, 4.6
    // becomes 5, and the cents go up to 35.
    if (decima >= 5)
        numero = std::trunc(numero) + (std::trunc(centavos) + 1) / 100.0L;
    // Second pass, half away from zero: doubling the remainder and truncating gives 1 from one
    // half on. It also recovers a value such as 2.35 whose product falls just under 235, and it
    // rounds negative numbers, which never meet the test above: -2.347 gives -2.35.
    const long double porCien = numero * 100;
    const long double entero = std::trunc(porCien);
    return (entero + std::trunc(2 * (porCien - entero))) / 100.0L;
}

// ---- Number and text formatting ----

long double TDtmGnLibre::FormatearFloat(const QString& pStFormato, long double pExNumero) {
    // Rounds by way of text, so the format decides the precision and has to produce something
    // StrToFloat can read back.
    return rtl::StrToFloat(rtl::FormatFloat(pStFormato, pExNumero));
}

QString TDtmGnLibre::FormatFloatDef(const QString& Format, const rtl::Variant& Value, long double Default) {
    // Testing first keeps a value that cannot be converted from raising; Default then goes through
    // the same format.
    if (EsNumero(Value))
        return rtl::FormatFloat(Format, Value.toLongDouble());
    return rtl::FormatFloat(Format, Default);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) {
    QString texto = rtl::FloatToStr(PExValFlot);
    // Gives a decimal point where the regional setting writes a comma: "1234,5" becomes "1234.5".
    // Only the first comma is replaced.
    const qsizetype coma = texto.indexOf(QLatin1Char(','));
    if (coma >= 0)
        texto[coma] = QLatin1Char('.');
    return texto;
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString& pStSeparador,
                                     std::int16_t pSmDecimales) {
    // The digits are worked out on the absolute value, and the sign returns only if a nonzero
    // digit remains: -0.001 with two places gives zero without a minus.
    const bool negativo = pExNumero < 0;
    const long double absoluto = std::fabs(pExNumero);
    // Zero or negative places mean a whole number without separator; halves go away from zero, so
    // 2.5 gives 3.
    if (pSmDecimales <= 0) {
        const long double entero = std::round(absoluto);
        return (negativo && entero != 0 ? QStringLiteral("-") : QString()) + wholeText(entero);
    }
    // Beyond 18 places an extended number has no digits left; those places are filled with zeros.
    const int lugares = pSmDecimales > 18 ? 18 : pSmDecimales;
    long double entero = std::trunc(absoluto);
    const float factor = std::pow(10.0f, static_cast<float>(lugares));
    // The fraction as a whole number of the last place: 5.07 with two places gives 7.
    long double digitos = std::round((absoluto - entero) * factor);
    // A fraction that rounds up to a whole unit (.996 with two places) carries into the integer part.
    if (digitos >= std::pow(10.0L, lugares)) {
        entero += 1;
        digitos = 0;
    }
    QString texto;
    if (negativo && (entero != 0 || digitos != 0))
        texto += QLatin1Char('-');
    texto += wholeText(entero);
    texto += pStSeparador;
    // Restores the leading zeros that a number loses: the 7 of 5.07 has to be written "07", or the
    // text would read as 5.7.
    texto += CorregirLongitud(static_cast<std::int16_t>(lugares), wholeText(digitos), QLatin1Char('D'),
                              QLatin1Char('0'), QLatin1Char('D'));
    texto += QString(pSmDecimales - lugares, QLatin1Char('0'));
    return texto;
}

QString TDtmGnLibre::CorregirLongitud(std::int16_t pSmLongitud, const QString& pStCadena,
                                      QChar pChTruncamiento, QChar pChRelleno, QChar pChJustificacion) {
    // A negative length counts as 0, which leaves only an empty result.
    const qsizetype longitud = pSmLongitud < 0 ? 0 : pSmLongitud;
    if (pStCadena.size() == longitud)
        return pStCadena;
    if (pStCadena.size() < longitud) {
        const QString relleno(longitud - pStCadena.size(), pChRelleno);
        // The letter names the side the text is pushed to, so "D" puts the filling in front: "7"
        // to length 3 with zeros is "007".
        if (pChJustificacion == QLatin1Char('D'))
            return relleno + pStCadena;
        if (pChJustificacion == QLatin1Char('I'))
            return pStCadena + relleno;
        // An unknown letter gives an empty text, not the original one; truncation below follows
        // the same rule.
        return {};
    }
    // Here the letter names the side that is cut: "ABCDE" to length 3 gives "ABC" with "D" and
    // "CDE" with "I".
    if (pChTruncamiento == QLatin1Char('D'))
        return pStCadena.left(longitud);
    if (pChTruncamiento == QLatin1Char('I'))
        return pStCadena.right(longitud);
    return {};
}

QString TDtmGnLibre::FormatearFecha(rtl::TDateTime pTDFecha, const QString& pStFormato) {
    // The whole format is lowered, so capitals such as "DD/MM/YYYY" are accepted, but literal text
    // inside the format is lowered too.
    return rtl::FormatDateTime(rtl::LowerCase(pStFormato), pTDFecha);
}

QString TDtmGnLibre::NombreMes(std::int16_t pSmMes, QChar pChTipo) {
    static const char* const largos[12] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                                           "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                                           "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    static const char* const cortos[12] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN",
                                           "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    if (pSmMes < 1 || pSmMes > 12)
        return {};
    // Capital "C" selects the full name and anything else the three-letter one: month 9 gives
    // "SEPTIEMBRE" or "SEP".
    return QLatin1String(pChTipo == QLatin1Char('C') ? largos[pSmMes - 1] : cortos[pSmMes - 1]);
}

// Positions are full-size indexes: phrases of any length are split.
TArrayPalabras TDtmGnLibre::SepararPalabras(const QString& pStFrase) {
    TArrayPalabras palabras;
    qsizetype inicio = 0;
    const qsizetype largo = pStFrase.size();
    // Runs one step past the end so that the last word is closed like the others; the bound check
    // below comes first to keep at() inside the text.
    for (qsizetype i = 0; i <= largo; ++i) {
        if (i < largo && pStFrase.at(i) != QLatin1Char(' '))
            continue;
        // Drops the empty pieces between consecutive spaces and those holding only control
        // characters. Only the space separates, so a tab between two words leaves them joined.
        if (hasVisibleChar(pStFrase, inicio, i))
            palabras.append(pStFrase.mid(inicio, i - inicio));
        inicio = i + 1;
    }
    return palabras;
}

bool TDtmGnLibre::EsNumero(const rtl::Variant& pVrNumero) {
    try {
        (void)pVrNumero.toDouble();
        return true;
    } catch (const rtl::Exception&) {
        return false;
    }
}

bool TDtmGnLibre::EsFecha(const rtl::Variant& pVrFecha) {
    try {
        (void)pVrFecha.toDateTime();
        return true;
    } catch (const rtl::Exception&) {
        return false;
    }
}

TArrayVar TDtmGnLibre::IntersecRangNum(const rtl::Variant& pVrRango1Izq, const rtl::Variant& pVrRango1Der,
                                       const rtl::Variant& pVrRango2Izq, const rtl::Variant& pVrRango2Der) {
    // The overlap runs from the larger left bound to the smaller right bound: 1..10 and 5..20 give
    // 5..10.
    const rtl::Variant& izquierda = pVrRango1Izq > pVrRango2Izq ? pVrRango1Izq : pVrRango2Izq;
    const rtl::Variant& derecha = pVrRango1Der < pVrRango2Der ? pVrRango1Der : pVrRango2Der;
    // The strict comparison keeps ranges that only touch: 1..5 and 5..9 give 5..5.
    if (izquierda > derecha)
        return {rtl::Variant::null(), rtl::Variant::null()};
    return {izquierda, derecha};
}
