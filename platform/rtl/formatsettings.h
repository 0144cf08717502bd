// FormatSettings: the user's regional settings for dates, times, numbers and money.
#pragma once

#include "platform/rtl/export.h"

#include <QChar>
#include <QLocale>
#include <QString>
#include <array>

namespace rtl {

struct CZ_EXPORT FormatSettings {
    QString CurrencyString = QStringLiteral("$");
    // Positive money: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
    int CurrencyFormat = 0;
    // Negative money, the platform's sixteen forms: 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)",
    // 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
    // 14 "($ 1)", 15 "(1 $)".
    int NegCurrFormat = 1;
    int CurrencyDecimals = 2;
    QChar ThousandSeparator = QLatin1Char(',');
    QChar DecimalSeparator = QLatin1Char('.');
    QChar DateSeparator = QLatin1Char('/');
    QChar TimeSeparator = QLatin1Char(':');
    QChar ListSeparator = QLatin1Char(',');
    QString ShortDateFormat = QStringLiteral("M/d/yyyy");
    QString LongDateFormat = QStringLiteral("dddd, MMMM d, yyyy");
    QString ShortTimeFormat = QStringLiteral("h:mm AMPM");
    QString LongTimeFormat = QStringLiteral("h:mm:ss AMPM");
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    std::array<QString, 12> ShortMonthNames;
    std::array<QString, 12> LongMonthNames;
    std::array<QString, 7> ShortDayNames; // Sunday first
    std::array<QString, 7> LongDayNames;
    // Two-digit years read within this many years of the current year (0: the current century).
    int TwoDigitYearCenturyWindow = 50;

    // English (United States) settings: the fixed baseline for tests.
    static FormatSettings english();
    // Spanish (Colombia): decimal comma, thousands point, "$", d/MM/yyyy.
    static FormatSettings colombia();
    // Settings of a Qt locale as Qt has them (its short date may have two-digit years).
    static FormatSettings fromLocale(const QLocale& locale);
    // The settings for a locale name as the environment spells it ("es_CO", "es_ES.UTF-8",
    // "de_DE@euro"): Qt's settings of that locale with four-digit years in the short date (a
    // two-digit year is ambiguous on a document that spans decades). "C", "POSIX", "C.UTF-8" and
    // an empty name give Colombian settings (es_CO). Raises EConvertError, in Spanish, for a name
    // Qt does not know.
    static FormatSettings forLocaleName(const QString& name);
    // The user's settings: the locale CZETLINA_LOCALE names, else the system's (LC_ALL, LC_* and
    // LANG as Qt reads them; a C or POSIX locale gives Colombian settings), as forLocaleName makes
    // them. Raises EConvertError for a CZETLINA_LOCALE that Qt does not know.
    static FormatSettings user();
};

// The process-wide settings, FormatSettings::user() on first use (a CZETLINA_LOCALE Qt does not
// know is reported on the standard error and Colombian settings apply); tests assign them.
CZ_EXPORT FormatSettings& formatSettings();
CZ_EXPORT void setFormatSettings(const FormatSettings& settings);

// Restores the previous process-wide settings when it goes out of scope (for tests).
class CZ_EXPORT ScopedFormatSettings {
public:
    explicit ScopedFormatSettings(const FormatSettings& settings);
    ~ScopedFormatSettings();
    ScopedFormatSettings(const ScopedFormatSettings&) = delete;
    ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

private:
    FormatSettings saved_;
};

} // namespace rtl
