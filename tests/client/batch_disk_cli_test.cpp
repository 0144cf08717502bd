// bin/czetlina-batch where files could be lost or misplaced: folder names with backslashes and "..",
// drive paths, a symlink planted for a target name, Ctrl-C during a preview, a run killed with SIGKILL
// then resumed, a range of dates, --keep-going past a broken contract, and the progress line on a
// pseudo-terminal of 80 columns, with --jobs and after a change of size.
#include "db/demodata.h"
#include "db/target.h"
#include "tests/client/batch_run.h"
#include "tests/support/demo_server.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using batchtest::Corrida;
using batchtest::Programa;

// Each test gets a fresh scratch folder and demo database of its own, so one test may corrupt rows
// or plant files without touching another. The helpers compute from the database what the program
// should produce, and the tests compare that with what is on disk.
class BatchDiscoTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so the tests use db_ without
    // checking it again.
    void SetUp() override {
        db_ = std::make_unique<vztest::DemoTarget>(false);
        ASSERT_TRUE(db_->available());
    }
    QProcessEnvironment entorno() const { return batchtest::Entorno(home_); }
    // Runs the program in `cwd`; `durante` sees standard error as it comes and may signal the process
    // (it answers true once it did).
    Corrida correr(const QStringList& args, const QString& cwd = QString(),
                   const std::function<bool(QProcess&, const QString&)>& durante = nullptr) const {
        return batchtest::Correr(args, entorno(), cwd, durante);
    }
    // Company 1 must stay in step with the COD_EMPR = 1 in contratos(), or the expected names
    // would describe another selection than the one the program prints. Tests append their own
    // criteria and output options to this list.
    QStringList base(const QString& servidor = QString()) const {
        return {"--server",    servidor.isEmpty() ? db_->target() : servidor,
                "--user",      "demo",
                "--company",   "1",
                "--concept",   "90",
                "--prototype", "1"};
    }
    // The selection's contracts (employee code, contract number) under a condition on NM_PRDEF P.
    std::vector<std::pair<QString, QString>> contratos(const QString& condicion = "1 = 1",
                                                       const QString& archivo = QString()) {
        QSqlDatabase db = db_->open();
        if (!archivo.isEmpty()) {
            // The name is random on each call, so two reads of the same file within a test do not
            // share one.
            const QString nombre = "lectura-" + QUuid::createUuid().toString();
            db = czdb::openTarget(archivo, nombre);
        }
        // The condition is pasted after an AND, so one that contains OR must bring its own
        // parentheses.
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT P.COD_EMPL, P.NRO_CONT FROM NM_PRDEF P WHERE P.COD_EMPR = 1 AND " +
                           condicion + " ORDER BY P.COD_EMPL, P.NRO_CONT"));
        std::vector<std::pair<QString, QString>> out;
        // The employee code goes through a number to get its plain decimal form. The contract is
        // kept as stored, blanks included, because the manifest is compared with the untrimmed
        // value; only nombres() trims it.
        while (q.next())
            out.emplace_back(QString::number(q.value(0).toLongLong()), q.value(1).toString());
        return out;
    }
    // The file names a selection gets: the employee code, with the contract for an employee who has
    // two contracts in it.
    static QStringList nombres(const std::vector<std::pair<QString, QString>>& seleccion) {
        // The name depends on the whole selection, not on the contract alone, hence the count
        // first. Employee 12 with the contracts "A " and "B" gives 12_A.pdf and 12_B.pdf; with
        // only "A " selected it gives 12.pdf. Callers must therefore pass exactly the contracts
        // that the run selects.
        QMap<QString, int> porEmpleado;
        for (const auto& c : seleccion)
            ++porEmpleado[c.first];
        QStringList out;
        for (const auto& c : seleccion)
            out << (porEmpleado[c.first] > 1 ? c.first + "_" + c.second.trimmed() : c.first) + ".pdf";
        // Sorted as text, since pdfs() lists by name and the tests compare both lists element by
        // element: 100.pdf comes before 12.pdf.
        out.sort();
        return out;
    }
    static QStringList pdfs(const QString& carpeta) {
        return QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    }
    // Hidden entries are listed so that temporaries starting with a dot show up, and QDir::System
    // adds broken symlinks, which QDir otherwise leaves out.
    static QStringList todo(const QString& carpeta) {
        return QDir(carpeta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::Name);
    }
    static QMap<QString, QStringList> manifiesto(const QString& carpeta) {
        QFile f(carpeta + "/manifest.tsv");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << carpeta.toStdString();
        QMap<QString, QStringList> out;
        const QStringList lineas = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        for (int i = 1; i < lineas.size(); ++i) {
            const QStringList c = lineas[i].split('\t');
            out[c[1] + "|" + c[2]] = c;
        }
        return out;
    }
    // The "-" sends the text to standard output. If pdftotext is not installed or the PDF cannot
    // be read, the result is empty, so a check for expected text fails instead of passing
    // unnoticed.
    static QString texto(const QString& pdf) {
        QProcess p;
        p.start("pdftotext", {pdf, "-"});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // A demo database of 240 contracts, long enough to be interrupted in its middle.
    QString grande() {
        // The file lives in the scratch folder and is created on the first call only. Tests count
        // its contracts through contratos() rather than rely on the 240 asked for here.
        QString archivo = home_.file("grande.sqlite");
        if (!QFile::exists(archivo)) {
            QSqlDatabase db = czdb::openTarget(archivo, "grande-" + QUuid::createUuid().toString());
            czdb::DemoOptions o;
            o.contracts = 240;
            czdb::createDemoDatabase(db, o);
        }
        return archivo;
    }
    // True once the n-th contract is reported on a progress line.
    static bool Llego(const QString& err, int n) {
        // The number must open a line: for n = 5, "5/240" matches at the start of the output or
        // after a line feed, while "15/240" does not.
        return err.contains(QString("\n%1/").arg(n)) || err.startsWith(QString("%1/").arg(n));
    }

    cztest::ScratchDir home_;
    std::unique_ptr<vztest::DemoTarget> db_;
};

