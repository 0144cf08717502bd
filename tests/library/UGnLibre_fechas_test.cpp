// TDtmGnLibre date services: day counts in both calendars, date and time sums, month ends, stopwatches,
// elapsed-time text.
#include "library/UGnLibre.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using rtl::TDateTime;

namespace {

// Builds dates and times from plain ints and runs them through tables of cases against a module
// made new for each test. FechasGnLibre owns that module, and CronometrosGnLibre extends it for
// tests that replace the current time. Errors are checked by type where the date encoding fails
// and by exact text, through messageOf, where the module words the message itself. Stopwatch slots
// and the replaced clock outlive a fixture, so those tests can affect one another, unlike the
// rest.
TDateTime F(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return rtl::EncodeDateTime(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                               static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(h),
                               static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s),
                               static_cast<std::uint16_t>(ms));
}

// The result has no date part. It is a fraction of a day, which is why the elapsed-time cases can
// add it to a date-time or subtract it.
TDateTime T(int h, int mi, int s = 0, int ms = 0) {
    return rtl::EncodeTime(static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(mi),
                           static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(ms));
}

// The message of the rtl::Exception a call raises, or "" when it raises none.
template <class Call>
QString messageOf(Call call) {
    // An exception of another type passes through and fails the test. A call that raises nothing
    // gives an empty string, which cannot equal the expected message, so a missing exception is
    // caught too.
    try {
        call();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return {};
}

class FechasGnLibre : public ::testing::Test {
protected:
    TDtmGnLibre lib{nullptr};
};

} // namespace

TEST_F(FechasGnLibre, DiasEntreAndDiasEntreConsolCountBothCalendars) {
    // The two methods get separate expectations because they part ways in the February case and
    // when an actual-calendar span runs backwards.
    struct Caso {
        TDateTime ini, fin;
        const char* tipo;
        int dias, consol;
    };
    // Both ends count: 15 January to 14 February is 30 + (14 - 15) + 1 = 30. An end on the last
    // day of February counts as day 30, but a start there keeps its number, so 28 February 2023 to
    // itself is 30 - 28 + 1 = 3. From there to 28 February 2024, which is not a month end in a
    // leap year, the plain sum is 360 + 0 + 1 = 361; the February case replaces it with 360 in one
    // method and 362 in the other.
    const Caso casos[] = {
        // Commercial calendar: 30-day months, 360-day years.
        {F(2024, 1, 1), F(2024, 1, 31), "C", 30, 30},
        {F(2024, 1, 15), F(2024, 2, 14), "C", 30, 30},
        {F(2024, 1, 1), F(2024, 12, 31), "C", 360, 360},
        {F(2024, 2, 1), F(2024, 2, 29), "C", 30, 30},
        {F(2023, 2, 1), F(2023, 2, 28), "C", 30, 30},
        {F(2024, 1, 31), F(2024, 2, 29), "C", 31, 31},
        {F(2024, 3, 31), F(2024, 4, 30), "C", 31, 31},
        {F(2024, 2, 29), F(2024, 3, 31), "C", 32, 32},
        {F(2023, 2, 28), F(2024, 2, 28), "C", 360, 362}, // the February case
        // A time of day on the start defeats the February case.
        {F(2023, 2, 28, 12), F(2024, 2, 28), "C", 361, 361},
        // The same day: 1, except the last day of February.
        {F(2024, 5, 17), F(2024, 5, 17), "C", 1, 1},
        {F(2023, 2, 28), F(2023, 2, 28), "C", 3, 3},
        {F(2024, 2, 29), F(2024, 2, 29), "C", 2, 2},
        // Only the first character counts.
        {F(2024, 1, 1), F(2024, 1, 31), "Comercial", 30, 30},
        // 100 commercial years (36001 days) wrap as a 16-bit count.
        {F(1900, 1, 1), F(2000, 1, 1), "C", 36001 - 65536, 36001 - 65536},
        // Actual calendar: DiasEntre ignores the order, DiasEntreConsol is signed.
        {F(2024, 1, 1), F(2024, 1, 31), "A", 31, 31},
        {F(2024, 1, 31), F(2024, 1, 1), "A", 31, -29},
        {F(2024, 1, 1, 6), F(2024, 1, 2, 18), "A", 2, 2},
        {F(2024, 1, 1, 6), F(2024, 1, 1), "A", 1, 0},
        {F(2024, 5, 17), F(2024, 5, 17), "A", 1, 1},
        // Unknown, lower-case and empty types count nothing.
        {F(2024, 1, 1), F(2024, 1, 31), "a", 0, 0},
        {F(2024, 1, 1), F(2024, 1, 31), "c", 0, 0},
        {F(2024, 1, 1), F(2024, 1, 31), "", 0, 0},
        {F(2024, 1, 1), F(2024, 1, 31), "X", 0, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.ini << " .. " << c.fin << " " << c.tipo);
        EXPECT_EQ(lib.DiasEntre(c.ini, c.fin, QString::fromLatin1(c.tipo)), c.dias);
        EXPECT_EQ(lib.DiasEntreConsol(c.ini, c.fin, QString::fromLatin1(c.tipo)), c.consol);
    }
}

