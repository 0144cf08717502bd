// Command lines: typed values, the errors and their Spanish texts, commands, help and version, and
// settings files read from disk.
#include "platform/rtl/commandline.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

// A program like the daemon: valued options of every type, a switch, a repeatable option, a
// hidden one and a refused one.
void declareDaemonLike(rtl::CommandLine& cl) {
    // Each parameter is taken by value and moved into the option, so the fields are read back from
    // `o` afterwards. An omitted default or group stays an empty string.
    auto add = [&](QStringList names, QString valueName, QString defaultValue = {}, QString group = {}) {
        rtl::CommandLineOption o;
        o.names = std::move(names);
        o.valueName = std::move(valueName);
        // Reads `o.names`, since `names` has already been moved from. The last name is the one
        // described: {"d", "db"} gives "descripción de db", which the help test looks for.
        o.description = QStringLiteral("descripción de %1").arg(o.names.last());
        o.defaultValue = std::move(defaultValue);
        o.group = std::move(group);
        cl.addOption(o);
    };
    add({"d", "db"}, "DESTINO");
    add({"listen"}, "HOST:PUERTO", "127.0.0.1:8211");
    add({"j", "jobs"}, "N", "1");
    add({"seed"}, "S", "1");
    // The fourth argument is a group: the help lists this option under its own "Límites:" heading,
    // after the general options.
    add({"idle-timeout"}, "S", "5", "Límites");
    add({"tag"}, "T");
    // An empty value name makes this a switch: `--verbose` stands alone, and `--verbose=sí` is
    // refused on the command line. A settings file still writes it with a value, as in `verbose =
    // sí`.
    add({"verbose"}, {});
    rtl::CommandLineOption criteria;
    criteria.names = {"criteria"};
    criteria.valueName = "C";
    // Without this flag a second `--criteria` would be refused as given more than once, the way a
    // second `--db` is.
    criteria.repeatable = true;
    cl.addOption(criteria);
    rtl::CommandLineOption hidden;
    hidden.names = {"slice"};
    hidden.valueName = "ARCHIVO";
    // The two flags are separate: `hidden` leaves the option out of the help text, while
    // `fileAllowed = false` makes a settings file that names it fail as if the option were
    // unknown.
    hidden.hidden = true;
    hidden.fileAllowed = false;
    cl.addOption(hidden);
    // The given text is raised whichever way the option is written: `--password x`,
    // `--password=x`, or `--password` alone, which does not turn into a missing value error.
    cl.addRefusedOption("password", "la contraseña nunca va en la línea de órdenes");
}

// The message parse() or `read` raises, empty when none.
QString errorOf(const std::function<void()>& read) {
    // Only ECommandLineError becomes text. Another exception type leaves this helper and fails the
    // test that called it, so a wrong exception class cannot pass for a refusal.
    try {
        read();
    } catch (const rtl::ECommandLineError& e) {
        return e.Message();
    }
    return {};
}

