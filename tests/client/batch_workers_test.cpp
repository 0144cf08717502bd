// bin/czetlina-batch --jobs N: the workers share the main process's session (one login for the whole
// batch in every protocol, the password never in a worker's command line or environment) and write the same
// files and manifest as one process.
#include "platform/remote/connection.h"
#include "tests/client/batch_run.h"
#include "tests/support/demo_server.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <gtest/gtest.h>
#include <utility>

namespace {

using batchtest::Corrida;

const QString kClave = QStringLiteral("Clave-Del-Lote-8317");

// A demo database of `empleados` employees whose user "demo" has the password kClave.
QString BaseDemo(const cztest::ScratchDir& dir, int empleados) {
    QString archivo = dir.file("lote.sqlite");
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/czetlina-demo-db",
            {"--employees", QString::number(empleados), "--seed", "3", "--password", kClave, archivo});
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return archivo;
}

QByteArray Leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sessions open in the database: every login adds one, its logout removes it.
int Sesiones(const QString& base) {
    const QString nombre = QStringLiteral("sesiones");
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::contains(nombre) ? QSqlDatabase::database(nombre)
                                                         : QSqlDatabase::addDatabase("QSQLITE", nombre);
        db.setDatabaseName(base);
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000");
        if (db.isOpen() || db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT COUNT(*) FROM GN_SESIO") && q.next())
                n = q.value(0).toInt();
        }
    }
    return n;
}

// What the running workers (children of the batch process) were started with.
struct Vistos {
    QSet<qint64> trabajadores;
    QStringList fugas; // a worker's command line or environment holding the password
};
void MirarTrabajadores(qint64 principal, Vistos& v) {
    const QByteArray hijos = Leer(QString("/proc/%1/task/%1/children").arg(principal));
    for (const QByteArray& h : hijos.split(' ')) {
        const qint64 pid = h.trimmed().toLongLong();
        if (pid <= 0)
            continue;
        const QByteArray linea = Leer(QString("/proc/%1/cmdline").arg(pid));
        const QByteArray entorno = Leer(QString("/proc/%1/environ").arg(pid));
        if (!linea.contains("--trabajador-claves"))
            continue; // not yet exec'd, or already gone
        v.trabajadores.insert(pid);
        for (const auto& [donde, texto] : {std::pair{"cmdline", linea}, std::pair{"environ", entorno}})
            for (const QByteArray& prohibido :
                 {kClave.toUtf8(), QByteArray("CZETLINA_PASSWORD"), QByteArray("--password-file")})
                if (texto.contains(prohibido))
                    v.fugas << QString("%1 %2: %3").arg(pid).arg(donde, QString::fromUtf8(prohibido));
    }
}

class LoteTrabajadoresTest : public ::testing::Test {
protected:
    void SetUp() override { base_ = BaseDemo(home_, 240); }

