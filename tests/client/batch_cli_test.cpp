// bin/czetlina-batch run as payroll staff schedule it, on demo databases written with czdb: files and
// manifest, exit codes, Ctrl-C, --resume, --jobs, --preview and the HTTP protocol.
#include "db/demodata.h"
#include "db/target.h"
#include "tests/client/batch_run.h"
#include "tests/support/demo_server.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

using batchtest::Corrida;

// Each test gets its own demo database and scratch folder, runs the program as a child process
// through correr(), and then judges the exit status, the error text and the files left in the
// output folder. The names to expect come from esperados(), which asks the database directly, so
// the program is not compared with itself. manifiesto() and texto() open up the results for closer
// checks.
class LineaBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A new database per test lets a test spoil rows without touching the others.
        db_ = std::make_unique<vztest::DemoTarget>(false);
        ASSERT_TRUE(db_->available());
    }

    // Tests take a copy of this environment and change it. The password comes from its
    // CZETLINA_PASSWORD, since base() passes none on the command line.
    QProcessEnvironment entorno() const { return batchtest::Entorno(home_); }
    // `durante` sets the process's property "avisado" once it acted.
    Corrida correr(const QStringList& args, const QProcessEnvironment& env,
                   const std::function<void(QProcess&, const QString& err)>& durante = nullptr) const {
        if (!durante)
            return batchtest::Correr(args, env);
        // The wrapper's answer tells batchtest::Correr whether `durante` has acted. A property not
        // yet set reads as false.
        return batchtest::Correr(args, env, QString(), [&durante](QProcess& p, const QString& err) {
            durante(p, err);
            return p.property("avisado").toBool();
        });
    }
    Corrida correr(const QStringList& args) const { return correr(args, entorno()); }
    // The arguments of a valid run, short of an output: the caller adds --pdf or --preview.
    // Concept 90 and prototype 1 are accepted by the demo data; the bad input test swaps in 777
    // and 9 to be refused.
    QStringList base(int empresa = 1) const {
        return {"--server",  db_->target(), "--user",      "demo", "--company", QString::number(empresa),
                "--concept", "90",          "--prototype", "1"};
    }
    // Sorted by name, as esperados() is, so the two lists compare directly. errores.pdf counts
    // here too when a run leaves one, and a folder that does not exist gives an empty list.
    static QStringList pdfs(const QString& carpeta) {
        return QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    }
    // Hidden and system files are included so that a leftover temporary file would show up.
    // Folders are not listed.
    static QStringList todo(const QString& carpeta) {
        return QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The files a company's run must write: the employee code, with the contract number for an
    // employee with two contracts.
    static QStringList esperados(vztest::DemoTarget& db, int empresa) {
        // The subquery counts the employee's contracts in the company. Employee 123 with one
        // contract gives "123.pdf"; with two, contract 1 gives "123_1.pdf".
        QSqlQuery q(db.open());
        EXPECT_TRUE(q.exec(QString("SELECT P.COD_EMPL, P.NRO_CONT, (SELECT COUNT(*) FROM NM_PRDEF X WHERE "
                                   "X.COD_EMPR = P.COD_EMPR AND X.COD_EMPL = P.COD_EMPL) FROM NM_PRDEF P "
                                   "WHERE P.COD_EMPR = %1")
                               .arg(empresa)));
        QStringList out;
        while (q.next()) {
            const QString codigo = QString::number(q.value(0).toLongLong());
            out << (q.value(2).toInt() > 1 ? codigo + "_" + q.value(1).toString().trimmed() : codigo) +
                       ".pdf";
        }
        out.sort();
        return out;
    }
    // Maps "employee|contract", such as "123|1", to the whole row. The tests read column 3 as the
    // file name, 4 as its size, 5 as its SHA-256, 6 as the state and 7 as the message. Two rows
    // with the same key would leave the later one, so comparing the map's size with the number of
    // contracts also catches repeats.
    static QMap<QString, QStringList> manifiesto(const QString& carpeta) {
        QFile f(carpeta + "/manifest.tsv");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QMap<QString, QStringList> out;
        const QStringList lineas = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        // Starts at 1 to skip the header row.
        for (int i = 1; i < lineas.size(); ++i) {
            const QStringList c = lineas[i].split('\t');
            out[c[1] + "|" + c[2]] = c;
        }
        return out;
    }
    // The text as pdftotext prints it to standard output. Comparing text instead of bytes leaves
    // out the creation date, which differs between runs.
    static QString texto(const QString& pdf) {
        QProcess p;
        p.start("pdftotext", {pdf, "-"});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    cztest::ScratchDir home_;
    std::unique_ptr<vztest::DemoTarget> db_;
};

// The happy path checked from three sides: names against the database, the folder against those
// names, and each manifest row against the bytes on disk.
TEST_F(LineaBatchTest, ARunWritesEveryContractAndItsManifest) {
    const QString salida = home_.file("pdf");
    QFile clave(home_.file("clave"));
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write("demo\n");
    clave.close();
    QProcessEnvironment env = entorno();
    env.remove("CZETLINA_PASSWORD"); // from the file only
    const Corrida c =
        correr(base() + QStringList{"--password-file", home_.file("clave"), "--pdf", salida}, env);
    ASSERT_EQ(c.codigo, 0) << c.err.toStdString();
    const QStringList nombres = esperados(*db_, 1);
    // A demo company with too few contracts would make the comparisons below prove little.
    ASSERT_GE(nombres.size(), 3);
    EXPECT_EQ(pdfs(salida), nombres);
    // Appending the manifest keeps the list in order, because file names that begin with digits
    // sort before "manifest.tsv". Any other file in the folder breaks the equality.
    EXPECT_EQ(todo(salida), QStringList(nombres) << "manifest.tsv");
    // Plain progress lines (no terminal) up to the total, and the form's outcome.
    EXPECT_TRUE(c.err.contains(QString("\n%1/%1 empleado ").arg(nombres.size()))) << c.err.toStdString();
    EXPECT_TRUE(c.err.contains("Proceso terminado Exitosamente\nTiempo de Ejecución: "));
    EXPECT_TRUE(c.err.contains("Se ha generado el archivo en la ruta indicada."));

    const auto m = manifiesto(salida);
    ASSERT_EQ(m.size(), nombres.size());
    // Size and hash are computed again from the file itself, so a row written before its file was
    // complete would not match. toHex() gives small letters, and the manifest must use them too.
    for (const QStringList& e : m) {
        SCOPED_TRACE(e.join(' ').toStdString());
        ASSERT_GE(e.size(), 7);
        EXPECT_EQ(e[6], "generado");
        QFile f(salida + "/" + e[3]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(QString::number(bytes.size()), e[4]);
        EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
                  e[5]);
    }
}

// The table pairs each bad input with a fragment of the message it must give. The checks cover the
// missing folder as well as the status, since a run refused for its input must not leave an empty
// one behind.
TEST_F(LineaBatchTest, BadInputEndsWithStatusTwoAndWritesNothing) {
    const QString salida = home_.file("pdf");
    // `sinClave` takes the password out of the environment; `mensaje` needs to be just a part of
    // the error text.
    struct Caso {
        QStringList args;
        bool sinClave;
        const char* mensaje;
    } const casos[] = {
        {base() + QStringList{"--pdf", salida}, true, "Falta la contraseña"},
        {base(9) + QStringList{"--pdf", salida}, false, "9"},
        {QStringList{"--server", db_->target(), "--user", "demo", "--company", "1", "--concept", "777",
                     "--prototype", "1", "--pdf", salida},
         false, "Concepto base del salario promedio inválido."},
        {QStringList{"--server", db_->target(), "--user", "demo", "--company", "1", "--concept", "90",
                     "--prototype", "9", "--pdf", salida},
         false, "Prototipo base deducciones de ley inválido."},
        {base() + QStringList{"--criteria", "NOPE = 1", "--pdf", salida}, false,
         "Campo desconocido en --criteria: NOPE"},
        {base() + QStringList{"--criteria", "FEC_DEJA > mañana", "--pdf", salida}, false,
         "no es una fecha válida"},
        {base() + QStringList{"--criteria", "COD_EMPL = 1", "--pdf", salida}, false,
         "No se han seleccionado datos para generar el reporte."},
        {base() + QStringList{"--text-file", home_.file("no-hay.txt"), "--pdf", salida}, false,
         "No se pudo leer el archivo de texto"},
        {base() + QStringList{"--pdf", salida, "--preview", home_.file("p.pdf")}, false,
         "exactamente una salida"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcessEnvironment env = entorno();
        if (c.sinClave)
            env.remove("CZETLINA_PASSWORD");
        const Corrida r = correr(c.args, env);
        EXPECT_EQ(r.codigo, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.mensaje))) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(salida));
    }
    // A user without the company's grant cannot log in to it.
    const Corrida r = correr({"--server", db_->target(), "--user", "consulta", "--company", "1", "--concept",
                              "90", "--prototype", "1", "--pdf", salida});
    EXPECT_EQ(r.codigo, 2) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(salida));
    // Help needs none of the arguments that a run requires, and it is a success.
    const Corrida ayuda = correr({"--help"});
    EXPECT_EQ(ayuda.codigo, 0);
}

