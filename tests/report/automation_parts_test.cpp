// The automation's PDF run by parts of the selection: the same files with the same text, titles,
// counters and failures as a run over the whole selection opened at once, a part held at a time,
// and a cancellation in the middle of a part that a resumed run completes.
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/AutomatizacionZetlina.h"
#include "report/UZetlina.h"
#include "tests/report/report_fixture.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QDir>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

// What a run left: each file's text and title, the contracts as they started and failed.
struct Corrida {
    std::map<QString, QString> archivos; // name -> title and text
    QStringList iniciados;               // "contract position/total"
    QStringList fallidos;
    int generados = 0;
    bool cancelado = false;
    bool error = false;
    int maximoRetenido = 0; // most employee records held while a contract started
    int maximoClaves = 0;   // most records of the run's key list while a contract started
    QStringList indices;    // the outline's contract text of every file written
};

// The selection as the automation gives it, one text a contract.
QStringList Textos(const std::vector<TClaveZetlina>& claves) {
    QStringList out;
    for (const TClaveZetlina& k : claves)
        out << k.Empresa + "/" + k.Empleado + "/" + k.Contrato;
    return out;
}

class LotePorPartesTest : public rpttest::ConModulo<> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Arrancar(std::make_unique<vztest::ServerRig>(false, false)));
        segundoContrato();
    }
    // More contracts, copies of the first's, for the first employee of company 1: the file names
    // then depend on the whole selection's count of that employee's contracts, and two of the
    // numbers are made safe alike ("ZZ_3"), so that the second name gets a counter.
    void segundoContrato() {
        QSqlDatabase db = rig_->target().open();
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("SELECT COD_EMPL, NRO_CONT FROM NM_PRDEF WHERE COD_EMPR = 1 ORDER BY COD_EMPL, NRO_CONT"));
        ASSERT_TRUE(q.next());
        const QString empleado = QString::number(q.value(0).toLongLong()), contrato = q.value(1).toString();
        q.finish();
        for (const QString tabla : {"NM_CONTR", "NM_PRDEF"})
            for (const QString nuevo : {"'ZZ2'", "'ZZ''3'", "'ZZ/3'"}) {
                QStringList columnas, valores;
                ASSERT_TRUE(q.exec("PRAGMA table_info(" + tabla + ")"));
                while (q.next()) {
                    columnas << q.value(1).toString();
                    valores << (q.value(1).toString() == "NRO_CONT" ? nuevo : q.value(1).toString());
                }
                ASSERT_TRUE(
                    q.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %1 WHERE COD_EMPR = 1 AND "
                                          "COD_EMPL = %4 AND NRO_CONT = '%5'")
                               .arg(tabla, columnas.join(", "), valores.join(", "), empleado, contrato)))
                    << q.lastError().text().toStdString();
            }
        empleadoDoble_ = empleado;
    }
    void TearDown() override {
        modulo_.reset();
        qunsetenv("CZETLINA_PDF_PARTE");
    }

    // The whole selection of company 1; `parte` contracts per part, or none: the employee query
    // opened whole, as the form's own run has it.
    void preparar(int parte) {
        if (parte > 0)
            qputenv("CZETLINA_PDF_PARTE", QByteArray::number(parte));
        else
            qunsetenv("CZETLINA_PDF_PARTE");
        a_->Empresa(1);
        a_->Concepto("90");
        a_->Prototipo("1");
        a_->Criterios({});
        if (parte == 0) {
            TDtmZetlina& d = *f_->Dtm();
            d.SetSeleccionPorPartes(false);
            d.SinFiltroClaves();
            d.QryZetlina->Close();
            d.QryZetlina->Open();
        }
    }

    // A run into a folder of its own; the contract at `falla` (1-based) fails, the run is cancelled
    // once `cancelarTras` files were written; `omitir` are left out as a resumed run leaves them.
    Corrida correr(const QString& nombre, int falla = 0, int cancelarTras = 0,
                   const QSet<QString>& omitir = {}) {
        const QString carpeta = home_.file(nombre);
        Corrida c;
        QString mala; // the contract at `falla`, as "employee/contract"
        int posicion = 0;
        for (const TClaveZetlina& k : a_->Seleccion())
            if (!omitir.contains(k.Empleado + "/" + k.Contrato) && ++posicion == falla)
                mala = k.Empleado + "/" + k.Contrato;
        rpttest::DetallesIlegibles ilegibles(*f_, [&](double empleado, const QString& contrato) {
            return TFrmZetlina::TextoCodigoEmpleado(empleado) + "/" + contrato == mala;
        });
        // The outline's contract text as the module gives it when the contract's row becomes current,
        // which is when its report is prepared (the run may be contracts ahead of its events).
        std::map<QString, QString> indicePorContrato;
        data::TDataSet& qry = *f_->Dtm()->QryZetlina;
        const data::TDataSet::Event antes = qry.AfterScroll;
        qry.AfterScroll = [&, antes](data::TDataSet& ds) {
            if (antes)
                antes(ds);
            if (!ds.IsEmpty())
                indicePorContrato[TFrmZetlina::TextoCodigoEmpleado(ds.FieldByName("COD_EMPL")->AsFloat()) +
                                  "/" + ds.FieldByName("NRO_CONT")->AsString()] =
                    f_->Dtm()->ContratoEnIndice();
        };
        const auto restaurar = qScopeGuard([&qry, antes] { qry.AfterScroll = antes; });
        TEventosLoteZetlina ev;
        ev.SeguirTrasError = true;
        ev.Incluir = [&](const TClaveZetlina& k) { return !omitir.contains(k.Empleado + "/" + k.Contrato); };
        ev.Iniciado = [&](const TClaveZetlina& k, int pos, int total) {
            c.iniciados
                << QStringLiteral("%1/%2 %3/%4").arg(k.Empleado, k.Contrato.trimmed()).arg(pos).arg(total);
            c.maximoRetenido = std::max(c.maximoRetenido, f_->Dtm()->QryZetlina->StoredRecordCount());
            c.maximoClaves = std::max(c.maximoClaves, f_->Dtm()->CdsZetlina->RecordCount());
        };
        ev.Generado = [&](const TClaveZetlina& k, const QString&) {
            ++c.generados;
            c.indices << indicePorContrato[k.Empleado + "/" + k.Contrato];
        };
        ev.Fallido = [&](const TClaveZetlina& k, const QString& m) {
            c.fallidos << k.Empleado + "/" + k.Contrato.trimmed() + ": " + m;
        };
        ev.Cancelado = [&] { return cancelarTras > 0 && c.generados >= cancelarTras; };
        const TResultadoLoteZetlina r = a_->CorrerLote(carpeta, ev);
        c.cancelado = r.Cancelado;
        c.error = r.Error;
        EXPECT_EQ(r.Archivos, c.generados);
        for (const QString& pdf : QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name)) {
            const QString ruta = carpeta + "/" + pdf;
            QString titulo;
            for (const QString& l : rpttest::Ejecutar("pdfinfo", {ruta}).split('\n'))
                if (l.startsWith("Title:"))
                    titulo = l;
            c.archivos[pdf] = titulo + "\n" + rpttest::Ejecutar("pdftotext", {ruta, "-"});
        }
        return c;
    }

    QString empleadoDoble_; // the employee with several contracts
};