TEST_F(FechasGnLibre, CommercialMonthEndsAdjustTheDayInPlace) {
    struct Caso {
        std::uint16_t y, m, d, fin, inic;
    };
    // fin is the day expected for the end of a span and inic for its start. Both rules turn 31
    // into 30, but the last day of February becomes 30 only as an end. 28 February 2024 is not the
    // last day, so it stays 28 in both.
    const Caso casos[] = {
        {2024, 2, 29, 30, 29}, {2023, 2, 28, 30, 28}, {2024, 2, 28, 28, 28},
        {2024, 1, 31, 30, 30}, {2024, 4, 30, 30, 30}, {2024, 7, 15, 15, 15},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        // Working copies, since the methods write through their arguments and the case has to keep
        // its values for the comparisons.
        std::uint16_t y = c.y, m = c.m, d = c.d;
        lib.ValidarLimFecCalCom(y, m, d);
        EXPECT_EQ(d, c.fin);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        // The first call may have moved the day, for example from 29 to 30 February, so it is
        // restored before the start rule is tried.
        d = c.d;
        lib.ValidarLimFecCalComInic(y, m, d);
        EXPECT_EQ(d, c.inic);
    }
}

TEST_F(FechasGnLibre, EsBisiestoFollowsTheGregorianRule) {
    // 2000 and 1600 are centuries divisible by 400, so they stay leap years; 1900 and 2100 below
    // are divisible by 100 but not by 400.
    for (std::uint16_t y : {2000, 2024, 1600})
        EXPECT_TRUE(lib.EsBisiesto(y)) << y;
    for (std::uint16_t y : {1900, 2023, 2100})
        EXPECT_FALSE(lib.EsBisiesto(y)) << y;
}

TEST_F(FechasGnLibre, EncodeDateCNormalisesTheMonthAndClampsTheDay) {
    // Month 14 of 2024 is February 2025, and the day is cut to that month's 28. The month has to
    // be settled first, because the limit for the day depends on the resulting year as well.
    EXPECT_EQ(lib.EncodeDateC(2024, 14, 31), F(2025, 2, 28));
    EXPECT_EQ(lib.EncodeDateC(2024, 0, 15), F(2023, 12, 15));
    EXPECT_EQ(lib.EncodeDateC(2024, -1, 30), F(2023, 11, 30));
    // Month 0 is December of the year before, so month -12 lies twelve months earlier still:
    // December 2022.
    EXPECT_EQ(lib.EncodeDateC(2024, -12, 1), F(2022, 12, 1));
    EXPECT_EQ(lib.EncodeDateC(2024, 2, 31), F(2024, 2, 29));
    EXPECT_EQ(lib.EncodeDateC(2024, 9, 31), F(2024, 9, 30));
    EXPECT_EQ(lib.EncodeDateC(2024, 1, 31), F(2024, 1, 31));
    // Clamping covers days 1 to 31 only. A 31 in a shorter month is cut, but 0, 32 and negative
    // days raise instead of being moved into range.
    EXPECT_THROW(lib.EncodeDateC(2024, 3, 0), rtl::EConvertError);
    EXPECT_THROW(lib.EncodeDateC(2024, 3, 32), rtl::EConvertError);
    EXPECT_THROW(lib.EncodeDateC(2024, 3, -1), rtl::EConvertError);
    EXPECT_THROW(lib.EncodeDateC(0, 1, 1), rtl::EConvertError);
}