// One contract is spoiled in the database and the run goes without --keep-going, so it has to stop
// there. The test then follows the failure through the error report, the log, the manifest and the
// folder.
TEST_F(LineaBatchTest, AFailingContractEndsWithStatusThreeAndTheErrorReport) {
    const QStringList nombres = esperados(*db_, 1);
    // The third contract of the company has a vacation period whose date cannot be read.
    QSqlQuery q(db_->open());
    // Ordering by employee code and taking the third row leaves contracts with lower codes before
    // it, which gives the run something to write before it fails.
    ASSERT_TRUE(
        q.exec("SELECT P.COD_EMPL, P.NRO_CONT FROM NM_PRDEF P WHERE P.COD_EMPR = 1 AND EXISTS (SELECT 1 "
               "FROM NM_PRVEC V WHERE V.COD_EMPR = 1 AND V.COD_EMPL = P.COD_EMPL AND V.NRO_CONT = "
               "P.NRO_CONT) ORDER BY P.COD_EMPL"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(q.next());
    // Both values are copied out now because the query is closed before the update; together they
    // form the manifest key used further down.
    const QString malo = QString::number(q.value(0).toLongLong()), contrato = q.value(1).toString();
    q.finish(); // an open statement would lock the file for the program
    db_->exec(
        QString("UPDATE NM_PRVEC SET FEC_CAU1 = 'basura' WHERE COD_EMPR = 1 AND COD_EMPL = %1").arg(malo));

    const QString salida = home_.file("pdf");
    const Corrida c = correr(base() + QStringList{"--pdf", salida});
    EXPECT_EQ(c.codigo, 3) << c.err.toStdString();
    EXPECT_TRUE(c.err.contains("Proceso terminado con errores.")) << c.err.toStdString();
    QFile errores(salida + "/errores.txt");
    ASSERT_TRUE(errores.open(QIODevice::ReadOnly));
    const QString reporte = QString::fromUtf8(errores.readAll());
    EXPECT_TRUE(reporte.contains("empleado " + malo)) << reporte.toStdString();
    // The report names the server's log number; the log line under it holds the bad value.
    const QRegularExpression numero(QStringLiteral("número (\\d+)"));
    // For a report that says "número 42" this gives "42", and the pattern below then looks for
    // "error 42:" with the bad value later on the same line. Without a match the text is empty and
    // the test stops here.
    const QString n = numero.match(reporte).captured(1);
    ASSERT_FALSE(n.isEmpty()) << reporte.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("error %1: [^\n]*basura").arg(n)).match(c.err).hasMatch())
        << c.err.toStdString();
    // The same failure is also left as a PDF, which has to be readable as one.
    EXPECT_TRUE(texto(salida + "/errores.pdf").contains("Error al ejecutar el proceso"));

    // The files before it stay, nothing of it or after it is written; the manifest says so.
    const auto m = manifiesto(salida);
    int generados = 0, pendientes = 0;
    for (const QStringList& e : m) {
        // A true comparison adds 1, so these are counts of rows by state.
        generados += e[6] == "generado";
        pendientes += e[6] == "pendiente";
        if (e[6] == "generado") {
            EXPECT_TRUE(QFileInfo::exists(salida + "/" + e[3]));
        }
    }
    // value() gives an empty list, and then an empty text, for an absent key, so a missing row
    // fails the comparison instead of crashing the test.
    EXPECT_EQ(m.value(malo + "|" + contrato).value(6), "fallido");
    EXPECT_GE(generados, 1);
    // The three states must account for the whole company: with 6 contracts and the third one
    // failing, 2 written, 1 failed and 3 pending.
    EXPECT_EQ(generados + 1 + pendientes, nombres.size());
    EXPECT_EQ(pdfs(salida).size(), generados + 1); // + errores.pdf
    EXPECT_EQ(todo(salida).size(), generados + 3); // + errores.pdf, errores.txt, manifest.tsv
}

