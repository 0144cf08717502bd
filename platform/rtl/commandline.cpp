// CommandLine: options, positional arguments and commands on QCommandLineParser, with our own texts.
#include "platform/rtl/commandline.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#ifndef CZ_PROJECT_VERSION
#error "CZ_PROJECT_VERSION comes from the rtl target (platform/rtl/CMakeLists.txt)"
#endif

namespace rtl {

// Turns a list of arguments and an optional settings file into option values that callers ask for
// by name. Declarations gather in Impl; parse checks the arguments against them and fills given,
// command and arguments, while readSettingsFile fills a separate map. The accessors look at the
// command line first, then the file, then the declared default, and the typed ones also check form
// and range. Bad input is refused through fail, and process turns a refusal by parse into a
// message and an exit code. Options must be declared before either source is read.
QString ProjectVersion() {
    return QStringLiteral(CZ_PROJECT_VERSION);
}

namespace {

constexpr qsizetype kHelpWidth = 79; // columns a line of the help may take
// Descriptions start here, which leaves 79 - 28 = 51 characters a line for them.
constexpr qsizetype kHelpColumn = 28;

const QString kHelpKey = QStringLiteral("help");
const QString kVersionKey = QStringLiteral("version");

// One-letter names take a single dash and longer ones two, so "o" gives "-o" and "output" gives
// "--output".
QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

QString quoted(const QString& text) {
    return QStringLiteral("«%1»").arg(text);
}

// Words of `text` on lines of at most `width` characters, each line after the first opening with
// `indent` spaces; a newline in the text starts a new line.
QString wrap(const QString& text, qsizetype firstColumn, qsizetype indent) {
    QString out;
    // Counts from where the caller's text already stands, so the first line is shortened by what
    // precedes it.
    qsizetype column = firstColumn;
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        if (p > 0) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        }
        bool first = true;
        // Skipping empty parts turns a run of spaces into a single one.
        for (const QString& word : paragraphs[p].split(u' ', Qt::SkipEmptyParts)) {
            // The 1 is the joining space: at column 70 a word of 8 letters ends at 79 and fits,
            // one of 9 moves down. The first word of a line is never moved, so a word wider than
            // the line is left whole.
            if (!first && column + 1 + word.size() > kHelpWidth) {
                out += u'\n' + QString(indent, u' ');
                column = indent;
                first = true;
            }
            if (!first) {
                out += u' ';
                ++column;
            }
            out += word;
            column += word.size();
            first = false;
        }
    }
    return out;
}

// "  LEFT      description" with the description in its column, or on the next line when LEFT is
// too wide.
QString entry(const QString& left, const QString& description) {
    QString out = QStringLiteral("  ") + left;
    if (description.isEmpty())
        return out + u'\n';
    // At least two spaces must separate the columns. With the two leading ones, a left part of up
    // to 24 characters stays on the same line.
    if (out.size() + 2 > kHelpColumn)
        out += u'\n' + QString(kHelpColumn, u' ');
    else
        out += QString(kHelpColumn - out.size(), u' ');
    return out + wrap(description, kHelpColumn, kHelpColumn) + u'\n';
}

// Writes UTF-8 whatever the locale, and flushes so that the text is out before the program goes on
// or ends.
void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Ignores case and outer spaces. Any other word gives nullopt, which leaves the choice to the
// caller: a settings file refuses it, while a declared default counts as no.
std::optional<bool> yesNo(const QString& text) {
    const QString t = text.trimmed().toLower();
    for (const char* yes : {"sí", "si", "yes", "true", "1", "on"})
        if (t == QString::fromUtf8(yes))
            return true;
    for (const char* no : {"no", "false", "0", "off"})
        if (t == QLatin1String(no))
            return false;
    return std::nullopt;
}

QString secondsText(std::chrono::milliseconds ms) {
    // The 'g' format drops trailing zeros, so 1500 ms reads "1.5" and 2000 ms reads "2".
    return QString::number(static_cast<double>(ms.count()) / 1000.0, 'g', 12);
}

} // namespace

struct CommandLine::Impl {
    struct Positional {
        QString name;
        QString description;
        int minCount = 1;
        // A negative maximum means no upper limit.
        int maxCount = 1;
    };
    struct FileValue {
        QStringList values;
        QString path;
        // The line that last gave the option, used in messages about its value.
        int line = 0;
    };

