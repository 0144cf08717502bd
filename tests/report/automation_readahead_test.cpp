// The PDF run reading the next contracts' details ahead, over HTTP to the real daemon on SQLite and
// PostgreSQL: the same files as a run that reads each contract alone, in fewer requests of the
// daemon's request log, and each contract with its own rows.
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/AutomatizacionZetlina.h"
#include "report/UZetlina.h"
#include "tests/report/report_fixture.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QDir>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

class LecturaAnticipadaTest : public rpttest::ConModulo<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        if (!Arrancar(std::make_unique<vztest::ServerRig>(GetParam(), true)))
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
        a_->Empresa(1);
        a_->Concepto("90");
        a_->Prototipo("1");
    }
    void TearDown() override {
        modulo_.reset();
        qunsetenv("CZETLINA_PDF_ANTICIPO");
        qunsetenv("CZETLINA_PDF_PARTE");
    }

    // The requests of a kind in the daemon's log so far (the log is written a moment later).
    int pedidos(const QString& tipo = QStringLiteral("POST /v1/fetchmany 200")) {
        int antes = -1;
        for (int i = 0; i < 50; ++i) {
            const int n = static_cast<int>(rig_->log().count(tipo));
            if (n == antes)
                return n;
            antes = n;
            QThread::msleep(100);
        }
        return antes;
    }

    // A run with `anticipo` contracts per request; each file's text, and the fetchmany requests and
    // the method calls it sent.
    struct Corrida {
        std::map<QString, QString> archivos;
        int pedidos = 0;
        int llamadas = 0;
    };
    Corrida correr(const QString& nombre, int anticipo) {
        qputenv("CZETLINA_PDF_ANTICIPO", QByteArray::number(anticipo));
        a_->Criterios({});
        const int antes = pedidos(), llamadasAntes = pedidos(QStringLiteral("POST /v1/call 200"));
        const QString carpeta = home_.file(nombre);
        const TResultadoLoteZetlina r = a_->CorrerLote(carpeta, {});
        EXPECT_FALSE(r.Error) << r.Errores.join('\n').toStdString();
        Corrida c;
        c.pedidos = pedidos() - antes;
        c.llamadas = pedidos(QStringLiteral("POST /v1/call 200")) - llamadasAntes;
        for (const QString& pdf : QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name))
            c.archivos[pdf] = rpttest::Ejecutar("pdftotext", {carpeta + "/" + pdf, "-"});
        return c;
    }
};

// Three contracts per request: the files are those of the run without read-ahead, which sends one
// request per contract; with it, a third as many.
TEST_P(LecturaAnticipadaTest, TheNextContractsDetailsComeAlongAndEachContractKeepsItsOwnRows) {
    // Every second contract of the selection loses its vacation periods: rows read ahead for one
    // contract must not show on the next.
    a_->Criterios({});
    const std::vector<TClaveZetlina> seleccion = a_->Seleccion();
    {
        QSqlQuery q(rig_->target().open());
        int conFilas = 0;
        for (std::size_t i = 0; i < seleccion.size(); ++i) {
            const QString donde =
                QStringLiteral("FROM NM_PRVEC WHERE COD_EMPR = 1 AND COD_EMPL = %1 AND NRO_CONT = '%2'")
                    .arg(seleccion[i].Empleado, seleccion[i].Contrato);
            if (i % 2 == 1) {
                ASSERT_TRUE(q.exec("DELETE " + donde));
            } else {
                ASSERT_TRUE(q.exec("SELECT COUNT(*) " + donde) && q.next());
                conFilas += q.value(0).toInt() > 0 ? 1 : 0;
            }
        }
        ASSERT_GE(conFilas, 3);
    }
    const Corrida solos = correr("solos", 1);
    const Corrida juntos = correr("juntos", 3);
    const int contratos = static_cast<int>(solos.archivos.size());
    ASSERT_GE(contratos, 6);
    EXPECT_EQ(juntos.archivos, solos.archivos);
    // Beyond the requests both runs make alike (opening the part, going back to the first row at
    // the end), one request per contract against one per three. The runner's timed progress
    // write, on a slow machine, drops what is held: each such call costs at most two requests.
    EXPECT_GE(solos.pedidos, contratos);
    const int llamadasDeMas = juntos.llamadas - std::min(juntos.llamadas, solos.llamadas);
    EXPECT_GE(solos.pedidos - juntos.pedidos + 2 * llamadasDeMas, contratos - (contratos + 2) / 3);
    // Nothing read ahead outlives the run.
    EXPECT_EQ(f_->Dtm()->QryNmPrvec->RemoteServer->ReadAheadHeld(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bases, LecturaAnticipadaTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Postgres" : "Sqlite");
                         });

} // namespace