// With the file writer thread (one file in flight or three) and without it, a run with --keep-going
// over a contract whose file
// cannot be put in place (a folder has its name) leaves the same files, manifest (every entry with its
// state, size and message), error report, progress lines and exit status.
TEST_F(LineaBatchTest, TheFileWriterThreadLeavesWhatTheRunsOwnThreadLeaves) {
    const QStringList nombres = esperados(*db_, 1);
    ASSERT_GE(nombres.size(), 3);
    // What a run leaves behind, reduced to the parts that must be equal whichever thread writes
    // the files.
    struct Salida {
        int codigo = -1;
        QStringList archivos, progreso, errores;
        QMap<QString, QStringList> manifiesto;
        QMap<QString, QString> textos;
    };
    const auto correrCon = [&](const QString& paralela) {
        const QString salida = home_.file("pdf-" + paralela);
        // Making the folder ahead of the run takes the second contract's file name. mkpath also
        // creates the output folder itself, so these runs start with it already there.
        EXPECT_TRUE(QDir().mkpath(salida + "/" + nombres[1]));
        QProcessEnvironment env = entorno();
        env.insert("CZETLINA_PDF_ESCRITURA_PARALELA", paralela);
        // --keep-going is what lets the contracts after the failed one be written; without it they
        // would stay pending.
        const Corrida c = correr(base() + QStringList{"--pdf", salida, "--keep-going"}, env);
        Salida r;
        r.codigo = c.codigo;
        r.archivos = todo(salida);
        // Keeps progress lines such as "3/6 empleado ..." and cuts them where the elapsed time
        // begins. Other output is left out of the comparison.
        for (const QString& l : c.err.split('\n'))
            if (QRegularExpression("^\\d+/\\d+ ").match(l).hasMatch())
                r.progreso << l.section(QStringLiteral(" transcurrido "), 0, 0); // times differ run to run
        QFile errores(salida + "/errores.txt");
        EXPECT_TRUE(errores.open(QIODevice::ReadOnly));
        // Each run has a folder of its own, so its path is replaced by a fixed mark before the
        // reports are compared.
        r.errores = QString::fromUtf8(errores.readAll()).replace(salida, "<salida>").split('\n');
        r.manifiesto = manifiesto(salida);
        for (QStringList& e : r.manifiesto) {
            if (e.size() > 5)
                e[5].clear(); // the creation date in the file differs between runs
            e.replaceInStrings(salida, "<salida>");
        }
        // The error report is left out, so the number of texts equals the number of contracts
        // written.
        for (const QString& pdf : pdfs(salida))
            if (pdf != "errores.pdf")
                r.textos[pdf] = texto(salida + "/" + pdf);
        return r;
    };
    // The run with "0" is the reference and the other two are compared with it field by field.
    const Salida enHilo = correrCon("0"), conEscritor = correrCon("1"), adelante = correrCon("3");
    EXPECT_EQ(enHilo.codigo, 3);
    EXPECT_EQ(adelante.codigo, enHilo.codigo);
    EXPECT_EQ(adelante.archivos, enHilo.archivos);
    EXPECT_EQ(adelante.progreso, enHilo.progreso);
    EXPECT_EQ(adelante.errores, enHilo.errores);
    EXPECT_EQ(adelante.manifiesto, enHilo.manifiesto);
    EXPECT_EQ(adelante.textos, enHilo.textos);
    EXPECT_EQ(conEscritor.codigo, enHilo.codigo);
    EXPECT_EQ(conEscritor.archivos, enHilo.archivos);
    EXPECT_EQ(conEscritor.progreso, enHilo.progreso);
    EXPECT_EQ(conEscritor.errores, enHilo.errores);
    EXPECT_EQ(conEscritor.manifiesto, enHilo.manifiesto);
    EXPECT_EQ(conEscritor.textos, enHilo.textos);
    // Every other contract written, the one whose name a folder has failed with the reason.
    EXPECT_EQ(conEscritor.textos.size(), static_cast<qsizetype>(nombres.size() - 1));
    // Equality alone would also hold if the three runs went wrong in the same way, so the failure
    // itself is checked: one row, with its reason.
    int fallidos = 0;
    for (const QStringList& e : conEscritor.manifiesto)
        if (e.value(6) == "fallido") {
            ++fallidos;
            EXPECT_TRUE(e.value(7).contains("ya existe una carpeta con ese nombre"))
                << e.join(' ').toStdString();
        }
    EXPECT_EQ(fallidos, 1);
    // Guards the comparisons above, which two empty lists would also pass.
    EXPECT_FALSE(conEscritor.progreso.isEmpty());
}

