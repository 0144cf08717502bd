// TDtmGnLibre number and text services: rounding rules, number and date formatting, fixed-width fields,
// month names, word splitting, the Es tests and range intersection.
#include "library/UGnLibre.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

#include <gtest/gtest.h>

using rtl::Variant;

namespace {

// Feeds tables of inputs to a module made new for each test and compares numbers, texts and
// variants with fixed expectations. The results of several methods depend on the process-wide
// format settings, so the fixture puts English ones in force before the module is built and keeps
// them until it is gone. Tests that need a decimal comma lay Colombian settings over these in an
// inner scope, and the scopes undo themselves in reverse order. Where a method has to ignore the
// settings, it is run under both.
class NumerosGnLibre : public ::testing::Test {
protected:
    rtl::ScopedFormatSettings ingles{rtl::FormatSettings::english()};
    TDtmGnLibre lib{nullptr};
};

} // namespace

TEST_F(NumerosGnLibre, RedondearFloatRoundsToAPowerOfTenHalfUpTowardZeroForNegatives) {
    struct Caso {
        long double numero;
        std::int16_t potencia;
        long double esperado;
    };
    // The second value is the exponent of the unit: 1250 with 2 gives 1250 / 100 = 12.5, plus a
    // half 13, so 1300. For negatives the half is still added and the fraction is then cut toward
    // zero: -2.7 + 0.5 = -2.2 gives -2.
    const Caso casos[] = {
        {1250, 2, 1300}, {1249.99L, 2, 1200}, {-2.7L, 0, -2}, {2.5L, 0, 3},
        {-2.5L, 0, -2},  {15, 1, 20},         {14, 1, 10},    {0, 3, 0},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(lib.RedondearFloat(c.numero, c.potencia), c.esperado) << static_cast<double>(c.numero);

    // The unit 0.01 is a single-precision value just below 0.01: 2.345 / unit is above 234.5, so it
    // rounds up, and the result is 235 units, not 2.35 exactly.
    const long double centavo = 0.01f;
    EXPECT_EQ(lib.RedondearFloat(2.345, -2), 235 * centavo);
    EXPECT_NE(lib.RedondearFloat(2.345, -2), 2.35L);

    // The unit has to fit single precision. 10^39 is above its largest value, about 3.4e38, and
    // 10^-46 is below its smallest, about 1.4e-45; both raise instead of giving infinity or zero.
    EXPECT_THROW(lib.RedondearFloat(1, 39), rtl::EInvalidOp);
    EXPECT_THROW(lib.RedondearFloat(1, -46), rtl::EInvalidOp);
}

TEST_F(NumerosGnLibre, RedondearValorRoundsToAMultipleOfTheUnit) {
    struct Caso {
        long double numero;
        std::int32_t unidad;
        TTipoRedondeo tipo;
        long double esperado;
    };
    // trNormal takes halves up, so 1250 becomes 1300, while exact multiples stay put in the three
    // modes. Negative numbers come back unchanged whatever the mode, and so does a number paired
    // with a negative unit.
    const Caso casos[] = {
        {1234, 100, trNormal, 1200},      {1250, 100, trNormal, 1300},     {1201, 100, trPorArriba, 1300},
        {1299, 100, trPorAbajo, 1200},    {1249.99L, 100, trNormal, 1200}, {1200, 100, trNormal, 1200},
        {1200, 100, trPorArriba, 1200},   {1200, 100, trPorAbajo, 1200},   {-1234, 100, trNormal, -1234},
        {-1234, 100, trPorArriba, -1234}, {-1234, 100, trPorAbajo, -1234}, {7.2L, 1, trPorArriba, 8},
        {1234, -100, trNormal, 1234},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<double>(c.numero) << " / " << c.unidad << " " << c.tipo);
        EXPECT_DOUBLE_EQ(static_cast<double>(lib.RedondearValor(c.numero, c.unidad, c.tipo)),
                         static_cast<double>(c.esperado));
    }
    // A zero unit raises even for a negative number that would otherwise come back untouched, so
    // no early return for negatives may skip the division. Zero over zero is an invalid operation,
    // not a division by zero, hence the other exception type.
    EXPECT_THROW(lib.RedondearValor(5, 0, trNormal), rtl::EZeroDivide);
    EXPECT_THROW(lib.RedondearValor(-5, 0, trPorAbajo), rtl::EZeroDivide);
    EXPECT_THROW(lib.RedondearValor(0, 0, trNormal), rtl::EInvalidOp);
}

