// The desktop client on a real X server: the module's form embedded in the client's main window,
// driven with Qt's test functions (keys and clicks on the real windows), and the velora-client
// program itself driven through the XTest extension (xdotool) for the exit code of a session.
#include "client/clientwindow.h"
#include "host/OVeloraOPR.Controls.h"
#include "platform/report/previewwindow.h"
#include "platform/ui/application.h"
#include "platform/ui/memo.h"
#include "platform/ui/scripteddialogs.h"
#include "report/UZetlina.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Spins the Qt event loop for the whole period, even when nothing is pending, so timers, repaints
// and posted events run in the test's own thread. A plain sleep here would freeze the windows
// under test. The period is a minimum: a handler that runs long extends it.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pumps events until the condition holds or the time is up, and answers the condition's final
// value, not whether the time ran out. The condition is evaluated before every pass and once more
// at the end, so it has to be cheap and free of side effects.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs the module inside the test process. SetUp chains the pieces, each needing the one before:
// server, module, login, main window, form. Tests then reach the form's controls directly through
// form_, and every message or folder dialog is answered by dialogs_ instead of a person.
class ClientXTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns from SetUp and the test body is not run, but gtest still calls
        // TearDown, which therefore has to cope with a null window_ and a module that was not
        // opened.
        if (qEnvironmentVariableIsEmpty("CZ_TEST_X_DISPLAY"))
            GTEST_SKIP() << "CZ_TEST_X_DISPLAY no está definida (la orden de pruebas arranca Xvfb)";
        // The tests hand winId() to xdotool, which only means something when Qt's windows are X
        // windows.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        // Each ASSERT in SetUp returns at once, because the steps after it use what this one
        // produced.
        ASSERT_TRUE(lib_.open(QStringLiteral(CZ_MODULE_PATH))) << lib_.error().toStdString();
        client::SessionValues s;
        s.protocol = rig_->protocol();
        s.server = rig_->server();
        s.user = QStringLiteral("demo");
        s.password = QStringLiteral("demo");
        s.company = QStringLiteral("1");
        login_ = std::make_unique<client::LoginDialog>(lib_, s);
        // The login has to succeed before the main window is built: login_->window() is the handle
        // given to the main window, and the same handle finds the form further down.
        ASSERT_TRUE(login_->tryLogin()) << login_->status->text().toStdString();
        window_ = std::make_unique<client::MainWindow>(lib_, login_->window(), QStringLiteral("Velora"));
        window_->resize(1000, 860);
        window_->show();
        // Focus and key tests need a window that is really mapped, so the test waits for its
        // exposure before activating it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QApplication::setActiveWindow(window_.get());
        settle(200);
        // The cast gives null both when no form has that handle and when the form is of another
        // type. The assertion after it lets the tests use form_ unchecked.
        form_ = dynamic_cast<TFrmZetlina*>(ui::TForm::FindByHandle(login_->window()));
        ASSERT_NE(form_, nullptr);
    }
    void TearDown() override {
        // The main window goes first because it hosts the module's form, and the module must still
        // be loaded while that window is torn down. After a test that closed the window itself,
        // the module is already unloaded when close() is called.
        window_.reset();
        lib_.close();
    }

    // Which of the given controls holds a widget (nullptr: none of them).
    static ui::TControl* owner(QWidget* w, const std::vector<ui::TControl*>& controls) {
        // Focus often sits on an inner widget, such as the line edit of a composite control, so a
        // descendant counts as well as the control's own widget. The first match in list order
        // wins, and a null widget matches none.
        for (ui::TControl* c : controls)
            if (w && c->Widget() && (c->Widget() == w || c->Widget()->isAncestorOf(w)))
                return c;
        return nullptr;
    }
    void pressTab(Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        // The assertion leaves only this helper: the failure is recorded, but the calling test
        // goes on.
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Tab, mods);
        QApplication::processEvents();
    }
    // A key typed through XTest into the main window (the pointer goes over it: there is no window
    // manager to give it the focus).
    void pressXKey(const QString& key) {
        // execute() blocks this thread until xdotool ends, so the pointer and key events are
        // handled only in the settle() that follows each call. The first pause lets the window see
        // the pointer before the key is sent.
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--window"),
                           QString::number(window_->winId()), QStringLiteral("300"), QStringLiteral("300")});
        settle(150);
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        settle(300);
    }
    // The prototype and the company's employees whose last name sorts before M, through the query
    // by example, as a user does it.
    void selectEmployees() {
        form_->DbEdtCOD_PBDE->SetFocus();
        form_->DbEdtCOD_PBDE->LineEdit()->setText(QStringLiteral("1"));
        // The parameter field is written directly as well, so the prototype does not depend on the
        // editor passing on a text that was set by program.
        form_->Dtm()->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsInteger(1);
        // The zero timer fires on the next pass of the event loop, so the criteria are filled in
        // after this hook has returned and the dialog is running. The hook stays installed for
        // later clicks on the query button until a test replaces it.
        form_->VSDBQbe1->OnDialogo = [](TVQbeDialogo& d) {
            QTimer::singleShot(0, [&d] {
                d.SetOperador(d.RowOf(QStringLiteral("APE_EMPL")), qoMenor);
                d.SetValor(d.RowOf(QStringLiteral("APE_EMPL")), QStringLiteral("M"));
                d.Aceptar();
            });
        };
        QTest::mouseClick(form_->VSDBQbe1->PushButton(), Qt::LeftButton);
        settle(100);
    }

    // Declaration order matters in this block: drive_ takes the path of home_ and scoped_ refers
    // to dialogs_. Destruction runs backwards, so the folder and the dialog script outlive
    // whatever uses them.
    cztest::ScratchDir home_;
    cztest::EnvGuard drive_{"VELORA_DRIVE_C", home_.path()};
    ui::ScriptedDialogs dialogs_;
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    client::Module lib_;
    std::unique_ptr<client::LoginDialog> login_;
    std::unique_ptr<client::MainWindow> window_;
    // Not owned. It points into the loaded module and dangles once the form is destroyed or the
    // module unloaded.
    TFrmZetlina* form_ = nullptr;
};