// A database large enough for a run to be interrupted in its middle.
class LineaBatchLargaTest : public LineaBatchTest {
protected:
    // This replaces the base SetUp rather than adding to it, so it makes db_ too: the inherited
    // helper base() reads it.
    void SetUp() override {
        db_ = std::make_unique<vztest::DemoTarget>(false);
        const QString archivo = home_.file("grande.sqlite");
        {
            // The random part keeps the connection name unique in this process, where the fixture
            // is set up anew for each test.
            QSqlDatabase db = czdb::openTarget(archivo, "grande-" + QUuid::createUuid().toString());
            czdb::DemoOptions o;
            // Enough contracts that a signal sent after the fifth arrives well before the end of
            // the run.
            o.contracts = 240;
            czdb::createDemoDatabase(db, o);
        }
        grande_ = archivo;
    }
    // The same options as base() with company 1, pointed at the large database.
    QStringList baseGrande() const {
        return {"--server", grande_,     "--user", "demo",        "--company",
                "1",        "--concept", "90",     "--prototype", "1"};
    }
    QString grande_;
};

// Goes through the whole cycle with one job and with two: interrupt, look at what was left,
// resume, and compare again.
TEST_F(LineaBatchLargaTest, CtrlCCancelsWithStatusFourAndResumeFinishesTheRest) {
    for (const char* trabajos : {"1", "2"}) {
        SCOPED_TRACE(trabajos);
        // A folder per job count, so the second round does not find the files of the first.
        const QString salida = home_.file(QString("pdf-%1").arg(trabajos));
        // Ctrl-C once the fifth contract is done.
        const Corrida c = correr(baseGrande() + QStringList{"--pdf", salida, "--jobs", trabajos}, entorno(),
                                 [](QProcess& p, const QString& err) {
                                     // The line break before "5/" keeps "15/240" from matching;
                                     // the second test covers the case where that line comes first
                                     // in the output.
                                     if (err.contains("\n5/") || err.startsWith("5/")) {
                                         ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                                         // Tells correr()'s wrapper that the signal has been sent.
                                         p.setProperty("avisado", true);
                                     }
                                 });
        // Without this exit status the rest would be judging a run that ended in another way.
        ASSERT_EQ(c.codigo, 4) << c.err.toStdString();
        const QStringList escritos = pdfs(salida);
        const auto m = manifiesto(salida);
        // At least five, because contracts under way when the signal came may still be finished;
        // fewer than the manifest lists, or nothing was interrupted.
        EXPECT_GE(escritos.size(), 5);
        EXPECT_LT(escritos.size(), m.size());
        // Only whole files under their names: nothing but PDFs and the manifest.
        EXPECT_EQ(todo(salida), QStringList(escritos) << "manifest.tsv");
        int pendientes = 0;
        for (const QStringList& e : m)
            pendientes += e[6] == "pendiente";
        // The manifest of a cancelled run lists the contracts it did not reach. If 7 of 240 were
        // written, 233 rows must say "pendiente".
        EXPECT_EQ(pendientes, m.size() - escritos.size());

        // Taken before resuming, to show afterwards that a finished file was left alone.
        const QDateTime primero = QFileInfo(salida + "/" + escritos[0]).lastModified();
        const Corrida r = correr(baseGrande() + QStringList{"--pdf", salida, "--resume", "--jobs", trabajos});
        ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
        // The resumed run must recognise as many contracts as the interrupted one left files.
        EXPECT_TRUE(r.err.contains(QString("%1 contratos ya generados").arg(escritos.size())))
            << r.err.toStdString();
        EXPECT_EQ(pdfs(salida).size(), m.size());
        EXPECT_EQ(QFileInfo(salida + "/" + escritos[0]).lastModified(), primero); // not written again
    }
}