    QString program;
    QString description;
    QStringList synopsis;
    QString closing;
    std::vector<CommandLineOption> options; // help and version first
    std::vector<std::pair<QString, QString>> refused;
    std::vector<Positional> positionals;
    std::vector<CommandLineCommand> commands;

    std::map<QString, QStringList> given; // by key; a switch holds one empty text per time given
    std::map<QString, FileValue> file;
    QStringList command;
    QStringList arguments;

    // The long name (or the only name) an option is known by.
    static QString keyOf(const CommandLineOption& o) {
        for (const QString& n : o.names)
            if (n.size() > 1)
                return n;
        return o.names.value(0);
    }

    // Matches a short or long name exactly, without dashes. The pointer leads into the options
    // vector, so it must not be kept across addOption.
    const CommandLineOption* find(const QString& name) const {
        for (const CommandLineOption& o : options)
            if (o.names.contains(name))
                return &o;
        return nullptr;
    }

    // For names that come from the program's own code. An unknown one is a programming mistake, so
    // it throws EArgumentException, which process does not catch, rather than a command-line
    // error.
    const CommandLineOption& declared(const QString& name) const {
        if (const CommandLineOption* o = find(name))
            return *o;
        throw EArgumentException(QStringLiteral("Opción no declarada: %1").arg(name));
    }

    // An option belongs to particular commands as soon as one of them lists its key; an option
    // that none lists is accepted with all of them. Commands must list the key, which is the long
    // name where there is one.
    bool commandSpecific(const QString& key) const {
        for (const CommandLineCommand& c : commands)
            if (c.options.contains(key))
                return true;
        return false;
    }

    // The distinct first words of the commands, in order of declaration, for messages that offer a
    // choice.
    QStringList topWords() const {
        QStringList out;
        for (const CommandLineCommand& c : commands)
            if (!c.words.isEmpty() && !out.contains(c.words.first()))
                out << c.words.first();
        return out;
    }
};

CommandLine::CommandLine(QString program, QString description) : d_(std::make_unique<Impl>()) {
    d_->program = std::move(program);
    d_->description = std::move(description);
    CommandLineOption help;
    help.names = {QStringLiteral("h"), kHelpKey};
    help.description = QStringLiteral("muestra esta ayuda y termina");
    help.fileAllowed = false;
    CommandLineOption version;
    version.names = {QStringLiteral("V"), kVersionKey};
    version.description = QStringLiteral("muestra la versión y termina");
    version.fileAllowed = false;
    // These two must stay at positions 0 and 1, because helpText picks them by index and starts
    // its loop over the other options at 2.
    d_->options = {help, version};
}

// Defined here, where Impl is a complete type, as unique_ptr needs in order to delete it.
CommandLine::~CommandLine() = default;

void CommandLine::setSynopsis(const QStringList& lines) {
    d_->synopsis = lines;
}

void CommandLine::setClosing(const QString& text) {
    d_->closing = text;
}

void CommandLine::addOption(const CommandLineOption& option) {
    d_->options.push_back(option);
}

// The name is given without dashes, since parse strips them before comparing.
void CommandLine::addRefusedOption(const QString& name, const QString& message) {
    d_->refused.emplace_back(name, message);
}

// A minimum of 0 makes the argument optional. These counts are checked only when no commands are
// declared.
void CommandLine::addPositional(const QString& name, const QString& description, int minCount, int maxCount) {
    d_->positionals.push_back({name, description, minCount, maxCount});
}

void CommandLine::addCommand(const CommandLineCommand& command) {
    d_->commands.push_back(command);
}

