// czetlina-admin: creates and checks the schema of an installation, manages users and their grants.
#include "db/error.h"
#include "db/migrations.h"
#include "db/roles.h"
#include "db/schema.h"
#include "db/target.h"
#include "db/users.h"
#include "platform/rtl/commandline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs one administration command per process. main has declare() fill the parser from the table
// in verbs(), run() packs the command words and the given options into Arguments, and the matching
// handler does the work and returns the exit status. Handlers check their arguments before opening
// the target with open(). The SQL written here goes through exec(), which throws when it fails, so
// handlers go on without testing for errors. Refusals travel as exceptions too, usage() for bad
// arguments and Failure for the rest, and main turns them into a message on stderr and a status.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// Audit user of the rows this command writes.
constexpr const char* kAuditUser = "CZADMIN";
// A disabled user's hash carries this prefix: no password matches it, and the old hash stays
// readable for the record.
constexpr const char* kDisabledMark = "!";

// A refusal or failure with its message and exit status.
struct Failure {
    QString message;
    int status = kExitFailure;
};

// Writes the UTF-8 bytes by their length and flushes at once, so that a prompt without a line end
// is visible before promptHidden waits for input.
void print(FILE* stream, const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), stream);
    std::fflush(stream);
}

// Ends the command as an argument error: main words it through cl.errorText and exits with
// rtl::kExitUsage, not kExitFailure. Being noreturn, it lets open() go on after the catch with a
// target that was certainly parsed.
[[noreturn]] void usage(const QString& message) {
    throw rtl::ECommandLineError(message);
}

// The command's words and arguments, and the options given, by their names with the dashes.
struct Arguments {
    // Starts with the words of the command itself, so the place of the first argument depends on
    // them: "user add ANA" puts ANA at index 2, "grant ANA 1" puts it at 1.
    QStringList positional;
    QMap<QString, QString> options;
};

QString userCode(const QString& text) {
    QString code = text.trimmed();
    // Comparing with the trimmed copy refuses outer spaces instead of dropping them silently: "
    // ANA" trims to "ANA", which differs from the text given.
    if (code.isEmpty() || code.size() > 8 || code != text)
        usage(QStringLiteral("código de usuario inválido: \"%1\" (de 1 a 8 caracteres, sin espacios)")
                  .arg(text));
    return code;
}

// Keeps the order and drops repeats: "3 1 3" gives 3, 1. Otherwise grantOrRevoke would meet 3
// twice and report it the second time as already held, or as not held. One bad code refuses the
// whole command before the database is opened.
QList<int> companyCodes(const QStringList& texts) {
    QList<int> out;
    for (const QString& t : texts) {
        bool ok = false;
        const int code = t.toInt(&ok);
        if (!ok || code < 0 || code > 32767)
            usage(QStringLiteral("código de empresa inválido: \"%1\"").arg(t));
        if (!out.contains(code))
            out << code;
    }
    return out;
}

// --- database -----------------------------------------------------------------------------------

QSqlQuery exec(QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    // Returns the executed query standing before its first row, so callers call next() before
    // reading; exec(...).next() alone tells whether a row exists. The values fill the ? markers in
    // order, and the failure text quotes the SQL with its markers, without the values.
    QSqlQuery q(db);
    // Has to be set before the query runs. Rows can then be read once, from first to last, which
    // spares the driver from caching them.
    q.setForwardOnly(true);
    // PostgreSQL cannot prepare DDL: statements without values run as they are.
    if (values.isEmpty()) {
        if (!q.exec(sql))
            throw Failure{
                QStringLiteral("Error de la base de datos: %1\n  %2").arg(q.lastError().text(), sql)};
        return q;
    }
    if (!q.prepare(sql))
        throw Failure{QStringLiteral("Error de la base de datos: %1\n  %2").arg(q.lastError().text(), sql)};
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw Failure{QStringLiteral("Error de la base de datos: %1\n  %2").arg(q.lastError().text(), sql)};
    return q;
}