// Puts three files in the three states a resumed run can meet: the first deleted, the second
// changed, the third untouched.
TEST_F(LineaBatchTest, ResumeRedoesOnlyMissingAndChangedFiles) {
    const QString salida = home_.file("pdf");
    ASSERT_EQ(correr(base() + QStringList{"--pdf", salida}).codigo, 0);
    const QStringList nombres = pdfs(salida);
    ASSERT_GE(nombres.size(), 3);
    QFile::remove(salida + "/" + nombres[0]);
    {
        QFile f(salida + "/" + nombres[1]);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Overwriting a byte inside the file leaves its size unchanged, so a check of existence
        // and size would miss it; the content has to be compared.
        f.seek(100);
        f.write("X");
    }
    const QDateTime intacto = QFileInfo(salida + "/" + nombres[2]).lastModified();
    const Corrida r = correr(base() + QStringList{"--pdf", salida, "--resume"});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    // With 6 files, 4 are recognised as done: the deleted one and the changed one are not counted.
    EXPECT_TRUE(r.err.contains(QString("%1 contratos ya generados").arg(nombres.size() - 2)))
        << r.err.toStdString();
    // The total covers just the work left to do, so it ends at 2/2 and not at the company's full
    // number.
    EXPECT_TRUE(r.err.contains("\n2/2 empleado ")) << r.err.toStdString();
    EXPECT_EQ(pdfs(salida), nombres);
    EXPECT_EQ(QFileInfo(salida + "/" + nombres[2]).lastModified(), intacto);
    for (const QStringList& e : manifiesto(salida))
        EXPECT_EQ(e[6], "generado");
}