CommandLine::Request CommandLine::parse(const QStringList& arguments) {
    Impl& d = *d_;
    // Clears what an earlier parse left. Values from a settings file stay, so the file may be read
    // before or after this call.
    d.given.clear();
    d.command.clear();
    d.arguments.clear();

    // Refused names first: their message says more than "unknown" or "missing value" would.
    for (const QString& a : arguments) {
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(u'-'))
            continue;
        QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // Without '=' indexOf gives -1, and left(-1) returns the whole string. So "depth=3"
        // becomes "depth", and "depth" stays as it is.
        name = name.left(name.indexOf(u'='));
        for (const auto& [refused, message] : d.refused)
            if (name == refused)
                fail(message);
    }

    QCommandLineParser parser;
    // Reads "-abc" as -a -b -c; the search for the faulty option further down relies on the same
    // reading.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const CommandLineOption& o : d.options)
        parser.addOption(QCommandLineOption(o.names, o.description, o.valueName));
    // The parser takes the first element for the program name and skips it, hence the prefix.
    // Unlike QCommandLineParser::process, this call reports failure by its result and does not end
    // the program.
    if (!parser.parse(QStringList{d.program} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            fail(QStringLiteral("opción desconocida: %1").arg(dashed(unknown.first())));
        // QCommandLineParser's other refusals: a value missing or one given to a switch.
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            // Walks the arguments in the parser's manner to name the option at fault. An option
            // whose value stands apart uses up the next argument, so i moves past it and the value
            // is not mistaken for an option.
            const QString& a = arguments[i];
            if (a == QLatin1String("--"))
                break;
            if (a.startsWith(QLatin1String("--"))) {
                const qsizetype eq = a.indexOf(u'=');
                // For "--port=80" the '=' is at 6, and the 4 characters from 2 are "port".
                const QString name = eq < 0 ? a.mid(2) : a.mid(2, eq - 2);
                const CommandLineOption* o = d.find(name);
                if (!o)
                    continue;
                if (!o->valueName.isEmpty() && eq < 0 && i + 1 >= arguments.size())
                    fail(QStringLiteral("falta el valor de %1").arg(dashed(name)));
                if (o->valueName.isEmpty() && eq >= 0)
                    fail(QStringLiteral("la opción %1 no admite valor").arg(dashed(name)));
                if (!o->valueName.isEmpty() && eq < 0)
                    ++i;
            } else if (a.startsWith(u'-') && a.size() > 1) {
                for (qsizetype j = 1; j < a.size(); ++j) {
                    const CommandLineOption* o = d.find(QString(a[j]));
                    // Switches in a cluster are passed over until a letter that takes a value. The
                    // rest of the cluster is then its value, as in "-ofile", or the next argument
                    // is when nothing follows the letter.
                    if (!o || o->valueName.isEmpty())
                        continue;
                    if (j + 1 == a.size() && i + 1 >= arguments.size())
                        fail(QStringLiteral("falta el valor de -%1").arg(a[j]));
                    if (j + 1 == a.size())
                        ++i;
                    break;
                }
            }
        }
        fail(QStringLiteral("argumentos inválidos"));
    }

    std::map<QString, int> times;
    // The parser lists a name each time it was given, under the alias used. Counting by key adds
    // the aliases up, so "-o a --output b" counts as two.
    for (const QString& n : parser.optionNames())
        if (const CommandLineOption* o = d.find(n))
            ++times[Impl::keyOf(*o)];
    for (const CommandLineOption& o : d.options) {
        const QString key = Impl::keyOf(o);
        const int count = times.count(key) ? times[key] : 0;
        if (count == 0)
            continue;
        // A switch has no value to store, so the length of its list records how often it was
        // given.
        d.given[key] = o.valueName.isEmpty() ? QStringList(count, QString()) : parser.values(key);
    }
    // Help and version are answered before the checks on repeats and positional arguments, so
    // "--help" works on an otherwise incomplete line. Help wins when both are given.
    if (d.given.count(kHelpKey))
        return Request::Help;
    if (d.given.count(kVersionKey))
        return Request::Version;
    for (const CommandLineOption& o : d.options) {
        const QString key = Impl::keyOf(o);
        // The parser accepts repeats, so the limit is applied here.
        if (!o.repeatable && d.given.count(key) && d.given[key].size() > 1)
            fail(QStringLiteral("la opción %1 se dio más de una vez").arg(dashed(key)));
    }

    const QStringList positional = parser.positionalArguments();
    if (d.commands.empty()) {
        int min = 0;
        int max = 0;
        for (const Impl::Positional& p : d.positionals) {
            // The running minimum names the first argument that is missing: with two required ones
            // and one given, the first passes (1 < 1 fails) and the second is reported (1 < 2).
            if (positional.size() < min + p.minCount)
                fail(QStringLiteral("falta el argumento %1").arg(p.name));
            min += p.minCount;
            // Once one argument has no limit the total stays at -1, whatever follows.
            max = max < 0 || p.maxCount < 0 ? -1 : max + p.maxCount;
        }
        // Index max is the first argument beyond the limit, the one to name in the message.
        if (max >= 0 && positional.size() > max)
            fail(QStringLiteral("sobra el argumento %1").arg(quoted(positional[max])));
        d.arguments = positional;
        return Request::Run;
    }

    // The command with the most matching words wins, so with "db" and "db copy" declared, "db copy
    // x" selects the second. Between equal ones the first declared is kept.
    const CommandLineCommand* best = nullptr;
    for (const CommandLineCommand& c : d.commands)
        if (positional.size() >= c.words.size() && positional.mid(0, c.words.size()) == c.words &&
            (!best || c.words.size() > best->words.size()))
            best = &c;
    if (!best) {
        const QString all = d.topWords().join(QStringLiteral(", "));
        if (positional.isEmpty())
            fail(QStringLiteral("falta la orden; use una de: %1").arg(all));
        // Collects the second words of the commands that share the first word given, so the
        // message can list what may follow it.
        QStringList next;
        for (const CommandLineCommand& c : d.commands)
            if (c.words.size() > 1 && c.words.first() == positional.first() && !next.contains(c.words[1]))
                next << c.words[1];
        if (next.isEmpty())
            fail(QStringLiteral("orden desconocida: %1; use una de: %2").arg(positional.first(), all));
        if (positional.size() == 1)
            fail(QStringLiteral("falta la orden de %1; use una de: %2")
                     .arg(positional.first(), next.join(QStringLiteral(", "))));
        fail(QStringLiteral("orden desconocida: %1 %2; use una de: %3")
                 .arg(positional[0], positional[1], next.join(QStringLiteral(", "))));
    }
    d.command = best->words;
    // Just the words after the command are left as its arguments.
    d.arguments = positional.mid(best->words.size());
    const QString usage =
        QStringLiteral("uso: %1 %2 %3").arg(d.program, best->words.join(u' '), best->arguments).trimmed();
    if (d.arguments.size() < best->minArguments)
        fail(QStringLiteral("faltan argumentos; %1").arg(usage));
    // A negative maximum accepts any number of arguments.
    if (best->maxArguments >= 0 && d.arguments.size() > best->maxArguments)
        fail(QStringLiteral("sobra el argumento %1; %2").arg(quoted(d.arguments[best->maxArguments]), usage));
    // Refuses an option that belongs to other commands. Only the command line is checked, so a
    // settings file may hold options for several commands.
    for (const auto& [key, values] : d.given)
        if (d.commandSpecific(key) && !best->options.contains(key))
            fail(QStringLiteral("la opción %1 no corresponde a la orden %2")
                     .arg(dashed(key), best->words.join(u' ')));
    return Request::Run;
}

