// FormatSettings: the fixed English and Colombian settings, the mapping of a Qt locale, the process-wide
// instance.
#include "platform/rtl/formatsettings.h"

#include "platform/rtl/exceptions.h"

#include <QRegularExpression>
#include <cstdio>

namespace rtl {

namespace {

// Locale data puts no-break spaces (U+00A0, U+202F) where a plain blank might be expected, for
// instance before an AM/PM marker or between a money symbol and its number. Layout tests here must
// treat the three alike; tabs and line breaks do not count.
bool isBlankChar(QChar c) {
    return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F);
}

// Qt's letters that mean something in a date-time pattern.
bool isQtPatternLetter(QChar c) {
    // The set is for Qt patterns only, before mapQtPattern has rewritten them. Platform letters
    // such as n are not in it.
    static const QString letters = QStringLiteral("dMyhHmszaApPt");
    return letters.contains(c);
}

// A Qt date or time pattern rewritten with the platform's letters: the hour always as h (the platform
// switches to 12 hours by itself when an AM/PM marker is present), minutes as m after an hour and n
// elsewhere, AP/ap as AMPM, time zones dropped, and other letters quoted.
QString mapQtPattern(const QString& qt) {
    QString out;
    // Set by an hour field and cleared by the next minute, day, month, year, second or millisecond
    // field. Separators and quoted text leave it alone, so the m in "h:mm" still counts as
    // following the hour.
    bool afterHour = false;
    qsizetype i = 0;
    const qsizetype n = qt.size();
    while (i < n) {
        const QChar c = qt.at(i);
        if (c == QLatin1Char('\'')) {
            // Qt: '' is a quote; 'text' is literal text, with '' inside for a quote.
            if (i + 1 < n && qt.at(i + 1) == QLatin1Char('\'')) {
                // Appends three characters, a single quote wrapped in double quotes, because the
                // platform's pattern has the other quote kind to protect it.
                out += QStringLiteral("\"'\"");
                i += 2;
                continue;
            }
            QString literal;
            ++i;
            // Collects the text up to the closing quote, turning each doubled quote into one. A
            // literal without a closing quote runs to the end of the pattern.
            while (i < n) {
                if (qt.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < n && qt.at(i + 1) == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                literal += qt.at(i++);
            }
            // A literal that holds a single quote, such as o'clock, is wrapped in double quotes,
            // since single quotes would end it early.
            if (literal.contains(QLatin1Char('\''))) {
                out += QLatin1Char('"') + literal + QLatin1Char('"');
            } else {
                out += QLatin1Char('\'') + literal + QLatin1Char('\'');
            }
            continue;
        }
        // Equal letters are handled as one field, because their number selects the form: d, dd,
        // ddd and dddd mean different things. The comparison is case-sensitive, as M and m differ
        // in Qt.
        int run = 1;
        while (i + run < n && qt.at(i + run) == c) {
            ++run;
        }
        // "HH:mm" becomes "hh:mm". The difference between H and h is lost on purpose: the marker
        // written below as AMPM decides between 12 and 24 hours.
        if (c == QLatin1Char('h') || c == QLatin1Char('H')) {
            out += QString(qMin(run, 2), QLatin1Char('h'));
            afterHour = true;
        } else if (c == QLatin1Char('m')) {
            // The platform reads m as the month unless it follows an hour, so "mm:ss" without an
            // hour has to become "nn:ss", while "H:mm" becomes "h:mm".
            out += QString(qMin(run, 2), afterHour ? QLatin1Char('m') : QLatin1Char('n'));
            afterHour = false;
        } else if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y') ||
                   c == QLatin1Char('s') || c == QLatin1Char('z')) {
            out += QString(run, c);
            afterHour = false;
        } else if (c == QLatin1Char('a') || c == QLatin1Char('A')) {
            // "AP", "ap", "A" or "a": the AM/PM marker.
            if (i + run < n && (qt.at(i + run) == QLatin1Char('p') || qt.at(i + run) == QLatin1Char('P'))) {
                // Takes the p into the same run, so that "AP" gives one marker and the p is not
                // handled again as a letter of its own.
                ++run;
            }
            out += QStringLiteral("AMPM");
        } else if (c == QLatin1Char('t')) {
            // Time zone: the platform has none; drop it with the blanks before it.
            while (!out.isEmpty() && isBlankChar(out.back())) {
                out.chop(1);
            }
        } else if (c.isLetter()) {
            // Unquoted, a letter that means nothing to Qt could be taken for a platform field, for
            // example n for minutes.
            out += QLatin1Char('"') + QString(run, c) + QLatin1Char('"');
        } else {
            out += QString(run, c);
        }
        i += run;
    }
    return out.trimmed();
}

// The first character between two fields of a pattern, outside quotes.
QChar separatorOf(const QString& pattern, QChar fallback) {
    // Works on the raw Qt pattern: "dd.MM.yy" gives a point, "d/M/yy" a slash. Anything before the
    // first field is passed over, and so are blanks, so "d. M. yyyy" also gives a point.
    bool quoted = false;
    bool seenField = false;
    for (QChar c : pattern) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            continue;
        }
        if (isQtPatternLetter(c)) {
            seenField = true;
        } else if (seenField && !isBlankChar(c)) {
            return c;
        }
    }
    // Reached when the pattern is empty or has nothing but blanks, letters and quoted text between
    // its fields.
    return fallback;
}