TEST_F(ClientXTest, TabWalksTheFormInItsOrderAndLeavesTheMemo) {
    TFrmZetlina& f = *form_;
    // The list also holds controls that Tab is expected to skip, so that reaching one is
    // recognised. Focus on anything outside the list is recorded as nullptr and printed as
    // "(otro)".
    const std::vector<ui::TControl*> controls{
        f.DbEdtCOD_BASA, f.EdtNOM_BASA, f.DbEdtCOD_PBDE, f.EdtNOM_PBDE, f.MmTextoFinal,  f.PgeProceso,
        f.edtRuta,       f.rgpTipRepo,  f.BitBtnAcepta,  f.VSDBQbe1,    f.BitBtnErrores, f.BitBtnCancela,
        f.BitBtnAyuda,   f.btnRuta,     f.VpfCOD_BASA,   f.VpfCOD_PBDE};
    f.DbEdtCOD_BASA->SetFocus();
    QApplication::processEvents();
    const QString memoBefore = f.MmTextoFinal->Text();
    std::vector<ui::TControl*> visited;
    // Forty presses go well past the six stops compared in order, so the later check for forbidden
    // controls covers the buttons and what follows them too.
    for (int i = 0; i < 40; ++i) {
        ui::TControl* c = owner(QApplication::focusWidget(), controls);
        // Consecutive stops in the same control collapse into one. If a control has two focusable
        // children, the walk A, A, B is recorded as A, B.
        if (visited.empty() || visited.back() != c)
            visited.push_back(c);
        pressTab();
    }
    // The first round: concept, prototype, memo, page control, folder, report type, then the buttons.
    const std::vector<ui::TControl*> expected{f.DbEdtCOD_BASA, f.DbEdtCOD_PBDE, f.MmTextoFinal,
                                              f.PgeProceso,    f.edtRuta,       f.rgpTipRepo};
    // Stops the test here if the walk was too short, because the loop below indexes visited by the
    // length of expected.
    ASSERT_GE(visited.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(visited[i], expected[i])
            << "posición " << i << ": " << (visited[i] ? visited[i]->Name.toStdString() : "(otro)");
    for (ui::TControl* c : visited) {
        EXPECT_NE(c, f.BitBtnCancela);
        EXPECT_NE(c, f.BitBtnAyuda);
        EXPECT_NE(c, f.EdtNOM_BASA); // disabled
    }
    EXPECT_EQ(f.MmTextoFinal->Text(), memoBefore) << "Tab typed into the memo";

    // Ctrl+Tab types a tab character into the memo; Tab alone moves on.
    f.MmTextoFinal->SetFocus();
    QApplication::processEvents();
    // The key goes to the memo's inner editor, the widget that handles typing, and not to the
    // control around it.
    QTest::keyClick(f.MmTextoFinal->Editor(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(f.MmTextoFinal->Text().contains(u'\t'));
    EXPECT_TRUE(f.MmTextoFinal->Focused());
    pressTab();
    EXPECT_FALSE(f.MmTextoFinal->Focused());
    EXPECT_EQ(owner(QApplication::focusWidget(), controls), f.PgeProceso);
}

TEST_F(ClientXTest, F4OpensTheListsAndTheFolderChooserFromTheKeyboard) {
    TFrmZetlina& f = *form_;
    // F4 in the concept's code: the concept list opens; Enter takes its first row.
    f.DbEdtCOD_BASA->SetFocus();
    QApplication::processEvents();
    bool listShown = false;
    // Armed before the key press because the list is modal and holds that press until it closes.
    // The 300 ms exceed the settle(100) after the press, so if no list blocks there, listShown is
    // still false when it is checked.
    QTimer::singleShot(300, [&] {
        listShown = Captura && Captura->Modal();
        if (listShown)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // If Enter did not close the list, it is cancelled here, so the test fails on its
        // expectations instead of hanging in the modal loop.
        if (Captura && Captura->Modal() && Captura->ModalResult() == ui::mrNone)
            Captura->SetModalResult(ui::mrCancel);
    });
    QTest::keyClick(f.DbEdtCOD_BASA->LineEdit(), Qt::Key_F4);
    settle(100);
    EXPECT_TRUE(listShown);
    // Checks both halves of the choice: the code stored in the parameters and the name shown
    // beside it.
    EXPECT_EQ(f.Dtm()->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->AsString(),
              QStringLiteral("1"));
    EXPECT_EQ(f.EdtNOM_BASA->Text(), QStringLiteral("SALARIO BÁSICO"));

    // F4 in the folder: nothing with "Preliminar"; the folder chooser with "PDF".
    f.rgpTipRepo->SetItemIndex(0);
    // The click handler is called explicitly after the index is set, so the form reacts to the new
    // report type whether or not setting the index by program triggers it.
    f.rgpTipRepoClick(f.rgpTipRepo);
    // Empties the call log, so the counts below cover only the two F4 presses that follow: 0 after
    // the first, 1 after the second.
    dialogs_.Clear();
    f.edtRuta->SetFocus();
    QTest::keyClick(f.edtRuta->LineEdit(), Qt::Key_F4);
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kPickFolder), 0);
    f.rgpTipRepo->SetItemIndex(1);
    f.rgpTipRepoClick(f.rgpTipRepo);
    const QString chosen = QDir(home_.path()).filePath(QStringLiteral("elegida"));
    // The answer has to be queued before the key press, since the chooser opens and is answered
    // within that press.
    dialogs_.AnswerFolder(chosen);
    QTest::keyClick(f.edtRuta->LineEdit(), Qt::Key_F4);
    // Fatal on purpose: the next line dereferences the last recorded call, which exists only if
    // the chooser opened.
    ASSERT_EQ(dialogs_.Count(ui::ScriptedDialogs::kPickFolder), 1);
    EXPECT_EQ(dialogs_.Last(ui::ScriptedDialogs::kPickFolder)->text,
              QStringLiteral("Seleccionar Directorio"));
    EXPECT_EQ(f.edtRuta->Text(), chosen);
}

TEST_F(ClientXTest, TheAcceleratorOfTheButtonOutOfSightDoesNothing) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "falta xdotool";
    TFrmZetlina& f = *form_;
    // Premise of the test: with the button in sight, Alt+C would be expected to close the form and
    // the first half would prove nothing.
    ASSERT_TRUE(f.BitBtnCancela->OutOfSight());
    f.DbEdtCOD_BASA->SetFocus();
    // Keys through XTest, as the X server delivers them (the shortcut map sees them).
    pressXKey(QStringLiteral("alt+c"));
    EXPECT_TRUE(f.Widget()->isVisible()) << "Alt+C closed the form";
    EXPECT_TRUE(lib_.loaded());
    // The same key on the same button placed in sight closes the form: the key did reach it.
    f.BitBtnCancela->SetBounds(232, 7, 89, 33);
    ASSERT_FALSE(f.BitBtnCancela->OutOfSight());
    pressXKey(QStringLiteral("alt+c"));
    EXPECT_FALSE(f.Widget()->isVisible());
}