// An empty result tells the caller to carry on; a number is the code to exit with. Requested help
// and version texts go to stdout with 0, errors to stderr.
std::optional<int> CommandLine::process(const QStringList& arguments) {
    try {
        switch (parse(arguments)) {
        case Request::Help:
            write(stdout, helpText());
            return 0;
        case Request::Version:
            write(stdout, versionText());
            return 0;
        case Request::Run:
            return std::nullopt;
        }
    } catch (const ECommandLineError& e) {
        write(stderr, errorText(e.Message()));
    }
    // Reached only after a refusal, as each case of the switch returns.
    return kExitUsage;
}

// Works on a local map and stores it at the end, so a refused file leaves the earlier values
// untouched. A second file replaces the first and is not merged with it.
void CommandLine::readSettingsFile(const QString& path) {
    Impl& d = *d_;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no se pudo leer el archivo de configuración %1: %2").arg(path, f.errorString()));
    // A settings file is a few lines; a device or a huge file is a mistake, not settings.
    constexpr qint64 kMaxBytes = qint64{1} << 20;
    // Asking for one byte over the limit is enough to tell that a file is too big, without reading
    // the rest.
    const QByteArray bytes = f.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes)
        fail(QStringLiteral("el archivo de configuración %1 pasa de 1 MiB").arg(path));
    QString text = QString::fromUtf8(bytes);
    // A byte order mark left in place would become part of the first name, which would then be
    // unknown.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(u'\n');
    std::map<QString, Impl::FileValue> read;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const QString where = QStringLiteral("%1, línea %2: ").arg(path).arg(number);
        // Trimming also removes the carriage return of files with CRLF line ends.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only the first '=' separates, so the value may contain others: "a1 = b=c" gives "b=c".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            fail(where + QStringLiteral("se espera «nombre = valor»"));
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // One-letter names are not accepted in a file. They get the same message as an unknown
        // name, as do options barred from files, such as help and version.
        const CommandLineOption* o = name.size() > 1 ? d.find(name) : nullptr;
        if (!o || !o->fileAllowed)
            fail(where + QStringLiteral("opción desconocida: %1").arg(name));
        // Repeats are tracked by key, so two aliases of one option count as the same option.
        const QString key = Impl::keyOf(*o);
        if (read.count(key) && !o->repeatable)
            fail(where +
                 QStringLiteral("la opción %1 ya se dio en la línea %2").arg(name).arg(read[key].line));
        if (value.isEmpty())
            fail(where + QStringLiteral("falta el valor de %1").arg(name));
        QString stored = value;
        if (o->valueName.isEmpty()) {
            const std::optional<bool> yes = yesNo(value);
            if (!yes)
                fail(where + QStringLiteral("valor inválido de %1: %2 (sí o no)").arg(name, quoted(value)));
            // A switch is stored as "1" for yes and as an empty text for no, which is how flag
            // tells them apart.
            stored = *yes ? QStringLiteral("1") : QString();
        }
        Impl::FileValue& v = read[key];
        v.values << stored;
        v.path = path;
        v.line = number;
    }
    d.file = std::move(read);
}