    QStringList Argumentos(const QString& protocolo, const QString& servidor) const {
        return {"--protocol", protocolo, "--server",  servidor, "--user",      "demo",
                "--company",  "1",       "--concept", "90",     "--prototype", "1"};
    }
    static QStringList Pdfs(const QString& carpeta) {
        return QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    }
    // The manifest without its header, line by line.
    static QStringList Manifiesto(const QString& carpeta) {
        QStringList l = QString::fromUtf8(Leer(carpeta + "/manifest.tsv")).split('\n', Qt::SkipEmptyParts);
        if (!l.isEmpty())
            l.removeFirst();
        l.sort();
        return l;
    }
    // Every manifest entry names its file's size and what sha256sum answers for it.
    static void HuellasComoSha256sum(const QString& carpeta) {
        const QStringList lineas = Manifiesto(carpeta);
        ASSERT_FALSE(lineas.isEmpty());
        QStringList archivos;
        QMap<QString, QStringList> porArchivo;
        for (const QString& l : lineas) {
            const QStringList c = l.split('\t');
            ASSERT_GE(c.size(), 7) << l.toStdString();
            EXPECT_EQ(c[6], "generado");
            archivos << carpeta + "/" + c[3];
            porArchivo[c[3]] = c;
        }
        QProcess p;
        p.start("sha256sum", archivos);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QStringList salida =
            QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(salida.size(), archivos.size());
        for (const QString& l : salida) {
            const QString nombre = l.section("  ", 1).section('/', -1);
            ASSERT_TRUE(porArchivo.contains(nombre)) << l.toStdString();
            EXPECT_EQ(porArchivo[nombre][5], l.section("  ", 0, 0)) << nombre.toStdString();
            EXPECT_EQ(porArchivo[nombre][4].toLongLong(), QFileInfo(carpeta + "/" + nombre).size());
        }
    }
    static QString Texto(const QString& pdf) {
        QProcess p;
        p.start("pdftotext", {pdf, "-"});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    cztest::ScratchDir home_;
    QString base_;
};

// Every protocol and both ways of giving the password: the workers get neither it nor its file,
// and write what one process writes.
TEST_F(LoteTrabajadoresTest, WorkersShareTheSessionAndWriteWhatOneProcessWrites) {
    vztest::Daemon daemon(base_);
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const QString archivoClave = home_.file("clave.txt");
    {
        QFile f(archivoClave);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kClave.toUtf8() + "\n");
    }
    struct Caso {
        const char* nombre;
        QString protocolo, servidor;
        bool conArchivo; // --password-file instead of CZETLINA_PASSWORD
    } const casos[] = {
        {"local, password in the environment", "local", base_, false},
        {"http, password file", "http", daemon.address(), true},
        {"http, password in the environment", "http", daemon.address(), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        QProcessEnvironment env = batchtest::Entorno(home_);
        QStringList args = Argumentos(c.protocolo, c.servidor);
        if (c.conArchivo) {
            env.remove("CZETLINA_PASSWORD");
            args << "--password-file" << archivoClave;
        } else {
            env.insert("CZETLINA_PASSWORD", kClave);
        }
        const QString uno = home_.file(QString("uno-%1-%2").arg(c.protocolo).arg(c.conArchivo));
        const Corrida r1 = batchtest::Correr(args + QStringList{"--pdf", uno}, env);
        ASSERT_EQ(r1.codigo, 0) << r1.err.toStdString();
        const QStringList nombres = Pdfs(uno);
        ASSERT_GT(nombres.size(), 8);
        HuellasComoSha256sum(uno);

        for (const int trabajos : {2, 4}) {
            SCOPED_TRACE(trabajos);
            const QString varios = uno + QString("-jobs%1").arg(trabajos);
            const int antes = Sesiones(base_);
            ASSERT_GE(antes, 0);
            int masSesiones = 0;
            Vistos vistos;
            const Corrida r =
                batchtest::Correr(args + QStringList{"--pdf", varios, "--jobs", QString::number(trabajos)},
                                  env, QString(), [&](QProcess& p, const QString&) {
                                      MirarTrabajadores(p.processId(), vistos);
                                      masSesiones = std::max(masSesiones, Sesiones(base_) - antes);
                                      return false;
                                  });
            ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
            EXPECT_GE(vistos.trabajadores.size(), 1) << "no worker was seen running";
            EXPECT_TRUE(vistos.fugas.isEmpty()) << vistos.fugas.join('\n').toStdString();
            // One session for the batch while it ran, logged out at its end.
            EXPECT_EQ(masSesiones, 1);
            EXPECT_EQ(Sesiones(base_), antes);
            EXPECT_EQ(Pdfs(varios), nombres);
            EXPECT_EQ(Manifiesto(varios).size(), nombres.size());
            HuellasComoSha256sum(varios);
            for (const QString& n : {nombres.front(), nombres[nombres.size() / 2], nombres.back()})
                EXPECT_EQ(Texto(varios + "/" + n), Texto(uno + "/" + n)) << n.toStdString();
        }
    }
}

// A worker started without the session on its standard input stops: it never falls back to logging
// in with a password it finds in its environment.
TEST_F(LoteTrabajadoresTest, AWorkerWithoutTheSessionDoesNotLogIn) {
    vztest::Daemon daemon(base_);
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    const QString claves = home_.file("claves.tsv");
    {
        QFile f(claves);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\t1\tX\n");
    }
    QProcessEnvironment env = batchtest::Entorno(home_);
    env.insert("CZETLINA_PASSWORD", kClave);
    const int antes = Sesiones(base_);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(batchtest::Programa(),
            Argumentos("http", daemon.address()) +
                QStringList{"--pdf", home_.file("pdf"), "--trabajador-claves", claves});
    ASSERT_TRUE(p.waitForStarted());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("No se recibió la sesión"));
    EXPECT_EQ(Sesiones(base_), antes);
    EXPECT_TRUE(Pdfs(home_.file("pdf")).isEmpty());
}