TEST_F(FechasGnLibre, SumaAFechaAddsEachUnit) {
    struct Caso {
        std::int16_t cantidad;
        char unidad;
        TDateTime fecha;
        bool ajuste;
        TDateTime esperada;
    };
    // The unit letters work in either case where both are tried: d for days, M for months. A and y
    // add years, S adds weeks. The adjustment moves the result a day on: two weeks from 1 January
    // is the 15th, and with it the 16th. In the last row 32767 months are 2730 years and 7 months,
    // hence August 4730.
    const Caso casos[] = {
        {1, 'M', F(2024, 1, 31), false, F(2024, 2, 29)},
        {1, 'M', F(2024, 1, 31), true, F(2024, 3, 1)},
        {1, 'A', F(2024, 2, 29), false, F(2025, 2, 28)},
        {-1, 'M', F(2024, 3, 31), false, F(2024, 2, 29)},
        {13, 'm', F(2024, 5, 31), false, F(2025, 6, 30)},
        {-2, 'y', F(2024, 6, 15), false, F(2022, 6, 15)},
        // Days and weeks keep the time of day; months and years drop it.
        {10, 'd', F(2024, 12, 25, 8, 30), false, F(2025, 1, 4, 8, 30)},
        {-1, 'D', F(2024, 3, 1, 8, 30), false, F(2024, 2, 29, 8, 30)},
        {2, 'S', F(2024, 1, 1, 23, 0), true, F(2024, 1, 16, 23, 0)},
        {1, 'M', F(2024, 1, 10, 8, 30), false, F(2024, 2, 10)},
        // A large amount of months is a real month count, not a 16-bit month number.
        {32767, 'M', F(2000, 1, 1), false, F(4730, 8, 1)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.cantidad << c.unidad << " " << c.fecha);
        // Compared with a small tolerance, because a time of day such as 8:30 has no exact binary
        // fraction and the sum may differ in its last bits.
        EXPECT_DOUBLE_EQ(lib.SumaAFecha(c.cantidad, QLatin1Char(c.unidad), c.fecha, c.ajuste), c.esperada);
    }
    // The year would be 34767, beyond 9999, the last one a TDateTime can encode.
    EXPECT_THROW(lib.SumaAFecha(32767, 'A', F(2000, 1, 1), false), rtl::EConvertError);
    const QString invalida = QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha");
    EXPECT_EQ(messageOf([&] { lib.SumaAFecha(1, QLatin1Char('x'), F(2024, 1, 1), false); }), invalida);
    // The commercial variant passes units other than days on to SumaAFecha, so the message names
    // that function here too.
    EXPECT_EQ(messageOf([&] { lib.SumaAFechaComerc(1, QLatin1Char('x'), F(2024, 1, 1), false, 'C'); }),
              invalida);
}

TEST_F(FechasGnLibre, SumaAFechaComercSkipsThe31stsOfTheSpan) {
    // Five days after 28 January is 2 February; the 31st lies in between and does not count, so
    // the result moves on to the 3rd.
    EXPECT_EQ(lib.SumaAFechaComerc(5, 'D', F(2024, 1, 28), false, 'C'), F(2024, 2, 3));
    // The start itself is in the span.
    EXPECT_EQ(lib.SumaAFechaComerc(1, 'D', F(2024, 1, 31), false, 'C'), F(2024, 2, 2));
    // Two 31sts in the span; a 31st reached only by the skipped days is not counted again.
    EXPECT_EQ(lib.SumaAFechaComerc(70, 'd', F(2024, 1, 30), false, 'C'), F(2024, 4, 11));
    // Sixty days after 30 January 2024 is 30 March. The skipped 31 January moves that to 31 March,
    // and the result stays there.
    EXPECT_EQ(lib.SumaAFechaComerc(60, 'D', F(2024, 1, 30), false, 'C'), F(2024, 3, 31));
    // With the one-day adjustment the span starts a day later.
    EXPECT_EQ(lib.SumaAFechaComerc(1, 'D', F(2024, 1, 30), true, 'C'), F(2024, 2, 2));
    // The skipped day is added as a whole day, so the 10:00 of the start survives.
    EXPECT_EQ(lib.SumaAFechaComerc(3, 'D', F(2024, 1, 30, 10), false, 'C'), F(2024, 2, 3, 10));
    // Another calendar, a negative amount, or another unit: plain SumaAFecha.
    EXPECT_EQ(lib.SumaAFechaComerc(5, 'D', F(2024, 1, 28), false, 'A'), F(2024, 2, 2));
    // The calendar letter is case-sensitive, although the unit letter beside it is not.
    EXPECT_EQ(lib.SumaAFechaComerc(5, 'D', F(2024, 1, 28), false, 'c'), F(2024, 2, 2));
    // The way back from 3 February crosses 31 January, yet that day is counted as usual.
    EXPECT_EQ(lib.SumaAFechaComerc(-5, 'D', F(2024, 2, 3), false, 'C'), F(2024, 1, 29));
    EXPECT_EQ(lib.SumaAFechaComerc(1, 'M', F(2024, 1, 31), false, 'C'), F(2024, 2, 29));
}