// Runs `work` in one transaction, rolled back when it throws.
template <typename Work>
void inTransaction(QSqlDatabase& db, Work work) {
    // Work reports failure by throwing, as exec() does; a normal return leads to the commit.
    // Callers print their results after this function returns, so a change that was not committed
    // is not announced.
    if (!db.transaction())
        throw Failure{QStringLiteral("No se pudo iniciar la transacción: %1").arg(db.lastError().text())};
    try {
        work();
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw Failure{QStringLiteral("No se pudo confirmar la transacción: %1").arg(db.lastError().text())};
}

// The option wins over the environment variable, and an empty value counts as missing: --db ""
// falls through to CZETLINA_DB.
QString target(const Arguments& a) {
    QString t = a.options.value(QStringLiteral("--db"));
    if (t.isEmpty())
        t = qEnvironmentVariable("CZETLINA_DB");
    if (t.isEmpty())
        usage(QStringLiteral("falta la base de datos: use --db DESTINO o la variable CZETLINA_DB"));
    return t;
}

// Opens the target; unless `create`, a SQLite file must already exist (opening would make one).
QSqlDatabase open(const QString& text, bool create) {
    czdb::TargetSpec target;
    try {
        target = czdb::TargetSpec::parse(text);
    } catch (const czdb::DbError& e) {
        // A target text that cannot be parsed is a bad argument and ends with the usage status,
        // unlike the missing file below, which is a Failure.
        usage(e.message());
    }
    // PostgreSQL targets skip this test, having no local file to look for. For SQLite, a mistyped
    // path ends here and not in a new, empty file.
    if (!target.postgres && !create && !QFileInfo(target.path).isFile())
        throw Failure{QStringLiteral("No existe la base de datos %1 (créela con: czetlina-admin --db %1 "
                                     "schema create)")
                          .arg(target.path)};
    return czdb::openTarget(target, QStringLiteral("czetlina-admin"));
}

// Searches the catalogue of the dialect without regard to case. SQLite keeps names as they were
// written, so both sides are lowered; PostgreSQL folds unquoted names to lower case, so lowering
// the wanted name is enough. There a table of the same name in another schema does not count.
bool tableExists(QSqlDatabase& db, czdb::Dialect d, const QString& name) {
    QSqlQuery q = d == czdb::Dialect::Sqlite
                      ? exec(db,
                             QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                            "LOWER(name) = LOWER(?)"),
                             {name})
                      : exec(db,
                             QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = "
                                            "current_schema() AND tablename = LOWER(?)"),
                             {name});
    return q.next();
}

QStringList existingTables(QSqlDatabase& db, czdb::Dialect d, bool present) {
    QStringList out;
    for (const czdb::Table& t : czdb::tables())
        if (tableExists(db, d, t.name) == present)
            out << t.name;
    return out;
}

QString now() {
    return czdb::dateTimeText(QDateTime::currentDateTime());
}

// The user's code as GN_USUAR spells it and its hash; throws when the user does not exist.
std::pair<QString, QString> findUser(QSqlDatabase& db, const QString& code) {
    // The comparison ignores case, so "ana" finds ANA. Callers use the spelling returned here in
    // later statements, several of which compare COD_USUA exactly.
    QSqlQuery q =
        exec(db, QStringLiteral("SELECT COD_USUA, CLA_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)"),
             {code});
    if (!q.next())
        throw Failure{QStringLiteral("No existe el usuario %1.").arg(code)};
    return {q.value(0).toString().trimmed(), q.value(1).toString()};
}

// --- passwords ----------------------------------------------------------------------------------

QString passwordFromFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure{
            QStringLiteral("No se pudo leer el archivo de contraseña %1: %2").arg(path, f.errorString())};
    QByteArray line = f.readLine(4096);
    // readLine keeps the line end, so it is cut here, also for files with Windows line ends:
    // "clave\r\n" gives "clave". Spaces stay, as part of the password. An empty file gives an
    // empty text, which readPassword refuses.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString promptHidden(const char* prompt) {
    // The prompt goes to stderr, so it stays visible when stdout is redirected.
    print(stderr, QString::fromUtf8(prompt));
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off, ECHONL still shows the line end, so the next output starts on a new line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // Restored before the result is examined: throwing first would leave the terminal without echo
    // after the program ends.
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!read)
        throw Failure{QStringLiteral("No se leyó la contraseña.")};
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// Refuses, before anything is opened, a command that would have no way to read its password.
void requirePasswordSource(const Arguments& a) {
    // isatty gives 0 for a pipe or a redirected file, so a piped password is refused unless
    // --password-file is given.
    if (!a.options.contains(QStringLiteral("--password-file")) && isatty(STDIN_FILENO) == 0)
        usage(QStringLiteral("la entrada no es una terminal: dé la contraseña con --password-file ARCHIVO"));
}