TEST_F(ClientXTest, TheErrorsButtonShowsTheRunsReportAndTheProgressTabFillsItsWidth) {
    TFrmZetlina& f = *form_;
    selectEmployees();
    const int total = f.Dtm()->QryZetlina->RecordCount();
    // The hook acts at the first contract, so at least one more is left and the errors button is
    // pressed in the middle of the run.
    ASSERT_GE(total, 2);
    f.rgpTipRepo->SetItemIndex(1);
    f.edtRuta->SetText(QDir(home_.path()).filePath(QStringLiteral("pdf")));
    QDir().mkpath(f.edtRuta->Text());
    // The starting values are failing ones: -1 pages means the hook was not reached, 0 means it
    // ran but no visible preview was found, and overlap stays true unless it is measured.
    int pages = -1;
    bool overlap = true;
    int frameRight = 0;
    // The hook runs inside the run, so it only stores measurements, and the expectations come
    // after the click returns. It captures locals by reference, so the run has to end before the
    // test body does.
    f.OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int) {
        if (pos != 1)
            return;
        overlap = f.LblNomEmpl->Left() < f.Label1->Left() + f.Label1->Width();
        // The gap between the frame and the right edge of the tab. In a tab 400 wide, a frame at 8
        // with width 384 leaves 400 - (8 + 384) = 8, equal to the left margin, which is what the
        // last expectation asks for.
        frameRight = f.TbsProgreso->ClientWidth() - (f.GroupBox1->Left() + f.GroupBox1->Width());
        QTest::mouseClick(f.BitBtnErrores->PushButton(), Qt::LeftButton);
        QApplication::processEvents();
        pages = f.PreviewActual() && f.PreviewActual()->isVisible() ? f.PreviewActual()->pageCount() : 0;
    };
    QTest::mouseClick(f.BitBtnAcepta->PushButton(), Qt::LeftButton);
    settle(100);
    EXPECT_GE(pages, 1) << "the error report was not shown";
    EXPECT_FALSE(overlap);
    EXPECT_EQ(frameRight, f.GroupBox1->Left()); // the frame keeps its margins at this window size
}

