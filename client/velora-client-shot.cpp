// velora-client-shot: runs the desktop client as a user would (login, prototype, query by example on
// the company's employees, "Preliminar") and saves pictures of its main window.
#include "client/clientwindow.h"
#include "host/OVeloraOPR.Controls.h"
#include "platform/report/previewwindow.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/UZetlina.h"
#include "util/DLLUFORM.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

// Keeps the event loop turning for at least ms milliseconds, so that paints, timers and queued
// calls run while main waits. The 20 limits one pass, so a steady flow of events cannot hold the
// loop long past its deadline.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Renders the widget through grab(), not from the screen, so windows lying over it do not show.
// The suffix of path selects the image format, and false tells the caller to set the exit status.
bool save(QWidget& window, const QString& path) {
    const bool ok = window.grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "escrito" : "no se pudo escribir", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("base de datos de demostración"),
                                    QStringLiteral("SERVIDOR"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("imagen con la vista previa"),
                                 QStringLiteral("PNG"), QStringLiteral("velora-client.png"));
    // Unlike "out", this option and the next two have no default: their pictures are taken only
    // when a path is given.
    const QCommandLineOption grid(QStringLiteral("grid-out"), QStringLiteral("imagen con los empleados"),
                                  QStringLiteral("PNG"));
    const QCommandLineOption progress(
        QStringLiteral("progress-out"),
        QStringLiteral("imagen de la pestaña de progreso durante una ejecución PDF"), QStringLiteral("PNG"));
    const QCommandLineOption lookup(QStringLiteral("lookup-out"),
                                    QStringLiteral("imagen del diálogo de búsqueda de conceptos"),
                                    QStringLiteral("PNG"));
    parser.addOptions({server, out, grid, progress, lookup});
    // Exits the process itself on --help or an unknown option, so nothing below runs then.
    parser.process(app);

    ui::ScriptedDialogs dialogs; // answers Yes to the confirmation; errors are printed
    ui::ScopedDialogs scoped(dialogs);
    client::SessionValues session;
    session.server = parser.isSet(server) ? parser.value(server) : client::defaultDemoDatabase();
    session.password = QStringLiteral("demo");
    client::Module lib;
    if (!lib.open(client::defaultModulePath())) {
        std::fprintf(stderr, "%s\n", qPrintable(lib.error()));
        return 1;
    }
    client::LoginDialog login(lib, session);
    login.show();
    settle(200);
    if (!login.tryLogin()) {
        std::fprintf(stderr, "%s\n", qPrintable(login.status->text()));
        return 1;
    }
    // A failed picture sets this to 1 and the run goes on, so one bad path does not cost the other
    // pictures.
    int status = 0;
    {
        client::MainWindow window(lib, login.window(),
                                  QStringLiteral("Velora - Reporte Proyeccion Liquidacion Definitiva"));
        window.resize(1000, 860);
        window.show();
        settle(500);

        // Null both when the handle has no form and when the form is of another type.
        auto* form = dynamic_cast<TFrmZetlina*>(ui::TForm::FindByHandle(login.window()));
        if (!form) {
            std::fprintf(stderr, "no se encontró el formulario del módulo\n");
            return 1;
        }

        // The prototype typed by the user, then the query by example: the company's employees whose
        // last name begins with a letter of the first half of the alphabet.
        form->DbEdtCOD_PBDE->SetFocus();
        form->DbEdtCOD_PBDE->LineEdit()->setText(QStringLiteral("1"));
        // QLineEdit::setText emits neither textEdited nor editingFinished, so the field is also
        // written directly.
        form->Dtm()->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsInteger(1);
        // The zero timer delays the filling until control is back in an event loop. The lambda
        // holds d by reference, so the dialog must still exist when it fires. The two rows combine
        // COD_EMPR 1 with APE_EMPL below "M": a name starting with L passes, "M" itself does not.
        form->VSDBQbe1->OnDialogo = [](TVQbeDialogo& d) {
            QTimer::singleShot(0, [&d] {
                d.SetValor(d.RowOf(QStringLiteral("COD_EMPR")), QStringLiteral("1"));
                d.SetOperador(d.RowOf(QStringLiteral("APE_EMPL")), qoMenor);
                d.SetValor(d.RowOf(QStringLiteral("APE_EMPL")), QStringLiteral("M"));
                d.Aceptar();
            });
        };
        form->VSDBQbe1->Click();
        settle(500);
        std::fprintf(stderr, "empleados seleccionados: %d\n", form->Dtm()->QryZetlina->RecordCount());
        if (parser.isSet(grid) && !save(window, parser.value(grid)))
            status = 1;

        if (parser.isSet(lookup)) {
            // The concept lookup, pictured once its rows are in, then cancelled.
            QTimer::singleShot(800, [&] {
                if (Captura && Captura->Widget()) {
                    if (!save(*Captura->Widget(), parser.value(lookup)))
                        status = 1;
                    Captura->Widget()->close();
                }
            });
            ui::SafeCall([form] { form->VpfCOD_BASAClick(form->VpfCOD_BASA); });
            settle(200);
        }

        if (parser.isSet(progress)) {
            // A PDF run into a scratch folder, pictured at its second contract.
            const QString folder = QDir::temp().filePath(QStringLiteral("velora-client-shot-pdf"));
            // Clears what an earlier run left, so the folder starts empty.
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            form->rgpTipRepo->SetItemIndex(1);
            form->edtRuta->SetText(folder);
            // Called during the run; settle lets the window repaint before the picture. With a
            // single contract pos never reaches 2 and no picture is written.
            form->OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int) {
                if (pos == 2) {
                    settle(300);
                    if (!save(window, parser.value(progress)))
                        status = 1;
                }
            };
            QPushButton* run = form->BitBtnAcepta->PushButton();
            run->click(); // through the button, as a user's click
            // The handler and the folder are dropped right after click() returns, which relies on
            // the run being over by then.
            form->OnContratoIniciado = nullptr;
            QDir(folder).removeRecursively();
            // Back to index 0, because the last step below uses the same accept handler for the
            // preview.
            form->rgpTipRepo->SetItemIndex(0);
            settle(200);
        }

        ui::SafeCall([form] { form->BitBtnAceptaClick(form->BitBtnAcepta); });
        // The same recorder has served since before the login, so errors from earlier steps can be
        // listed here too.
        for (const auto& call : dialogs.Calls())
            if (call.kind == ui::ScriptedDialogs::kShowError)
                std::fprintf(stderr, "error: %s\n", qPrintable(call.text));
        settle(800);
        if (form->PreviewActual())
            form->PreviewActual()->setZoomMode(rpt::PreviewWindow::ZoomMode::FitWidth);
        // A second wait, so the new zoom is laid out and painted before the picture.
        settle(800);
        if (!form->PreviewActual() || !save(window, parser.value(out)))
            status = 1;
        window.close();
    }
    // Comes after the inner block, so the main window is already destroyed when the module closes.
    lib.close();
    return status;
}