TEST_F(NumerosGnLibre, RedondearVenezLooksAtTheThirdDecimalFirst) {
    // Rounding goes to three decimals and then to two: 1.2346 becomes 1.235 and then 1.24, where a
    // single step would give 1.23. Negatives do not mirror this: -1.2349 gives -1.23, and the next
    // step up to -1.24 needs a full -1.235.
    const std::pair<long double, double> casos[] = {
        {1.2349L, 1.24}, {1.2346L, 1.24}, {1.2344L, 1.23},   {2, 2},           {1.999L, 2},
        {1.235L, 1.24},  {0.005L, 0.01},  {-1.2349L, -1.23}, {-1.235L, -1.24}, {-1.2344L, -1.23},
    };
    for (const auto& [numero, esperado] : casos)
        EXPECT_DOUBLE_EQ(static_cast<double>(lib.RedondearVenez(numero)), esperado)
            << static_cast<double>(numero);
}

TEST_F(NumerosGnLibre, FormatearFloatCutsToThePatternsPrecisionInTheUsersSettings) {
    EXPECT_DOUBLE_EQ(static_cast<double>(lib.FormatearFloat(QStringLiteral("0.00"), 2.3456L)), 2.35);
    EXPECT_DOUBLE_EQ(static_cast<double>(lib.FormatearFloat(QStringLiteral("0"), 2.5L)), 3.0);
    // The value is written with the pattern and read back from that text. A thousands separator,
    // as in 1,234.50, is not accepted on the way back, so such patterns raise.
    EXPECT_THROW(lib.FormatearFloat(QStringLiteral("#,##0.00"), 1234.5L), rtl::EConvertError);
    rtl::ScopedFormatSettings colombia(rtl::FormatSettings::colombia());
    // The text now holds a decimal comma; writing and reading must use the same settings for the
    // number to survive.
    EXPECT_DOUBLE_EQ(static_cast<double>(lib.FormatearFloat(QStringLiteral("0.00"), 2.3456L)), 2.35);
    EXPECT_THROW(lib.FormatearFloat(QStringLiteral("#,##0.00"), 1234.5L), rtl::EConvertError);
}

TEST_F(NumerosGnLibre, FormatFloatDefFallsBackToTheDefaultForNonNumbers) {
    const QString patron = QStringLiteral("0.00");
    EXPECT_EQ(lib.FormatFloatDef(patron, Variant(12.5), 0), QStringLiteral("12.50"));
    EXPECT_EQ(lib.FormatFloatDef(patron, Variant("7"), 0), QStringLiteral("7.00"));
    // The default goes through the same pattern, so 1.5 comes out with two decimals.
    EXPECT_EQ(lib.FormatFloatDef(patron, Variant("abc"), 1.5L), QStringLiteral("1.50"));
    EXPECT_EQ(lib.FormatFloatDef(patron, Variant::null(), -1), QStringLiteral("-1.00"));
    rtl::ScopedFormatSettings colombia(rtl::FormatSettings::colombia());
    EXPECT_EQ(lib.FormatFloatDef(patron, Variant("12,5"), 0), QStringLiteral("12,50"));
    // With a decimal comma in force the text 12.5 is no number, and the default 3 takes its place.
    EXPECT_EQ(lib.FormatFloatDef(patron, Variant("12.5"), 3), QStringLiteral("3,00"));
}