TEST_F(ClientXTest, TheProgressTabIsLaidOutAtEveryRunAndTheStatusLineFollows) {
    TFrmZetlina& f = *form_;
    selectEmployees();
    ASSERT_GE(f.Dtm()->QryZetlina->RecordCount(), 3);
    const QString folder = QDir(home_.path()).filePath(QStringLiteral("pdf"));
    QDir().mkpath(folder);
    f.rgpTipRepo->SetItemIndex(1);
    f.edtRuta->SetText(folder);
    // A fresh Seen fails every check: tab at 0 shows that the hook was not reached, and the flags
    // start false.
    struct Seen {
        int tab = 0, frameLeft = 0, frameRight = 0, refreshCentre = 0;
        bool captionsClear = false, itemClear = false, statusFollows = false;
    };
    Seen seen;
    f.OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int) {
        if (pos != 2)
            return;
        seen.tab = f.TbsProgreso->ClientWidth();
        seen.frameLeft = f.GroupBox1->Left();
        seen.frameRight = seen.tab - (f.GroupBox1->Left() + f.GroupBox1->Width());
        // The centre is in whole pixels, with the half width rounded down. The check further down
        // allows for that rounding.
        seen.refreshCentre = f.BitBtnActualizar->Left() + f.BitBtnActualizar->Width() / 2;
        seen.captionsClear = f.LblNomEmpl->Left() >= f.Label1->Left() + f.Label1->Width() &&
                             f.LblEllapsed->Left() >= f.Label2->Left() + f.Label2->Width();
        seen.itemClear = f.LblItemActual->Left() >= f.LblNomEmpl->Left() + f.LblNomEmpl->Width();
        // The bar in the status line has to agree with the gauge in both value and maximum, since
        // equal values over different maximums would show different progress.
        seen.statusFollows = f.ProgressBar1->Progress() == f.GgePorProc->Progress() &&
                             f.ProgressBar1->MaxValue() == f.GgePorProc->MaxValue() &&
                             f.PnlStatus->Caption().startsWith(QStringLiteral("Procesando 2 de "));
    };
    // The same run at three window sizes, one after the other: each lays the tab out anew.
    for (const int width : {1000, 1260, 820}) {
        SCOPED_TRACE(width);
        window_->resize(width, 860);
        settle(200);
        // Clears the last round's measurements, so a run that does not reach its second contract
        // cannot pass on old values.
        seen = Seen{};
        QTest::mouseClick(f.BitBtnAcepta->PushButton(), Qt::LeftButton);
        settle(100);
        ASSERT_GT(seen.tab, 0) << "the run did not reach its second contract";
        EXPECT_EQ(seen.frameRight, seen.frameLeft) << "the frame does not fill the tab";
        // Compares doubled values to avoid halving an odd width, with a tolerance of one pixel.
        // With a tab of 601 and a button at 250 with width 101, the centre is 250 + 50 = 300, and
        // 2 * 300 - 601 = -1 passes.
        EXPECT_LE(std::abs(2 * seen.refreshCentre - seen.tab), 2) << "Actualizar is not centred";
        EXPECT_TRUE(seen.captionsClear) << "a caption overlaps its value";
        EXPECT_TRUE(seen.itemClear) << "the position overlaps the employee";
        EXPECT_TRUE(seen.statusFollows) << f.PnlStatus->Caption().toStdString();
        // After the run the status line is clear again.
        EXPECT_TRUE(f.PnlStatus->Caption().isEmpty());
    }
}