// Index 0 is January, as in the month arrays of FormatSettings.
const std::array<QString, 12> kEnglishLongMonths = {
    QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
    QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
    QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
    QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
// Index 0 is Sunday, the order the day arrays of FormatSettings require.
const std::array<QString, 7> kEnglishLongDays = {QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                                                 QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                                                 QStringLiteral("Thursday"), QStringLiteral("Friday"),
                                                 QStringLiteral("Saturday")};
// Lower case, as Spanish writes month names inside a date.
const std::array<QString, 12> kSpanishLongMonths = {
    QStringLiteral("enero"),   QStringLiteral("febrero"),   QStringLiteral("marzo"),
    QStringLiteral("abril"),   QStringLiteral("mayo"),      QStringLiteral("junio"),
    QStringLiteral("julio"),   QStringLiteral("agosto"),    QStringLiteral("septiembre"),
    QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")};
// Sunday first, like the English names. The two accented names go through fromUtf8, the others are
// literals.
const std::array<QString, 7> kSpanishLongDays = {QStringLiteral("domingo"),  QStringLiteral("lunes"),
                                                 QStringLiteral("martes"),   QString::fromUtf8("miércoles"),
                                                 QStringLiteral("jueves"),   QStringLiteral("viernes"),
                                                 QString::fromUtf8("sábado")};

// N is deduced, so one function serves the twelve months and the seven days: "September" gives
// "Sep", "miércoles" gives "mié". A name shorter than three characters would stay whole.
template <std::size_t N>
std::array<QString, N> firstThree(const std::array<QString, N>& names) {
    std::array<QString, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = names[i].left(3);
    }
    return out;
}

// A platform date pattern with every year field outside quotes written with four digits.
QString withFourDigitYears(const QString& pattern) {
    // "d/MM/yy" becomes "d/MM/yyyy", and a pattern that already has four digits comes out
    // unchanged. The input is a platform pattern, so it must already have passed through
    // mapQtPattern.
    QString out;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Copies a quoted part whole, quotes included, so a y inside literal text is not taken
            // for a year. Without a closing quote the rest of the pattern is copied.
            const qsizetype close = pattern.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? n : close + 1;
            out += pattern.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('y') || c == QLatin1Char('Y')) {
            // One run of any length and case is one year field; replacing it letter by letter
            // would write several years.
            qsizetype run = 1;
            while (i + run < n && pattern.at(i + run).toLower() == QLatin1Char('y'))
                ++run;
            out += QStringLiteral("yyyy");
            i += run;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

// Depends on neither the environment nor Qt's locale data, so its results are the same on every
// machine. The name arrays have no defaults in the struct and must be filled here.
FormatSettings FormatSettings::english() {
    FormatSettings fs; // the member defaults are the English (United States) ones
    fs.LongMonthNames = kEnglishLongMonths;
    fs.ShortMonthNames = firstThree(kEnglishLongMonths);
    fs.LongDayNames = kEnglishLongDays;
    fs.ShortDayNames = firstThree(kEnglishLongDays);
    // Overrides the member default of 1: minus one prints in the form "($1)" instead of "-$1".
    fs.NegCurrFormat = 0;
    return fs;
}

// Fixed values, unlike forLocaleName("es_CO"), which takes Qt's data for that locale. The two may
// therefore differ in details, and a change here does not alter the fallback that formatSettings()
// uses.
FormatSettings FormatSettings::colombia() {
    FormatSettings fs;
    fs.CurrencyString = QStringLiteral("$");
    // The symbol comes first with a blank, "$ 1"; the negative form 12 below keeps that layout as
    // "$ -1".
    fs.CurrencyFormat = 2;
    fs.NegCurrFormat = 12;
    fs.CurrencyDecimals = 2;
    fs.ThousandSeparator = QLatin1Char('.');
    fs.DecimalSeparator = QLatin1Char(',');
    fs.DateSeparator = QLatin1Char('/');
    fs.TimeSeparator = QLatin1Char(':');
    fs.ListSeparator = QLatin1Char(';');
    // 5 March 2024 is written "5/03/2024".
    fs.ShortDateFormat = QStringLiteral("d/MM/yyyy");
    // The quotes keep the d of "de" from being read as a day field. 5 March 2024 gives "martes, 5
    // de marzo de 2024".
    fs.LongDateFormat = QStringLiteral("dddd, d 'de' mmmm 'de' yyyy");
    fs.ShortTimeFormat = QStringLiteral("h:mm AMPM");
    fs.LongTimeFormat = QStringLiteral("h:mm:ss AMPM");
    fs.TimeAMString = QStringLiteral("a. m.");
    fs.TimePMString = QStringLiteral("p. m.");
    fs.LongMonthNames = kSpanishLongMonths;
    fs.ShortMonthNames = firstThree(kSpanishLongMonths);
    fs.LongDayNames = kSpanishLongDays;
    fs.ShortDayNames = firstThree(kSpanishLongDays);
    return fs;
}

// Reads what Qt offers directly and derives the money layout from sample texts, since Qt has no
// call that returns the platform's layout numbers. Two-digit years in the short date are left as
// they are; forLocaleName and user widen them afterwards.
FormatSettings FormatSettings::fromLocale(const QLocale& locale) {
    FormatSettings fs;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    // Qt returns separators as strings, but the fields hold one QChar, so the first unit is kept.
    // An empty string gets the English separator.
    fs.DecimalSeparator = decimal.isEmpty() ? QLatin1Char('.') : decimal.at(0);
    fs.ThousandSeparator = group.isEmpty() ? QLatin1Char(',') : group.at(0);
    // With a decimal comma, a comma between list items would be ambiguous, as in "1,5,2", so the
    // semicolon takes its place.
    fs.ListSeparator = fs.DecimalSeparator == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(',');
    fs.CurrencyString = locale.currencySymbol(QLocale::CurrencySymbol);

    // Money layout read from Qt's rendering of 1 and -1: where the symbol stands and whether a blank
    // separates it from the number.
    const QString sym = fs.CurrencyString;
    const QString pos = locale.toCurrencyString(1.0);
    const qsizetype digitAt = pos.indexOf(QLatin1Char('1'));
    // An empty symbol is excluded because indexOf would find it at position 0 and make it look
    // like a leading symbol.
    const qsizetype symAt = sym.isEmpty() ? -1 : pos.indexOf(sym);
    bool symbolFirst = true;
    bool spaced = false;
    // If the digit or the symbol is not found, for instance in a locale that writes other digits
    // than 0 to 9, the layout stays at symbol first without a blank.
    if (digitAt >= 0 && symAt >= 0) {
        symbolFirst = symAt < digitAt;
        // Looks at the neighbour of the symbol on the number's side. In "1,00 €" the symbol is at
        // 5 and the digit at 0, so position 4 is examined and the blank there sets spaced.
        const QChar between =
            symbolFirst ? pos.at(symAt + sym.size()) : pos.at(qMax<qsizetype>(0, symAt - 1));
        spaced = isBlankChar(between);
    }
    // The sum yields the platform's codes 0 to 3: "$1" is 0, "1$" is 1, "$ 1" is 2 and "1 $" is 1
    // + 2 = 3.
    fs.CurrencyFormat = (symbolFirst ? 0 : 1) + (spaced ? 2 : 0);
    int decimals = 0;
    if (digitAt >= 0) {
        const qsizetype sepAt = pos.indexOf(decimal, digitAt);
        if (sepAt >= 0) {
            // Counts the digits straight after the separator: "1,00 €" gives 2, and a currency
            // shown without a fraction leaves 0.
            for (qsizetype i = sepAt + decimal.size(); i < pos.size() && pos.at(i).isDigit(); ++i) {
                ++decimals;
            }
        }
    }
    fs.CurrencyDecimals = decimals;

    // The negative form: classify Qt's text of -1 by the order of sign, symbol and number.
    QString neg = locale.toCurrencyString(-1.0);
    const qsizetype d = neg.indexOf(QLatin1Char('1'));
    if (d >= 0) {
        // Keep only the number's first digit: "$-1,00" -> "$-1".
        qsizetype end = d + 1;
        // For "-1,00 €" d is 1 and end stops at 5, on the blank, so the text is cut to "-1 €".
        while (end < neg.size() && (neg.at(end).isDigit() || neg.at(end) == fs.DecimalSeparator)) {
            ++end;
        }
        neg = neg.left(d + 1) + neg.mid(end);
        neg.replace(sym, QStringLiteral("$"));
        // Some locales write the typographic minus sign U+2212, while the table below uses the
        // ASCII hyphen.
        neg.replace(QChar(0x2212), QLatin1Char('-'));
        QString norm;
        for (QChar c : neg) {
            norm += isBlankChar(c) ? QLatin1Char(' ') : c;
        }
        // The position in this table is the NegCurrFormat value, so its order must stay that of
        // the list in the header. "-1 €", now "-1 $", is found at 8.
        static const char* const forms[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                              "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                              "$ -1", "1- $", "($ 1)", "(1 $)"};
        // Stays in force when Qt's text matches none of the sixteen forms.
        fs.NegCurrFormat = 1;
        for (int i = 0; i < 16; ++i) {
            if (norm.trimmed() == QLatin1String(forms[i])) {
                fs.NegCurrFormat = i;
                break;
            }
        }
    }

    const QString qtShortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString qtShortTime = locale.timeFormat(QLocale::ShortFormat);
    // Both separators come from Qt's own patterns, because separatorOf knows Qt's letters and not
    // the n or AMPM of the mapped ones.
    fs.DateSeparator = separatorOf(qtShortDate, QLatin1Char('/'));
    fs.TimeSeparator = separatorOf(qtShortTime, QLatin1Char(':'));
    fs.ShortDateFormat = mapQtPattern(qtShortDate);
    fs.LongDateFormat = mapQtPattern(locale.dateFormat(QLocale::LongFormat));
    fs.ShortTimeFormat = mapQtPattern(qtShortTime);
    fs.LongTimeFormat = mapQtPattern(locale.timeFormat(QLocale::LongFormat));
    fs.TimeAMString = locale.amText();
    fs.TimePMString = locale.pmText();
    // Qt numbers months from 1, the arrays from 0.
    for (int m = 1; m <= 12; ++m) {
        fs.LongMonthNames[m - 1] = locale.monthName(m, QLocale::LongFormat);
        fs.ShortMonthNames[m - 1] = locale.monthName(m, QLocale::ShortFormat);
    }
    for (int day = 0; day < 7; ++day) {
        const int qtDay = day == 0 ? 7 : day; // Qt counts from Monday = 1, Sunday = 7
        fs.LongDayNames[day] = locale.dayName(qtDay, QLocale::LongFormat);
        fs.ShortDayNames[day] = locale.dayName(qtDay, QLocale::ShortFormat);
    }
    return fs;
}

FormatSettings FormatSettings::forLocaleName(const QString& name) {
    // "es_CO.UTF-8@mod" -> "es_CO"; Qt also takes "es-CO".
    QString base = name.trimmed();
    // The modifier is cut before the encoding, so "de_DE.UTF-8@euro" becomes "de_DE.UTF-8" and
    // then "de_DE".
    base = base.left(base.indexOf(QLatin1Char('@')) < 0 ? base.size() : base.indexOf(QLatin1Char('@')));
    base = base.left(base.indexOf(QLatin1Char('.')) < 0 ? base.size() : base.indexOf(QLatin1Char('.')));
    // Calls itself once at most, since "es_CO" matches none of these cases.
    if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX"))
        return forLocaleName(QStringLiteral("es_CO"));
    const QLocale locale(base);
    // Qt answers an unknown name with the C locale; a known language with an unknown territory with
    // another territory of that language.
    const QStringList parts = base.split(QRegularExpression(QStringLiteral("[_-]")));
    // Compares the language asked for with the one Qt chose, which detects a silent substitution.
    const bool knownLanguage =
        locale.language() != QLocale::C && QLocale::codeToLanguage(parts.front()) == locale.language();
    // A bare language such as "es" is accepted with the territory Qt picks for it. With more parts
    // the last is the territory, so a script in the middle is passed over.
    const bool knownTerritory =
        parts.size() < 2 || QLocale::codeToTerritory(parts.back()) == locale.territory();
    // The message quotes the name as given, before trimming and cutting, so the user recognises
    // it.
    if (!knownLanguage || !knownTerritory)
        throw EConvertError(
            QStringLiteral(
                "Configuración regional desconocida: \"%1\" (se espera un nombre como es_CO o es_ES)")
                .arg(name));
    FormatSettings fs = fromLocale(locale);
    fs.ShortDateFormat = withFourDigitYears(fs.ShortDateFormat);
    return fs;
}

FormatSettings FormatSettings::user() {
    // A variable of blanks only counts as not set.
    const QString chosen = qEnvironmentVariable("CZETLINA_LOCALE").trimmed();
    if (!chosen.isEmpty()) {
        try {
            return forLocaleName(chosen);
        } catch (const EConvertError& e) {
            // Puts the variable's name in front of the message, so the user learns where the bad
            // name came from.
            throw EConvertError(QStringLiteral("CZETLINA_LOCALE: %1").arg(e.Message()));
        }
    }
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return forLocaleName(QStringLiteral("es_CO"));
    // Uses the system locale object itself; going through its name would lose separate settings
    // for dates, numbers or money that Qt reads from the system.
    FormatSettings fs = fromLocale(system);
    fs.ShortDateFormat = withFourDigitYears(fs.ShortDateFormat);
    return fs;
}

// The settings are created once, on the first call, and the reference stays valid until the
// program ends. C++ guards that first creation between threads, but later changes take no lock, so
// make them while no other thread is formatting.
FormatSettings& formatSettings() {
    static FormatSettings settings = [] {
        try {
            return FormatSettings::user();
        } catch (const Exception& e) {
            // A bad locale name must not stop the program, so the failure is only reported and
            // formatting goes on.
            std::fprintf(stderr, "%s; se usa la configuración de Colombia (es_CO)\n",
                         e.Message().toLocal8Bit().constData());
            return FormatSettings::forLocaleName(QStringLiteral("es_CO"));
        }
    }();
    return settings;
}

void setFormatSettings(const FormatSettings& settings) {
    // Overwrites the shared object in place, so references obtained earlier see the new values. If
    // nothing has used the settings yet, this call first runs user() and then replaces its result.
    formatSettings() = settings;
}

// saved_ is copied in the initializer list, before the body replaces the settings; a copy taken
// afterwards would hold the new ones.
ScopedFormatSettings::ScopedFormatSettings(const FormatSettings& settings) : saved_(formatSettings()) {
    setFormatSettings(settings);
}

ScopedFormatSettings::~ScopedFormatSettings() {
    // Puts back the whole copy, which also undoes changes made by others during the scope. Nested
    // scopes unwind correctly because locals are destroyed in reverse order.
    setFormatSettings(saved_);
}

} // namespace rtl
