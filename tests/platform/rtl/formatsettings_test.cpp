// FormatSettings: the fixed English and Colombian settings, the mapping of Qt locales, the user's
// settings by locale name and environment, the process-wide instance.
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using namespace rtl;

namespace {

// Converts to UTF-8 so expectations can be plain literals and a failed check prints readable text.
// Accented literals such as "miércoles" match only if the compiler also stores them as UTF-8.
std::string s(const QString& text) {
    return text.toStdString();
}

// Goes through QString because a separator may lie outside ASCII and then needs several UTF-8
// bytes, which a cast to char would lose.
std::string c(QChar ch) {
    return QString(ch).toStdString();
}

} // namespace

// Both sets are fixed in code, so these values must hold on a machine with any locale. The name
// arrays count from zero: months run from January at 0 to December at 11, days from Sunday at 0 to
// Saturday at 6.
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
    // The fixed Colombian set differs from what Qt's es_CO maps to: 2 and 12 here, against 0 and 2
    // in FromLocaleSpanishColombia. The two sources are not interchangeable where money is
    // written.
    EXPECT_EQ(co.CurrencyFormat, 2);
    EXPECT_EQ(co.NegCurrFormat, 12);
    EXPECT_EQ(co.CurrencyDecimals, 2);
    EXPECT_EQ(s(co.ShortDateFormat), "d/MM/yyyy");
    EXPECT_EQ(c(co.DateSeparator), "/");
    // A plain space here, while the set mapped from Qt has a no-break space (U+00A0) at the same
    // place. The two look alike but do not compare equal.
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

// The expected values come from the locale data inside Qt, so a Qt upgrade can change them without
// any change in the mapping.
TEST(FormatSettings, FromLocaleSpanishColombia) {
    const FormatSettings fs = FormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    EXPECT_EQ(c(fs.DecimalSeparator), ",");
    EXPECT_EQ(c(fs.ThousandSeparator), ".");
    // The comma is already the decimal separator, so lists need another mark; en_US, with a
    // decimal point, keeps the comma for lists.
    EXPECT_EQ(c(fs.ListSeparator), ";");
    EXPECT_EQ(s(fs.CurrencyString), "$");
    EXPECT_EQ(fs.CurrencyFormat, 0); // Qt writes "$1.234,50"
    EXPECT_EQ(fs.NegCurrFormat, 2);  // and "$-1.234,50"
    EXPECT_EQ(fs.CurrencyDecimals, 2);
    EXPECT_EQ(c(fs.DateSeparator), "/");
    EXPECT_EQ(c(fs.TimeSeparator), ":");
    // fromLocale keeps the two-digit year of Qt's short pattern. forLocaleName is the one that
    // yields four digits for the same locale, "d/MM/yyyy".
    EXPECT_EQ(s(fs.ShortDateFormat), "d/MM/yy");
    // The quotes make "de" literal text; without them its d would be taken as a day field.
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
    // Day 5 and month 3 differ, so swapped fields would show: d gives "5" unpadded, MM gives "03"
    // and yy gives "24".
    EXPECT_EQ(s(FormatDateTime(fs.ShortDateFormat, moment, fs)), "5/03/24");
    EXPECT_EQ(s(FormatDateTime(fs.LongDateFormat, moment, fs)), "martes, 5 de marzo de 2024");
    EXPECT_EQ(s(FormatDateTime(fs.ShortTimeFormat, moment, fs)), "2:07 p.\u00a0m.");
    // Joins several fields in one result: CurrencyDecimals 2 pads 1234.5 to two places, the
    // separators give "1.234,50", and NegCurrFormat 2 puts the minus sign between the symbol and
    // the number.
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
    // Six d's stand for the whole LongDateFormat of the settings passed in, so the text follows
    // "dddd, MMMM d, yyyy".
    EXPECT_EQ(s(FormatDateTime(QStringLiteral("dddddd"), moment, fs)), "Tuesday, March 5, 2024");
}