TEST_F(NumerosGnLibre, FStFormatearFlotanteAlwaysWritesADecimalPoint) {
    for (const rtl::FormatSettings& fs : {rtl::FormatSettings::english(), rtl::FormatSettings::colombia()}) {
        // Replaces the fixture's settings for one turn of the loop, so the second turn runs with a
        // decimal comma and must still write 1234.5.
        rtl::ScopedFormatSettings ajustes(fs);
        SCOPED_TRACE(QString(fs.DecimalSeparator).toStdString());
        EXPECT_EQ(lib.FStFormatearFlotante(1234.5L), QStringLiteral("1234.5"));
        EXPECT_EQ(lib.FStFormatearFlotante(-0.25L), QStringLiteral("-0.25"));
        EXPECT_EQ(lib.FStFormatearFlotante(7), QStringLiteral("7"));
    }
}

TEST_F(NumerosGnLibre, FormatearNumeroJoinsIntegerAndFixedDecimals) {
    struct Caso {
        long double numero;
        const char* separador;
        std::int16_t decimales;
        const char* texto;
    };
    // The fraction is padded to its width: 2.05 must give 05, not 5. Halves move away from zero,
    // so -2.5 without decimals is -3, unlike RedondearFloat, which gives -2. A number that rounds
    // to zero loses its sign, as -0.001 does, and a negative count of decimals works like 0. An
    // empty separator simply joins the parts, so 7 becomes 700.
    const Caso casos[] = {
        {2.5L, ",", 2, "2,50"},
        {2.05L, ",", 2, "2,05"},
        {7, ",", 2, "7,00"},
        {7, "", 2, "700"},
        {3.14159L, ".", 4, "3.1416"},
        {0.001L, ",", 3, "0,001"},
        {1234567.5L, ",", 1, "1234567,5"},
        {0.125L, ",", 2, "0,13"}, // halves round up
        // Rounded digits that need one more place carry into the integer part.
        {2.996L, ",", 2, "3,00"},
        {9.9999L, ",", 3, "10,000"},
        // Negative numbers carry one sign and the digits of the fraction.
        {-2.5L, ",", 2, "-2,50"},
        {-0.5L, ",", 2, "-0,50"},
        {-2.996L, ",", 2, "-3,00"},
        {-0.001L, ",", 2, "0,00"},
        // No decimals: the number rounded to a whole number, without a separator.
        {2.6L, ",", 0, "3"},
        {-2.5L, ",", 0, "-3"},
        {2.4L, ",", -1, "2"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << static_cast<double>(c.numero) << " " << c.decimales);
        EXPECT_EQ(lib.FormatearNumero(c.numero, QString::fromLatin1(c.separador), c.decimales),
                  QString::fromLatin1(c.texto));
    }
}

TEST_F(NumerosGnLibre, CorregirLongitudFillsOrCutsToTheLength) {
    struct Caso {
        std::int16_t longitud;
        const char* cadena;
        char truncamiento, relleno, justificacion;
        const char* texto;
    };
    const Caso casos[] = {
        {5, "42", 'D', '0', 'D', "00042"},
        {5, "42", 'D', '0', 'I', "42000"},
        {3, "ABCDE", 'D', ' ', 'D', "ABC"},
        {3, "ABCDE", 'I', ' ', 'D', "CDE"},
        {5, "ABCDE", 'X', ' ', 'X', "ABCDE"},
        {4, "", 'D', '*', 'I', "****"},
        // A letter only matters where it applies.
        {5, "42", 'X', '0', 'D', "00042"},
        {3, "ABCDE", 'D', ' ', 'X', "ABC"},
        {5, "42", 'D', '0', 'd', ""},
        {3, "ABCDE", 'i', ' ', 'D', ""},
        {0, "ABC", 'D', ' ', 'D', ""},
        {-2, "ABC", 'I', ' ', 'D', ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message()
                     << c.longitud << " " << c.cadena << " " << c.truncamiento << c.justificacion);
        EXPECT_EQ(lib.CorregirLongitud(c.longitud, QString::fromLatin1(c.cadena), QLatin1Char(c.truncamiento),
                                       QLatin1Char(c.relleno), QLatin1Char(c.justificacion)),
                  QString::fromLatin1(c.texto));
    }
}