TEST_F(BatchDiscoTest, FoldersAndFilesAreUsedAsGivenAndNothingIsWrittenOutsideThem) {
    const auto uno = contratos().front();
    const QStringList criterio{"--criteria", "COD_EMPL = " + uno.first};
    // The criterion selects by employee, so the name is worked out from all contracts of that
    // employee. Using `uno` alone would miss the contract suffix if the employee had two.
    const QString archivo = nombres(contratos("P.COD_EMPL = " + uno.first)).front();
    // Two levels below the scratch folder, so that "..\..\escaped", if wrongly taken as a climb,
    // would land in home_/escaped, where the test can see it.
    const QString cwd = home_.file("trabajo/sub");
    ASSERT_TRUE(QDir().mkpath(cwd));
    // A backslash is an ordinary character in a Linux file name, so "x\y" must become one folder
    // of that name. A drive path is the exception: C:\Velora\salida is expected under the home
    // folder, without the letter. `ausentes` lists the places where a wrong reading would have put
    // the file.
    const struct {
        QStringList salida;
        QString esperado; // the file that must exist
        QStringList ausentes;
    } casos[] = {
        {{"--pdf", "x\\y"}, cwd + "/x\\y/" + archivo, {cwd + "/x", cwd + "/x/y"}},
        {{"--pdf", "..\\..\\escaped"},
         cwd + "/..\\..\\escaped/" + archivo,
         {home_.file("escaped"), home_.file("trabajo/escaped")}},
        {{"--pdf", "C:\\Velora\\salida"},
         home_.file("Velora/salida/") + archivo,
         {cwd + "/C:\\Velora\\salida"}},
        {{"--preview", "a\\b.pdf"}, cwd + "/a\\b.pdf", {cwd + "/a", cwd + "/a/b.pdf"}},
        {{"--preview", "C:\\vista.pdf"}, home_.file("vista.pdf"), {cwd + "/C:\\vista.pdf"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.salida.join(' ').toStdString());
        const Corrida r = correr(base() + criterio + c.salida, cwd);
        ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
        EXPECT_TRUE(QFileInfo(c.esperado).isFile()) << c.esperado.toStdString();
        EXPECT_TRUE(texto(c.esperado).contains("Subtotal")) << c.esperado.toStdString();
        for (const QString& a : c.ausentes)
            EXPECT_FALSE(QFileInfo::exists(a)) << a.toStdString();
    }
    // Nothing landed above the working folder but what the cases named.
    EXPECT_EQ(todo(home_.path()).join(' '), "Velora trabajo vista.pdf");
    // The folder called "..\..\escaped" belongs inside sub, so nothing may appear beside sub.
    EXPECT_EQ(todo(home_.file("trabajo")).join(' '), "sub");
}

// Each planted link points to a file outside the output folder that holds "original". A program
// that simply opened the target name for writing would follow the link and overwrite that file;
// putting a new file in place of the name leaves it intact.
TEST_F(BatchDiscoTest, ASymlinkPlantedForATargetNameIsReplacedNotFollowed) {
    const auto seleccion = contratos();
    const QStringList esperados = nombres(seleccion);
    const QString salida = home_.file("pdf"), fuera = home_.file("fuera");
    ASSERT_TRUE(QDir().mkpath(salida));
    ASSERT_TRUE(QDir().mkpath(fuera));
    const QStringList plantados{esperados[0], "manifest.tsv", "manifest.journal", "errores.txt"};
    for (const QString& n : plantados) {
        QFile f(fuera + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("original");
        f.close();
        ASSERT_TRUE(QFile::link(fuera + "/" + n, salida + "/" + n));
    }
    // A broken contract, so that the error report is written too.
    db_->exec(QString("UPDATE NM_PRVEC SET FEC_CAU1 = 'basura' WHERE COD_EMPR = 1 AND COD_EMPL = %1")
                  .arg(seleccion.back().first));
    const Corrida r = correr(base() + QStringList{"--pdf", salida, "--keep-going"});
    // With --keep-going, status 3 reports that the run went through but some contract failed. The
    // manifest must still have an entry for each contract, the broken one included, as checked
    // below.
    ASSERT_EQ(r.codigo, 3) << r.err.toStdString();
    for (const QString& n : plantados) {
        SCOPED_TRACE(n.toStdString());
        QFile f(fuera + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "original");
    }
    // isSymLink() is also false for a missing file, so the text is read next to prove that a real
    // PDF took the link's place.
    EXPECT_FALSE(QFileInfo(salida + "/" + esperados[0]).isSymLink());
    EXPECT_TRUE(texto(salida + "/" + esperados[0]).contains("Subtotal"));
    EXPECT_FALSE(QFileInfo(salida + "/manifest.tsv").isSymLink());
    EXPECT_EQ(manifiesto(salida).size(), static_cast<int>(seleccion.size()));
    EXPECT_FALSE(QFileInfo(salida + "/errores.txt").isSymLink());
}

TEST_F(BatchDiscoTest, CtrlCDuringAPreviewEndsWithStatusFourAndLeavesNoFile) {
    const QString servidor = grande();
    const QString carpeta = home_.file("vista");
    ASSERT_TRUE(QDir().mkpath(carpeta));
    const QString archivo = carpeta + "/preliminar.pdf";
    // The callback is asked again as output arrives until it answers true, so SIGINT goes out
    // once, after the fifth contract is reported and with most of the database still ahead.
    const Corrida c = correr(base(servidor) + QStringList{"--preview", archivo}, QString(),
                             [](QProcess& p, const QString& err) {
                                 if (!Llego(err, 5))
                                     return false;
                                 ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                                 return true;
                             });
    // Status 4 is an exit chosen by the program itself. A process ended by the signal would have
    // no exit status, which the SIGKILL test below sees as a negative code.
    EXPECT_EQ(c.codigo, 4) << c.err.toStdString();
    EXPECT_TRUE(c.err.contains("Proceso Cancelado.")) << c.err.toStdString();
    EXPECT_TRUE(Llego(c.err, 5)) << c.err.toStdString();
    const int total = static_cast<int>(contratos("1 = 1", servidor).size());
    // arg() replaces both %1 markers with one value, so a total of 240 looks for "240/240" at the
    // start of a line. Its absence shows that the preview stopped before the last contract.
    EXPECT_FALSE(c.err.contains(QString("\n%1/%1").arg(total))) << c.err.toStdString();
    EXPECT_EQ(todo(carpeta), QStringList()); // neither the file nor a temporary one

    // Uninterrupted, the same preview shows its progress to the end and writes the file.
    const Corrida entera = correr(base(servidor) + QStringList{"--preview", archivo});
    ASSERT_EQ(entera.codigo, 0) << entera.err.toStdString();
    EXPECT_TRUE(entera.err.contains(QString("\n%1/%1 empleado ").arg(total))) << entera.err.toStdString();
    EXPECT_EQ(todo(carpeta), QStringList{"preliminar.pdf"});
}

TEST_F(BatchDiscoTest, ARunKilledAfterSomeFilesResumesWithoutRedoingThemOrLeavingTemporaries) {
    const QString servidor = grande();
    const QString salida = home_.file("pdf");
    // SIGKILL cannot be caught, so the program gets no chance to tidy up. Whatever --resume needs
    // must already be on disk at that moment.
    const Corrida muerta =
        correr(base(servidor) + QStringList{"--pdf", salida}, QString(), [](QProcess& p, const QString& err) {
            if (!Llego(err, 6))
                return false;
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
            return true;
        });
    ASSERT_LT(muerta.codigo, 0) << muerta.err.toStdString(); // killed, no exit status
    // The journal holds every file finished before the kill; each is whole on disk.
    QFile diario(salida + "/manifest.journal");
    ASSERT_TRUE(diario.open(QIODevice::ReadOnly));
    QStringList hechos;
    QMap<QString, QDateTime> fechas;
    for (const QString& l : QString::fromUtf8(diario.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList c = l.split('\t');
        // The checks below read up to field 6, so a shorter line must stop the test here. Field 3
        // is the file name, field 4 its size in bytes and field 6 the state.
        ASSERT_GE(c.size(), 7) << l.toStdString();
        EXPECT_EQ(c[6], "generado");
        EXPECT_EQ(QFileInfo(salida + "/" + c[3]).size(), c[4].toLongLong()) << c[3].toStdString();
        hechos << c[3];
        // Kept to tell later whether the resumed run rewrote the file.
        fechas[c[3]] = QFileInfo(salida + "/" + c[3]).lastModified();
    }
    diario.close();
    // The signal is sent once contract 6 is reported, so the five before it must be recorded. More
    // may finish before the kill lands, which is why this is a lower bound.
    EXPECT_GE(hechos.size(), 5);
    EXPECT_FALSE(QFile::exists(salida + "/manifest.tsv")); // killed before its first write
    // What the killed run may have been writing, and a file of someone else's of a similar form.
    for (const char* n : {".99999999.pdf.AbC123", "manifest.tsv.x1Y2z3", ".notas.txt.AbC123"}) {
        // The first two names have the form of the program's own temporaries and must be gone
        // after the resume. The third has the same dot and suffix but is not for a PDF, so it must
        // survive.
        QFile f(salida + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.5 a medias");
    }

    const Corrida r = correr(base(servidor) + QStringList{"--pdf", salida, "--resume"});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString("%1 contratos ya generados").arg(hechos.size())))
        << r.err.toStdString();
    const QStringList esperados = nombres(contratos("1 = 1", servidor));
    // At least six contracts must remain, or the resumed run would have too little work to prove
    // anything.
    ASSERT_GT(esperados.size(), hechos.size() + 5);
    // The complete contents expected after the resume: the PDFs, the foreign file and the
    // manifest. Since the journal is not in the list, a finished run must also have removed it.
    QStringList quedan = QStringList(esperados) << ".notas.txt.AbC123"
                                                << "manifest.tsv";
    quedan.sort();
    EXPECT_EQ(todo(salida).join(' '), quedan.join(' '));
    for (const QString& n : hechos)
        EXPECT_EQ(QFileInfo(salida + "/" + n).lastModified(), fechas[n]) << n.toStdString(); // not redone
    // The manifest has to cover both runs, with the files made before the kill listed beside the
    // new ones.
    const auto m = manifiesto(salida);
    ASSERT_EQ(m.size(), esperados.size());
    for (const QStringList& e : m)
        EXPECT_EQ(e[6], "generado") << e.join(' ').toStdString();
}

TEST_F(BatchDiscoTest, ARangeOfDatesSelectsExactlyTheContractsInIt) {
    QSqlQuery q(db_->open());
    ASSERT_TRUE(
        q.exec("SELECT DISTINCT SUBSTR(FEC_DEJA, 1, 10) FROM NM_PRDEF WHERE COD_EMPR = 1 ORDER BY 1"));
    QStringList fechas;
    while (q.next())
        fechas << q.value(0).toString();
    q.finish();
    ASSERT_GE(fechas.size(), 4);
    // The second and the next to last date leave at least one date out at each end. With four
    // dates d0 to d3 the range is d1 to d2. Both bounds are dates that contracts really have, so a
    // program that treated a bound as exclusive would lose files. Sorting as text is sorting by
    // date because the form is year, month, day.
    const QString desde = fechas[1], hasta = fechas[fechas.size() - 2];
    const auto dentro =
        contratos(QString("SUBSTR(P.FEC_DEJA, 1, 10) BETWEEN '%1' AND '%2'").arg(desde, hasta));
    // These two checks keep the comparison meaningful: the range must leave something out and
    // still select more than one contract.
    ASSERT_LT(dentro.size(), contratos().size());
    ASSERT_GE(dentro.size(), 2u);
    // The same day written the other way: 2021-03-05 becomes 05/03/2021.
    const QString local = QDate::fromString(hasta, Qt::ISODate).toString("dd/MM/yyyy");
    const QString salida = home_.file("rango");
    // One bound in ISO form, the other in the local one.
    const Corrida r = correr(base() + QStringList{"--criteria", "FEC_DEJA >= " + desde, "--criteria",
                                                  "FEC_DEJA <= " + local, "--pdf", salida});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_EQ(pdfs(salida), nombres(dentro));

    // The first case is a date that the calendar lacks, the second gives two lower bounds for one
    // field.
    const struct {
        QStringList criterios;
        const char* mensaje;
    } malos[] = {
        {{"--criteria", "FEC_DEJA >= 2020-02-30"}, "no existe"},
        {{"--criteria", "FEC_DEJA >= 2020-01-01", "--criteria", "FEC_DEJA >= 2021-01-01"},
         "más de un criterio"},
    };
    for (const auto& m : malos) {
        SCOPED_TRACE(m.criterios.join(' ').toStdString());
        // Both cases share this folder. It must not exist after either of them, so a bad criterion
        // has to be refused before any output is created.
        const QString otra = home_.file("mala");
        const Corrida e = correr(base() + m.criterios + QStringList{"--pdf", otra});
        EXPECT_EQ(e.codigo, 2);
        EXPECT_TRUE(e.err.contains(QString::fromUtf8(m.mensaje))) << e.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(otra));
    }
}

TEST_F(BatchDiscoTest, KeepGoingRecordsABrokenContractAndWritesAllTheOthers) {
    const auto seleccion = contratos();
    // The second contract with vacation periods gets a date the report cannot read.
    QSqlQuery q(db_->open());
    ASSERT_TRUE(
        q.exec("SELECT P.COD_EMPL, P.NRO_CONT FROM NM_PRDEF P WHERE P.COD_EMPR = 1 AND EXISTS (SELECT 1 "
               "FROM NM_PRVEC V WHERE V.COD_EMPR = 1 AND V.COD_EMPL = P.COD_EMPL AND V.NRO_CONT = "
               "P.NRO_CONT) ORDER BY P.COD_EMPL"));
    ASSERT_TRUE(q.next());
    ASSERT_TRUE(q.next());
    const QString malo = QString::number(q.value(0).toLongLong()), contrato = q.value(1).toString();
    // The query is still standing on its second row; finishing it releases the read before the
    // table is updated.
    q.finish();
    db_->exec(QString("UPDATE NM_PRVEC SET FEC_CAU1 = 'basura' WHERE COD_EMPR = 1 AND COD_EMPL = %1 AND "
                      "NRO_CONT = '%2'")
                  .arg(malo, contrato));
    QStringList esperados = nombres(seleccion);
    // The broken contract may be named with or without its contract number, depending on how many
    // its employee has, so the name is looked up in the expected list instead of being built.
    QString nombreMalo;
    for (const QString& n : esperados)
        if (n == malo + ".pdf" || n == malo + "_" + contrato.trimmed() + ".pdf")
            nombreMalo = n;
    ASSERT_FALSE(nombreMalo.isEmpty());
    esperados.removeAll(nombreMalo);

    // One job and two must give the same files and the same manifest, each in a folder of its own
    // so that the second run does not find the output of the first.
    for (const char* trabajos : {"1", "2"}) {
        SCOPED_TRACE(trabajos);
        const QString salida = home_.file(QString("pdf-%1").arg(trabajos));
        const Corrida r = correr(base() + QStringList{"--pdf", salida, "--keep-going", "--jobs", trabajos});
        EXPECT_EQ(r.codigo, 3) << r.err.toStdString();
        QStringList escritos = pdfs(salida);
        // The error report also ends in .pdf, so pdfs() picks it up although it belongs to no
        // contract.
        escritos.removeAll("errores.pdf");
        EXPECT_EQ(escritos, esperados);
        const auto m = manifiesto(salida);
        ASSERT_EQ(m.size(), static_cast<int>(seleccion.size()));
        for (const QStringList& e : m) {
            SCOPED_TRACE(e.join(' ').toStdString());
            const bool esMalo = e[1] == malo && e[2] == contrato;
            EXPECT_EQ(e[6], esMalo ? "fallido" : "generado");
            if (esMalo) {
                // The reason is the eighth field; the size is checked first because reading past
                // the end of the list is not allowed.
                ASSERT_GE(e.size(), 8);
                EXPECT_FALSE(e[7].isEmpty());
            }
        }
        QFile errores(salida + "/errores.txt");
        ASSERT_TRUE(errores.open(QIODevice::ReadOnly));
        const QString reporte = QString::fromUtf8(errores.readAll());
        EXPECT_TRUE(reporte.contains("empleado " + malo + ", contrato " + contrato.trimmed()))
            << reporte.toStdString();
        // The closing message and the PDF form of the report are checked with one job only, the
        // text report with both.
        if (QString(trabajos) == "1") {
            EXPECT_TRUE(r.err.contains("Proceso terminado con errores.")) << r.err.toStdString();
            EXPECT_TRUE(texto(salida + "/errores.pdf").contains(malo));
        }
    }
}

// ---- On a pseudo-terminal ------------------------------------------------------------------------

QString Citar(const QString& s) {
    // Within single quotes the shell takes every character literally except the quote itself,
    // which has to be closed, escaped and opened again: it's becomes 'it'\''s'.
    QString t = s;
    t.replace("'", "'\\''");
    return "'" + t + "'";
}

// The command run by script(1) on a pseudo-terminal; its output as the terminal received it.
QString EnTerminal(const QString& orden, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    // script's options: -q drops its own messages, -f flushes after each write, -e passes on the
    // command's exit status and -c gives the command. The recording goes to /dev/null because the
    // same output is read from standard output. If script cannot start, the empty result makes the
    // caller's check for progress pieces fail.
    p.start("script", {"-qfec", orden, "/dev/null"});
    if (!p.waitForStarted())
        return {};
    p.waitForFinished(240000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The pieces the terminal shows in place: split at carriage returns and line feeds, controls removed.
QStringList Trazos(const QString& salida) {
    // Escape sequences take no room on the screen, so they are removed before the tests measure
    // widths. "1/8 empleado 3", a carriage return and "2/8 empleado 5" give two pieces, one for
    // each drawing of the bar; text without " empleado " is dropped.
    QString limpio = salida;
    limpio.remove(QRegularExpression("\x1b\\[[0-9;]*[A-Za-z]"));
    QStringList out;
    for (const QString& t : limpio.split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts))
        if (t.contains(" empleado "))
            out << t;
    return out;
}

TEST_F(BatchDiscoTest, TheProgressLineFitsEightyColumnsAsOneLineAlsoWithJobs) {
    for (const char* trabajos : {"1", "2"}) {
        SCOPED_TRACE(trabajos);
        const QString salida = home_.file(QString("pty-%1").arg(trabajos));
        QStringList args = base() + QStringList{"--pdf", salida, "--jobs", trabajos};
        // stty sets the size from inside the new terminal before the program starts, and exec then
        // lets the program take the shell's place.
        QString orden = "stty cols 80 rows 24; exec " + Citar(Programa());
        for (const QString& a : args)
            orden += " " + Citar(a);
        const QString salidaTerminal = EnTerminal(orden, entorno());
        const QStringList trazos = Trazos(salidaTerminal);
        ASSERT_FALSE(trazos.isEmpty()) << salidaTerminal.toStdString();
        // The limit is 79 so that the last column stays free. A line that wrapped would occupy two
        // rows, and a carriage return would go back only to the start of the second, leaving
        // remains of the bar behind.
        for (const QString& t : trazos)
            EXPECT_LE(t.size(), 79) << t.toStdString();
        // Redrawn in place: what stays on the screen of each line is what follows its last carriage
        // return; the bar is left on one line only (a message of a worker takes the bar's line and the
        // bar is drawn again below it).
        QStringList lineas;
        // Takes what follows the last carriage return in each line. "1/8 empleado 3\r2/8 empleado
        // 5\r" is first cut at its end and then yields "2/8 empleado 5". Where a message was
        // written over the bar, the message is what remains and the line is not counted.
        for (QString l : salidaTerminal.split('\n')) {
            while (l.endsWith('\r')) // the terminal ends its lines with CR LF
                l.chop(1);
            if (l.section('\r', -1).contains(" empleado "))
                lineas << l.section('\r', -1);
        }
        EXPECT_EQ(lineas.size(), 1) << salidaTerminal.toStdString();
        const int total = static_cast<int>(contratos().size());
        EXPECT_TRUE(trazos.back().contains(QString("%1/%1 empleado").arg(total)))
            << trazos.back().toStdString();
        EXPECT_EQ(pdfs(salida).size(), nombres(contratos()).size());
    }
}

// The program on a pseudo-terminal of `columnas` columns; once it has drawn its first progress line
// the terminal is narrowed to `despues` columns. The output as the terminal received it.
QString ConCambioDeAncho(const QString& programa, const QStringList& args, const QProcessEnvironment& env,
                         unsigned short columnas, unsigned short despues) {
    // All strings are built before the fork, and the pointer arrays refer into them. These vectors
    // must not change once the pointers are taken, and they have to live until execve has run.
    std::vector<QByteArray> textos{QFile::encodeName(programa)};
    for (const QString& a : args)
        textos.push_back(a.toLocal8Bit());
    std::vector<QByteArray> entorno;
    for (const QString& e : env.toStringList())
        entorno.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& t : textos)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    for (QByteArray& e : entorno)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = columnas;
    int maestro = -1;
    // forkpty gives the child a session of its own with the new terminal as its controlling one,
    // which is what lets a later change of size reach it as SIGWINCH.
    const pid_t pid = ::forkpty(&maestro, nullptr, nullptr, &ws);
    if (pid < 0)
        return {};
    // The child does nothing but execve. If that fails, _exit ends it without running the exit
    // handlers or flushing the buffers copied from the test process.
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    QByteArray salida;
    bool cambiado = false;
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < 180000) {
        pollfd p{maestro, POLLIN, 0};
        // Waiting in steps of 100 ms lets the loop check its time limit even while the program
        // prints nothing.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(maestro, buf, sizeof buf);
        if (n <= 0)
            break; // the program ended: the terminal's other side is closed
        salida.append(buf, n);
        // The search covers everything received so far, so the word is found even when two reads
        // split it. The flag keeps the change of size to a single time.
        if (!cambiado && salida.contains(" empleado ")) {
            ws.ws_col = despues;
            ::ioctl(maestro, TIOCSWINSZ, &ws); // the terminal tells its process group (SIGWINCH)
            cambiado = true;
        }
    }
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    ::close(maestro);
    // Decoded only once complete, because a read may end in the middle of a UTF-8 character.
    return QString::fromUtf8(salida);
}

