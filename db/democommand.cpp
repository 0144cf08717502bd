// czetlina-demo-db: writes the demo database into a fresh SQLite file or a PostgreSQL database.
#include "db/democommand.h"

#include "db/demodata.h"
#include "db/error.h"
#include "db/target.h"
#include "platform/rtl/commandline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>

namespace czdb {

namespace {

// Parses the arguments, builds the demo database in a SQLite file or a PostgreSQL database and
// prints a summary. runDemoCommand() declares and reads the options, parses the target and hands
// over to writeSqlite() or writePostgres(), which open a named connection and call
// createDemoDatabase() on it. A connection name may be removed only when no QSqlDatabase object
// uses it any more, which explains the inner blocks and the handles reset by hand. Argument errors
// end the run before a target is opened; a DbError during the writing gives the failure status.
const QString kProgram = QStringLiteral("czetlina-demo-db");

void declare(rtl::CommandLine& cl) {
    cl.setSynopsis({QStringLiteral("czetlina-demo-db [--employees N] [--seed S] [--password P] DESTINO")});
    cl.addPositional(QStringLiteral("DESTINO"),
                     QStringLiteral("la ruta de un archivo SQLite, que se escribe de nuevo (un archivo "
                                    "existente se reemplaza), o un destino de PostgreSQL (URI "
                                    "postgresql://usuario@servidor[:puerto]/base[?parámetro=valor...] o "
                                    "texto «clave=valor» de libpq), cuyas tablas se eliminan y se crean de "
                                    "nuevo; la base se crea si falta"));
    auto option = [&](const char* name, const char* valueName, const QString& description,
                      const QString& defaultValue) {
        rtl::CommandLineOption o;
        o.names = {QString::fromLatin1(name)};
        o.valueName = QString::fromLatin1(valueName);
        o.description = description;
        o.defaultValue = defaultValue;
        cl.addOption(o);
    };
    // The defaults come from DemoOptions itself, so the help text and the values used when an
    // option is absent cannot drift apart.
    const DemoOptions defaults;
    option("employees", "N",
           QStringLiteral("número de contratos de empleados, de 1 a %1").arg(kMaxDemoContracts),
           QString::number(defaults.contracts));
    option("seed", "S",
           QStringLiteral("semilla de los datos, un entero sin signo; la misma semilla da los mismos datos"),
           QString::number(defaults.seed));
    option("password", "P",
           QStringLiteral("contraseña de los usuarios \"demo\" (todas las empresas) y \"consulta\" (una sola "
                          "empresa) de la base de demostración"),
           defaults.password);
    cl.setClosing(QStringLiteral(
        "Estado de salida: 0 correcto, 1 error al escribir la base de datos, 2 argumentos inválidos\n"
        "(no se escribe nada).\n"));
}

struct Arguments {
    DemoOptions options;
    QString target;
};

// Runs inside the first try block of runDemoCommand(), so an ECommandLineError raised here ends
// with the usage status. The option names must match those in declare().
Arguments read(const rtl::CommandLine& cl) {
    Arguments a;
    a.target = cl.arguments().value(0);
    a.options.contracts = static_cast<int>(cl.integer(QStringLiteral("employees"), 1, kMaxDemoContracts));
    a.options.seed = cl.unsignedInteger(QStringLiteral("seed"));
    a.options.password = cl.value(QStringLiteral("password"));
    // writeDemo() refuses an empty password too, but only after the target was opened and with the
    // failure status.
    if (cl.isSet(QStringLiteral("password")) && a.options.password.isEmpty())
        cl.fail(QStringLiteral("la contraseña no puede estar vacía"));
    return a;
}

// Writes into a temporary file next to the target and renames it over the target when complete.
DemoSummary writeSqlite(const QString& target, const DemoOptions& options) {
    const QFileInfo info(target);
    if (info.isDir())
        throw DbError(QString("El destino %1 es una carpeta").arg(target));
    if (!info.absoluteDir().exists())
        throw DbError(QString("No existe la carpeta %1").arg(info.absolutePath()));
    // The temporary file lies in the target's folder, so the rename stays within one file system.
    // The process id keeps two runs apart: demo.sqlite in process 4321 is built as
    // demo.sqlite.tmp-4321.
    const QString temp = info.absoluteFilePath() + QString(".tmp-%1").arg(QCoreApplication::applicationPid());
    // A leftover of the same name would otherwise be opened as an existing database.
    QFile::remove(temp);
    const QString connection = "czetlina-demo-db-sqlite";
    DemoSummary summary;
    try {
        QSqlDatabase db = openTarget(temp, connection);
        {
            QSqlQuery q(db);
            // A fresh file replaced only when complete needs no journal.
            q.exec("PRAGMA journal_mode = OFF");
            // Both settings are made before createDemoDatabase() starts its transaction, because
            // SQLite does not change them inside one.
            q.exec("PRAGMA synchronous = OFF");
        }
        summary = createDemoDatabase(db, options);
        db.close();
    } catch (...) {
        // The try block has already destroyed db, so the name can be removed. Without a journal a
        // rollback cannot restore the file, hence a failed build is deleted whole, while the
        // target has not been touched.
        QSqlDatabase::removeDatabase(connection);
        QFile::remove(temp);
        throw;
    }
    QSqlDatabase::removeDatabase(connection);
    // On POSIX systems std::rename replaces an existing file, whereas QFile::rename refuses to.
    if (std::rename(QFile::encodeName(temp).constData(),
                    QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        QFile::remove(temp);
        throw DbError(QString("No se pudo reemplazar el archivo %1").arg(target));
    }
    return summary;
}

// A name as a shell word (for the command a message suggests).
QString shellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.@-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString w = word;
    // Inside single quotes a quote is written by closing, adding an escaped quote and reopening:
    // d'or becomes 'd'\''or'. An empty word does not match the pattern above and comes out as two
    // quotes.
    w.replace('\'', QStringLiteral("'\\''"));
    return '\'' + w + '\'';
}

// Creates the target's database when it is missing, through the maintenance database with the same
// options; returns false when the database was not missing (or the server cannot be reached), so
// that the first error stands.
bool createMissingDatabase(const TargetSpec& destino) {
    // Without a database name there is nothing to create, and the caller's first error stands.
    const db::Target::Resolved wanted = destino.target.Resolve();
    if (wanted.database.isEmpty())
        return false;
    const QString connection = "czetlina-demo-db-maintenance";
    bool created = false;
    {
        QSqlDatabase admin;
        // A failed attempt is swallowed: the next name is tried, and when both fail admin stays
        // invalid and the test below returns false.
        for (const char* maintenance : {"postgres", "template1"}) {
            TargetSpec m = destino;
            m.target = destino.target.WithValue(QStringLiteral("dbname"), QString::fromLatin1(maintenance));
            try {
                admin = openTarget(m, connection);
                break;
            } catch (const DbError&) {
            }
        }
        if (!admin.isValid()) {
            QSqlDatabase::removeDatabase(connection);
            return false;
        }
        // The server's text passes through the target's Censor() before it goes into the message.
        const auto fail = [&](const QSqlQuery& q) {
            const QString text = destino.target.Censor(q.lastError().text().trimmed());
            throw DbError(QString("No se pudo crear la base de datos \"%1\": %2").arg(wanted.database, text));
        };
        bool exists = false;
        bool mayCreate = false;
        QString owner;
        {
            // One round trip answers three questions: whether the database exists, whether the
            // role may create one, and what the role is called. The block ends the query before
            // admin is closed.
            QSqlQuery q(admin);
            q.prepare(
                "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_database WHERE datname = ?), "
                "(SELECT rolcreatedb OR rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user), "
                "current_user");
            q.addBindValue(wanted.database);
            if (!q.exec() || !q.next())
                fail(q);
            exists = q.value(0).toBool();
            mayCreate = q.value(1).toBool();
            owner = q.value(2).toString();
        }
        // An existing database means that the first connection failed for another reason; the
        // function then goes on to return false and that error is thrown again.
        if (!exists && !mayCreate) {
            admin.close();
            // The throw below happens inside the block where admin still lives, so the handle is
            // emptied by hand before the name is removed.
            admin = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            throw DbError(QString("La base de datos \"%1\" no existe y el rol \"%2\" no puede crear bases "
                                  "de datos. Pida que la creen como el usuario postgres del servidor: "
                                  "createdb -O %3 %4")
                              .arg(wanted.database, owner, shellWord(owner), shellWord(wanted.database)));
        }
        if (!exists) {
            // The name is quoted by the server itself.
            QSqlQuery make(admin);
            // An identifier cannot be a bound parameter of CREATE DATABASE, so the finished
            // statement is fetched as text: demo stays bare, while my-db comes back in double
            // quotes.
            make.prepare("SELECT pg_catalog.format('CREATE DATABASE %I', ?::text)");
            make.addBindValue(wanted.database);
            if (!make.exec() || !make.next())
                fail(make);
            const QString statement = make.value(0).toString();
            make.finish();
            // PostgreSQL refuses CREATE DATABASE inside a transaction block, so none is started on
            // this connection.
            if (!make.exec(statement))
                fail(make);
            created = true;
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return created;
}

DemoSummary writePostgres(const TargetSpec& destino, const DemoOptions& options) {
    const QString connection = "czetlina-demo-db-pg";
    DemoSummary summary;
    {
        QSqlDatabase db;
        try {
            db = openTarget(destino, connection);
        } catch (const DbError&) {
            // The bare throw passes on the first connection error. After a successful creation the
            // same target is opened again.
            if (!createMissingDatabase(destino))
                throw;
            db = openTarget(destino, connection);
        }
        try {
            summary = createDemoDatabase(db, options);
        } catch (...) {
            // Closing and emptying the handle come before removeDatabase(), since db is still in
            // scope here.
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            throw;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return summary;
}

} // namespace
int runDemoCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    rtl::CommandLine cl(
        kProgram, QStringLiteral("Escribe la base de datos de demostración de CZetlina: empresas, empleados, "
                                 "contratos con su preliquidación definitiva, periodos de vacaciones y de "
                                 "antigüedad, bases del salario promedio, ganancias y deducciones "
                                 "proyectadas, conceptos, prototipos, países, divisiones políticas y el "
                                 "maestro de usuarios."));
    declare(cl);
    Arguments args;
    TargetSpec destino;
    try {
        // Help and version go to the output stream and end with success, before a target is asked
        // for.
        switch (cl.parse(arguments)) {
        case rtl::CommandLine::Request::Help:
            out << cl.helpText();
            out.flush();
            return kExitOk;
        case rtl::CommandLine::Request::Version:
            out << cl.versionText();
            out.flush();
            return kExitOk;
        case rtl::CommandLine::Request::Run:
            break;
        }
        args = read(cl);
        // Parsing the target belongs to the first try block, so a malformed one counts as a usage
        // error, unlike a DbError raised while writing.
        destino = TargetSpec::parse(args.target);
    } catch (const rtl::ECommandLineError& e) {
        err << cl.errorText(e.Message());
        err.flush();
        return kExitUsage;
    } catch (const DbError& e) {
        err << cl.errorText(e.message());
        err.flush();
        return kExitUsage;
    }
    QElapsedTimer timer;
    // The time covers the whole writing, including the creation of a missing database; 12345 ms is
    // printed as 12.3.
    timer.start();
    try {
        const DemoSummary s =
            destino.postgres ? writePostgres(destino, args.options) : writeSqlite(destino.path, args.options);
        out << QString("Base de datos de demostración escrita en %1: %2 empresas, %3 empleados, %4 contratos "
                       "(%5 empleados con dos contratos), %6 filas en %7 s.\n")
                   .arg(destino.display)
                   .arg(s.companies)
                   .arg(s.employees)
                   .arg(s.contracts)
                   .arg(s.twoContractEmployees)
                   .arg(s.rows)
                   .arg(timer.elapsed() / 1000.0, 0, 'f', 1);
        out.flush();
        return kExitOk;
    } catch (const DbError& e) {
        err << "czetlina-demo-db: " << e.message() << '\n';
        err.flush();
        return kExitFailure;
    }
}

} // namespace czdb
