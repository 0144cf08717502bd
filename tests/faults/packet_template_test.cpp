// Damaged input from outside the program: a data packet cut short or garbled on its way from the
// server (a proxy on loopback between the batch and the real daemon), and a broken report template.
// The same proxy counts the batch's reads of the server's clock.
#include "db/demodata.h"
#include "db/target.h"
#include "platform/report/report.h"
#include "platform/rtl/exceptions.h"
#include "tests/faults/faults_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using faults::Corrida;

// Passes every request on to the daemon; once `danar` is set, every packet of each fetch answer is
// damaged by `dano` (the JSON around it stays valid, so only the packet reader can notice).
class Proxy {
public:
    Proxy(int puertoDemonio, std::function<std::string(const std::string&)> dano)
        : demonio_("127.0.0.1", puertoDemonio), dano_(std::move(dano)) {
        demonio_.set_read_timeout(std::chrono::seconds(30));
        servidor_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            httplib::Headers h;
            if (req.has_header("Authorization"))
                h.emplace("Authorization", req.get_header_value("Authorization"));
            if (req.path == "/v1/call" && req.body.find("BuscarFechaServidor") != std::string::npos)
                ++lecturasReloj;
            if (!rechazarLlamada.empty() && req.path == "/v1/call" &&
                req.body.find(rechazarLlamada) != std::string::npos) {
                res.status = 503;
                return;
            }
            std::lock_guard lock(mutex_);
            const auto r = demonio_.Post(req.path, h, req.body, "application/json");
            if (!r) {
                res.status = 502;
                return;
            }
            std::string body = r->body;
            if (req.path == "/v1/fetch" && r->status == 200 && danar) {
                nlohmann::json j = nlohmann::json::parse(body);
                j["packet"] = dano_(j["packet"].get<std::string>());
                body = j.dump();
                ++danados;
            }
            // The details of a contract come in one request: each packet of its answer damaged.
            if (req.path == "/v1/fetchmany" && r->status == 200 && danar) {
                nlohmann::json j = nlohmann::json::parse(body);
                for (nlohmann::json& result : j["results"])
                    if (result.contains("packet")) {
                        result["packet"] = dano_(result["packet"].get<std::string>());
                        ++danados;
                    }
                body = j.dump();
            }
            res.status = r->status;
            res.set_content(body, "application/json");
        });
        puerto_ = servidor_.bind_to_any_port("127.0.0.1");
        hilo_ = std::thread([this] { servidor_.listen_after_bind(); });
        for (int i = 0; i < 500 && !servidor_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Proxy() {
        servidor_.stop();
        hilo_.join();
    }
    QString direccion() const { return QStringLiteral("127.0.0.1:%1").arg(puerto_); }

    std::atomic<bool> danar{false};
    // Set before the first request: calls of this server method are refused with HTTP 503.
    std::string rechazarLlamada;
    std::atomic<int> danados{0};
    std::atomic<int> lecturasReloj{0}; // calls of BuscarFechaServidor passed on

private:
    httplib::Client demonio_;
    std::function<std::string(const std::string&)> dano_;
    httplib::Server servidor_;
    std::mutex mutex_;
    std::thread hilo_;
    int puerto_ = 0;
};

struct Dano {
    const char* nombre;
    std::function<std::string(const std::string&)> aplicar;
};

const std::vector<Dano>& Danos() {
    static const std::vector<Dano> danos = {
        {"truncated", [](const std::string& p) { return p.substr(0, p.size() / 2); }},
        {"garbled",
         [](const std::string& p) {
             std::string s = p;
             s.replace(s.size() / 2, std::min<std::size_t>(16, s.size() / 4), "<\x01&;>\"</x");
             return s;
         }},
    };
    return danos;
}

class PaqueteDanado : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = home_.file("demo.sqlite");
        QSqlDatabase db = czdb::openTarget(db_, "faults-" + QUuid::createUuid().toString());
        czdb::DemoOptions o;
        o.contracts = 40;
        czdb::createDemoDatabase(db, o);
        const QString nombre = db.connectionName();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(nombre);
        demonio_ = std::make_unique<faults::Demonio>(db_);
        ASSERT_TRUE(demonio_->iniciado()) << demonio_->log().toStdString();
    }
    int puertoDemonio() const { return demonio_->direccion().section(':', 1).toInt(); }

    cztest::ScratchDir home_;
    QString db_;
    std::unique_ptr<faults::Demonio> demonio_;
};

// The progress display shows the time since the start by the server's clock; with one report per
// contract it reads that clock about once a second, not once per contract.
TEST_F(PaqueteDanado, TheProgressClockReadsTheServerAboutOnceASecond) {
    Proxy proxy(puertoDemonio(), Danos()[0].aplicar);
    const QString salida = home_.file("pdf");
    QElapsedTimer reloj;
    reloj.start();
    const Corrida c = faults::CorrerBatch(
        faults::Base("http", proxy.direccion()) + QStringList{"--pdf", salida}, home_.path());
    const qint64 segundos = reloj.elapsed() / 1000;
    ASSERT_EQ(c.codigo, 0) << c.err.toStdString();
    const qsizetype pdfs = faults::Pdfs(salida).size();
    ASSERT_GE(pdfs, 10);
    EXPECT_GE(proxy.lecturasReloj.load(), 1);
    EXPECT_LE(proxy.lecturasReloj.load(), segundos + 2) << pdfs << " archivos";
}