TEST_F(NumerosGnLibre, FormatearFechaReadsCapitalsAsLowerCase) {
    // An afternoon hour, so that the 24-hour and 12-hour patterns give different text, and a month
    // and day below 10, so that missing leading zeros would show.
    const rtl::TDateTime fecha = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("DD/MM/YYYY HH:NN:SS")),
              QStringLiteral("05/03/2024 14:07:09"));
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("dd/mm/yyyy hh:nn:ss")),
              QStringLiteral("05/03/2024 14:07:09"));
    // The marker comes out as pm even for a pattern in capitals, because the pattern is lowered as
    // a whole, marker included.
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("HH:NN AM/PM")), QStringLiteral("02:07 pm"));
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("hh:nn am/pm")), QStringLiteral("02:07 pm"));
    rtl::ScopedFormatSettings colombia(rtl::FormatSettings::colombia());
    // The month name comes from the settings, so the two spellings are compared with each other
    // instead of with a fixed text.
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("D MMMM YYYY")),
              lib.FormatearFecha(fecha, "d mmmm yyyy"));
    EXPECT_EQ(lib.FormatearFecha(fecha, QStringLiteral("DD-MM-YY")), QStringLiteral("05-03-24"));
}

TEST_F(NumerosGnLibre, NombreMesGivesFullOrShortSpanishNames) {
    const char* const largos[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                  "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
    const char* const cortos[] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN",
                                  "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
    for (std::int16_t mes = 1; mes <= 12; ++mes) {
        EXPECT_EQ(lib.NombreMes(mes, 'C'), QString::fromLatin1(largos[mes - 1]));
        EXPECT_EQ(lib.NombreMes(mes, 'A'), QString::fromLatin1(cortos[mes - 1]));
    }
    // A lower-case c is not the C that asks for the full name, so it gives the short one.
    EXPECT_EQ(lib.NombreMes(9, 'c'), QStringLiteral("SEP"));
    // Months outside 1 to 12 give an empty text; they must not reach a table of twelve names.
    for (std::int16_t mes : std::initializer_list<std::int16_t>{0, 13, -1})
        EXPECT_EQ(lib.NombreMes(mes, 'C'), QString()) << mes;
}

TEST_F(NumerosGnLibre, SepararPalabrasSplitsAtSpacesOnly) {
    // Leading, trailing and repeated spaces must not produce empty words.
    EXPECT_EQ(lib.SepararPalabras(QStringLiteral("   uno   dos   ")), (QStringList{"uno", "dos"}));
    EXPECT_TRUE(lib.SepararPalabras(QString()).isEmpty());
    EXPECT_TRUE(lib.SepararPalabras(QStringLiteral("    ")).isEmpty());
    // A tab is part of a word; a word of control characters alone is dropped; words are kept untrimmed.
    EXPECT_EQ(lib.SepararPalabras(QStringLiteral("uno\tdos tres")), (QStringList{"uno\tdos", "tres"}));
    EXPECT_EQ(lib.SepararPalabras(QStringLiteral("a \t\r b")), (QStringList{"a", "b"}));
    EXPECT_EQ(lib.SepararPalabras(QStringLiteral("\tuno dos\n")), (QStringList{"\tuno", "dos\n"}));
}

TEST_F(NumerosGnLibre, SepararPalabrasSplitsPhrasesLongerThan16BitPositions) {
    // 20 000 words of four letters and a space: 100 000 characters.
    QString frase;
    // Each number is written in base 36, padded to four characters, so the words all differ and
    // word i starts at position 5 * i. A lost, repeated or shifted word therefore shows up in the
    // comparisons below.
    for (int i = 0; i < 20000; ++i)
        frase += QStringLiteral("%1 ").arg(i, 4, 36, QLatin1Char('0'));
    ASSERT_EQ(frase.size(), 100000);
    const TArrayPalabras palabras = lib.SepararPalabras(frase);
    ASSERT_EQ(palabras.size(), 20000);
    EXPECT_EQ(palabras.first(), QStringLiteral("0000"));
    // This word starts at position 40 960, past 32 767, the limit of a signed 16-bit position. The
    // last one starts at 99 995, past the unsigned limit of 65 535.
    EXPECT_EQ(palabras.at(8192), QStringLiteral("%1").arg(8192, 4, 36, QLatin1Char('0')));
    EXPECT_EQ(palabras.last(), QStringLiteral("%1").arg(19999, 4, 36, QLatin1Char('0')));

    // Here a single word is longer than 16 bits can count. It must stay whole, and the short word
    // after it must still be found.
    const QString larga(100000, QLatin1Char('x'));
    const TArrayPalabras una = lib.SepararPalabras(QStringLiteral("a ") + larga + QStringLiteral(" b"));
    ASSERT_EQ(una.size(), 3);
    EXPECT_EQ(una.at(1).size(), 100000);
    EXPECT_EQ(una.at(2), QStringLiteral("b"));
}

TEST_F(NumerosGnLibre, EsNumeroAndEsFechaAnswerWithoutRaising) {
    rtl::ScopedFormatSettings colombia(rtl::FormatSettings::colombia());
    struct Caso {
        Variant valor;
        bool numero, fecha;
    };
    // A date is stored as a number of days, so plain numbers pass both tests, and a date value
    // passes as a number. Text is stricter: it has to read as the kind asked for, so 12 is no date
    // and 25/12/2024 is no number. 31 February has the right form but does not exist. Null and
    // arrays fail both tests.
    const Caso casos[] = {
        {Variant(12), true, true},
        {Variant(12.5), true, true},
        {Variant(true), true, true},
        {Variant(), true, true}, // unassigned converts to 0
        {Variant("12"), true, false},
        {Variant("12,5"), true, false},
        {Variant("abc"), false, false},
        {Variant(""), false, false},
        {Variant("25/12/2024"), false, true},
        {Variant("31/02/2024"), false, false},
        {Variant::fromDate(rtl::EncodeDate(2024, 12, 25)), true, true},
        {Variant::null(), false, false},
        {Variant::arrayOf({Variant(1), Variant(2)}), false, false},
    };
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        const Caso& c = casos[i];
        SCOPED_TRACE(i);
        // Set beforehand so that, if a call raises, the comparisons below still read a defined
        // value.
        bool numero = false, fecha = false;
        EXPECT_NO_THROW(numero = lib.EsNumero(c.valor));
        EXPECT_NO_THROW(fecha = lib.EsFecha(c.valor));
        EXPECT_EQ(numero, c.numero);
        EXPECT_EQ(fecha, c.fecha);
    }
    // A decimal point is not a decimal separator under these settings.
    EXPECT_FALSE(lib.EsNumero(Variant("12.5")));
}