QString readPassword(const Arguments& a) {
    requirePasswordSource(a);
    QString password;
    if (a.options.contains(QStringLiteral("--password-file"))) {
        password = passwordFromFile(a.options.value(QStringLiteral("--password-file")));
    } else {
        password = promptHidden("Contraseña: ");
        // Asked twice because a slip goes unseen without echo; a file is read once. Throwing here
        // changes nothing in the database, because callers hash and write after this function
        // returns.
        if (promptHidden("Repita la contraseña: ") != password)
            throw Failure{QStringLiteral("Las contraseñas no coinciden; no se cambió nada.")};
    }
    if (password.isEmpty())
        throw Failure{QStringLiteral("La contraseña está vacía; no se cambió nada.")};
    return password;
}

// --- commands -----------------------------------------------------------------------------------

void printApplied(const std::vector<czdb::AppliedMigration>& applied) {
    QString text;
    for (const czdb::AppliedMigration& m : applied)
        text += (m.recordedOnly ? QStringLiteral("Versión %1 registrada (las tablas ya existían): %2\n")
                                : QStringLiteral("Migración %1 aplicada: %2\n"))
                    .arg(m.version)
                    .arg(m.description);
    print(stdout, text);
}

int schemaCreate(const Arguments& a) {
    QSqlDatabase db = open(target(a), true);
    const czdb::Dialect d = czdb::dialectOf(db);
    const QStringList present = existingTables(db, d, true);
    // Either sign is enough to refuse: one known table, or a recorded version above 0. With the
    // version alone, the list of tables is empty and the message names the version table instead.
    if (!present.isEmpty() || czdb::schemaVersion(db) > 0)
        throw Failure{QStringLiteral("La base de datos ya tiene tablas del esquema (%1); no se creó nada. "
                                     "Para ponerla al día use 'czetlina-admin schema upgrade'.")
                          .arg(present.isEmpty() ? QLatin1String(czdb::kVersionTable)
                                                 : present.join(QStringLiteral(", ")))};
    printApplied(czdb::upgradeSchema(db));
    print(stdout, QStringLiteral("Esquema creado en la versión %1: %2 tablas%3.\n")
                      .arg(czdb::schemaVersion(db))
                      .arg(czdb::tables().size())
                      .arg(d == czdb::Dialect::Postgres
                               ? QStringLiteral(", roles czetlina_servidor y czetlina_consulta")
                               : QString()));
    return kExitOk;
}

int schemaUpgrade(const Arguments& a) {
    QSqlDatabase db = open(target(a), false);
    // Returns the migrations it carried out, so an empty list means that nothing was pending,
    // which counts as success.
    const std::vector<czdb::AppliedMigration> applied = czdb::upgradeSchema(db);
    if (applied.empty()) {
        print(stdout, QStringLiteral("El esquema ya está en la versión %1: no hay migraciones pendientes.\n")
                          .arg(czdb::schemaVersion(db)));
        return kExitOk;
    }
    printApplied(applied);
    print(stdout, QStringLiteral("Esquema actualizado a la versión %1.\n").arg(czdb::schemaVersion(db)));
    return kExitOk;
}

// The exit status lets a script test the result: 0 when status.complete() holds, 1 otherwise. The
// description goes to stdout in both cases.
int schemaCheck(const Arguments& a) {
    QSqlDatabase db = open(target(a), false);
    const czdb::SchemaStatus status = czdb::checkSchema(db);
    print(stdout, czdb::describeSchema(status));
    return status.complete() ? kExitOk : kExitFailure;
}