// From the first answer on: the module cannot open its data; the batch says why and stops with 2.
TEST_F(PaqueteDanado, FromTheStartTheBatchReportsTheInvalidPacket) {
    for (const Dano& d : Danos()) {
        SCOPED_TRACE(d.nombre);
        Proxy proxy(puertoDemonio(), d.aplicar);
        proxy.danar = true;
        const QString salida = home_.file(QString("pdf-%1").arg(d.nombre));
        const Corrida c = faults::CorrerBatch(
            faults::Base("http", proxy.direccion()) + QStringList{"--pdf", salida}, home_.path());
        EXPECT_EQ(c.codigo, 2) << c.err.toStdString();
        EXPECT_TRUE(c.err.contains("Paquete de datos inválido: ")) << c.err.toStdString();
        EXPECT_GE(proxy.danados.load(), 1);
        EXPECT_TRUE(faults::Pdfs(salida).isEmpty());
    }
}

// In the middle of the run: the contract fails with the reader's message, the run stops with 3.
TEST_F(PaqueteDanado, MidBatchTheContractFailsWithTheInvalidPacket) {
    for (const Dano& d : Danos()) {
        SCOPED_TRACE(d.nombre);
        Proxy proxy(puertoDemonio(), d.aplicar);
        const QString salida = home_.file(QString("pdf-%1").arg(d.nombre));
        const Corrida c =
            faults::CorrerBatch(faults::Base("http", proxy.direccion()) + QStringList{"--pdf", salida},
                                home_.path(), [&](const QString& err) {
                                    if (!faults::ProgresoEn(err, 3))
                                        return false;
                                    proxy.danar = true;
                                    return true;
                                });
        ASSERT_EQ(c.codigo, 3) << c.err.toStdString();
        QFile errores(salida + "/errores.txt");
        ASSERT_TRUE(errores.open(QIODevice::ReadOnly));
        const QString texto = QString::fromUtf8(errores.readAll());
        EXPECT_TRUE(
            texto.contains(QRegularExpression("Paquete de datos inválido: .*\\(línea \\d+, columna \\d+\\)")))
            << texto.toStdString();
        EXPECT_GE(faults::Pdfs(salida).filter(QRegularExpression("^\\d")).size(), 3);
        EXPECT_EQ(faults::RestosParciales(salida), QString());
    }
}

// A server call of the runner itself, outside any contract, failing: its message reaches
// errores.txt, not only the runner's "see the log" (the log lives on the server that failed).
TEST_F(PaqueteDanado, ARunnerCallFailingOutsideAContractIsRecordedWithItsMessage) {
    Proxy proxy(puertoDemonio(), Danos()[0].aplicar);
    proxy.rechazarLlamada = "BuscarFechaServidor";
    const QString salida = home_.file("pdf");
    const Corrida c = faults::CorrerBatch(
        faults::Base("http", proxy.direccion()) + QStringList{"--pdf", salida}, home_.path());
    ASSERT_EQ(c.codigo, 3) << c.err.toStdString();
    QFile errores(salida + "/errores.txt");
    ASSERT_TRUE(errores.open(QIODevice::ReadOnly)) << c.err.toStdString();
    const QString texto = QString::fromUtf8(errores.readAll());
    EXPECT_TRUE(texto.contains("El servidor de aplicaciones respondió con el estado HTTP 503"))
        << texto.toStdString();
    EXPECT_EQ(faults::RestosParciales(salida), QString());
}

// A template cut short or with a broken element: the error names the line and column of the fault,
// the report is left empty, and the intact template still loads afterwards.
TEST(PlantillaDanada, ABrokenTemplateGivesTheErrorWithLineAndColumn) {
    QFile original(cztest::sourceDir() + "/report/templates/frxReporte.xml");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray intacta = original.readAll();
    const QList<QByteArray> lineas = intacta.split('\n');
    ASSERT_GT(lineas.size(), 30);

    struct Caso {
        const char* nombre;
        QByteArray texto;
        int linea;
        int columnaMinima; // an empty file has nothing to point at but its very start
    };
    QList<QByteArray> conTagRoto = lineas;
    conTagRoto[21] = "    <Memo Name=\"Roto\" Left=\"0\" <<";
    QList<QByteArray> cortada = lineas.mid(0, 25);
    const std::vector<Caso> casos = {
        {"broken element", conTagRoto.join('\n'), 22, 1},
        {"cut short", cortada.join('\n'), 25, 1},
        {"empty", QByteArray(), 1, 0},
    };
    cztest::ScratchDir dir;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const QString ruta = dir.file(QString(caso.nombre).replace(' ', '_') + ".xml");
        QFile f(ruta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(caso.texto);
        f.close();

        rpt::Report reporte;
        reporte.LoadFromXml(QString::fromUtf8(intacta));
        ASSERT_FALSE(reporte.Pages().empty());
        try {
            reporte.LoadFromFile(ruta);
            ADD_FAILURE() << "se cargó una plantilla rota";
        } catch (const rtl::Exception& e) {
            const QRegularExpression forma(
                "^Plantilla de reporte inválida \\(línea (\\d+), columna (\\d+)\\): .+");
            const auto m = forma.match(e.Message());
            ASSERT_TRUE(m.hasMatch()) << e.Message().toStdString();
            EXPECT_EQ(m.captured(1).toInt(), caso.linea) << e.Message().toStdString();
            EXPECT_GE(m.captured(2).toInt(), caso.columnaMinima);
        }
        EXPECT_TRUE(reporte.Pages().empty());
        reporte.LoadFromXml(QString::fromUtf8(intacta));
        EXPECT_FALSE(reporte.Pages().empty());
    }
}

} // namespace
