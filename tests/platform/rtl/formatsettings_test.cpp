// FormatSettings: the fixed English and Colombian settings, the mapping of Qt locales, the process-wide
// instance.
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"

#include <gtest/gtest.h>

#include <string>

using namespace rtl;

namespace {

std::string s(const QString& text) {
    return text.toStdString();
}

std::string c(QChar ch) {
    return QString(ch).toStdString();
}

} // namespace

TEST(FormatSettings, EnglishAndColombiaBaselines) {
    const FormatSettings en = FormatSettings::english();
    EXPECT_EQ(c(en.ThousandSeparator), ",");
    EXPECT_EQ(c(en.DecimalSeparator), ".");
    EXPECT_EQ(s(en.CurrencyString), "$");
    EXPECT_EQ(en.CurrencyFormat, 0);
    EXPECT_EQ(en.NegCurrFormat, 0);
    EXPECT_EQ(en.CurrencyDecimals, 2);
    EXPECT_EQ(s(en.ShortDateFormat), "M/d/yyyy");
    EXPECT_EQ(s(en.ShortTimeFormat), "h:mm AMPM");
    EXPECT_EQ(s(en.LongTimeFormat), "h:mm:ss AMPM");
    EXPECT_EQ(s(en.LongMonthNames[0]), "January");
    EXPECT_EQ(s(en.ShortMonthNames[11]), "Dec");
    EXPECT_EQ(s(en.LongDayNames[0]), "Sunday");
    EXPECT_EQ(s(en.ShortDayNames[6]), "Sat");

    const FormatSettings co = FormatSettings::colombia();
    EXPECT_EQ(c(co.ThousandSeparator), ".");
    EXPECT_EQ(c(co.DecimalSeparator), ",");
    EXPECT_EQ(s(co.CurrencyString), "$");
    EXPECT_EQ(co.CurrencyFormat, 2);
    EXPECT_EQ(co.NegCurrFormat, 12);
    EXPECT_EQ(co.CurrencyDecimals, 2);
    EXPECT_EQ(s(co.ShortDateFormat), "d/MM/yyyy");
    EXPECT_EQ(c(co.DateSeparator), "/");
    EXPECT_EQ(s(co.TimeAMString), "a. m.");
    EXPECT_EQ(s(co.TimePMString), "p. m.");
    EXPECT_EQ(s(co.LongMonthNames[0]), "enero");
    EXPECT_EQ(s(co.LongMonthNames[8]), "septiembre");
    EXPECT_EQ(s(co.LongDayNames[0]), "domingo");
    EXPECT_EQ(s(co.LongDayNames[3]), "miércoles");
    EXPECT_EQ(s(co.LongDayNames[6]), "sábado");
    // Every name is filled: no blank month or day can reach a report.
    for (const auto* fs : {&en, &co}) {
        for (const QString& n : fs->ShortMonthNames) {
            EXPECT_FALSE(n.isEmpty());
        }
        for (const QString& n : fs->ShortDayNames) {
            EXPECT_FALSE(n.isEmpty());
        }
    }
}

TEST(FormatSettings, FromLocaleSpanishColombia) {
    const FormatSettings fs = FormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    EXPECT_EQ(c(fs.DecimalSeparator), ",");
    EXPECT_EQ(c(fs.ThousandSeparator), ".");
    EXPECT_EQ(c(fs.ListSeparator), ";");
    EXPECT_EQ(s(fs.CurrencyString), "$");
    EXPECT_EQ(fs.CurrencyFormat, 0); // Qt writes "$1.234,50"
    EXPECT_EQ(fs.NegCurrFormat, 2);  // and "$-1.234,50"
    EXPECT_EQ(fs.CurrencyDecimals, 2);
    EXPECT_EQ(c(fs.DateSeparator), "/");
    EXPECT_EQ(c(fs.TimeSeparator), ":");
    EXPECT_EQ(s(fs.ShortDateFormat), "d/MM/yy");
    EXPECT_EQ(s(fs.LongDateFormat), "dddd, d 'de' MMMM 'de' yyyy");
    EXPECT_EQ(s(fs.ShortTimeFormat), "h:mm AMPM");
    EXPECT_EQ(s(fs.LongTimeFormat), "h:mm:ss AMPM"); // the time zone is dropped
    EXPECT_EQ(s(fs.TimeAMString), "a.\u00a0m.");
    EXPECT_EQ(s(fs.TimePMString), "p.\u00a0m.");
    EXPECT_EQ(s(fs.LongMonthNames[0]), "enero");
    EXPECT_EQ(s(fs.ShortMonthNames[0]), "ene");
    EXPECT_EQ(s(fs.LongMonthNames[8]), "septiembre");
    EXPECT_EQ(s(fs.LongDayNames[0]), "domingo");
    EXPECT_EQ(s(fs.LongDayNames[1]), "lunes");
    EXPECT_EQ(s(fs.ShortDayNames[3]), "mié");

    // The mapped patterns work with the platform's formatting.
    const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(s(FormatDateTime(fs.ShortDateFormat, moment, fs)), "5/03/24");
    EXPECT_EQ(s(FormatDateTime(fs.LongDateFormat, moment, fs)), "martes, 5 de marzo de 2024");
    EXPECT_EQ(s(FormatDateTime(fs.ShortTimeFormat, moment, fs)), "2:07 p.\u00a0m.");
    EXPECT_EQ(s(Format(QStringLiteral("%m"), {-1234.5}, fs)), "$-1.234,50");
}