TEST_F(ClientXTest, TheSelectionKeepsToTheSelectedCompany) {
    TFrmZetlina& f = *form_;
    // The application's Tag carries the number of the company chosen at login, 1 in this fixture.
    ASSERT_EQ(ui::Application().Tag, 1);
    // No company in the criteria: only the selected company's employees.
    selectEmployees();
    data::TDataSet& q = *f.Dtm()->QryZetlina;
    // An empty selection would pass the loop below without checking a single record.
    ASSERT_GT(q.RecordCount(), 0);
    const int column = q.FieldDefs().IndexOf(QStringLiteral("COD_EMPR"));
    for (int i = 0; i < q.StoredRecordCount(); ++i)
        EXPECT_EQ(q.StoredRecord(i).values[static_cast<std::size_t>(column)].toInt(), 1);

    // Another company named in the criteria: the run button refuses to print it under company 1.
    f.VSDBQbe1->OnDialogo = [](TVQbeDialogo& d) {
        QTimer::singleShot(0, [&d] {
            d.SetValor(d.RowOf(QStringLiteral("COD_EMPR")), QStringLiteral("2"));
            d.SetValor(d.RowOf(QStringLiteral("APE_EMPL")), QString());
            d.Aceptar();
        });
    };
    QTest::mouseClick(f.VSDBQbe1->PushButton(), Qt::LeftButton);
    settle(100);
    // Company 2 has to yield employees, otherwise the run could be turned down for having nothing
    // to print. q still refers to the same dataset, now refilled.
    ASSERT_GT(q.RecordCount(), 0);
    dialogs_.Clear();
    QTest::mouseClick(f.BitBtnAcepta->PushButton(), Qt::LeftButton);
    settle(100);
    // The refusal has to be a single error that names the company, with no confirmation asked
    // before it and no preview left behind.
    ASSERT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 1);
    EXPECT_TRUE(dialogs_.Last(ui::ScriptedDialogs::kShowError)->text.contains(QStringLiteral("empresa 2")));
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kMessageDlg), 0) << "the run was offered";
    EXPECT_EQ(f.PreviewActual(), nullptr);
}

TEST_F(ClientXTest, ClosingDuringARunStopsItThenUnloads) {
    TFrmZetlina& f = *form_;
    selectEmployees();
    const int total = f.Dtm()->QryZetlina->RecordCount();
    // The window is closed at the first contract, so at least two are still to come and a
    // cancelled run is bound to leave fewer files than contracts.
    ASSERT_GE(total, 3);
    const QString folder = QDir(home_.path()).filePath(QStringLiteral("pdf"));
    QDir().mkpath(folder);
    f.rgpTipRepo->SetItemIndex(1);
    f.edtRuta->SetText(folder);
    // Starts false, so the test also fails if the hook is not reached.
    bool stillLoaded = false;
    f.OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF&, int pos, int) {
        if (pos == 1) {
            window_->close(); // arrives inside the run's event processing
            // Read straight after close() returns, while the run is still on the call stack.
            // Unloading at this point would remove the code that is executing.
            stillLoaded = lib_.loaded();
        }
    };
    QTest::mouseClick(f.BitBtnAcepta->PushButton(), Qt::LeftButton);
    EXPECT_TRUE(stillLoaded) << "the module was unloaded under its own run";
    // The unload comes later, through the event loop, so it has to be waited for. From here on, f
    // and form_ must not be used.
    ASSERT_TRUE(waitFor([&] { return !lib_.loaded(); }, 5000)) << "the close never completed";
    EXPECT_FALSE(window_->isVisible());
    const int files = static_cast<int>(QDir(folder).entryList(QDir::Files).size());
    EXPECT_GE(files, 1);
    EXPECT_LT(files, total) << "the run was not cancelled";
}

// ---- The velora-client program ------------------------------------------------------------------