TEST(CommandLine, TypedValuesReadOrNameTheOptionAndTheRange) {
    struct Case {
        QStringList args;
        std::function<QString(const rtl::CommandLine&)> get; // the value as text
        const char* expected;                                // the value, or a part of the error
    };
    // Both ends of the range are accepted: 64 reads, while 0 and 65 are refused. A leading plus
    // sign is allowed ("+7" gives 7), but a leading space is not.
    const auto jobs = [](const rtl::CommandLine& cl) { return QString::number(cl.integer("jobs", 1, 64)); };
    // Covers the full unsigned 64-bit range: 18446744073709551615 is 2^64 - 1 and reads, and one
    // more is refused instead of wrapping to 0.
    const auto seed = [](const rtl::CommandLine& cl) { return QString::number(cl.unsignedInteger("seed")); };
    const auto idle = [](const rtl::CommandLine& cl) {
        // The option is written in seconds but the count is in milliseconds, so "2.5" gives 2500
        // and "0,25", with a decimal comma, gives 250. The text "0.0001" is a tenth of a
        // millisecond, below the 1ms minimum, and is refused.
        return QString::number(cl.seconds("idle-timeout", 1ms, 86400s).count());
    };
    const auto listen = [](const rtl::CommandLine& cl) {
        const rtl::HostPort hp = cl.hostPort("listen", true);
        return QStringLiteral("%1|%2").arg(hp.host).arg(hp.port);
    };
    const auto connect = [](const rtl::CommandLine& cl) {
        // Reads the same option without the extra argument, so port 0 is out of range and the
        // error states 1 to 65535.
        const rtl::HostPort hp = cl.hostPort("listen");
        return QStringLiteral("%1|%2").arg(hp.host).arg(hp.port);
    };
    // The lambda in each row decides which option is read and with what limits. The first row
    // passes no arguments, so the declared default goes through the same conversion as a typed
    // value.
    const Case cases[] = {
        {{}, jobs, "1"}, // the default
        {{"--jobs", "64"}, jobs, "64"},
        {{"-j", "+7"}, jobs, "7"},
        {{"-j3"}, jobs, "3"},
        {{"--jobs=0"}, jobs, "valor inválido de --jobs: «0» (un número entero de 1 a 64)"},
        {{"--jobs", "65"}, jobs, "de 1 a 64"},
        {{"--jobs", "tres"}, jobs, "valor inválido de --jobs: «tres»"},
        {{"--jobs", "1.5"}, jobs, "valor inválido de --jobs"},
        {{"--jobs", " 2"}, jobs, "valor inválido de --jobs"},
        {{"--jobs", "99999999999999999999"}, jobs, "valor inválido de --jobs"},
        {{"--seed", "18446744073709551615"}, seed, "18446744073709551615"},
        {{"--seed", "18446744073709551616"}, seed, "valor inválido de --seed"},
        {{"--seed", "-1"}, seed, "un entero sin signo"},
        {{"--idle-timeout", "2.5"}, idle, "2500"},
        {{"--idle-timeout", "0,25"}, idle, "250"},
        {{"--idle-timeout", "86400"}, idle, "86400000"},
        {{"--idle-timeout", "0.0001"}, idle, "segundos, de 0.001 a 86400; admite decimales"},
        {{"--idle-timeout", "86400.5"}, idle, "valor inválido de --idle-timeout"},
        {{"--idle-timeout", "-1"}, idle, "valor inválido de --idle-timeout"},
        {{"--idle-timeout", "1e3"}, idle, "valor inválido de --idle-timeout"},
        {{"--listen", "0.0.0.0:0"}, listen, "0.0.0.0|0"},
        {{"--listen", "[::1]:8443"}, listen, "::1|8443"},
        {{"--listen", "servidor.local:65535"}, listen, "servidor.local|65535"},
        {{"--listen", "::1:8211"}, listen, "valor inválido de --listen"},
        {{"--listen", "127.0.0.1"}, listen, "HOST:PUERTO"},
        {{"--listen", ":8211"}, listen, "valor inválido de --listen"},
        {{"--listen", "127.0.0.1:65536"}, listen, "valor inválido de --listen"},
        {{"--listen", "127.0.0.1:8x"}, listen, "valor inválido de --listen"},
        {{"--listen", "127.0.0.1:0"}, connect, "puerto de 1 a 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        rtl::CommandLine cl("prog", "d");
        declareDaemonLike(cl);
        // Parsing succeeds even for rows such as `--jobs tres`: a valued option is stored as text
        // and converted only when a typed getter asks for it, so the errors in this table come
        // from `c.get`.
        ASSERT_EQ(cl.parse(c.args), rtl::CommandLine::Request::Run);
        QString got;
        const QString error = errorOf([&] { got = c.get(cl); });
        const QString expected = QString::fromUtf8(c.expected);
        // Whether an error was raised picks the comparison: a value must match whole, an error
        // need only contain the expected part. A bad value that is wrongly accepted still fails,
        // because the value read differs from the error text.
        if (error.isEmpty())
            EXPECT_EQ(got, expected);
        else
            EXPECT_TRUE(error.contains(expected)) << error.toStdString();
    }
}

TEST(CommandLine, BadArgumentsAreRefusedInSpanish) {
    struct Case {
        QStringList args;
        const char* message;
    };
    // Unknown options are reported even though DESTINO is also missing in those rows, so option
    // errors come before the argument count. A missing value is reported under the name as typed
    // (`-d`), but a repeat under the long name: `-d a --db=b` names `--db`.
    const Case cases[] = {
        {{"--otra"}, "opción desconocida: --otra"},
        {{"--otra=1"}, "opción desconocida: --otra"},
        {{"-x"}, "opción desconocida: -x"},
        {{"DEST", "--db"}, "falta el valor de --db"},
        {{"DEST", "-d"}, "falta el valor de -d"},
        {{"DEST", "--verbose=sí"}, "la opción --verbose no admite valor"},
        {{"--db", "a", "--db", "b"}, "la opción --db se dio más de una vez"},
        {{"-d", "a", "--db=b"}, "la opción --db se dio más de una vez"},
        {{"--verbose", "--verbose"}, "la opción --verbose se dio más de una vez"},
        {{"--password", "x"}, "la contraseña nunca va en la línea de órdenes"},
        {{"--password=x"}, "la contraseña nunca va en la línea de órdenes"},
        {{"--password"}, "la contraseña nunca va en la línea de órdenes"},
        {{}, "falta el argumento DESTINO"},
        {{"a", "b", "c"}, "sobra el argumento «c»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        rtl::CommandLine cl("prog", "d");
        declareDaemonLike(cl);
        // The two numbers are the minimum and maximum count. DESTINO takes exactly one and OTRO at
        // most one, so "a b c" fills both and "c" is left over.
        cl.addPositional("DESTINO", {}, 1, 1);
        cl.addPositional("OTRO", {}, 0, 1);
        const QString error = errorOf([&] { cl.parse(c.args); });
        // If parse() raises nothing, `error` is empty and cannot contain the message, so a missing
        // refusal fails here too.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
    }

    rtl::CommandLine cl("prog", "d");
    declareDaemonLike(cl);
    // A maximum of -1 means no upper limit.
    cl.addPositional("ARCHIVO", {}, 0, -1);
    // Options and arguments may be mixed: "uno" stands between two `--criteria`, one with its
    // value as the next word and one with it after the equals sign.
    ASSERT_EQ(cl.parse({"--criteria", "A = 1", "uno", "--criteria=B > 2", "--", "--db", "-x"}),
              rtl::CommandLine::Request::Run);
    EXPECT_EQ(cl.values("criteria"), QStringList({"A = 1", "B > 2"}));
    // After "--" everything is an argument; a value may itself start with a dash.
    EXPECT_EQ(cl.arguments(), QStringList({"uno", "--db", "-x"}));
    EXPECT_FALSE(cl.isSet("db"));
    // Here `-x` is taken as the value of `--tag`, although the same word on its own is an unknown
    // option in the table above.
    ASSERT_EQ(cl.parse({"--tag", "-x"}), rtl::CommandLine::Request::Run);
    EXPECT_EQ(cl.value("tag"), "-x");
    // A later parse starts afresh.
    EXPECT_FALSE(cl.isSet("criteria"));
    EXPECT_TRUE(cl.arguments().isEmpty());

    EXPECT_EQ(cl.errorText("falta --db DESTINO"), "prog: falta --db DESTINO\nPruebe 'prog --help'.\n");
    // `db` has no default and the last parse gave only `--tag`, so required() raises. The message
    // adds the value name from the declaration.
    EXPECT_EQ(errorOf([&] { cl.required("db"); }), "falta --db DESTINO");
}

// czetlina-admin's shape: verbs of one and two words, options of some verbs only.
void declareAdminLike(rtl::CommandLine& cl) {
    rtl::CommandLineOption db;
    db.names = {"db"};
    db.valueName = "DESTINO";
    cl.addOption(db);
    // Declaring these options does not tie them to a command. The last field of the addCommand()
    // entries below does; `db` appears in none of those lists and is accepted with the commands
    // tried here.
    for (const char* name : {"name", "password-file"}) {
        rtl::CommandLineOption o;
        o.names = {name};
        o.valueName = "X";
        cl.addOption(o);
    }
    // The fields are the command words, the argument part of the usage line, the description, the
    // minimum and maximum number of arguments, and the options that belong to the command.
    cl.addCommand({{"schema", "create"}, {}, "crea", 0, 0, {}});
    cl.addCommand({{"schema", "check"}, {}, "revisa", 0, 0, {}});
    cl.addCommand({{"user", "add"}, "USUARIO --name NOMBRE", "alta", 1, 1, {"name", "password-file"}});
    cl.addCommand({{"user", "passwd"}, "USUARIO", "clave", 1, 1, {"password-file"}});
    // At least two arguments, the USUARIO and one EMPRESA, with no upper limit: "grant ana" is
    // refused and "grant ana 1 2 3" is accepted.
    cl.addCommand({{"grant"}, "USUARIO EMPRESA...", "concede", 2, -1, {}});
}

TEST(CommandLine, CommandsTakeTheirArgumentsAndOnlyTheirOptions) {
    struct Good {
        QStringList args;
        QStringList command;
        QStringList arguments;
    };
    // `--db` is tried both before the command words and after the arguments. Options and their
    // values end up in neither command() nor arguments().
    const Good good[] = {
        {{"schema", "create"}, {"schema", "create"}, {}},
        {{"--db", "x.sqlite", "schema", "check"}, {"schema", "check"}, {}},
        {{"user", "add", "ana", "--name", "Ana", "--db", "x"}, {"user", "add"}, {"ana"}},
        {{"grant", "ana", "1", "2", "3"}, {"grant"}, {"ana", "1", "2", "3"}},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        rtl::CommandLine cl("adm", "d");
        declareAdminLike(cl);
        ASSERT_EQ(cl.parse(c.args), rtl::CommandLine::Request::Run);
        EXPECT_EQ(cl.command(), c.command);
        EXPECT_EQ(cl.arguments(), c.arguments);
    }
    struct Bad {
        QStringList args;
        const char* message;
    };
    // The list of choices depends on how far the command was recognised: first words, each once
    // although `schema` has two commands, then the second words that can follow it.
    const Bad bad[] = {
        {{}, "falta la orden; use una de: schema, user, grant"},
        {{"frobnicate"}, "orden desconocida: frobnicate; use una de: schema, user, grant"},
        {{"schema"}, "falta la orden de schema; use una de: create, check"},
        {{"schema", "drop"}, "orden desconocida: schema drop; use una de: create, check"},
        {{"schema", "create", "extra"}, "sobra el argumento «extra»; uso: adm schema create"},
        {{"user", "add"}, "faltan argumentos; uso: adm user add USUARIO --name NOMBRE"},
        {{"grant", "ana"}, "faltan argumentos; uso: adm grant USUARIO EMPRESA..."},
        {{"schema", "create", "--name", "x"}, "la opción --name no corresponde a la orden schema create"},
        {{"user", "passwd", "ana", "--name", "x"}, "la opción --name no corresponde a la orden user passwd"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        rtl::CommandLine cl("adm", "d");
        declareAdminLike(cl);
        const QString error = errorOf([&] { cl.parse(c.args); });
        // Compares the whole message, unlike the argument tests above, so a change in the usage
        // text declared by declareAdminLike() has to be repeated in the table.
        EXPECT_EQ(error, QString::fromUtf8(c.message));
    }
}

TEST(CommandLine, HelpAndVersionComeBeforeEveryOtherCheck) {
    rtl::CommandLine cl("adm", "Administra.");
    declareAdminLike(cl);
    // Without the command, with a command's arguments missing, with another option's bad value.
    EXPECT_EQ(cl.parse({"--help"}), rtl::CommandLine::Request::Help);
    // `user add` needs one argument and has none, yet the help request wins. One object serves for
    // the successive calls because parse() drops the previous result.
    EXPECT_EQ(cl.parse({"user", "add", "-h"}), rtl::CommandLine::Request::Help);
    EXPECT_EQ(cl.parse({"-V", "schema"}), rtl::CommandLine::Request::Version);
    EXPECT_EQ(cl.parse({"--version", "--db", "a", "--db", "b"}), rtl::CommandLine::Request::Version);
    // An unknown option is still an error: the help would hide it.
    EXPECT_EQ(errorOf([&] { cl.parse({"--help", "--nada"}); }), "opción desconocida: --nada");
    // CZ_VERSION has to be a string literal macro, because it is joined to the neighbouring
    // literals at compile time.
    EXPECT_EQ(cl.versionText(), QStringLiteral("adm " CZ_VERSION "\n"));
    EXPECT_EQ(rtl::ProjectVersion(), QStringLiteral(CZ_VERSION));
}

TEST(CommandLine, HelpListsCommandsOptionsDefaultsAndTheClosing) {
    rtl::CommandLine cl("prog", "Sirve la base de datos por HTTP.");
    declareDaemonLike(cl);
    cl.setClosing("Estado de salida: 0 bien, 2 argumentos inválidos.\n");
    // The help is built from the declarations alone, so no parse() is needed first.
    const QString help = cl.helpText();
    EXPECT_TRUE(help.startsWith("Uso: prog [OPCIONES]\n\nSirve la base de datos por HTTP.\n\nOpciones:\n"))
        << help.toStdString();
    // Value names, short names first, defaults, the general options then the groups.
    for (const char* line : {"\n  -d, --db DESTINO          descripción de db\n",
                             "\n  --listen HOST:PUERTO      descripción de listen (por omisión: "
                             "127.0.0.1:8211)\n",
                             "\n  --verbose                 descripción de verbose\n",
                             "\n  -h, --help                muestra esta ayuda y termina\n",
                             "\n  -V, --version             muestra la versión y termina\n",
                             "\n\nLímites:\n  --idle-timeout S          descripción de idle-timeout (por "
                             "omisión: 5)\n",
                             "\n\nEstado de salida: 0 bien, 2 argumentos inválidos.\n"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(line))) << line << "\n" << help.toStdString();
    EXPECT_LT(help.indexOf("--version"), help.indexOf("Límites:"));
    EXPECT_FALSE(help.contains("--slice"));
    EXPECT_FALSE(help.contains("--password"));
    // Long descriptions must wrap. The limit counts characters of the QString, not UTF-8 bytes, so
    // an accented letter in these texts counts as one.
    for (const QString& line : help.split('\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();

    // The first help line breaks after "no cabe en una", which is 75 characters; adding " sola"
    // would make 80, over the limit of 79.
    rtl::CommandLine adm("adm", "Administra una instalación con una descripción tan larga que no cabe en "
                                "una sola línea de ochenta columnas.");
    declareAdminLike(adm);
    const QString admHelp = adm.helpText();
    EXPECT_TRUE(admHelp.startsWith("Uso: adm [OPCIONES] ORDEN [ARGUMENTOS]\n\nAdministra una instalación con "
                                   "una descripción tan larga que no cabe en una\nsola línea de ochenta "
                                   "columnas.\n\nÓrdenes:\n  schema create             crea\n"))
        << admHelp.toStdString();
    // Descriptions start at column 28. This command with its indent takes 32 characters, so its
    // description moves to the next line, indented to that same column.
    EXPECT_TRUE(admHelp.contains("\n  user add USUARIO --name NOMBRE\n                            alta\n"))
        << admHelp.toStdString();

    rtl::CommandLine own("own", "d");
    // A synopsis set by hand replaces the generated one. Its second line is indented five spaces,
    // the width of "Uso: ", so the forms line up.
    own.setSynopsis({"own [--x] DESTINO", "own --lista"});
    EXPECT_TRUE(own.helpText().startsWith("Uso: own [--x] DESTINO\n     own --lista\n"));
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A fatal assertion in a helper returns only from the helper: the test is marked as failed but
    // its body goes on. WriteOnly also truncates, so a second call on the same path replaces the
    // earlier content.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(CommandLine, SettingsFileGivesValuesTheCommandLineOverrides) {
    cztest::ScratchDir dir;
    const QString path = dir.file("prog.conf");
    // Mixes what the reader must tolerate: a byte order mark, both line endings, a blank line, and
    // spaces around names and values. Only the first equals sign separates, so `criteria = A = 1`
    // gives "A = 1". In the C++ literal, the `#` ends the `\xBF` escape; a hexadecimal digit there
    // would be read as part of it.
    writeFile(path, "\xEF\xBB\xBF# ajustes del servicio\r\n"
                    "\n"
                    "db = /var/lib/czetlina/datos.sqlite\r\n"
                    "  listen=0.0.0.0:8443  \n"
                    "jobs = 4\n"
                    "verbose = sí\n"
                    "criteria = A = 1\n"
                    "criteria = B > 2\n"
                    "tag = valor # con almohadilla\n");
    rtl::CommandLine cl("prog", "d");
    declareDaemonLike(cl);
    ASSERT_EQ(cl.parse({"--jobs", "2", "--criteria", "C < 3"}), rtl::CommandLine::Request::Run);
    cl.readSettingsFile(path);
    EXPECT_EQ(cl.value("db"), "/var/lib/czetlina/datos.sqlite");
    EXPECT_TRUE(cl.isSet("db"));
    // isSet() counts a value from the file as given; onCommandLine() tells the two sources apart.
    EXPECT_FALSE(cl.onCommandLine("db"));
    EXPECT_EQ(cl.hostPort("listen").port, 8443);
    EXPECT_EQ(cl.integer("jobs", 1, 64), 2); // the command line wins
    EXPECT_EQ(cl.fileValue("jobs"), QString("4"));
    // fileValue() reports only what the file holds: `seed` has a default of "1" but still gives
    // nullopt.
    EXPECT_EQ(cl.fileValue("seed"), std::nullopt);
    EXPECT_TRUE(cl.flag("verbose"));
    // A repeatable option is overridden as a whole: the command line's single value replaces both
    // from the file and is not added to them.
    EXPECT_EQ(cl.values("criteria"), QStringList({"C < 3"}));
    EXPECT_EQ(cl.value("tag"), "valor # con almohadilla");
    EXPECT_EQ(cl.origin("db"), path + ", línea 3: ");
    EXPECT_EQ(cl.origin("jobs"), "");
    EXPECT_EQ(cl.value("idle-timeout"), "5"); // neither: the default

    // A file's bad value is named by the file, the line and the bare name.
    writeFile(path, "# uno\njobs = 99\nverbose = no\n");
    // Parsing no arguments drops the earlier `--jobs 2`, which would otherwise hide the file's 99.
    ASSERT_EQ(cl.parse({}), rtl::CommandLine::Request::Run);
    cl.readSettingsFile(path);
    EXPECT_FALSE(cl.flag("verbose"));
    EXPECT_EQ(errorOf([&] { cl.integer("jobs", 1, 64); }),
              path + ", línea 2: valor inválido de jobs: «99» (un número entero de 1 a 64)");
}

TEST(CommandLine, SettingsFileLinesThatDoNotReadNameTheFileAndLine) {
    struct Case {
        QByteArray text;
        const char* message; // after "ARCHIVO, línea "
    };
    // A file takes the bare long name only: `d`, `--db`, the built-in `help` and the file-barred
    // `slice` are reported as unknown. A switch value such as "quizá" is refused while the file is
    // read, whereas `jobs = 99` above fails only in integer().
    const Case cases[] = {
        {"db = a\nnada = 1\n", "2: opción desconocida: nada"},
        {"\n\nlisten 127.0.0.1:1\n", "3: se espera «nombre = valor»"},
        {"db = a\ndb = b\n", "2: la opción db ya se dio en la línea 1"},
        {"help = sí\n", "1: opción desconocida: help"},
        {"slice = x\n", "1: opción desconocida: slice"},
        {"d = x\n", "1: opción desconocida: d"},
        {"--db = x\n", "1: opción desconocida: --db"},
        {"db =\n", "1: falta el valor de db"},
        {"verbose = quizá\n", "1: valor inválido de verbose: «quizá» (sí o no)"},
    };
    cztest::ScratchDir dir;
    const QString path = dir.file("prog.conf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        writeFile(path, c.text);
        rtl::CommandLine cl("prog", "d");
        declareDaemonLike(cl);
        cl.parse({});
        EXPECT_EQ(errorOf([&] { cl.readSettingsFile(path); }),
                  path + ", línea " + QString::fromUtf8(c.message));
    }
    rtl::CommandLine cl("prog", "d");
    declareDaemonLike(cl);
    // Only the start is compared, which leaves whatever follows the path open.
    EXPECT_TRUE(errorOf([&] {
                    cl.readSettingsFile(dir.file("no-existe.conf"));
                }).startsWith("no se pudo leer el archivo de configuración " + dir.file("no-existe.conf")));
    // This device never runs out of bytes, so the reader has to stop at its own limit; reading to
    // the end first would never return. It needs a system that provides /dev/zero.
    EXPECT_EQ(errorOf([&] { cl.readSettingsFile("/dev/zero"); }),
              "el archivo de configuración /dev/zero pasa de 1 MiB");
}

} // namespace