TEST(FormatSettings, FromLocaleTwentyFourHoursAndOtherSeparators) {
    const FormatSettings fs = FormatSettings::fromLocale(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(c(fs.DateSeparator), ".");
    EXPECT_EQ(s(fs.ShortDateFormat), "dd.MM.yy");
    // With no AMPM marker in the pattern, hours run on the 24-hour clock: 14:07 stays 14, where
    // the English pattern gives 2.
    EXPECT_EQ(s(fs.ShortTimeFormat), "hh:mm");
    EXPECT_EQ(fs.CurrencyFormat, 3); // "1.234,50 €"
    EXPECT_EQ(fs.NegCurrFormat, 8);  // "-1.234,50 €"
    const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(s(FormatDateTime(fs.LongTimeFormat, moment, fs)), "14:07:09");
    EXPECT_EQ(s(DateToStr(moment, fs)), "05.03.24");
    // Reading accepts a four-digit year although ShortDateFormat holds only "yy"; the order of the
    // fields and the "." separator still have to match.
    EXPECT_EQ(StrToDate(QStringLiteral("05.03.2024"), fs), EncodeDate(2024, 3, 5));
}

TEST(FormatSettings, ScopedSettingsReplaceAndRestoreTheProcessWideOnes) {
    // A copy, not a reference: the process-wide object changes below, and a reference would end up
    // being compared with itself.
    const FormatSettings before = formatSettings();
    {
        ScopedFormatSettings outer(FormatSettings::colombia());
        EXPECT_EQ(c(formatSettings().DecimalSeparator), ",");
        {
            FormatSettings custom = FormatSettings::english();
            // No locale tested here uses '#', so finding it in the output proves that FloatToStr,
            // called without settings, reads the process-wide ones.
            custom.DecimalSeparator = QLatin1Char('#');
            ScopedFormatSettings inner(custom);
            EXPECT_EQ(s(FloatToStr(1.5L)), "1#5");
        }
        EXPECT_EQ(s(FloatToStr(1.5L)), "1,5");
        // Changes the settings while outer is still alive. The end of the block must bring back
        // what was in force before outer was built, not these English values.
        setFormatSettings(FormatSettings::english());
        EXPECT_EQ(s(FloatToStr(1.5L)), "1.5");
    }
    EXPECT_EQ(formatSettings().DecimalSeparator, before.DecimalSeparator);
    EXPECT_EQ(formatSettings().ShortDateFormat, before.ShortDateFormat);
}

// ---- the user's settings: locale names, C and POSIX, CZETLINA_LOCALE ----

namespace {

// A date of the last century: with a two-digit year it would read as 2091 or 1991.
const TDateTime kOldDate = EncodeDate(1991, 3, 5);

} // namespace

TEST(UserFormatSettings, CAndPosixGiveColombianSettingsWithFourDigitYears) {
    // The codeset suffix plays no part in the choice, and a hyphen works like an underscore:
    // "es_CO.UTF-8" and "es-CO" both give the result of "es_CO".
    for (const char* name : {"C", "POSIX", "C.UTF-8", "", "es_CO", "es_CO.UTF-8", "es-CO"}) {
        SCOPED_TRACE(name);
        const FormatSettings fs = FormatSettings::forLocaleName(QString::fromLatin1(name));
        EXPECT_EQ(c(fs.DecimalSeparator), ",");
        EXPECT_EQ(c(fs.ThousandSeparator), ".");
        EXPECT_EQ(s(fs.CurrencyString), "$");
        EXPECT_EQ(s(fs.ShortDateFormat), "d/MM/yyyy");
        EXPECT_EQ(s(fs.LongMonthNames[2]), "marzo");
        EXPECT_EQ(s(DateToStr(kOldDate, fs)), "5/03/1991");
        // The same text that fromLocale gives for es_CO, so "C" and "POSIX" must write money just
        // as an explicit es_CO does.
        EXPECT_EQ(s(Format(QStringLiteral("%m"), {-1234.5}, fs)), "$-1.234,50");
    }
}

TEST(UserFormatSettings, EveryLocaleShortDateCarriesFourDigitYears) {
    struct Case {
        const char* name;
        const char* shortDate;
        const char* written;
    };
    // The cases put the year last and first, with and without zero padding, because widening "yy"
    // must leave the rest of the pattern alone. "de_DE@euro" also checks that a modifier after @
    // does not make the name unknown.
    for (const Case& k :
         {Case{"es_ES", "d/M/yyyy", "5/3/1991"}, Case{"en_US", "M/d/yyyy", "3/5/1991"},
          Case{"de_DE@euro", "dd.MM.yyyy", "05.03.1991"}, Case{"ja_JP", "yyyy/MM/dd", "1991/03/05"}}) {
        SCOPED_TRACE(k.name);
        const FormatSettings fs = FormatSettings::forLocaleName(QString::fromLatin1(k.name));
        EXPECT_EQ(s(fs.ShortDateFormat), k.shortDate);
        EXPECT_EQ(s(DateToStr(kOldDate, fs)), k.written);
        // Read back in the same settings.
        EXPECT_EQ(StrToDate(QString::fromLatin1(k.written), fs), kOldDate);
    }
}

TEST(UserFormatSettings, ANameQtDoesNotKnowIsAnError) {
    // QLocale reports no error for a name it lacks but falls back to another locale, so
    // forLocaleName has to detect this itself. "es_XX" is the subtle case: the language is known,
    // the territory is not.
    for (const char* name : {"xx_YY", "es_XX", "klingon", "zz"}) {
        SCOPED_TRACE(name);
        try {
            FormatSettings::forLocaleName(QString::fromLatin1(name));
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // below and fails the test through the framework.
            ADD_FAILURE() << "aceptado";
        } catch (const EConvertError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(name))) << s(e.Message());
        }
    }
}