// Tells whether the option was given at all, not whether it is on: a switch set to no in the file
// counts as set. Defaults do not count.
bool CommandLine::isSet(const QString& name) const {
    const QString key = Impl::keyOf(d_->declared(name));
    return d_->given.count(key) > 0 || d_->file.count(key) > 0;
}

bool CommandLine::onCommandLine(const QString& name) const {
    return d_->given.count(Impl::keyOf(d_->declared(name))) > 0;
}

// The sources are not joined: one value on the command line hides all those from the file. An
// empty default gives an empty list.
QStringList CommandLine::values(const QString& name) const {
    const CommandLineOption& o = d_->declared(name);
    const QString key = Impl::keyOf(o);
    if (const auto it = d_->given.find(key); it != d_->given.end())
        return it->second;
    if (const auto it = d_->file.find(key); it != d_->file.end())
        return it->second.values;
    return o.defaultValue.isEmpty() ? QStringList() : QStringList{o.defaultValue};
}

QString CommandLine::value(const QString& name) const {
    const QStringList all = values(name);
    // For a repeatable option the last one given counts.
    return all.isEmpty() ? QString() : all.last();
}

std::optional<QString> CommandLine::fileValue(const QString& name) const {
    const auto it = d_->file.find(Impl::keyOf(d_->declared(name)));
    if (it == d_->file.end())
        return std::nullopt;
    // An entry is created together with its first value, so last() always has something to return.
    return it->second.values.last();
}

// The command line can only switch an option on; the file can also say no. Without either, the
// default is read as yes or no, and an empty or other text means no.
bool CommandLine::flag(const QString& name) const {
    const CommandLineOption& o = d_->declared(name);
    const QString key = Impl::keyOf(o);
    if (d_->given.count(key))
        return true;
    if (const auto it = d_->file.find(key); it != d_->file.end())
        return !it->second.values.last().isEmpty();
    return yesNo(o.defaultValue).value_or(false);
}

QString CommandLine::required(const QString& name) const {
    const CommandLineOption& o = d_->declared(name);
    QString v = value(name);
    // An empty value counts as missing, even when the option itself was given.
    if (v.isEmpty())
        fail(QStringLiteral("falta %1 %2").arg(dashed(Impl::keyOf(o)), o.valueName).trimmed());
    return v;
}