// Splitting the work must not change the result. Names and texts are compared, the manifest must
// have a row for each file, and progress still has to count up to the common total.
TEST_F(LineaBatchTest, TwoJobsWriteTheSameFilesAsOne) {
    const QString uno = home_.file("uno"), dos = home_.file("dos");
    ASSERT_EQ(correr(base() + QStringList{"--pdf", uno}).codigo, 0);
    const Corrida c = correr(base() + QStringList{"--pdf", dos, "--jobs", "2"});
    ASSERT_EQ(c.codigo, 0) << c.err.toStdString();
    const QStringList nombres = pdfs(uno);
    EXPECT_EQ(pdfs(dos), nombres);
    for (const QString& n : nombres)
        EXPECT_EQ(texto(dos + "/" + n), texto(uno + "/" + n)) << n.toStdString();
    EXPECT_EQ(manifiesto(dos).size(), nombres.size());
    EXPECT_TRUE(c.err.contains(QString("\n%1/%1 empleado ").arg(nombres.size()))) << c.err.toStdString();
}

// CZETLINA_BATCH_TIMING: one summary per process, the files counted where they were written, the
// stages of the run's own thread never adding up to more than the process's time, nor the export of
// the file writer beside it; nothing without the variable.
TEST_F(LineaBatchTest, StageTimingWritesOneSummaryPerProcess) {
    const QString sin = home_.file("sin"), con = home_.file("con"), resumen = home_.file("tiempos.json");
    ASSERT_EQ(correr(base() + QStringList{"--pdf", sin}).codigo, 0);
    // The pattern ends in an asterisk so that it also catches the files of worker processes, which
    // add a suffix to the name.
    EXPECT_TRUE(QDir(home_.path()).entryList({"tiempos.json*"}).isEmpty());

    QProcessEnvironment env = entorno();
    env.insert("CZETLINA_BATCH_TIMING", resumen);
    const Corrida c = correr(base() + QStringList{"--pdf", con, "--jobs", "2"}, env);
    ASSERT_EQ(c.codigo, 0) << c.err.toStdString();
    const QStringList archivos = QDir(home_.path()).entryList({"tiempos.json*"}, QDir::Files, QDir::Name);
    // Three summaries for two jobs: one from the main process and one from each worker.
    ASSERT_EQ(archivos.size(), 3) << archivos.join(' ').toStdString();
    double archivosPdf = 0;
    for (const QString& nombre : archivos) {
        QFile f(home_.file(nombre));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        // The main process writes to the exact name given in the variable; a different ending
        // marks a worker.
        const bool trabajador = nombre != "tiempos.json";
        EXPECT_EQ(o["role"].toString(), trabajador ? "worker" : "main");
        const QJsonObject etapas = o["stages_ms"].toObject(), llamadas = o["calls"].toObject();
        // Every process names every stage (bench/batch/run.sh sums them by these keys).
        const QStringList claves{"detail",  "export",   "filter", "held",  "manifest",
                                 "prepare", "progress", "server", "setup", "wait"};
        // QJsonObject returns its keys sorted, so the expected list has to stay in alphabetical
        // order when a stage is added.
        EXPECT_EQ(etapas.keys(), claves) << nombre.toStdString();
        EXPECT_EQ(llamadas.keys(), claves) << nombre.toStdString();
        double suma = 0;
        for (const QString& k : etapas.keys()) {
            EXPECT_GE(etapas[k].toDouble(), 0) << k.toStdString();
            // Export is left out because the file writer may do it beside the run's own thread, so
            // adding it could exceed the process's time. It is compared with that time on its own
            // below, while "held" is simply not summed.
            if (k != "export" && k != "held")
                suma += etapas[k].toDouble();
        }
        EXPECT_LE(suma, o["wall_ms"].toDouble()) << nombre.toStdString();
        EXPECT_LE(etapas["export"].toDouble(), o["wall_ms"].toDouble()) << nombre.toStdString();
        EXPECT_GT(o["peak_kib"].toDouble(), 0);
        if (trabajador) {
            EXPECT_GT(o["files"].toDouble(), 0);
            // Each file is exported once, while its detail may be asked for more than once, hence
            // the looser comparison that follows.
            EXPECT_EQ(llamadas["export"].toDouble(), o["files"].toDouble());
            EXPECT_GE(llamadas["detail"].toDouble(), o["files"].toDouble());
            EXPECT_GT(etapas["prepare"].toDouble(), 0);
        } else {
            EXPECT_EQ(o["files"].toDouble(), 0); // the main process only merges
            // The main process enters the workers' results in the manifest, once per PDF.
            EXPECT_EQ(llamadas["manifest"].toDouble(), static_cast<double>(pdfs(con).size()));
        }
        archivosPdf += o["files"].toDouble();
    }
    // The main process reports 0, so this sum is the workers' share: with 4 and 2 files, the
    // folder must hold 6. A file counted twice or not at all would show here.
    EXPECT_EQ(archivosPdf, static_cast<double>(pdfs(con).size()));
    EXPECT_EQ(pdfs(con), pdfs(sin));
}