class ClientProgramXTest : public ::testing::Test {
protected:
    // Starts only the server. Each scenario starts the client itself through start(), because one
    // test may run it several times.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("CZ_TEST_X_DISPLAY"))
            GTEST_SKIP() << "CZ_TEST_X_DISPLAY no está definida (la orden de pruebas arranca Xvfb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "falta xdotool";
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
    }
    // Answers the trimmed standard output. The exit code is not looked at, so a failed call and a
    // search without matches both give an empty string.
    QString xdo(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Polls about every 100 ms and answers the first matching window id, or an empty string when
    // the time is up. The name is a pattern, not an exact title, and --all requires the process id
    // and the name to match together.
    QString waitWindow(const QString& name, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Only the windows of the client this test started.
            QString id = xdo({QStringLiteral("search"), QStringLiteral("--all"),
                              QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(client_.processId()), QStringLiteral("--name"), name})
                             .section(u'\n', 0, 0);
            if (!id.isEmpty())
                return id;
            QThread::msleep(100);
        }
        return QString();
    }
    // Starts velora-client on the demo database; the password comes prefilled.
    void start(const QString& password, const QString& server = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("CZ_TEST_X_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("CZETLINA_PASSWORD"), password);
        // Puts the client's C: drive in the scratch folder, which is where pdfs() looks for the
        // output.
        env.insert(QStringLiteral("VELORA_DRIVE_C"), home_.path());
        client_.setProcessEnvironment(env);
        client_.start(QStringLiteral(CZ_CLIENT_PATH),
                      {QStringLiteral("--server"), server.isEmpty() ? rig_->server() : server});
        ASSERT_TRUE(client_.waitForStarted());
    }
    // Keys through XTest go to the window under the pointer (there is no window manager).
    void keysOn(const QString& window, const QStringList& keys) {
        xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("40"),
             QStringLiteral("40")});
        // One xdotool call per key, with a pause after each, gives the program time to handle a
        // key before the next one arrives.
        for (const QString& k : keys) {
            xdo({QStringLiteral("key"), k});
            QThread::msleep(150);
        }
    }
    // A click at a point of a window (the module's form window: its controls sit at fixed places).
    void clickOn(const QString& window, int x, int y) {
        // The coordinates count from the window's top left corner, so the points used by
        // startAPdfRun() have to follow if the form's controls are moved.
        xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
             QString::number(y)});
        xdo({QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(300);
    }
    // Archivo > Salir of the main window, with the mouse and the keyboard.
    void quitThroughTheMenu(const QString& main) {
        clickOn(main, 30, 10);
        xdo({QStringLiteral("key"), QStringLiteral("Down")});
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
    }
    // Logs in, types the prototype, runs the query by example without criteria (the company's
    // employees), chooses PDF and presses Aceptar, answering Yes; answers the window id of the form.
    QString startAPdfRun(const QString& server) {
        start(QStringLiteral("demo"), server);
        const QString login = waitWindow(QStringLiteral("Velora - Ingreso"));
        if (login.isEmpty())
            return QString();
        keysOn(login, {QStringLiteral("Return")});
        if (waitWindow(QStringLiteral("Velora - Reporte")).isEmpty())
            return QString();
        QString form = waitWindow(QStringLiteral("FrmZetlina"));
        QThread::msleep(300);
        clickOn(form, 45, 135); // the prototype's code
        // Ctrl+A makes the typed 1 replace whatever the field held, and Tab leaves the field so
        // that the code is taken before the query runs.
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("1"), QStringLiteral("Tab")});
        QThread::msleep(300);
        clickOn(form, 325, 534); // Query
        const QString qbe = waitWindow(QStringLiteral("Consulta por ejemplo"));
        if (qbe.isEmpty())
            return QString();
        keysOn(qbe, {QStringLiteral("Return")});
        clickOn(form, 467, 93);  // PDF
        clickOn(form, 230, 534); // Aceptar
        const QString confirm = waitWindow(QStringLiteral("Confirmación"));
        if (confirm.isEmpty())
            return QString();
        keysOn(confirm, {QStringLiteral("Return")});
        return form;
    }
    int pdfs() const {
        // A folder that does not exist lists as empty, so this answers 0 before the first file is
        // written and after the folder has been removed.
        return static_cast<int>(
            QDir(QDir(home_.path()).filePath(QStringLiteral("Velora/Tesk/nm/wrk/VZetlina")))
                .entryList({QStringLiteral("*.pdf")}, QDir::Files)
                .size());
    }
    void expectCleanExit() {
        // A client that hangs is killed, so that client_ is free and the test does not leave a
        // process behind. Every scenario has to end here before start() can use client_ again.
        if (!client_.waitForFinished(30000)) {
            client_.kill();
            client_.waitForFinished();
            FAIL() << "velora-client did not end";
        }
        // The streamed message is evaluated only when the expectation fails, so on success the
        // standard error stays unread for the caller to inspect.
        EXPECT_EQ(client_.exitStatus(), QProcess::NormalExit) << client_.readAllStandardError().toStdString();
        EXPECT_EQ(client_.exitCode(), 0) << client_.readAllStandardError().toStdString();
    }

    cztest::ScratchDir home_;
    std::unique_ptr<vztest::ServerRig> rig_;
    // Declared last and so destroyed first: a client still running is ended before the server and
    // the folder it uses go away.
    QProcess client_;
};