TEST_F(BatchDiscoTest, TheProgressLineFollowsTheTerminalsNewWidth) {
    // The large database leaves many redraws after the first one, when the terminal is narrowed.
    const QString servidor = grande();
    const QString salida = home_.file("pty");
    const QString terminal =
        ConCambioDeAncho(Programa(), base(servidor) + QStringList{"--pdf", salida}, entorno(), 120, 50);
    const QStringList trazos = Trazos(terminal);
    ASSERT_GE(trazos.size(), 2) << terminal.toStdString();
    EXPECT_GT(trazos.front().size(), 49) << trazos.front().toStdString(); // drawn wide at first
    for (const QString& t : trazos)
        EXPECT_LE(t.size(), 119) << t.toStdString();
    const int total = static_cast<int>(contratos("1 = 1", servidor).size());
    // Only the last piece is held to the new width of 50 columns, less the free one. Pieces drawn
    // before the program noticed the change may still be wide, so the loop above allows them the
    // old width.
    EXPECT_LE(trazos.back().size(), 49) << trazos.back().toStdString();
    EXPECT_TRUE(trazos.back().startsWith(QString("%1/%1 empleado").arg(total)))
        << trazos.back().toStdString();
    // One file for each contract, so the change of width cost no output.
    EXPECT_EQ(pdfs(salida).size(), total);
}

} // namespace