// Goes from cheap checks to the costly step: arguments, password source, existing user, and the
// password last, so that nobody types it twice for a command refused on one of the earlier
// grounds.
int userAdd(const Arguments& a) {
    const QString code = userCode(a.positional[2]);
    const QString name = a.options.value(QStringLiteral("--name")).trimmed();
    if (name.isEmpty() || name.size() > 60)
        usage(QStringLiteral("falta el nombre del usuario (--name \"NOMBRE\", hasta 60 caracteres)"));
    // A missing --type becomes U, and lower case is accepted: "a" is stored as A.
    const QString type = a.options.value(QStringLiteral("--type"), QStringLiteral("U")).toUpper();
    if (type != QLatin1String("U") && type != QLatin1String("A"))
        usage(QStringLiteral("tipo de usuario inválido: \"%1\" (A administrador, U usuario)")
                  .arg(a.options.value(QStringLiteral("--type"))));
    requirePasswordSource(a);
    QSqlDatabase db = open(target(a), false);
    // Ignores case as findUser does, so "ana" is refused when ANA exists; two such rows would make
    // that lookup ambiguous.
    if (exec(db, QStringLiteral("SELECT 1 FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)"), {code}).next())
        throw Failure{QStringLiteral("Ya existe el usuario %1.").arg(code)};
    const QString hash = czdb::hashPassword(readPassword(a));
    exec(db,
         QStringLiteral(
             "INSERT INTO GN_USUAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, NOM_USUA, CLA_USUA, TIP_USUA) "
             "VALUES (?, ?, 'A', ?, ?, ?, ?)"),
         {QString::fromLatin1(kAuditUser), now(), code, name, hash, type});
    print(stdout, QStringLiteral("Usuario %1 creado.\n").arg(code));
    return kExitOk;
}

// Replaces the whole stored hash, with the disabled mark if there is one, and sets ACT_ESTA to
// 'A'; that is how a disabled user is enabled again. The user is looked up before the password is
// asked for, so an unknown code fails without a prompt.
int userPasswd(const Arguments& a) {
    const QString code = userCode(a.positional[2]);
    requirePasswordSource(a);
    QSqlDatabase db = open(target(a), false);
    const QString canonical = findUser(db, code).first;
    const QString hash = czdb::hashPassword(readPassword(a));
    exec(db,
         QStringLiteral("UPDATE GN_USUAR SET CLA_USUA = ?, ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'A' "
                        "WHERE COD_USUA = ?"),
         {hash, QString::fromLatin1(kAuditUser), now(), canonical});
    print(stdout, QStringLiteral("Contraseña del usuario %1 cambiada.\n").arg(canonical));
    return kExitOk;
}

int userDisable(const Arguments& a) {
    const QString code = userCode(a.positional[2]);
    QSqlDatabase db = open(target(a), false);
    const std::pair<QString, QString> found = findUser(db, code);
    const QString& canonical = found.first;
    const QString& hash = found.second;
    // The mark and the deletion of the sessions stand or fall together: if the DELETE fails, the
    // mark is rolled back as well.
    inTransaction(db, [&] {
        // Keeps marks from piling up: "$argon2id$..." becomes "!$argon2id$...", and a second run
        // leaves the row and its audit fields alone. The sessions are deleted either way, so
        // repeating the command closes those opened since.
        if (!hash.startsWith(QLatin1String(kDisabledMark)))
            exec(
                db,
                QStringLiteral("UPDATE GN_USUAR SET CLA_USUA = ?, ACT_USUA = ?, ACT_HORA = ?, ACT_ESTA = 'I' "
                               "WHERE COD_USUA = ?"),
                {QLatin1String(kDisabledMark) + hash, QString::fromLatin1(kAuditUser), now(), canonical});
        exec(db, QStringLiteral("DELETE FROM GN_SESIO WHERE UPPER(COD_USUA) = UPPER(?)"), {canonical});
    });
    print(stdout, QStringLiteral("Usuario %1 deshabilitado; sus sesiones se cerraron.\n").arg(canonical));
    return kExitOk;
}

int userList(const Arguments& a) {
    QSqlDatabase db = open(target(a), false);
    QSqlQuery q = exec(
        db, QStringLiteral("SELECT COD_USUA, NOM_USUA, TIP_USUA, CLA_USUA FROM GN_USUAR ORDER BY COD_USUA"));
    QString text = QStringLiteral("USUARIO\tNOMBRE\tTIPO\tESTADO\n");
    while (q.next()) {
        // The state shown comes from the hash, not from ACT_ESTA. The disabled mark in front
        // breaks the match with the argon2id tag, and so does an empty hash or one of another
        // kind; such users are listed as disabled too.
        const bool enabled = q.value(3).toString().trimmed().startsWith(QLatin1String("$argon2id$"));
        text += QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(q.value(0).toString().trimmed(), q.value(1).toString().trimmed(),
                         q.value(2).toString().trimmed(),
                         enabled ? QStringLiteral("habilitado") : QStringLiteral("deshabilitado"));
    }
    print(stdout, text);
    return kExitOk;
}