TEST_F(ClientProgramXTest, ExitsZeroAfterALoginAndAfterAFailedOne) {
    {
        SCOPED_TRACE("a login, then Archivo > Salir");
        start(QStringLiteral("demo"));
        const QString login = waitWindow(QStringLiteral("Velora - Ingreso"));
        ASSERT_FALSE(login.isEmpty());
        keysOn(login, {QStringLiteral("Return")});
        const QString main = waitWindow(QStringLiteral("Velora - Reporte"));
        ASSERT_FALSE(main.isEmpty()) << "no main window after the login";
        QThread::msleep(500);
        xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("30"),
             QStringLiteral("10")});
        xdo({QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(300);
        xdo({QStringLiteral("key"), QStringLiteral("Down")});
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        expectCleanExit();
    }
    {
        SCOPED_TRACE("a wrong password, then Salir");
        start(QStringLiteral("otra"));
        const QString login = waitWindow(QStringLiteral("Velora - Ingreso"));
        ASSERT_FALSE(login.isEmpty());
        keysOn(login, {QStringLiteral("Return")});
        // Leaves time for the login to be refused. The short search after it then checks that no
        // main window came up.
        QThread::msleep(1000);
        EXPECT_TRUE(waitWindow(QStringLiteral("Velora - Reporte"), 500).isEmpty());
        // Escape leaves the login window, and the program has to answer 0 even though no session
        // was opened.
        keysOn(login, {QStringLiteral("Escape")});
        expectCleanExit();
    }
}

TEST_F(ClientProgramXTest, ExitsZeroAfterARunAndWhenClosedDuringOne) {
    {
        SCOPED_TRACE("a whole PDF run, then Archivo > Salir");
        ASSERT_FALSE(startAPdfRun(QString()).isEmpty());
        // The outcome and "file written" messages, answered with Enter.
        for (int i = 0; i < 2; ++i) {
            const QString box = waitWindow(QStringLiteral("^Reporte Proyeccion"));
            ASSERT_FALSE(box.isEmpty());
            keysOn(box, {QStringLiteral("Return")});
            QThread::msleep(300);
        }
        EXPECT_GT(pdfs(), 0);
        quitThroughTheMenu(waitWindow(QStringLiteral("Velora - Reporte")));
        expectCleanExit();
    }
    {
        SCOPED_TRACE("Archivo > Salir while a long run goes");
        // Removes the first run's output, so the counts below belong to this run alone.
        QDir(QDir(home_.path()).filePath(QStringLiteral("Velora"))).removeRecursively();
        const QString big = QDir(home_.path()).filePath(QStringLiteral("grande.sqlite"));
        // Runs the demo database program to build a file with 1500 employees, so that the run
        // lasts long enough to be interrupted.
        ASSERT_EQ(QProcess::execute(QStringLiteral(CZ_DEMO_DB_PATH),
                                    {QStringLiteral("--employees"), QStringLiteral("1500"), big}),
                  0);
        int total = 0;
        {
            // The inner block destroys the connection object and the query before
            // removeDatabase(), because Qt requires that no open query remain on a connection
            // being removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("grande"));
            db.setDatabaseName(big);
            ASSERT_TRUE(db.open());
            QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 1"), db);
            ASSERT_TRUE(q.next());
            total = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("grande"));
        // The number of contracts is the upper limit for the files. It has to be large, or the run
        // could end before the menu is reached and nothing would be interrupted.
        ASSERT_GT(total, 300);
        ASSERT_FALSE(startAPdfRun(big).isEmpty());
        QThread::msleep(500);
        // Counted while the run goes on, so it may be 0. The final count can only be equal or
        // higher, and has to stay below the total.
        const int before = pdfs();
        quitThroughTheMenu(waitWindow(QStringLiteral("Velora - Reporte")));
        expectCleanExit();
        const int written = pdfs();
        EXPECT_GE(written, before);
        EXPECT_LT(written, total) << "the run went on to the end";
        // Records both figures in gtest's report, which shows how far the run got before it
        // stopped.
        RecordProperty("pdf_escritos", written);
        RecordProperty("contratos", total);
        // The cancellation has to be reported on standard error, so an exit code of 0 alone does
        // not pass for a run that was stopped properly.
        EXPECT_TRUE(
            QString::fromUtf8(client_.readAllStandardError()).contains(QStringLiteral("Proceso Cancelado")));
    }
}

} // namespace

// ---- The login window and Qt's own texts (any platform) ----------------------------------------