// A prefix for messages, empty unless the value in effect comes from the file. The command line is
// checked first, because its value hides the file's.
QString CommandLine::origin(const QString& name) const {
    const QString key = Impl::keyOf(d_->declared(name));
    if (d_->given.count(key))
        return QString();
    if (const auto it = d_->file.find(key); it != d_->file.end())
        return QStringLiteral("%1, línea %2: ").arg(it->second.path).arg(it->second.line);
    return QString();
}

namespace {

// "valor inválido de --x: «v» (what)", or with the file and line and the bare name for a file's value.
QString invalid(const CommandLine& cl, const QString& key, const QString& value, const QString& what) {
    const QString where = cl.origin(key);
    return QStringLiteral("%1valor inválido de %2: %3 (%4)")
        .arg(where, where.isEmpty() ? dashed(key) : key, quoted(value), what);
}

} // namespace

qint64 CommandLine::integer(const QString& name, qint64 min, qint64 max) const {
    const QString key = Impl::keyOf(d_->declared(name));
    const QString text = value(name);
    // At most 18 digits, so the number always fits in a qint64. An empty text does not match, so
    // an option with neither value nor default is refused as invalid.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    bool ok = digits.match(text).hasMatch();
    const qint64 n = ok ? text.toLongLong(&ok) : 0;
    if (!ok || n < min || n > max)
        fail(invalid(*this, key, text, QStringLiteral("un número entero de %1 a %2").arg(min).arg(max)));
    return n;
}

quint64 CommandLine::unsignedInteger(const QString& name, quint64 max) const {
    const QString key = Impl::keyOf(d_->declared(name));
    const QString text = value(name);
    // The largest quint64 has 20 digits, but not every number of 20 digits fits, so the result of
    // the conversion is checked as well.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    bool ok = digits.match(text).hasMatch();
    const quint64 n = ok ? text.toULongLong(&ok) : 0;
    if (!ok || n > max)
        fail(invalid(*this, key, text, QStringLiteral("un entero sin signo de 0 a %1").arg(max)));
    return n;
}

std::chrono::milliseconds CommandLine::seconds(const QString& name, std::chrono::milliseconds min,
                                               std::chrono::milliseconds max) const {
    const QString key = Impl::keyOf(d_->declared(name));
    const QString text = value(name);
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}([.,][0-9]{1,9})?$"));
    bool ok = number.match(text).hasMatch();
    const double s = ok ? QString(text).replace(u',', u'.').toDouble(&ok) : 0;
    // Rounds to the nearest millisecond before the range is checked: "1,5" gives 1500 and "1.2346"
    // gives 1235.
    const std::chrono::milliseconds ms(ok ? std::llround(s * 1000) : 0);
    if (!ok || ms < min || ms > max)
        fail(invalid(*this, key, text,
                     QStringLiteral("segundos, de %1 a %2; admite decimales")
                         .arg(secondsText(min), secondsText(max))));
    return ms;
}

HostPort CommandLine::hostPort(const QString& name, bool allowAnyPort) const {
    const QString key = Impl::keyOf(d_->declared(name));
    const QString text = value(name);
    HostPort out;
    QString port;
    if (text.startsWith(u'[')) {
        // For "[::1]:80" the closing bracket is at 4, so the host is "::1" and the port "80". A
        // position of 1 would mean an empty host and is not accepted.
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close > 1) {
            out.host = text.mid(1, close - 1);
            port = text.mid(close + 2);
        }
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon > 0) {
        out.host = text.left(colon);
        port = text.mid(colon + 1);
        if (out.host.contains(u':'))
            out.host.clear(); // an IPv6 address goes in brackets
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // A text that could not be split leaves the host or port empty and fails here, so all
    // malformed forms share one message.
    bool ok = !out.host.isEmpty() && digits.match(port).hasMatch();
    out.port = ok ? port.toInt(&ok) : -1;
    // Five digits allow up to 99999, hence the upper check. Port 0 passes only when the caller
    // allows any port.
    if (!ok || out.port > 65535 || out.port < (allowAnyPort ? 0 : 1))
        fail(invalid(*this, key, text,
                     allowAnyPort ? QStringLiteral("HOST:PUERTO, puerto de 0 a 65535; 0: uno libre")
                                  : QStringLiteral("HOST:PUERTO, puerto de 1 a 65535")));
    return out;
}

QStringList CommandLine::command() const {
    return d_->command;
}