TEST(FormatSettings, FromLocaleEnglishUnitedStates) {
    const FormatSettings fs = FormatSettings::fromLocale(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(c(fs.DecimalSeparator), ".");
    EXPECT_EQ(c(fs.ThousandSeparator), ",");
    EXPECT_EQ(c(fs.ListSeparator), ",");
    EXPECT_EQ(s(fs.CurrencyString), "$");
    EXPECT_EQ(fs.CurrencyFormat, 0);
    EXPECT_EQ(fs.NegCurrFormat, 0); // "($1,234.50)"
    EXPECT_EQ(fs.CurrencyDecimals, 2);
    EXPECT_EQ(c(fs.DateSeparator), "/");
    EXPECT_EQ(c(fs.TimeSeparator), ":");
    EXPECT_EQ(s(fs.ShortDateFormat), "M/d/yy");
    EXPECT_EQ(s(fs.LongDateFormat), "dddd, MMMM d, yyyy");
    EXPECT_EQ(s(fs.ShortTimeFormat), "h:mm AMPM");
    EXPECT_EQ(s(fs.LongTimeFormat), "h:mm:ss AMPM");
    EXPECT_EQ(s(fs.TimeAMString), "AM");
    EXPECT_EQ(s(fs.TimePMString), "PM");
    EXPECT_EQ(s(fs.LongMonthNames[11]), "December");
    EXPECT_EQ(s(fs.ShortMonthNames[0]), "Jan");
    EXPECT_EQ(s(fs.LongDayNames[0]), "Sunday");
    EXPECT_EQ(s(fs.ShortDayNames[3]), "Wed");

    const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(s(FormatDateTime(fs.LongTimeFormat, moment, fs)), "2:07:09 PM");
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("dddddd"), moment, fs)), "Tuesday, March 5, 2024");
}

TEST(FormatSettings, FromLocaleTwentyFourHoursAndOtherSeparators) {
    const FormatSettings fs = FormatSettings::fromLocale(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(c(fs.DateSeparator), ".");
    EXPECT_EQ(s(fs.ShortDateFormat), "dd.MM.yy");
    EXPECT_EQ(s(fs.ShortTimeFormat), "hh:mm");
    EXPECT_EQ(fs.CurrencyFormat, 3); // "1.234,50 €"
    EXPECT_EQ(fs.NegCurrFormat, 8);  // "-1.234,50 €"
    const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(s(FormatDateTime(fs.LongTimeFormat, moment, fs)), "14:07:09");
    EXPECT_EQ(s(DateToStr(moment, fs)), "05.03.24");
    EXPECT_EQ(StrToDate(QStringLiteral("05.03.2024"), fs), EncodeDate(2024, 3, 5));
}

TEST(FormatSettings, ScopedSettingsReplaceAndRestoreTheProcessWideOnes) {
    const FormatSettings before = formatSettings();
    {
        ScopedFormatSettings outer(FormatSettings::colombia());
        EXPECT_EQ(c(formatSettings().DecimalSeparator), ",");
        {
            FormatSettings custom = FormatSettings::english();
            custom.DecimalSeparator = QLatin1Char('#');
            ScopedFormatSettings inner(custom);
            EXPECT_EQ(s(FloatToStr(1.5L)), "1#5");
        }
        EXPECT_EQ(s(FloatToStr(1.5L)), "1,5");
        setFormatSettings(FormatSettings::english());
        EXPECT_EQ(s(FloatToStr(1.5L)), "1.5");
    }
    EXPECT_EQ(formatSettings().DecimalSeparator, before.DecimalSeparator);
    EXPECT_EQ(formatSettings().ShortDateFormat, before.ShortDateFormat);
}