// The outline of a PDF as cairo writes it: /Outlines, then /First and /Next, titles in UTF-16 hex.
QStringList Marcadores(const QString& archivo) {
    QFile f(archivo);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Latin-1 turns each byte into one character, so the binary parts of the file pass through
    // unchanged and the patterns can run over the whole of it.
    const QString pdf = QString::fromLatin1(f.readAll());
    QMap<int, QString> objetos;
    static const QRegularExpression objeto("(\\d+) 0 obj(.*?)endobj",
                                           QRegularExpression::DotMatchesEverythingOption);
    // Collects the body of each object under its number: "12 0 obj ... endobj" is kept as
    // objetos[12]. The references followed below are such numbers.
    for (auto it = objeto.globalMatch(pdf); it.hasNext();) {
        const auto m = it.next();
        objetos[m.captured(1).toInt()] = m.captured(2);
    }
    static const QRegularExpression primero("/First (\\d+) 0 R"), siguiente("/Next (\\d+) 0 R"),
        titulo("/Title <([0-9A-Fa-f]+)>");
    // No object has number -1, so a PDF without an outline skips the walk and gives an empty list.
    int actual = -1;
    for (const QString& o : objetos)
        if (o.contains("/Type /Outlines"))
            actual = primero.match(o).captured(1).toInt();
    QStringList out;
    // Follows the chain from entry to entry. The limit ends the walk if the links ever form a
    // circle.
    while (objetos.contains(actual) && out.size() < 100000) {
        const QString& o = objetos[actual];
        const QByteArray hex = QByteArray::fromHex(titulo.match(o).captured(1).toLatin1());
        QString t;
        // Starts at 2 to skip the byte order mark, then joins two bytes at a time, high one first:
        // FEFF0041 gives "A". The casts to unsigned char keep bytes from 80 hex up from turning
        // negative and spoiling the result.
        for (int i = 2; i + 1 < hex.size(); i += 2)
            t += QChar(static_cast<char16_t>((static_cast<unsigned char>(hex[i]) << 8) |
                                             static_cast<unsigned char>(hex[i + 1])));
        out << t;
        const auto n = siguiente.match(o);
        // An entry without /Next is the last one, and -1 ends the loop.
        actual = n.hasMatch() ? n.captured(1).toInt() : -1;
    }
    return out;
}

