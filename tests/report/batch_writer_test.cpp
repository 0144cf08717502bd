// The PDF run with its file writer thread (one file in flight, or the next ones written ahead and held)
// against the same run with every file written in the run's own thread: the same files (bytes, text
// and pages as pictures), the same events in the same order, the same outcome and counts, and no
// temporary file left, when all succeed, when a contract's file cannot be put in place (with and
// without keep-going) and when the run is cancelled midway.
#include "framework/process/batchtiming.h"
#include "platform/ui/scripteddialogs.h"
#include "report/AutomatizacionZetlina.h"
#include "report/UZetlina.h"
#include "tests/report/report_fixture.h"
#include "tests/support/demo_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace {

// What a run left and said.
struct Corrida {
    QStringList eventos;                     // in order, the folder's path written as <carpeta>
    QStringList entradas;                    // every entry of the folder, hidden ones included
    std::map<QString, QByteArray> contenido; // PDF -> its bytes, the creation date masked
    std::map<QString, QString> texto;        // PDF -> pdftotext
    std::map<QString, QList<QImage>> paginas;
    bool cancelado = false, error = false;
    int archivos = 0;
    QStringList mensajes, errores;
    double esperas = 0; // times the run waited for its file writer
};

double Esperas() {
    const QJsonObject o = QJsonDocument::fromJson(proc::BatchTiming::Summary("prueba")).object();
    return o["calls"].toObject()["wait"].toDouble();
}

enum class Caso { TodoBien, FallaSeguir, FallaParar, Cancelar };

struct Escenario {
    const char* nombre;
    Caso caso;
};

class EscritorPdfTest : public rpttest::ConModulo<::testing::TestWithParam<Escenario>> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Arrancar(std::make_unique<vztest::ServerRig>(false, false)));
        a_->Empresa(1);
        a_->Concepto("90");
        a_->Prototipo("1");
        a_->Criterios({});
    }

    // The run into a fresh folder with `paralela` files in flight; `ocupado` is a file name taken by a
    // folder beforehand, so that its contract's file cannot be put in place.
    Corrida correr(const QString& nombre, int paralela, const QString& ocupado, bool seguir,
                   int cancelarTras) {
        cztest::EnvGuard escritura("CZETLINA_PDF_ESCRITURA_PARALELA", QString::number(paralela));
        const QString carpeta = home_.file(nombre);
        EXPECT_TRUE(QDir().mkpath(carpeta));
        if (!ocupado.isEmpty()) {
            EXPECT_TRUE(QDir(carpeta).mkdir(ocupado));
        }
        const auto sinCarpeta = [&](QString t) { return t.replace(carpeta, "<carpeta>"); };
        Corrida c;
        int generados = 0;
        TEventosLoteZetlina ev;
        ev.SeguirTrasError = seguir;
        ev.Iniciado = [&](const TClaveZetlina& k, int pos, int total) {
            c.eventos << QStringLiteral("I %1/%2 %3/%4").arg(k.Empleado, k.Contrato).arg(pos).arg(total);
        };
        ev.Generado = [&](const TClaveZetlina& k, const QString& archivo) {
            // Reported only once the file is in place, whole.
            EXPECT_TRUE(QFileInfo(archivo).isFile()) << archivo.toStdString();
            ++generados;
            c.eventos << QStringLiteral("G %1/%2 %3").arg(k.Empleado, k.Contrato, sinCarpeta(archivo));
        };
        ev.Fallido = [&](const TClaveZetlina& k, const QString& m) {
            c.eventos << QStringLiteral("F %1/%2 %3").arg(k.Empleado, k.Contrato, sinCarpeta(m));
        };
        ev.Cancelado = [&] { return cancelarTras > 0 && generados >= cancelarTras; };
        proc::BatchTiming::SetEnabled(true);
        const double esperas = Esperas();
        const TResultadoLoteZetlina r = a_->CorrerLote(carpeta, ev);
        c.esperas = Esperas() - esperas;
        proc::BatchTiming::SetEnabled(false);
        c.cancelado = r.Cancelado;
        c.error = r.Error;
        c.archivos = r.Archivos;
        static const QRegularExpression lapso("Tiempo de Ejecución: [0-9:]+");
        for (QString m : r.Mensajes)
            c.mensajes << sinCarpeta(m.replace(lapso, "Tiempo de Ejecución: -"));
        for (const QString& e : r.Errores)
            c.errores << sinCarpeta(e);
        c.entradas = QDir(carpeta).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        static const QRegularExpression fecha("/(CreationDate|ModDate) \\(D:[^)]*\\)");
        for (const QString& pdf : QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name)) {
            const QString ruta = carpeta + "/" + pdf;
            QFile f(ruta);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            c.contenido[pdf] = QString::fromLatin1(f.readAll()).replace(fecha, "/\\1 ()").toLatin1();
            c.texto[pdf] = rpttest::Ejecutar("pdftotext", {ruta, "-"});
            const QString prefijo = home_.file("png-" + nombre + "-" + pdf);
            rpttest::Ejecutar("pdftoppm", {"-r", "40", "-png", ruta, prefijo});
            for (const QString& png :
                 QDir(home_.path())
                     .entryList({"png-" + nombre + "-" + pdf + "*.png"}, QDir::Files, QDir::Name))
                c.paginas[pdf] << QImage(home_.file(png));
        }
        return c;
    }
};