TEST_F(FechasGnLibre, SumaATiempoCarriesUpwardsAndDropsTheDate) {
    struct Caso {
        std::int16_t cantidad;
        char unidad;
        TDateTime tiempo;
        TDateTime esperado;
    };
    // The letters mean other things than in SumaAFecha: M is minutes here, and L is milliseconds,
    // so 1500 of them add 1 second and 500 milliseconds. An unknown unit adds nothing and raises
    // nothing, but the date is still dropped. Taking 600 minutes from 10:00 lands exactly on
    // midnight, the lowest result allowed.
    const Caso casos[] = {
        {90, 'M', T(10, 15), T(11, 45)},
        {1500, 'L', T(10, 0), T(10, 0, 1, 500)},
        {3599, 's', T(10, 0, 1), T(11, 0)},
        {2, 'h', F(2024, 5, 17, 10, 0), T(12, 0)},
        {5, 'x', F(2024, 5, 17, 10, 0), T(10, 0)},
        // Negative amounts borrow from the larger parts.
        {-30, 'M', T(10, 15), T(9, 45)},
        {-1, 'L', T(10, 0), T(9, 59, 59, 999)},
        {-600, 'm', T(10, 0), T(0, 0)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.cantidad << c.unidad);
        EXPECT_DOUBLE_EQ(lib.SumaATiempo(c.cantidad, QLatin1Char(c.unidad), c.tiempo), c.esperado);
    }
    // A carry out of the hours has nowhere to go: 10 + 20 = 30 hours raises instead of wrapping to
    // 6:00. Going below midnight raises in the same way.
    EXPECT_THROW(lib.SumaATiempo(20, 'H', T(10, 0)), rtl::EConvertError);
    EXPECT_THROW(lib.SumaATiempo(1, 'L', T(23, 59, 59, 999)), rtl::EConvertError);
    EXPECT_THROW(lib.SumaATiempo(-11, 'H', T(10, 0)), rtl::EConvertError);
    EXPECT_THROW(lib.SumaATiempo(-1, 'L', T(0, 0)), rtl::EConvertError);
}

TEST_F(FechasGnLibre, MonthAndYearBoundariesAreAtMidnight) {
    EXPECT_EQ(lib.UltimoDiaDelMes(F(2023, 2, 10)), F(2023, 2, 28));
    EXPECT_EQ(lib.UltimoDiaDelMes(F(2024, 2, 10, 15)), F(2024, 2, 29));
    EXPECT_EQ(lib.UltimoDiaDelMes(F(2024, 12, 10)), F(2024, 12, 31));
    // December 9999 rules out finding the month end by stepping back from the first day of the
    // next month, since year 10000 cannot be encoded.
    EXPECT_EQ(lib.UltimoDiaDelMes(F(9999, 12, 1)), F(9999, 12, 31));
    EXPECT_EQ(lib.PrimerDiaDelMes(F(2024, 2, 29, 23, 59)), F(2024, 2, 1));
    EXPECT_EQ(lib.EneroPrimero(F(2024, 7, 4, 12)), F(2024, 1, 1));
    EXPECT_EQ(lib.DiciembreUltimo(F(2024, 7, 4, 12)), F(2024, 12, 31));
    const TDateTime fecha = F(2024, 7, 4, 12);
    EXPECT_EQ(lib.Year(fecha), 2024);
    EXPECT_EQ(lib.Month(fecha), 7);
    EXPECT_EQ(lib.Day(fecha), 4);
}

namespace {

class CronometrosGnLibre : public FechasGnLibre {
protected:
    // The fixed time belongs to the process, not to the fixture. Resetting it here also covers a
    // test that stopped at a failure, which would otherwise leave its clock to the tests that
    // follow.
    void TearDown() override { rtl::SetFixedNowForTests(0); }
};

} // namespace