TEST_F(LineaBatchTest, PreviewWritesOnePdfWithABookmarkPerEmployee) {
    const QString archivo = home_.file("preliminar.pdf");
    const Corrida c = correr(base() + QStringList{"--preview", archivo});
    ASSERT_EQ(c.codigo, 0) << c.err.toStdString();
    QStringList codigos;
    // Cuts the expected file names back to the employee code: both "123_1.pdf" and "123.pdf" give
    // "123". An employee with two contracts stays in the list twice, so a bookmark is expected for
    // each contract.
    for (const QString& n : esperados(*db_, 1))
        codigos << n.section('_', 0, 0).section('.', 0, 0);
    const QStringList marcas = Marcadores(archivo);
    ASSERT_EQ(marcas.size(), codigos.size()) << marcas.join(" | ").toStdString();
    QStringList deMarcas;
    for (const QString& m : marcas)
        deMarcas << m.section(' ', 0, 0);
    // Both lists are sorted because the check is about which codes appear and how often, not about
    // their order in the outline.
    deMarcas.sort();
    codigos.sort();
    EXPECT_EQ(deMarcas, codigos);
    QProcess info;
    info.start("pdfinfo", {archivo});
    info.waitForFinished();
    const QString datos = QString::fromUtf8(info.readAllStandardOutput());
    // A first digit from 1 to 9 means at least one page.
    EXPECT_TRUE(datos.contains(QRegularExpression("Pages:\\s+[1-9]"))) << datos.toStdString();
    EXPECT_TRUE(datos.contains(QRegularExpression("Title:\\s+Reporte Proyeccion Liquidacion Definitiva\\n")))
        << datos.toStdString();
}

// The daemon serves the same demo database that the other tests open directly, so esperados() is
// still the reference. The program gets the daemon's address in --server, where they give the
// database.
TEST_F(LineaBatchTest, RunsOverHttpAgainstTheDaemon) {
    vztest::Daemon daemon(db_->target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const QString salida = home_.file("pdf");
    const QStringList nombres = esperados(*db_, 1);
    // The first file name cut back to the employee code, to ask for that single employee.
    const QString empleado = nombres[0].section('.', 0, 0).section('_', 0, 0);
    const Corrida c = correr({"--protocol", "http", "--server", daemon.address(), "--user", "demo",
                              "--company", "1", "--concept", "90", "--prototype", "1", "--criteria",
                              "COD_EMPL = " + empleado, "--pdf", salida});
    ASSERT_EQ(c.codigo, 0) << c.err.toStdString() << daemon.log().toStdString();
    // An empty folder would let the loop below pass without checking anything.
    ASSERT_FALSE(pdfs(salida).isEmpty());
    // The criterion has to travel with the request: a file of another employee would mean that it
    // was lost on the way. A prefix is compared because the name may also carry a contract number.
    for (const QString& n : pdfs(salida))
        EXPECT_TRUE(n.startsWith(empleado)) << n.toStdString();
}

} // namespace