// Parts of one, two and five contracts (the last part shorter) and one part for the whole selection
// write what the whole selection opened at once writes, with the same failure, names and outline;
// the employee query and the run's key list never hold more than a part, and the selection's keys
// are kept without the records they were read from.
TEST_F(LotePorPartesTest, ARunByPartsWritesWhatTheWholeSelectionWrites) {
    preparar(0);
    const QStringList seleccion = Textos(a_->Seleccion());
    const std::size_t total = static_cast<std::size_t>(seleccion.size());
    ASSERT_GE(total, 6u);
    const Corrida entera = correr("entera", 5);
    ASSERT_EQ(entera.fallidos.size(), 1);
    EXPECT_EQ(entera.archivos.size(), total - 1);
    EXPECT_EQ(entera.maximoRetenido, static_cast<int>(total));
    EXPECT_EQ(entera.maximoClaves, static_cast<int>(total));
    // An employee with more than one contract is among them: the file names count the whole
    // selection's contracts, not a part's, and the name made twice gets a counter.
    for (const char* contrato : {"ZZ2", "ZZ_3", "ZZ_3_2"})
        EXPECT_EQ(entera.archivos.count(empleadoDoble_ + "_" + contrato + ".pdf"), 1u) << contrato;
    // Their files, and only theirs, name the contract in the outline.
    const auto dobles = std::count_if(entera.archivos.begin(), entera.archivos.end(), [&](const auto& a) {
        return a.first.startsWith(empleadoDoble_ + "_");
    });
    EXPECT_GE(dobles, 3);
    EXPECT_EQ(entera.indices.count(" (contrato ZZ2)"), 1);
    EXPECT_EQ(entera.indices.size() - entera.indices.count(QString()), dobles);

    for (const int parte : {1, 2, 5, 1000}) {
        SCOPED_TRACE(parte);
        preparar(parte);
        EXPECT_EQ(Textos(a_->Seleccion()), seleccion);
        const TDtmZetlina& d = *f_->Dtm();
        EXPECT_TRUE(d.HayClaves());
        EXPECT_FALSE(d.QryClavesZetlina->Active());
        const Corrida porPartes = correr(QStringLiteral("partes%1").arg(parte), 5);
        EXPECT_EQ(porPartes.archivos, entera.archivos);
        EXPECT_EQ(porPartes.iniciados, entera.iniciados);
        EXPECT_EQ(porPartes.fallidos, entera.fallidos);
        EXPECT_EQ(porPartes.generados, entera.generados);
        EXPECT_EQ(porPartes.indices, entera.indices);
        EXPECT_TRUE(porPartes.error);
        EXPECT_LE(porPartes.maximoRetenido, std::min(parte, static_cast<int>(total)));
        EXPECT_LE(porPartes.maximoClaves, std::min(parte, static_cast<int>(total)));
    }
}

// Cancelled in the middle of a part, the run stops where the whole selection's run stops; the run
// that resumes it writes the rest, and both together are the whole run's files.
TEST_F(LotePorPartesTest, ACancellationInsideAPartStopsThereAndAResumedRunFinishes) {
    preparar(0);
    const Corrida entera = correr("entera");
    const Corrida enteraCancelada = correr("entera-cancelada", 0, 4);
    ASSERT_TRUE(enteraCancelada.cancelado);

    preparar(3);
    const Corrida cancelada = correr("cancelada", 0, 4);
    EXPECT_TRUE(cancelada.cancelado);
    EXPECT_EQ(cancelada.archivos, enteraCancelada.archivos);
    EXPECT_EQ(cancelada.iniciados, enteraCancelada.iniciados);
    EXPECT_EQ(cancelada.archivos.size(), 4u);

    QSet<QString> hechos;
    for (const TClaveZetlina& k : a_->Seleccion())
        if (hechos.size() < 4)
            hechos.insert(k.Empleado + "/" + k.Contrato);
    const Corrida resto = correr("cancelada", 0, 0, hechos);
    EXPECT_FALSE(resto.cancelado);
    EXPECT_EQ(resto.archivos, entera.archivos);
    EXPECT_EQ(resto.generados, static_cast<int>(entera.archivos.size()) - 4);
}

} // namespace
