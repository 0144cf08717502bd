// The form driven through its automation on the demo database through the server in process: the
// checks with the form's own messages, the PDF batch with its hooks, the error report, cancellation,
// and the preview written to one file.
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/AutomatizacionZetlina.h"
#include "report/UZetlina.h"
#include "tests/report/report_fixture.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QSqlQuery>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>

namespace {

// Exercises the automation interface on a demo server running in process and judges it by
// exception texts, hook calls, result records, the output folder and text read back from the PDFs.
// The fixture lists the expected contracts with SQL of its own, so a test can compare what the
// automation selected with a list obtained another way. A run starts by setting company, concept,
// prototype and criteria, in that order, and then hands a struct of callbacks to the batch or the
// preview. Those callbacks both observe the run and steer it, by including contracts or asking to
// cancel. The dialog recorder comes from the base fixture, and two tests require it to stay empty.
struct Contrato {
    // Held as the text TextoCodigoEmpleado gives, so that it compares equal to the Empleado of a
    // selection key.
    QString empleado;
    QString contrato;
    QString nombre; // NOM_EMPL APE_EMPL
};

class AutomatizacionTest : public rpttest::ConModulo<> {
protected:
    // A failed start ends the test here through the ASSERT. salida_ is just a path at this point:
    // nothing here makes the folder, and the batch tries to create it itself, as its "No se pudo
    // crear la carpeta" message shows.
    void SetUp() override {
        ASSERT_TRUE(Arrancar(std::make_unique<vztest::ServerRig>(false, false)));
        salida_ = home_.file("pdf");
    }
    // The contracts with a pre-liquidation of a company, in the order of the employee query.
    std::vector<Contrato> contratos(int empresa) {
        QSqlQuery q(rig_->target().open());
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failed query is recorded and yields an empty list.
        EXPECT_TRUE(q.exec(QString("SELECT P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL FROM NM_PRDEF P, "
                                   "BI_EMPLE E WHERE P.COD_EMPR = E.COD_EMPR AND P.COD_EMPL = E.COD_EMPL "
                                   "AND P.COD_EMPR = %1 ORDER BY P.COD_EMPL, P.NRO_CONT")
                               .arg(empresa)));
        std::vector<Contrato> out;
        // The code is read as a number and turned into text by the form's own converter. Both name
        // columns are trimmed and joined with one space, which is the form searched for in the PDF
        // text.
        while (q.next())
            out.push_back({TFrmZetlina::TextoCodigoEmpleado(q.value(0).toDouble()), q.value(1).toString(),
                           q.value(2).toString().trimmed() + " " + q.value(3).toString().trimmed()});
        return out;
    }
    // Concept 90, prototype 1 and the whole selection of company 1.
    void preparar(const std::vector<TCriterioZetlina>& criterios = {}) {
        // The company goes first because choosing one loads its default base concept (91 for
        // company 3, as a later test shows). Set after the concept, it could replace the 90.
        a_->Empresa(1);
        a_->Concepto("90");
        a_->Prototipo("1");
        // The criteria go last since this step runs the query, which needs a prototype already
        // chosen. An empty list selects the whole company.
        a_->Criterios(criterios);
    }
    // Returns the message of the rtl::Exception the step raises, or a null string when it raises
    // nothing, so comparing with a non-empty text also proves that the step was refused. An
    // exception of another type passes through and fails the test.
    static QString mensaje(const std::function<void()>& paso) {
        try {
            paso();
        } catch (const rtl::Exception& e) {
            return e.Message();
        }
        return QString();
    }
    // The "-" makes pdftotext write to standard output, whose text is returned.
    static QString texto(const QString& pdf) { return rpttest::Ejecutar("pdftotext", {pdf, "-"}); }
    // Bare file names sorted by name. A folder that does not exist gives an empty list, so this
    // can be asked before any run has made it.
    QStringList pdfs() const { return QDir(salida_).entryList({"*.pdf"}, QDir::Files, QDir::Name); }