class LoginTest : public ::testing::Test {
protected:
    // There is no display check here: these tests call the login dialog's methods directly and do
    // not need real key or mouse delivery.
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        ASSERT_TRUE(lib_.open(QStringLiteral(CZ_MODULE_PATH))) << lib_.error().toStdString();
    }
    void TearDown() override { lib_.close(); }
    // Only fills in the session; the test decides when to press. The dialog works on lib_, so the
    // tests hold it in a local variable that is gone before TearDown closes the module.
    std::unique_ptr<client::LoginDialog> dialog(const QString& user, const QString& password,
                                                const QString& company) {
        client::SessionValues s;
        s.protocol = rig_->protocol();
        s.server = rig_->server();
        s.user = user;
        s.password = password;
        s.company = company;
        return std::make_unique<client::LoginDialog>(lib_, s);
    }
    QStringList listed(const client::LoginDialog& d) const {
        QStringList codes;
        // Reads the code kept as each item's data, not the text shown to the user.
        for (int i = 0; i < d.company->count(); ++i)
            codes << d.company->itemData(i).toString();
        return codes;
    }

    cztest::ScratchDir home_;
    cztest::EnvGuard drive_{"VELORA_DRIVE_C", home_.path()};
    ui::ScriptedDialogs dialogs_;
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    client::Module lib_;
};

TEST_F(LoginTest, OnlyAGrantedCompanyFromTheListLogsIn) {
    const struct {
        const char* user;
        const char* company;
        const char* message;
    } refused[] = {
        {"consulta", "1", "no tiene acceso a la empresa «1»"},
        {"demo", "99", "no tiene acceso a la empresa «99»"},
        {"demo", "abc", "no tiene acceso a la empresa «abc»"},
    };
    // The password is right in all three cases, so it is the company that is refused: one not
    // granted, one unknown to the user and one that is not a number. The company list has to be
    // filled even so.
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.user) + " " + c.company);
        auto d = dialog(QString::fromUtf8(c.user), QStringLiteral("demo"), QString::fromUtf8(c.company));
        EXPECT_FALSE(d->tryLogin());
        EXPECT_FALSE(lib_.loaded()) << "loaded with a company that was not asked for";
        EXPECT_TRUE(d->status->text().contains(QString::fromUtf8(c.message)))
            << d->status->text().toStdString();
        EXPECT_FALSE(listed(*d).isEmpty());
    }
    // "consulta" holds company 2 only: the list offers it, and a second press logs in with it.
    auto d = dialog(QStringLiteral("consulta"), QStringLiteral("demo"), QStringLiteral("1"));
    EXPECT_FALSE(d->tryLogin());
    EXPECT_EQ(listed(*d), QStringList{QStringLiteral("2")});
    // The session asked for company 1, but after the refusal the list holds only 2. The second
    // press takes the company from the list, so both the dialog's values and the application's Tag
    // become 2.
    ASSERT_TRUE(d->tryLogin()) << d->status->text().toStdString();
    EXPECT_TRUE(lib_.loaded());
    EXPECT_EQ(d->values().company, QStringLiteral("2"));
    EXPECT_EQ(ui::Application().Tag, 2);
    // The module is closed and opened again so that the next login starts from an unloaded state.
    lib_.close();

    // A granted company asked for logs in at the first press.
    ASSERT_TRUE(lib_.open(QStringLiteral(CZ_MODULE_PATH)));
    auto direct = dialog(QStringLiteral("demo"), QStringLiteral("demo"), QStringLiteral("3"));
    ASSERT_TRUE(direct->tryLogin()) << direct->status->text().toStdString();
    EXPECT_EQ(ui::Application().Tag, 3);
    EXPECT_GE(listed(*direct).size(), 3);
}

TEST_F(LoginTest, AWrongPasswordIsReportedOnce) {
    auto d = dialog(QStringLiteral("demo"), QStringLiteral("otra"), QStringLiteral("1"));
    EXPECT_FALSE(d->tryLogin());
    EXPECT_FALSE(lib_.loaded());
    EXPECT_TRUE(d->status->text().contains(QStringLiteral("Usuario o contraseña inválidos")))
        << d->status->text().toStdString();
    // The companies are not listed for a wrong password, unlike the refusals by company, where the
    // list is filled.
    EXPECT_EQ(d->company->count(), 0);
    // Only the window says it: no message box besides.
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 0);
    // Checks the whole call log, so a dialog of any other kind would fail the test too.
    EXPECT_EQ(dialogs_.Calls().size(), 0u);
}

TEST(QtTexts, QtsOwnDialogTextsAreSpanish) {
    // The translations have to be in place before the button box is built, because it takes its
    // texts when its buttons are created.
    ASSERT_TRUE(client::installSpanishQtTexts(*QCoreApplication::instance()))
        << "falta qtbase_es (paquete qt6-translations-l10n)";
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Open | QDialogButtonBox::Yes);
    // The mnemonic mark is removed first, so "&Cancelar" and "Cancelar" compare equal and the test
    // does not depend on which letter is the accelerator.
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancelar"));
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Sí"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Ver en:"));
}