TEST_P(EscritorPdfTest, TheWriterThreadChangesNothingCallersSee) {
    const Caso caso = GetParam().caso;
    // The files of a run that succeeds name the contract whose file a folder takes in the others.
    const Corrida referencia = correr("referencia", 0, QString(), false, 0);
    ASSERT_GE(referencia.archivos, 4);
    const QStringList generados = referencia.eventos.filter(QRegularExpression("^G "));
    ASSERT_GE(generados.size(), 2);
    const QString segundo = QFileInfo(generados[1].section(' ', -1)).fileName();
    const bool falla = caso == Caso::FallaSeguir || caso == Caso::FallaParar;
    const QString ocupado = falla ? segundo : QString();
    const bool seguir = caso != Caso::FallaParar;
    const int cancelarTras = caso == Caso::Cancelar ? 2 : 0;

    const Corrida enHilo = correr("en-hilo", 0, ocupado, seguir, cancelarTras);
    EXPECT_EQ(enHilo.esperas, 0);
    // One file in flight, and three: the next contracts' files written ahead and held.
    for (const int paralela : {1, 3}) {
        SCOPED_TRACE(paralela);
        const Corrida conEscritor =
            correr(QStringLiteral("con-escritor-%1").arg(paralela), paralela, ocupado, seguir, cancelarTras);
        EXPECT_GT(conEscritor.esperas, 0); // the files did go through the writer
        EXPECT_EQ(conEscritor.eventos, enHilo.eventos);
        EXPECT_EQ(conEscritor.entradas, enHilo.entradas);
        EXPECT_EQ(conEscritor.cancelado, enHilo.cancelado);
        EXPECT_EQ(conEscritor.error, enHilo.error);
        EXPECT_EQ(conEscritor.archivos, enHilo.archivos);
        EXPECT_EQ(conEscritor.mensajes, enHilo.mensajes);
        EXPECT_EQ(conEscritor.errores, enHilo.errores);
        EXPECT_TRUE(conEscritor.contenido == enHilo.contenido);
        EXPECT_EQ(conEscritor.texto, enHilo.texto);
        EXPECT_TRUE(conEscritor.paginas == enHilo.paginas);
        for (const QString& e : conEscritor.entradas)
            EXPECT_FALSE(e.startsWith('.')) << "temporary left: " << e.toStdString();
    }
    const Corrida& conEscritor = enHilo; // equal to every run with the writer, checked above

    // What each case must show, so that equal runs are also the right runs.
    const int total = referencia.archivos;
    switch (caso) {
    case Caso::TodoBien:
        EXPECT_EQ(conEscritor.archivos, total);
        EXPECT_EQ(conEscritor.contenido.size(), static_cast<std::size_t>(total));
        EXPECT_TRUE(conEscritor.contenido == referencia.contenido);
        EXPECT_FALSE(conEscritor.error);
        break;
    case Caso::FallaSeguir:
    case Caso::FallaParar: {
        const QStringList fallidos = conEscritor.eventos.filter(QRegularExpression("^F "));
        ASSERT_EQ(fallidos.size(), 1);
        EXPECT_TRUE(fallidos[0].contains("ya existe una carpeta con ese nombre"))
            << fallidos[0].toStdString();
        EXPECT_TRUE(conEscritor.error);
        EXPECT_EQ(conEscritor.archivos, seguir ? total - 1 : 1);
        // Without keep-going nothing starts after the failing contract.
        EXPECT_EQ(conEscritor.eventos.size(), seguir ? 2 * total : 4);
        break;
    }
    case Caso::Cancelar:
        EXPECT_TRUE(conEscritor.cancelado);
        EXPECT_EQ(conEscritor.archivos, 2);
        EXPECT_EQ(conEscritor.eventos.size(), 4);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, EscritorPdfTest,
                         ::testing::Values(Escenario{"TodoBien", Caso::TodoBien},
                                           Escenario{"FallaSeguir", Caso::FallaSeguir},
                                           Escenario{"FallaParar", Caso::FallaParar},
                                           Escenario{"Cancelar", Caso::Cancelar}),
                         [](const auto& info) { return std::string(info.param.nombre); });

} // namespace
