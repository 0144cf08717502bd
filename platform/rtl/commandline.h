// CommandLine: the arguments of every program (options, positional arguments, commands), read with
// QCommandLineParser; help, version and error texts in Spanish; typed values; settings files.
#pragma once

#include "platform/rtl/exceptions.h"
#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace rtl {

// The project's version, as CMake's project() gives it.
CZ_EXPORT QString ProjectVersion();

// Bad arguments: the message in Spanish, without the program's name.
CZ_DECLARE_EXCEPTION(ECommandLineError, Exception)

// The exit status of every program for bad arguments.
inline constexpr int kExitUsage = 2;

struct CZ_EXPORT CommandLineOption {
    QStringList names;    // without dashes; one letter is a short name: {"d", "db"}
    QString valueName;    // "DESTINO"; empty for a switch
    QString description;  // one sentence, lower case, for the help
    QString defaultValue; // taken when the option is given nowhere; shown in the help
    QString group;        // heading the help lists it under (empty: "Opciones")
    bool repeatable = false;
    bool hidden = false;     // left out of the help
    bool fileAllowed = true; // may be given in a settings file (see readSettingsFile)
};

// A command of a program with verbs ("schema create", "user add").
struct CZ_EXPORT CommandLineCommand {
    QStringList words;   // {"user", "add"}
    QString arguments;   // as the help shows them: "USUARIO --name \"NOMBRE\" [--type A|U]"
    QString description; // for the help
    int minArguments = 0;
    int maxArguments = 0; // -1: any number
    // Options only the commands listing them take; an option no command lists is taken by all.
    QStringList options;
};

struct CZ_EXPORT HostPort {
    QString host; // without the brackets of an IPv6 address
    int port = 0;
};

class CZ_EXPORT CommandLine {
public:
    enum class Request { Run, Help, Version };

    // `program` names the program in every text; `description` opens the help.
    CommandLine(QString program, QString description);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The lines after "Uso: " (default: the program, [OPCIONES] and the arguments or ORDEN).
    void setSynopsis(const QStringList& lines);
    // The help's closing text (exit statuses, environment), shown as written.
    void setClosing(const QString& text);
    void addOption(const CommandLineOption& option);
    // A name taken only to be refused with `message` (a password given on the command line).
    void addRefusedOption(const QString& name, const QString& message);
    // A positional argument of a program without commands; `maxCount` -1: any number.
    void addPositional(const QString& name, const QString& description, int minCount = 1, int maxCount = 1);
    void addCommand(const CommandLineCommand& command);

    // Reads the arguments (without the program's name). Raises ECommandLineError on bad arguments;
    // -h/--help and -V/--version answer Help and Version before any other check but the options'.
    Request parse(const QStringList& arguments);
    // parse() for a main(): prints the help or the version to stdout (answers 0) or the error to
    // stderr (answers kExitUsage); nullopt when the program is to run.
    std::optional<int> process(const QStringList& arguments);

    // Reads `name = value` lines: the long names of the options (fileAllowed), blank lines and lines
    // opening with '#' left out. Options given on the command line win over the file. Raises
    // ECommandLineError naming the file and line of an unknown name or a malformed line.
    void readSettingsFile(const QString& path);

    // Given on the command line or in the settings file.
    bool isSet(const QString& name) const;
    bool onCommandLine(const QString& name) const;
    // The last value from the command line, else the file's, else the default.
    QString value(const QString& name) const;
    QStringList values(const QString& name) const;
    // A switch: given on the command line, or the file's yes or no.
    bool flag(const QString& name) const;
    // The settings file's last value of the option, whatever the command line gives.
    std::optional<QString> fileValue(const QString& name) const;
    // The value or "falta --name VALOR".
    QString required(const QString& name) const;
    // Typed values; a value that does not read or is out of range raises ECommandLineError.
    qint64 integer(const QString& name, qint64 min, qint64 max) const;
    quint64 unsignedInteger(const QString& name, quint64 max = ~quint64{0}) const;
    // Seconds with decimals (point or comma), to the millisecond.
    std::chrono::milliseconds seconds(const QString& name, std::chrono::milliseconds min,
                                      std::chrono::milliseconds max) const;
    // "HOST:PUERTO" or "[IPv6]:PUERTO"; port 0 only with allowAnyPort.
    HostPort hostPort(const QString& name, bool allowAnyPort = false) const;

    // The words of the command given, and the positional arguments after them.
    QStringList command() const;
    QStringList arguments() const;

    const QString& program() const;
    QString helpText() const;
    QString versionText() const; // "<programa> <versión>\n"
    // "<programa>: <mensaje>\nPruebe '<programa> --help'.\n"
    QString errorText(const QString& message) const;
    // Where a value came from, for messages: "ARCHIVO, línea N: " for the file's, else empty.
    QString origin(const QString& name) const;
    // Raises ECommandLineError with the message.
    [[noreturn]] void fail(const QString& message) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace rtl