// A worker started by hand with the batch's session (over HTTP) reads and writes its own slice and
// nothing else of the company's selection.
TEST_F(LoteTrabajadoresTest, AWorkerWritesOnlyItsOwnContracts) {
    vztest::Daemon daemon(base_);
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    remote::Connection sesion(nullptr);
    sesion.Protocol = "http";
    sesion.Server = daemon.address();
    sesion.User = "demo";
    sesion.Password = kClave;
    sesion.Open();
    ASSERT_FALSE(sesion.Token().isEmpty());

    QString empleado, contrato;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "claves");
        db.setDatabaseName(base_);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // An employee of company 1 with a single contract, whose file is named by the code alone.
        ASSERT_TRUE(
            q.exec("SELECT COD_EMPL, NRO_CONT FROM NM_PRDEF P WHERE COD_EMPR = 1 AND (SELECT COUNT(*) "
                   "FROM NM_PRDEF X WHERE X.COD_EMPR = 1 AND X.COD_EMPL = P.COD_EMPL) = 1 "
                   "ORDER BY COD_EMPL DESC"));
        ASSERT_TRUE(q.next());
        empleado = QString::number(q.value(0).toLongLong());
        contrato = q.value(1).toString();
    }
    QSqlDatabase::removeDatabase("claves");

    struct Caso {
        const char* nombre;
        QByteArray claves;
        int codigo;
        QStringList archivos;
        const char* mensaje;
    } const casos[] = {
        {"one real contract",
         ("1\t" + empleado + "\t" + contrato + "\n").toUtf8(),
         0,
         {empleado + ".pdf"},
         ""},
        // The worker's query reads only its slice's codes: a slice of no employee of the selection
        // finds nothing at all, where reading the whole selection would have found it.
        {"a slice outside the selection",
         QByteArray("1\t1\tX\n"),
         2,
         {},
         "No se han seleccionado datos para generar el reporte."},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString archivo = home_.file(QString("claves-%1.tsv").arg(n));
        const QString salida = home_.file(QString("pdf-%1").arg(n++));
        {
            QFile f(archivo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.claves);
        }
        ASSERT_TRUE(QDir().mkpath(salida)); // made by the main process
        QProcessEnvironment env = batchtest::Entorno(home_);
        env.remove("CZETLINA_PASSWORD");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(batchtest::Programa(), Argumentos("http", daemon.address()) +
                                           QStringList{"--pdf", salida, "--trabajador-claves", archivo});
        ASSERT_TRUE(p.waitForStarted());
        p.write("SESION\t" + sesion.Token().toUtf8() + "\t" + QByteArray::number(sesion.SessionID()) + "\t" +
                sesion.UserCode().toUtf8() + "\n");
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), c.codigo) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.mensaje))) << err.toStdString();
        EXPECT_EQ(Pdfs(salida), c.archivos);
        EXPECT_EQ(out.count("GENERADO\t"), c.archivos.size()) << out.toStdString();
    }
}

// The same over HTTP to the daemon on PostgreSQL (skipped without CZ_TEST_PG_URI): the workers' range
// of employee codes is bound as parameters against that engine's numeric columns.
TEST(LoteTrabajadoresPostgres, WorkersShareOneSessionAndWriteWhatOneProcessWrites) {
    vztest::DemoTarget db(true);
    if (!db.available())
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
    vztest::Daemon daemon(db.target());
    ASSERT_TRUE(daemon.started()) << daemon.log().toStdString();
    cztest::ScratchDir home;
    const QProcessEnvironment env = batchtest::Entorno(home);
    const QStringList args{"--protocol", "http", "--server",    daemon.address(),
                           "--user",     "demo", "--company",   "1",
                           "--concept",  "90",   "--prototype", "1"};
    const QString uno = home.file("uno"), cuatro = home.file("cuatro");
    const Corrida r1 = batchtest::Correr(args + QStringList{"--pdf", uno}, env);
    ASSERT_EQ(r1.codigo, 0) << r1.err.toStdString();
    const int antes = db.count("SELECT COUNT(*) FROM GN_SESIO");
    int masSesiones = 0;
    const Corrida r4 = batchtest::Correr(
        args + QStringList{"--pdf", cuatro, "--jobs", "4"}, env, QString(), [&](QProcess&, const QString&) {
            masSesiones = std::max(masSesiones, db.count("SELECT COUNT(*) FROM GN_SESIO") - antes);
            return false;
        });
    ASSERT_EQ(r4.codigo, 0) << r4.err.toStdString() << daemon.log().toStdString();
    const QStringList nombres = QDir(uno).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(nombres.isEmpty());
    EXPECT_EQ(QDir(cuatro).entryList({"*.pdf"}, QDir::Files, QDir::Name), nombres);
    EXPECT_EQ(masSesiones, 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM GN_SESIO"), antes);
}

} // namespace