TEST_F(CronometrosGnLibre, StartAndReadMeasureFromTheSlotsMoment) {
    const TDateTime t0 = F(2024, 5, 17, 8, 0);
    rtl::SetFixedNowForTests(t0);
    // Starting through Cronometro also returns the starting moment, which IniciarCronometro is not
    // asked for here.
    EXPECT_EQ(lib.Cronometro(1, 'I'), t0);
    // Slot 2 starts an hour after slot 1. With the clock at 9:30, slot 1 has run for 1.5 hours and
    // slot 2 for 0.5, both given as fractions of a day.
    rtl::SetFixedNowForTests(t0 + 1.0 / 24);
    lib.IniciarCronometro(2);
    rtl::SetFixedNowForTests(t0 + 1.5 / 24);
    // Date-times of this period are above 45 000, so a difference loses its lowest bits. The
    // tolerance of 1e-9 day is about 0.09 milliseconds.
    EXPECT_NEAR(lib.Cronometro(1, 'R'), 1.5 / 24, 1e-9);
    EXPECT_NEAR(lib.GetTiempoCronometro(2), 0.5 / 24, 1e-9);

    // The slots are shared by every instance of the module.
    TDtmGnLibre otro(nullptr);
    EXPECT_NEAR(otro.GetTiempoCronometro(1), 1.5 / 24, 1e-9);
    otro.IniciarCronometro(1);
    EXPECT_EQ(lib.GetTiempoCronometro(1), 0.0);
}

// The slots outlive a test, so this holds only while nothing run earlier in the same process
// starts slot 10. Keep that slot out of other tests.
TEST_F(CronometrosGnLibre, SlotTenNeverStartedMeasuresFromTheZeroDate) {
    const TDateTime ahora = F(2024, 5, 17, 8, 0);
    rtl::SetFixedNowForTests(ahora);
    EXPECT_EQ(lib.GetTiempoCronometro(10), ahora);
}

TEST_F(CronometrosGnLibre, BadActionsAndNumbersRaise) {
    // The action letters are case-sensitive: the lower-case i is refused just like an unknown
    // letter.
    EXPECT_EQ(messageOf([&] { lib.Cronometro(3, 'i'); }),
              QStringLiteral("Accion inválida para la función Cronometro"));
    EXPECT_EQ(messageOf([&] { lib.Cronometro(3, 'X'); }),
              QStringLiteral("Accion inválida para la función Cronometro"));
    // 0 and 11 are the nearest numbers outside the slots 1 to 10, and 255 is the largest the
    // parameter type can hold.
    for (std::uint8_t n : {0, 11, 255}) {
        // Converted to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int(n));
        EXPECT_EQ(messageOf([&] { lib.Cronometro(n, 'I'); }),
                  QStringLiteral("Número de cronómetro inválido"));
        EXPECT_EQ(messageOf([&] { lib.GetTiempoCronometro(n); }),
                  QStringLiteral("Número de cronómetro inválido"));
    }
}

TEST_F(FechasGnLibre, TimeEllapsedWritesDaysHoursMinutesSeconds) {
    const TDateTime ini = F(2024, 5, 17, 8, 0);
    struct Caso {
        TDateTime fin;
        const char* texto;
    };
    // The parts are cut, not rounded: 59.999 seconds read 59. Hours beyond 24 move into the days,
    // so 26 hours read 1D:2H. For a negative span each part that is not zero carries its own minus
    // sign.
    const Caso casos[] = {
        {ini, "0D:0H:0M:0S."},
        {ini + T(1, 2, 3, 500), "0D:1H:2M:3S."},
        {F(2024, 5, 18, 10, 0), "1D:2H:0M:0S."},
        {ini + T(0, 0, 59, 999), "0D:0H:0M:59S."},
        {ini - T(1, 2, 3, 500), "0D:-1H:-2M:-3S."},
        {F(2024, 5, 15, 8, 0), "-2D:0H:0M:0S."},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(lib.TimeEllapsed(ini, c.fin), QString::fromLatin1(c.texto));
}

// The shortfall has to be absorbed, or a minute would read 0M:59S. The table above still cuts
// 59.999 seconds to 59, so any correction must stay below one millisecond.
TEST_F(FechasGnLibre, TimeEllapsedOfEveryWholeMinuteOfADayReadsOneMinute) {
    // Differences of large date-times fall a fraction of a millisecond short of the whole minute.
    for (int minuto = 0; minuto < 24 * 60 - 1; ++minuto) {
        // The loop ends with the minute from 23:58 to 23:59, because the next one would need hour
        // 24, which is not a valid time.
        const TDateTime ini = F(2024, 1, 1, minuto / 60, minuto % 60);
        const TDateTime fin = F(2024, 1, 1, (minuto + 1) / 60, (minuto + 1) % 60);
        ASSERT_EQ(lib.TimeEllapsed(ini, fin), QStringLiteral("0D:0H:1M:0S.")) << minuto;
        ASSERT_EQ(lib.TimeEllapsed(fin, ini), QStringLiteral("0D:0H:-1M:0S.")) << minuto;
    }
}