int grantOrRevoke(const Arguments& a, bool grant) {
    const QString code = userCode(a.positional[1]);
    const QList<int> companies = companyCodes(a.positional.mid(2));
    QSqlDatabase db = open(target(a), false);
    const QString canonical = findUser(db, code).first;
    QStringList unknown;
    // Gathers the unknown companies before anything is written, so one message names them together
    // and a single bad code stops the whole command, for revoke as for grant.
    for (int c : companies)
        if (!exec(db, QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = ?"), {c}).next())
            unknown << QString::number(c);
    if (!unknown.isEmpty())
        throw Failure{(unknown.size() == 1 ? QStringLiteral("No existe la empresa %1; no se cambió nada.")
                                           : QStringLiteral("No existen las empresas %1; no se cambió nada."))
                          .arg(unknown.join(QStringLiteral(", ")))};
    QString text;
    inTransaction(db, [&] {
        for (int c : companies) {
            // Knowing the present state gives four outcomes. If ANA holds company 1, "grant ANA 1
            // 2" reports 1 as already held and inserts 2, while "revoke ANA 1 2" deletes 1 and
            // reports 2 as not held. Repeating a command therefore succeeds without further
            // changes.
            const bool had =
                exec(db, QStringLiteral("SELECT 1 FROM GN_USEMP WHERE COD_USUA = ? AND COD_EMPR = ?"),
                     {canonical, c})
                    .next();
            if (grant && !had) {
                exec(db,
                     QStringLiteral("INSERT INTO GN_USEMP (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR) "
                                    "VALUES (?, ?, 'A', ?, ?)"),
                     {QString::fromLatin1(kAuditUser), now(), canonical, c});
                text += QStringLiteral("Empresa %1 concedida a %2.\n").arg(c).arg(canonical);
            } else if (grant) {
                text += QStringLiteral("El usuario %1 ya tenía la empresa %2.\n").arg(canonical).arg(c);
            } else if (had) {
                exec(db, QStringLiteral("DELETE FROM GN_USEMP WHERE COD_USUA = ? AND COD_EMPR = ?"),
                     {canonical, c});
                text += QStringLiteral("Empresa %1 retirada a %2.\n").arg(c).arg(canonical);
            } else {
                text += QStringLiteral("El usuario %1 no tenía la empresa %2.\n").arg(canonical).arg(c);
            }
        }
    });
    print(stdout, text);
    return kExitOk;
}

// The commands: words, arguments and options for the parser and the help, and the function.
struct Verb {
    rtl::CommandLineCommand command;
    // A plain function pointer: lambdas fit as long as they capture nothing, like those that fix
    // the second parameter of grantOrRevoke.
    int (*run)(const Arguments&);
};

// Built on first use and kept for the life of the process, so the reference stays valid. Handlers
// read positional by index without testing its size, so the argument counts of an entry must cover
// the indexes used: userAdd reads index 2, hence one argument after its two words.
const std::vector<Verb>& verbs() {
    static const std::vector<Verb> table{
        {{{"schema", "create"},
          {},
          "crea el esquema en una base vacía aplicando todas las migraciones (se niega si ya existe "
          "alguna tabla) y, en PostgreSQL, los roles czetlina_servidor y czetlina_consulta",
          0,
          0,
          {}},
         schemaCreate},
        {{{"schema", "upgrade"}, {}, "aplica las migraciones pendientes y dice cuáles aplicó", 0, 0, {}},
         schemaUpgrade},
        {{{"schema", "check"},
          {},
          "dice la versión del esquema y qué falta (tablas, columnas y, en PostgreSQL, roles y "
          "derechos); estado 0 si está completo y al día",
          0,
          0,
          {}},
         schemaCheck},
        {{{"user", "add"},
          "USUARIO --name \"NOMBRE\" [--type A|U] [--password-file ARCHIVO]",
          "da de alta un usuario (tipo U por omisión)",
          1,
          1,
          {"name", "type", "password-file"}},
         userAdd},
        {{{"user", "passwd"},
          "USUARIO [--password-file ARCHIVO]",
          "cambia la contraseña (y vuelve a habilitar al usuario)",
          1,
          1,
          {"password-file"}},
         userPasswd},
        {{{"user", "disable"}, "USUARIO", "impide el ingreso del usuario y cierra sus sesiones", 1, 1, {}},
         userDisable},
        {{{"user", "list"}, {}, "lista código, nombre, tipo y estado de cada usuario", 0, 0, {}}, userList},
        {{{"grant"}, "USUARIO EMPRESA...", "concede al usuario las empresas dadas (códigos)", 2, -1, {}},
         [](const Arguments& a) { return grantOrRevoke(a, true); }},
        {{{"revoke"}, "USUARIO EMPRESA...", "retira al usuario las empresas dadas", 2, -1, {}},
         [](const Arguments& a) { return grantOrRevoke(a, false); }},
    };
    return table;
}

void declare(rtl::CommandLine& cl) {
    cl.setSynopsis({QStringLiteral("czetlina-admin [--db DESTINO] ORDEN ...")});
    for (const Verb& v : verbs())
        cl.addCommand(v.command);
    // Names are given without dashes here; run() adds them for the keys of Arguments. A new option
    // also has to join the list there, or the handlers will not see it.
    auto option = [&](const char* name, const char* valueName, const char* description) {
        rtl::CommandLineOption o;
        o.names = {QString::fromLatin1(name)};
        o.valueName = QString::fromLatin1(valueName);
        o.description = QString::fromUtf8(description);
        cl.addOption(o);
    };
    option("db", "DESTINO",
           "base de datos: un archivo SQLite, un URI "
           "postgresql://usuario@host[:puerto]/base[?parámetro=valor...] "
           "o un texto «clave=valor» de libpq (por omisión, la variable de entorno CZETLINA_DB)");
    option("name", "\"NOMBRE\"", "nombre del usuario, hasta 60 caracteres (user add)");
    option("type", "A|U", "tipo del usuario: A administrador, U usuario (user add)");
    option("password-file", "ARCHIVO",
           "la contraseña es la primera línea del archivo; sin él, se pide dos veces por la terminal sin "
           "mostrarla (nunca en la línea de órdenes)");
    // Command lines show up in process lists and shell histories, which is why the password has no
    // option that takes it directly.
    cl.addRefusedOption(
        QStringLiteral("password"),
        QStringLiteral("la contraseña nunca se da en la línea de órdenes: use --password-file "
                       "o la terminal"));
    cl.setClosing(QStringLiteral(
        "Entorno: CZETLINA_DB, la base de datos cuando no se da --db.\n"
        "\n"
        "Estado de salida: 0 hecho, 1 la base de datos no se pudo abrir o la orden fue rechazada,\n"
        "2 argumentos inválidos.\n"));
}

int run(rtl::CommandLine& cl, const QStringList& args) {
    if (const std::optional<int> status = cl.process(args))
        return *status;
    Arguments a;
    a.positional = cl.command() + cl.arguments();
    // Copies just the options that were set, so that contains() in a handler tells a missing
    // option from one with an empty value.
    for (const char* name : {"db", "name", "type", "password-file"})
        if (cl.isSet(QString::fromLatin1(name)))
            a.options.insert(QStringLiteral("--") + QString::fromLatin1(name),
                             cl.value(QString::fromLatin1(name)));
    for (const Verb& v : verbs())
        if (v.command.words == cl.command())
            return v.run(a);
    return kExitFailure; // the parser only accepts the commands of the table
}

} // namespace

int main(int argc, char** argv) {
    // Has to exist before Qt loads an SQL driver plugin and before arguments() is called.
    QCoreApplication app(argc, argv);
    rtl::CommandLine cl(
        QStringLiteral("czetlina-admin"),
        QStringLiteral("Administración de una instalación: esquema, usuarios y empresas concedidas."));
    declare(cl);
    try {
        return run(cl, app.arguments().mid(1));
    } catch (const rtl::ECommandLineError& e) {
        print(stderr, cl.errorText(e.Message()));
        return rtl::kExitUsage;
    } catch (const Failure& f) {
        // Failure has no base class, so the handler for std::exception would not catch it.
        print(stderr, QStringLiteral("czetlina-admin: %1\n").arg(f.message));
        return f.status;
    } catch (const czdb::DbError& e) {
        print(stderr, QStringLiteral("czetlina-admin: %1\n").arg(e.message()));
        return kExitFailure;
    } catch (const std::exception& e) {
        print(stderr, QStringLiteral("czetlina-admin: %1\n").arg(QString::fromLocal8Bit(e.what())));
        return kExitFailure;
    }
}