// When commands are declared, the words of the command itself are not included.
QStringList CommandLine::arguments() const {
    return d_->arguments;
}

const QString& CommandLine::program() const {
    return d_->program;
}

QString CommandLine::helpText() const {
    const Impl& d = *d_;
    // Lines set by the program replace the generated one, which is built from the declared
    // commands and positional arguments.
    QStringList synopsis = d.synopsis;
    if (synopsis.isEmpty()) {
        QString line = d.program + QStringLiteral(" [OPCIONES]");
        if (!d.commands.empty())
            line += QStringLiteral(" ORDEN [ARGUMENTOS]");
        for (const Impl::Positional& p : d.positionals)
            line += u' ' + (p.minCount == 0 ? u'[' + p.name + u']' : p.name) +
                    (p.maxCount < 0 ? QStringLiteral("...") : QString());
        synopsis << line;
    }
    QString out = QStringLiteral("Uso: ") + synopsis.first() + u'\n';
    // Further lines are indented by five spaces, the width of "Uso: ".
    for (qsizetype i = 1; i < synopsis.size(); ++i)
        out += QStringLiteral("     ") + synopsis[i] + u'\n';
    if (!d.description.isEmpty())
        out += u'\n' + wrap(d.description, 0, 0) + u'\n';
    if (!d.commands.empty()) {
        out += QStringLiteral("\nÓrdenes:\n");
        for (const CommandLineCommand& c : d.commands)
            out += entry((c.words.join(u' ') + u' ' + c.arguments).trimmed(), c.description);
    }
    // The section appears when at least one argument has a description, and then lists them all.
    bool described = false;
    for (const Impl::Positional& p : d.positionals)
        described = described || !p.description.isEmpty();
    if (described) {
        out += QStringLiteral("\nArgumentos:\n");
        for (const Impl::Positional& p : d.positionals)
            out += entry(p.name, p.description);
    }
    auto optionEntry = [](const CommandLineOption& o) {
        // Short names come first whatever their order in the declaration, as in "-o, --output
        // FILE".
        QStringList names;
        for (const QString& n : o.names)
            if (n.size() == 1)
                names << dashed(n);
        for (const QString& n : o.names)
            if (n.size() > 1)
                names << dashed(n);
        QString left = names.join(QStringLiteral(", "));
        if (!o.valueName.isEmpty())
            left += u' ' + o.valueName;
        QString text = o.description;
        // The default is shown only for options that take a value.
        if (!o.defaultValue.isEmpty() && !o.valueName.isEmpty())
            text += QStringLiteral(" (por omisión: %1)").arg(o.defaultValue);
        return entry(left, text);
    };
    // The empty name stands for the general group and puts it first; the others follow in order of
    // first appearance. Hidden options add no group, so no heading is left without entries.
    QStringList groups{QString()};
    for (const CommandLineOption& o : d.options)
        if (!o.hidden && !groups.contains(o.group))
            groups << o.group;
    for (const QString& group : groups) {
        out += u'\n' + (group.isEmpty() ? QStringLiteral("Opciones") : group) + QStringLiteral(":\n");
        // Help and version (the first two) close the general group.
        for (std::size_t i = 2; i < d.options.size(); ++i)
            if (!d.options[i].hidden && d.options[i].group == group)
                out += optionEntry(d.options[i]);
        if (group.isEmpty())
            out += optionEntry(d.options[0]) + optionEntry(d.options[1]);
    }
    if (!d.closing.isEmpty()) {
        // The closing text is printed as given, without wrapping; only a missing final newline is
        // added.
        out += u'\n' + d.closing;
        if (!out.endsWith(u'\n'))
            out += u'\n';
    }
    return out;
}

QString CommandLine::versionText() const {
    return QStringLiteral("%1 %2\n").arg(d_->program, ProjectVersion());
}

QString CommandLine::errorText(const QString& message) const {
    // Both texts go in with a single arg call, so a "%1" inside the message is not replaced in
    // turn.
    return QStringLiteral("%1: %2\nPruebe '%1 --help'.\n").arg(d_->program, message);
}

// Always throws, so the code after a call can rely on the condition it checked, as
// readSettingsFile does when it reads *yes.
void CommandLine::fail(const QString& message) const {
    throw ECommandLineError(message);
}

} // namespace rtl