TEST_F(NumerosGnLibre, IntersecRangNumGivesTheCommonPartOrTwoNulls) {
    struct Caso {
        Variant i1, d1, i2, d2, izq, der;
    };
    // The common part runs from the larger start to the smaller end: 1..10 and 5..20 give 5..10.
    // Ranges that touch in one point give that point twice, as 5..5. For 1..4 and 6..9 the start 6
    // would lie beyond the end 4, so both results are null. Swapping the two ranges must not
    // change the answer.
    const Caso casos[] = {
        {1, 10, 5, 20, 5, 10},
        {5, 20, 1, 10, 5, 10},
        {1, 5, 5, 9, 5, 5},
        {3, 8, 3, 8, 3, 8},
        {2, 9, 4, 6, 4, 6},
        {1.5, 2.5, 2, 3, 2, 2.5},
        {1, 4, 6, 9, Variant::null(), Variant::null()},
        {6, 9, 1, 4, Variant::null(), Variant::null()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message()
                     << rtl::VarToStr(c.i1).toStdString() << ".." << rtl::VarToStr(c.d1).toStdString()
                     << " ^ " << rtl::VarToStr(c.i2).toStdString() << ".."
                     << rtl::VarToStr(c.d2).toStdString());
        const TArrayVar r = lib.IntersecRangNum(c.i1, c.d1, c.i2, c.d2);
        EXPECT_TRUE(r[0].identical(c.izq));
        EXPECT_TRUE(r[1].identical(c.der));
    }
}
