// The dialogs service: scripted answers and records, the folder chooser, the application's error
// display and its pending-message processing.
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/filedialog.h"
#include "ui_test_support.h"

#include <QTimer>

namespace {

using uitest::UiTest;
using Kind = ui::ScriptedDialogs::Kind;

// Calls the dialog functions and checks what the scripted dialogs object returns and records. A
// test queues answers first, and a call then takes the next one, or a default when the queue is
// empty. Each call also leaves a record with its kind, texts, buttons and result, which the
// assertions read afterwards. Errors caught by the application end up in the same records.
class DialogsService : public UiTest {};

TEST_F(DialogsService, ScriptedAnswersComeInOrderThenTheDefaults) {
    // The queue is consumed in the order it was filled, so the MessageDlg answer must come before
    // the MessageBox one, matching the two calls below.
    dialogs.AnswerDlg(ui::mrNo);
    dialogs.AnswerBox(ui::IDCANCEL);
    EXPECT_EQ(ui::MessageDlg(QStringLiteral("¿Generar Reporte de Proyección de liquidación?"),
                             ui::mtConfirmation, ui::mbYes | ui::mbNo),
              ui::mrNo);
    EXPECT_EQ(ui::MessageBox(QStringLiteral("¿Seguro?"), QStringLiteral("Título"), ui::MB_OKCANCEL),
              ui::IDCANCEL);
    EXPECT_EQ(dialogs.Pending(), 0);

    struct Case {
        ui::TMsgDlgButtons buttons;
        int expected;
    };
    // With nothing queued, the default is the agreeing button of the set: Yes for Yes/No, OK for
    // OK/Cancel, Retry for Retry/Cancel.
    for (const Case& c : {Case{ui::mbYes | ui::mbNo, ui::mrYes}, Case{ui::mbOK, ui::mrOk},
                          Case{ui::mbOKCancel, ui::mrOk}, Case{ui::mbRetry | ui::mbCancel, ui::mrRetry}})
        EXPECT_EQ(ui::MessageDlg(QStringLiteral("x"), ui::mtInformation, c.buttons), c.expected) << c.buttons;
    // MessageBox answers with ID constants rather than mr ones, and the icon flag combined with
    // the buttons does not affect the default.
    EXPECT_EQ(ui::MessageBox(QStringLiteral("y"), QString(), ui::MB_YESNO | ui::MB_ICONQUESTION), ui::IDYES);
    EXPECT_EQ(ui::MessageBox(QStringLiteral("z"), QString(), ui::MB_OK | ui::MB_ICONINFORMATION), ui::IDOK);
    // An explicit default overrides the one derived from the buttons: mbYesNo would give mrYes,
    // and now gives mrNo.
    dialogs.DefaultDlgResult = ui::mrNo;
    EXPECT_EQ(ui::MessageDlg(QStringLiteral("x"), ui::mtConfirmation, ui::mbYesNo), ui::mrNo);
}

TEST_F(DialogsService, EveryCallIsRecorded) {
    ui::MessageDlg(QStringLiteral("¿Continuar?"), ui::mtConfirmation, ui::mbYes | ui::mbNo);
    ui::MessageBox(QStringLiteral("Proceso terminado Exitosamente\rTiempo de Ejecución: 0D:0H:0M:1S"),
                   QStringLiteral("Reporte Proyeccion Liquidacion Definitiva"),
                   ui::MB_OK | ui::MB_ICONINFORMATION);
    ui::ShowMessage(QStringLiteral("Proceso cancelado"));
    ui::CurrentDialogs().ShowError(QStringLiteral("Concepto base del salario promedio inválido."));

    // One record for each of the four calls above, in call order, so index 0 is the MessageDlg and
    // index 2 the ShowMessage.
    ASSERT_EQ(dialogs.Calls().size(), 4u);
    const auto& dlg = dialogs.Calls()[0];
    EXPECT_EQ(dlg.kind, ui::ScriptedDialogs::kMessageDlg);
    EXPECT_EQ(dlg.text, QStringLiteral("¿Continuar?"));
    EXPECT_EQ(dlg.type, ui::mtConfirmation);
    EXPECT_EQ(dlg.buttons, ui::mbYes | ui::mbNo);
    // Nothing was queued, so the recorded result is the default that the caller received.
    EXPECT_EQ(dlg.result, ui::mrYes);
    const auto& box = dialogs.Calls()[1];
    EXPECT_EQ(box.kind, ui::ScriptedDialogs::kMessageBox);
    EXPECT_EQ(box.caption, QStringLiteral("Reporte Proyeccion Liquidacion Definitiva"));
    EXPECT_EQ(box.buttons, ui::MB_OK | ui::MB_ICONINFORMATION);
    EXPECT_EQ(dialogs.Calls()[2].kind, ui::ScriptedDialogs::kShowMessage);
    EXPECT_EQ(dialogs.Last(Kind::kShowError)->text,
              QStringLiteral("Concepto base del salario promedio inválido."));
    EXPECT_EQ(dialogs.Count(Kind::kMessageBox), 1);
    // Last returns null when no call of that kind was made, so check it before dereferencing
    // unless the call is certain.
    EXPECT_EQ(dialogs.Last(Kind::kPickFolder), nullptr);
}

TEST_F(DialogsService, AnAnswerOfTheWrongKindIsAnError) {
    // A folder answer is at the front of the queue when a message dialog asks for one.
    dialogs.AnswerFolder(QStringLiteral("/tmp"));
    EXPECT_THROW(ui::MessageDlg(QStringLiteral("x"), ui::mtConfirmation, ui::mbYesNo),
                 rtl::EInvalidOperation);
    EXPECT_EQ(dialogs.Pending(), 1); // the answer stays for the call it was meant for
}

TEST_F(DialogsService, FolderDialogGoesThroughTheService) {
    rtl::TComponent owner(nullptr);
    auto* dlg = new ui::TFileOpenDialog(&owner);
    // Execute works only with this option set. The end of the test clears it and expects an
    // exception.
    dlg->Options = ui::fdoPickFolders;
    dlg->Title = QStringLiteral("Seleccionar Directorio");
    dlg->DefaultFolder = QStringLiteral("/home/u/Velora/Tesk/nm/wrk/VZetlina");

    dialogs.AnswerFolder(QStringLiteral("/srv/pdf"));
    ASSERT_TRUE(dlg->Execute());
    EXPECT_EQ(dlg->FileName, QStringLiteral("/srv/pdf"));
    const auto* call = dialogs.Last(Kind::kPickFolder);
    // In a folder record, text carries the dialog's title and caption carries its starting folder.
    EXPECT_EQ(call->text, QStringLiteral("Seleccionar Directorio"));
    EXPECT_EQ(call->caption, QStringLiteral("/home/u/Velora/Tesk/nm/wrk/VZetlina"));

    dialogs.AnswerFolderCancel();
    EXPECT_FALSE(dlg->Execute());
    // A cancelled dialog leaves the earlier choice in FileName, so callers must test Execute's
    // result and not whether FileName is empty.
    EXPECT_EQ(dlg->FileName, QStringLiteral("/srv/pdf"));
    EXPECT_FALSE(dlg->Execute()); // empty queue: cancelled unless a default folder is set
    // This is the scripted service's fallback answer, not the dialog's own DefaultFolder, which is
    // only where browsing starts.
    dialogs.DefaultFolder = QStringLiteral("/var/tmp");
    EXPECT_TRUE(dlg->Execute());
    EXPECT_EQ(dlg->FileName, QStringLiteral("/var/tmp"));

    dlg->Options = 0;
    // The fallback folder is still set, so an answer was available and the exception comes from
    // the options alone.
    EXPECT_THROW(dlg->Execute(), rtl::EInvalidOperation);
}

TEST_F(DialogsService, ApplicationShowsHandlerErrorsButNotAborts) {
    // SafeCall returns false for both exceptions, but EAbort is a silent stop. Only the conversion
    // error is displayed, hence the count of 1 below.
    EXPECT_FALSE(
        ui::SafeCall([] { throw rtl::EConvertError(QStringLiteral("'x' no es un valor entero válido")); }));
    EXPECT_FALSE(ui::SafeCall([] { throw rtl::EAbort(QString()); }));
    EXPECT_TRUE(ui::SafeCall([] {}));
    ASSERT_EQ(dialogs.Count(Kind::kShowError), 1);
    EXPECT_EQ(dialogs.Last(Kind::kShowError)->text, QStringLiteral("'x' no es un valor entero válido"));

    // ShowException can also be called directly with an exception object, and reaches the same
    // display.
    ui::Application().ShowException(rtl::Exception(QStringLiteral("Error GrabarLog: sin conexión")));
    EXPECT_EQ(dialogs.Last(Kind::kShowError)->text, QStringLiteral("Error GrabarLog: sin conexión"));
}

TEST_F(DialogsService, ApplicationKeepsItsTagAndProcessesPendingMessages) {
    ui::TApplication& app = ui::Application();
    EXPECT_EQ(&app, &ui::Application());
    app.Tag = 12;
    EXPECT_EQ(ui::Application().Tag, 12);
    bool ran = false;
    // A zero-delay timer fires only when events are processed, so ran stays false until
    // ProcessMessages runs.
    QTimer::singleShot(0, [&] { ran = true; });
    app.ProcessMessages();
    EXPECT_TRUE(ran);
    // The application object is shared by the whole process, so the tag is put back for later
    // tests.
    app.Tag = 0;
}

} // namespace