    QString salida_;
};

// Each bad input is refused by the form's own check, with the message a user reads.
TEST_F(AutomatizacionTest, BadInputRaisesTheFormsMessage) {
    // Each row holds one bad step and the complete message expected from it; the first field just
    // labels the failure trace.
    struct Caso {
        const char* nombre;
        std::function<void(IAutomatizacionZetlina&)> paso;
        QString mensaje;
    } const casos[] = {
        {"empresa desconocida", [](IAutomatizacionZetlina& a) { a.Empresa(99); },
         "La empresa 99 no existe o el usuario demo no tiene acceso a ella"},
        {"concepto inexistente", [](IAutomatizacionZetlina& a) { a.Concepto("777"); },
         "Concepto base del salario promedio inválido."},
        {"concepto no numérico", [](IAutomatizacionZetlina& a) { a.Concepto("9 OR 1=1"); },
         "'9 OR 1=1' no es un valor entero válido"},
        {"prototipo inexistente", [](IAutomatizacionZetlina& a) { a.Prototipo("9"); },
         "Prototipo base deducciones de ley inválido."},
        {"texto final vacío",
         [](IAutomatizacionZetlina& a) {
             // Lines that are blank or empty count as no text at all, although the list itself has
             // two entries.
             a.TextoFinal({" ", ""});
         },
         "No se ha definido el texto final del reporte."},
        {"campo desconocido",
         [](IAutomatizacionZetlina& a) {
             a.Criterios({{"NOPE", "=", "1"}});
         },
         "Campo desconocido en --criteria: NOPE"},
        {"fecha inexistente",
         [](IAutomatizacionZetlina& a) {
             // Well formed but not in the calendar, since February 2024 ends on the 29th. It gets
             // a different message from a value that cannot be read as a date.
             a.Criterios({{"FEC_DEJA", ">=", "2024-02-30"}});
         },
         "La fecha '2024-02-30' no existe (campo FEC_DEJA)"},
        {"fecha ilegible",
         [](IAutomatizacionZetlina& a) {
             a.Criterios({{"FEC_DEJA", ">", "mañana"}});
         },
         "El valor 'mañana' del campo Fecha Retiro no es una fecha válida (formato dd/MM/yyyy)"},
        {"entero ilegible",
         [](IAutomatizacionZetlina& a) {
             // The value has to be refused as a non-number before it becomes part of a query
             // condition.
             a.Criterios({{"COD_EMPL", "=", "1; DROP"}});
         },
         "El valor '1; DROP' del campo Identificación Empleado no es un número válido"},
        {"selección vacía",
         [](IAutomatizacionZetlina& a) {
             // The criterion itself is valid but matches no row, so the refusal comes from the
             // empty result.
             a.Criterios({{"COD_EMPL", "=", "1"}});
         },
         "No se han seleccionado datos para generar el reporte."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        a_->Prototipo("1"); // the query button asks for one first
        // A valid closing text is put back on each round, so the blank-text row cannot influence
        // the rows after it.
        a_->TextoFinal(TFrmZetlina::TextoFinalDefecto());
        // Converted to std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(mensaje([&] { c.paso(*a_); }).toStdString(), c.mensaje.toStdString());
    }
    // The checks are the form's: a refused concept leaves its name empty, a good one shows it.
    mensaje([&] { a_->Concepto("777"); });
    EXPECT_TRUE(f_->EdtNOM_BASA->Text().isEmpty());
    a_->Concepto("1");
    EXPECT_EQ(f_->EdtNOM_BASA->Text().trimmed(), "SALARIO BÁSICO");
    // The company stays the one chosen when another one is refused.
    EXPECT_EQ(ui::Application().Tag, 1);
    // No dialog was recorded, so the refusals reached the caller as exceptions and nothing waited
    // for a user's answer.
    EXPECT_EQ(dialogs_.Calls().size(), 0u);
}

TEST_F(AutomatizacionTest, CompanyAndCriteriaNarrowTheSelection) {
    a_->Empresa(3);
    // The application's Tag carries the code of the chosen company.
    EXPECT_EQ(ui::Application().Tag, 3);
    EXPECT_EQ(f_->Dtm()->CdsParametros->FieldByName("COD_BASA")->AsInteger(), 91); // the company's default
    a_->Prototipo("1");
    a_->Criterios({});
    const std::vector<TClaveZetlina> todos = a_->Seleccion();
    // Fatal on a mismatch; the count comes from the fixture's own SQL, not from the form.
    ASSERT_EQ(todos.size(), contratos(3).size());
    for (const TClaveZetlina& c : todos)
        EXPECT_EQ(c.Empresa, "3");

    // A field given twice is a range: both bounds hold.
    a_->Empresa(1);
    const std::vector<Contrato> uno = contratos(1);
    // With three contracts the second and the next to last are the same row, so both bounds below
    // fall on it. Fewer would leave no row inside the range.
    ASSERT_GE(uno.size(), 3u);
    // The bounds are inclusive and leave out the two ends. For employees A to E with one contract
    // each they are B and D, and the expected selection is B, C, D.
    a_->Criterios({{"COD_EMPL", ">=", uno[1].empleado}, {"COD_EMPL", "<=", uno[uno.size() - 2].empleado}});
    std::vector<QString> vistos;
    for (const TClaveZetlina& c : a_->Seleccion())
        vistos.push_back(c.Empleado);
    std::vector<QString> esperados;
    for (std::size_t i = 1; i + 1 < uno.size(); ++i)
        if (uno[i].empleado != uno.front().empleado && uno[i].empleado != uno.back().empleado)
            esperados.push_back(uno[i].empleado);
    // Compares the vectors whole, so the order of the selection counts as well as its content.
    EXPECT_EQ(vistos, esperados);
}

TEST_F(AutomatizacionTest, TheBatchWritesTheContractsItIsGivenAndReportsEach) {
    preparar();
    const std::vector<Contrato> uno = contratos(1);
    const std::vector<TClaveZetlina> seleccion = a_->Seleccion();
    ASSERT_EQ(seleccion.size(), uno.size());
    ASSERT_GE(seleccion.size(), 3u);
    // Every other contract of employees with one contract only.
    QSet<QString> incluidos;
    // Chosen by position alone: with five contracts, indices 0, 2 and 4 enter the set. The key
    // joins employee and contract because one employee may hold several contracts.
    for (std::size_t i = 0; i < uno.size(); i += 2)
        incluidos.insert(uno[i].empleado + "|" + uno[i].contrato);

    std::vector<int> posiciones;
    QStringList generados;
    TEventosLoteZetlina ev;
    // Asked for each selected contract; the ones it turns down get no file and do not count
    // towards the total.
    ev.Incluir = [&](const TClaveZetlina& c) { return incluidos.contains(c.Empleado + "|" + c.Contrato); };
    // Positions are numbered among the included contracts. Skipped ones leave no gap, and the
    // total is the size of the included set rather than of the selection.
    ev.Iniciado = [&](const TClaveZetlina&, int pos, int total) {
        posiciones.push_back(pos);
        EXPECT_EQ(total, incluidos.size());
    };
    // Called once the file is in place, which is why its existence can be checked inside the hook.
    ev.Generado = [&](const TClaveZetlina& c, const QString& archivo) {
        EXPECT_TRUE(QFileInfo(archivo).isFile()) << archivo.toStdString();
        EXPECT_TRUE(incluidos.contains(c.Empleado + "|" + c.Contrato));
        generados << QFileInfo(archivo).fileName();
    };
    ev.Fallido = [](const TClaveZetlina& c, const QString& m) {
        ADD_FAILURE() << c.Empleado.toStdString() << ": " << m.toStdString();
    };
    const TResultadoLoteZetlina r = a_->CorrerLote(salida_, ev);
    EXPECT_FALSE(r.Error);
    EXPECT_FALSE(r.Cancelado);
    EXPECT_EQ(r.Archivos, incluidos.size());
    EXPECT_TRUE(r.Errores.isEmpty()) << r.Errores.join('\n').toStdString();
    ASSERT_FALSE(r.Mensajes.isEmpty());
    // The result separates its lines with a newline, whereas the form's message box uses a
    // carriage return for the same text.
    EXPECT_TRUE(r.Mensajes[0].startsWith("Proceso terminado Exitosamente\nTiempo de Ejecución: "));
    // Builds 1, 2, ..., n. Equality with the recorded positions proves that each included contract
    // started exactly once and in order.
    std::vector<int> orden(static_cast<std::size_t>(incluidos.size()));
    std::iota(orden.begin(), orden.end(), 1);
    EXPECT_EQ(posiciones, orden);
    // The hook delivers names in run order while pdfs() lists them by name, so they are sorted
    // before comparing.
    generados.sort();
    EXPECT_EQ(pdfs(), generados);
    // Each file holds its employee (read back from the PDF).
    for (std::size_t i = 0; i < uno.size(); i += 2) {
        // The file is named by the code alone when the employee has one contract in the run, and
        // by code, underscore and contract when there are several, so both patterns are searched.
        const QStringList suyos =
            QDir(salida_).entryList({uno[i].empleado + ".pdf", uno[i].empleado + "_*.pdf"});
        ASSERT_FALSE(suyos.isEmpty()) << uno[i].empleado.toStdString();
        EXPECT_TRUE(texto(salida_ + "/" + suyos[0]).contains(uno[i].nombre)) << uno[i].nombre.toStdString();
    }
    // The form is back at its parameters, its hooks cleared for a user.
    EXPECT_EQ(f_->PgeProceso->ActivePage(), f_->TbsRegistros);
    EXPECT_FALSE(f_->OnIncluirContrato);
    EXPECT_FALSE(f_->OnContratoIniciado);
    EXPECT_EQ(dialogs_.Calls().size(), 0u);
}

TEST_F(AutomatizacionTest, AFailingContractIsReportedTheRunGoesOnAndTheErrorReportNamesIt) {
    preparar();
    const std::vector<TClaveZetlina> seleccion = a_->Seleccion();
    ASSERT_GE(seleccion.size(), 3u);
    TEventosLoteZetlina ev;
    // Asks the batch to carry on after a failure; the file count below depends on it.
    ev.SeguirTrasError = true;
    // The second contract's details cannot be reloaded.
    rpttest::DetallesIlegibles ilegibles(*f_, [&](double empleado, const QString& contrato) {
        return TFrmZetlina::TextoCodigoEmpleado(empleado) == seleccion[1].Empleado &&
               contrato == seleccion[1].Contrato;
    });
    std::vector<QString> fallidos;
    ev.Fallido = [&](const TClaveZetlina& c, const QString& m) {
        fallidos.push_back(c.Contrato);
        EXPECT_FALSE(m.isEmpty());
    };
    const TResultadoLoteZetlina r = a_->CorrerLote(salida_, ev);
    // One failure marks the whole run as failed, even though the other contracts got their files.
    EXPECT_TRUE(r.Error);
    ASSERT_EQ(fallidos.size(), 1u);
    EXPECT_EQ(fallidos[0], seleccion[1].Contrato);
    // With n contracts selected, n - 1 files are counted: the failed one is left out and the ones
    // after it are still written.
    EXPECT_EQ(r.Archivos, static_cast<int>(seleccion.size()) - 1);
    ASSERT_FALSE(r.Mensajes.isEmpty());
    EXPECT_TRUE(r.Mensajes[0].startsWith("Proceso terminado con errores.\nTiempo de Ejecución: "));

    const QString reporte = home_.file("errores.pdf");
    // Has to follow the batch, as it reports the errors that run recorded.
    a_->ReporteErrores(reporte);
    const QString t = texto(reporte);
    EXPECT_TRUE(t.contains("Reporte de Errores")) << t.toStdString();
    EXPECT_TRUE(
        t.contains("empleado " + seleccion[1].Empleado + ", contrato " + seleccion[1].Contrato.trimmed()))
        << t.toStdString();
}

TEST_F(AutomatizacionTest, CancellingStopsAfterTheFileBeingWritten) {
    preparar();
    ASSERT_GE(a_->Seleccion().size(), 3u);
    int generados = 0;
    TEventosLoteZetlina ev;
    ev.Generado = [&](const TClaveZetlina&, const QString&) { ++generados; };
    // Becomes true as soon as one file has been reported, so the run stops before finishing a
    // second one.
    ev.Cancelado = [&] { return generados >= 1; };
    const TResultadoLoteZetlina r = a_->CorrerLote(salida_, ev);
    EXPECT_TRUE(r.Cancelado);
    EXPECT_EQ(r.Archivos, 1);
    EXPECT_EQ(pdfs().size(), 1);
    // A cancelled run yields this single message, without the outcome line or the elapsed time.
    EXPECT_EQ(r.Mensajes, QStringList{"Proceso Cancelado."});

    // The request ends with its run: the next one writes every file.
    generados = 0;
    // The cancel hook is removed, since the same struct is reused and its counter would reach 1
    // again.
    ev.Cancelado = nullptr;
    const TResultadoLoteZetlina otra = a_->CorrerLote(salida_, ev);
    EXPECT_FALSE(otra.Cancelado);
    EXPECT_EQ(otra.Archivos, static_cast<int>(a_->Seleccion().size()));
}

TEST_F(AutomatizacionTest, TheRunsChecksComeBeforeAnyFile) {
    preparar();
    // A closing text emptied behind the automation's back: the run button refuses it.
    f_->MmTextoFinal->SetLines(QStringList());
    // The default events struct has no hooks set; the check acts before any of them would matter.
    EXPECT_EQ(mensaje([&] { a_->CorrerLote(salida_, {}); }), "No se ha definido el texto final del reporte.");
    EXPECT_TRUE(pdfs().isEmpty());
    // A folder that cannot be made.
    QFile regular(home_.file("archivo"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // Restores a closing text; otherwise the earlier check would refuse the run before the folder
    // is tried.
    a_->TextoFinal({"Fin."});
    EXPECT_EQ(mensaje([&] { a_->CorrerLote(home_.file("archivo/sub"), {}); }),
              "No se pudo crear la carpeta " + home_.file("archivo/sub"));
}

TEST_F(AutomatizacionTest, ThePreviewOfTheSelectionIsOneFileWithAPageGroupPerEmployee) {
    preparar();
    a_->TextoFinal({"Texto final de la prueba automática."});
    const std::vector<Contrato> uno = contratos(1);
    std::vector<QString> vistos;
    TEventosPreliminarZetlina ev;
    ev.Empleado = [&](const TClaveZetlina& c) { vistos.push_back(c.Empleado + "|" + c.Contrato); };
    const QString archivo = home_.file("preliminar.pdf");
    const TResultadoPreliminarZetlina r = a_->Preliminar(archivo, ev);
    EXPECT_FALSE(r.Cancelado);
    EXPECT_EQ(r.Empleados, static_cast<int>(uno.size()));
    // Each employee starts a page group, so there are at least as many pages as employees; a long
    // one may take more.
    EXPECT_GE(r.Paginas, r.Empleados);
    const QString t = texto(archivo);
    for (const Contrato& c : uno)
        EXPECT_TRUE(t.contains(c.nombre)) << c.nombre.toStdString();
    EXPECT_TRUE(t.contains("Texto final de la prueba automática."));
    // Looks each contract up instead of comparing whole lists, so neither the order of the hook's
    // calls nor a repeated call matters.
    for (const Contrato& c : uno)
        EXPECT_NE(std::find(vistos.begin(), vistos.end(), c.empleado + "|" + c.contrato), vistos.end())
            << c.empleado.toStdString();
    // The dot-prefixed name is that of a temporary file beside the target. It must be gone once
    // the preview is finished.
    EXPECT_EQ(QDir(home_.path()).entryList({".preliminar*"}, QDir::Files | QDir::Hidden).size(), 0);

    // Cancelled at the second employee: no file, not even a temporary one.
    const QString otro = home_.file("cancelada.pdf");
    int n = 0;
    ev.Empleado = [&](const TClaveZetlina&) { ++n; };
    // The count reaches 2 when the second employee is announced, so the preview is abandoned with
    // work already begun.
    ev.Cancelado = [&] { return n >= 2; };
    EXPECT_TRUE(a_->Preliminar(otro, ev).Cancelado);
    EXPECT_FALSE(QFileInfo::exists(otro));
    EXPECT_EQ(QDir(home_.path()).entryList({".cancelada*"}, QDir::Files | QDir::Hidden).size(), 0);
}

} // namespace