// user() reads the variable on each call, so one process can try several values. Inner blocks end
// one guard before the next is built.
TEST(UserFormatSettings, CzetlinaLocaleChoosesTheLocale) {
    {
        cztest::EnvGuard chosen("CZETLINA_LOCALE", QStringLiteral("es_ES"));
        const FormatSettings fs = FormatSettings::user();
        EXPECT_EQ(s(fs.ShortDateFormat), "d/M/yyyy");
        EXPECT_EQ(s(fs.CurrencyString), "€");
    }
    {
        cztest::EnvGuard chosen("CZETLINA_LOCALE", QStringLiteral("en_US"));
        EXPECT_EQ(c(FormatSettings::user().DecimalSeparator), ".");
    }
    cztest::EnvGuard bad("CZETLINA_LOCALE", QStringLiteral("xx_YY"));
    try {
        FormatSettings::user();
        ADD_FAILURE() << "aceptado";
    } catch (const EConvertError& e) {
        // The prefix tells the user which setting holds the bad name, since forLocaleName alone
        // can report only the name.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("CZETLINA_LOCALE: "))) << s(e.Message());
    }
}

// The process-wide settings are made once per process: each environment runs in a child process,
// this test program itself with only the reporting test below.
TEST(UserFormatSettings, TheProcessWideSettingsFollowTheEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env; // nullptr: unset
        const char* line;                                     // what the child prints
        const char* stderrPart;
    };
    // Each expected line holds the decimal separator, thousand separator, short date pattern and
    // kOldDate written with it. In the last case an unknown name does not stop the process: it
    // reports on stderr and runs with Colombian settings, whereas user() throws.
    const std::vector<Case> cases = {
        {{{"LANG", nullptr}, {"LC_ALL", nullptr}, {"CZETLINA_LOCALE", nullptr}},
         ",|.|d/MM/yyyy|5/03/1991",
         ""},
        {{{"LANG", "C"}, {"LC_ALL", "POSIX"}, {"CZETLINA_LOCALE", nullptr}}, ",|.|d/MM/yyyy|5/03/1991", ""},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", nullptr}, {"CZETLINA_LOCALE", "es_ES"}},
         ",|.|d/M/yyyy|5/3/1991",
         ""},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", nullptr}, {"CZETLINA_LOCALE", "xx_YY"}},
         ",|.|d/MM/yyyy|5/03/1991",
         "CZETLINA_LOCALE: Configuración regional desconocida: \"xx_YY\""},
    };
    for (const Case& k : cases) {
        QProcess child;
        // Starts from the full parent environment so the child can still find its libraries; only
        // the variables of the case are changed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CZ_FORMAT_SETTINGS_CHILD"), QStringLiteral("1"));
        for (const auto& [name, value] : k.env) {
            // A null value removes the variable, so that one set in the developer's own shell
            // cannot reach the child.
            if (value)
                env.insert(QString::fromLatin1(name), QString::fromUtf8(value));
            else
                env.remove(QString::fromLatin1(name));
        }
        child.setProcessEnvironment(env);
        // The filter must match the suite and test name of the reporting test exactly. It also
        // keeps the child from running this test and starting children of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=UserFormatSettingsChild.PrintsTheProcessWideSettings")});
        // Also false when the child could not start. ASSERT leaves the test here, because the
        // output and exit code would mean nothing.
        ASSERT_TRUE(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        SCOPED_TRACE(s(out + err));
        EXPECT_EQ(child.exitCode(), 0);
        // A skipped or unmatched test also exits with 0, so only this line proves that the child
        // reported. It is searched for within the framework's own output, and the newline keeps a
        // longer date from matching.
        EXPECT_TRUE(
            out.contains(QStringLiteral("settings=") + QString::fromUtf8(k.line) + QLatin1Char('\n')));
        if (*k.stderrPart) {
            EXPECT_TRUE(err.contains(QString::fromUtf8(k.stderrPart)));
        } else {
            EXPECT_FALSE(err.contains(QStringLiteral("CZETLINA_LOCALE")));
        }
    }
}

TEST(UserFormatSettingsChild, PrintsTheProcessWideSettings) {
    // In an ordinary run the variable is not set and the test skips itself, as its output would
    // describe whatever environment the developer has.
    if (qEnvironmentVariable("CZ_FORMAT_SETTINGS_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "solo en el proceso hijo de TheProcessWideSettingsFollowTheEnvironment";
    const FormatSettings& fs = formatSettings();
    // DateToStr gets no settings here, so the date also shows that the default path uses the
    // process-wide ones. The temporary strings behind c_str() live until the printf call ends.
    std::printf("settings=%s|%s|%s|%s\n", c(fs.DecimalSeparator).c_str(), c(fs.ThousandSeparator).c_str(),
                s(fs.ShortDateFormat).c_str(), s(DateToStr(kOldDate)).c_str());
    std::fflush(stdout);
}
