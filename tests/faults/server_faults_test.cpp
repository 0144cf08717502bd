// The application server or its database going away in the middle of a PDF batch over HTTP: the
// batch ends in time with status 3 and the error recorded, keeps only whole files, and a resumed
// run after the restart finishes the rest.
#include "db/demodata.h"
#include "db/target.h"
#include "tests/faults/faults_fixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using faults::Corrida;

// Enough contracts for a fault to land in the middle of the run.
constexpr int kContratos = 120;
// A lost server must end the batch this fast (the client's read timeout is a minute: the error
// has to come from the broken connection, not from waiting).
constexpr qint64 kLimiteFallaMs = 20000;

void CrearDemo(const QString& destino) {
    QSqlDatabase db = czdb::openTarget(destino, "faults-" + QUuid::createUuid().toString());
    czdb::DemoOptions o;
    o.contracts = kContratos;
    czdb::createDemoDatabase(db, o);
    const QString nombre = db.connectionName();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(nombre);
}

QString Leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What every fault run must leave: status 3 soon after the fault, the message in errores.txt,
// whole files only; then the resumed run finishes with every contract.
void RevisarFallaYReanudar(const Corrida& c, const QString& salida, const QRegularExpression& mensaje,
                           const std::function<Corrida()>& reanudar) {
    ASSERT_EQ(c.codigo, 3) << c.err.toStdString();
    EXPECT_GE(c.trasFalla, 0);
    EXPECT_LT(c.trasFalla, kLimiteFallaMs) << c.err.toStdString();
    const QString errores = Leer(salida + "/errores.txt");
    EXPECT_TRUE(errores.contains(mensaje)) << errores.toStdString() << c.err.toStdString();
    const QStringList escritos = faults::Pdfs(salida).filter(QRegularExpression("^\\d"));
    EXPECT_GE(escritos.size(), 3);
    EXPECT_EQ(faults::RestosParciales(salida), QString());

    const Corrida r = reanudar();
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString("%1 contratos ya generados").arg(escritos.size())))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(salida + "/errores.txt"));
    const QStringList todos = faults::Pdfs(salida);
    EXPECT_GT(todos.size(), escritos.size());
    for (const QString& n : escritos)
        EXPECT_TRUE(todos.contains(n)) << n.toStdString();
    EXPECT_EQ(faults::RestosParciales(salida), QString());
}

TEST(FallasServidor, DaemonKilledMidBatchEndsTheRunAndAResumeAfterTheRestartFinishes) {
    cztest::ScratchDir home;
    const QString db = home.file("demo.sqlite");
    CrearDemo(db);
    const QString salida = home.file("pdf");

    auto demonio = std::make_unique<faults::Demonio>(db);
    ASSERT_TRUE(demonio->iniciado()) << demonio->log().toStdString();
    const Corrida c =
        faults::CorrerBatch(faults::Base("http", demonio->direccion()) + QStringList{"--pdf", salida},
                            home.path(), [&](const QString& err) {
                                if (!faults::ProgresoEn(err, 4))
                                    return false;
                                demonio->matar();
                                return true;
                            });
    RevisarFallaYReanudar(
        c, salida, QRegularExpression("El servidor de aplicaciones no responde \\(127\\.0\\.0\\.1:\\d+: "),
        [&] {
            demonio = std::make_unique<faults::Demonio>(db);
            EXPECT_TRUE(demonio->iniciado()) << demonio->log().toStdString();
            return faults::CorrerBatch(faults::Base("http", demonio->direccion()) +
                                           QStringList{"--pdf", salida, "--resume"},
                                       home.path());
        });
}

// A PostgreSQL cluster of this test alone, so that stopping it disturbs no other test.
class Cluster {
public:
    explicit Cluster(const QString& carpeta) : carpeta_(carpeta) {
        // The script takes the first free port: a cluster started at the same moment by a test
        // running in parallel can take it first, and then the start fails; a new try gets another.
        for (int intento = 0; intento < 5 && uri_.isEmpty(); ++intento) {
            QString salida;
            if (faults::Ejecutar(cztest::sourceDir() + "/scripts/pg-cluster.sh", {"start", carpeta_}, 120000,
                                 &salida) == 0) {
                uri_ = salida.trimmed().split('\n').last();
                puerto_ = Leer(carpeta_ + "/port").trimmed();
            } else {
                error_ += salida;
                faults::Ejecutar(cztest::sourceDir() + "/scripts/pg-cluster.sh", {"stop", carpeta_}, 60000);
                QThread::msleep(200 + QRandomGenerator::global()->bounded(800));
            }
        }
    }
    ~Cluster() {
        faults::Ejecutar(cztest::sourceDir() + "/scripts/pg-cluster.sh", {"stop", carpeta_}, 60000);
    }
    bool iniciado() const { return !uri_.isEmpty(); }
    QString uri() const { return uri_; }
    QString error() const { return error_; }
    int detener() { return pgCtl({"-m", "fast", "-w", "-t", "30", "stop"}); }
    int arrancar() {
        return pgCtl({"-l", carpeta_ + "/server.log", "-w", "-t", "60", "-o",
                      QString("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300")
                          .arg(puerto_, carpeta_),
                      "start"});
    }

private:
    int pgCtl(const QStringList& args) {
        const QStringList cmd =
            QStringList{"/usr/lib/postgresql/15/bin/pg_ctl", "-D", carpeta_ + "/data"} + args;
        if (::geteuid() == 0)
            return faults::Ejecutar("runuser", QStringList{"-u", "postgres", "--"} + cmd, 90000);
        return faults::Ejecutar(cmd.first(), cmd.mid(1), 90000);
    }
    QString carpeta_;
    QString uri_;
    QString puerto_;
    QString error_;
};

TEST(FallasServidor, PostgresRestartedMidBatchEndsTheRunAndTheDaemonServesTheResume) {
    if (!QFile::exists("/usr/lib/postgresql/15/bin/pg_ctl"))
        GTEST_SKIP() << "PostgreSQL 15 no está instalado";
    cztest::ScratchDir home;
    // The cluster's owner must reach its folder.
    ::chmod(QFile::encodeName(home.path()).constData(), 0755);
    Cluster cluster(home.file("pg"));
    ASSERT_TRUE(cluster.iniciado()) << cluster.error().toStdString();
    CrearDemo(cluster.uri());
    const QString salida = home.file("pdf");

    faults::Demonio demonio(cluster.uri());
    ASSERT_TRUE(demonio.iniciado()) << demonio.log().toStdString();
    const QStringList args = faults::Base("http", demonio.direccion()) + QStringList{"--pdf", salida};
    int detenido = -1;
    const Corrida c = faults::CorrerBatch(args, home.path(), [&](const QString& err) {
        if (!faults::ProgresoEn(err, 4))
            return false;
        detenido = cluster.detener();
        return true;
    });
    ASSERT_EQ(detenido, 0);
    // Whatever statement meets the stopped database first, the daemon says the connection was lost;
    // a request after that finds no server to connect to.
    const QRegularExpression perdida("(Se perdió la conexión con el servidor de base de datos; la solicitud "
                                     "no se completó \\(número \\d+\\)|No "
                                     "se pudo conectar a la base de datos)");
    RevisarFallaYReanudar(c, salida, perdida, [&] {
        EXPECT_TRUE(QFile::exists(salida + "/errores.txt"));
        EXPECT_EQ(cluster.arrancar(), 0);
        return faults::CorrerBatch(args + QStringList{"--resume"}, home.path());
    });
}

} // namespace
