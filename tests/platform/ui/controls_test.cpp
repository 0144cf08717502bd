// Standard controls on the offscreen platform: pages, radio group, buttons, modal forms, gauge,
// timer, main menu, edits, memo and layout.
#include "platform/ui/button.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/gauge.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"
#include "platform/ui/menu.h"
#include "platform/ui/pagecontrol.h"
#include "platform/ui/panel.h"
#include "platform/ui/radiogroup.h"
#include "platform/ui/scrollbox.h"
#include "platform/ui/timer.h"
#include "ui_test_support.h"

#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using uitest::UiTest;

// Drives the controls the way a user or calling code would, then checks what they report against
// the Qt widgets behind them. A test builds its controls on a form, sets properties and handlers,
// and sends synthetic mouse or key events straight to the wrapped Qt widget, or calls the
// control's own methods, so both routes into a handler are covered. Handlers record into locals of
// the test body, and the order of those records is often what is checked. Modal tests use a
// separate dialog form and must queue their input before ShowModal, which blocks until the form
// ends.
class Controls : public UiTest {
protected:
    void SetUp() override { form.SetBounds(0, 0, 640, 480); }
    // Outlives the locals of the test body, so handlers that capture those locals by reference are
    // valid only while the body runs.
    ui::TForm form{nullptr};
};

TEST_F(Controls, PageControlHidesShowsAndActivatesTabs) {
    auto* pages = new ui::TPageControl(&form);
    pages->SetParent(&form);
    pages->SetBounds(16, 216, 762, 226);
    auto* records = new ui::TTabSheet(&form);
    records->SetPageControl(pages);
    records->SetCaption(QStringLiteral("Empleados a Procesar"));
    auto* progress = new ui::TTabSheet(&form);
    progress->SetPageControl(pages);
    progress->SetCaption(QStringLiteral("Estadísticas del Proceso"));
    int changes = 0;
    // Attached after both pages exist, so the activation of the first page is not counted and the
    // totals below start from zero.
    pages->OnChange = [&](rtl::TComponent*) { ++changes; };
    form.Show();

    ASSERT_EQ(pages->PageCount(), 2);
    EXPECT_EQ(pages->ActivePage(), records); // the first page added becomes active
    EXPECT_EQ(pages->TabBar()->tabText(1), QStringLiteral("Estadísticas del Proceso"));

    progress->SetTabVisible(false);
    EXPECT_FALSE(pages->TabBar()->isTabVisible(1));
    // The tab bar still holds the hidden tab at position 1, while the page itself reports -1. The
    // two indexes therefore agree only while no tab is hidden.
    EXPECT_EQ(progress->TabIndex(), -1);
    EXPECT_EQ(pages->ActivePage(), records);

    progress->SetTabVisible(true);
    pages->SetActivePage(progress);
    EXPECT_TRUE(pages->TabBar()->isTabVisible(1));
    EXPECT_EQ(pages->ActivePageIndex(), 1);
    EXPECT_EQ(pages->TabBar()->currentIndex(), 1);
    EXPECT_TRUE(progress->Widget()->isVisible());
    EXPECT_FALSE(records->Widget()->isVisible());
    // Hiding and showing an inactive page must not count as a change. The single call comes from
    // SetActivePage, so a switch made in code is reported just like a click.
    EXPECT_EQ(changes, 1);

    // A click on a tab activates its page.
    QTest::mouseClick(pages->TabBar(), Qt::LeftButton, {}, pages->TabBar()->tabRect(0).center());
    EXPECT_EQ(pages->ActivePage(), records);
    EXPECT_EQ(changes, 2);
    // The pages fill the area below the tabs and keep their width in step with the control.
    EXPECT_EQ(records->Width(), pages->Width() - 4);
    // Pages are 4 pixels narrower than the control, so 500 gives 496. The page measured here is
    // the inactive one, which shows that hidden pages are resized too and not just when they are
    // next activated.
    pages->SetWidth(500);
    EXPECT_EQ(progress->Width(), 496);
}

TEST_F(Controls, RadioGroupChoosesAndRunsOnClick) {
    auto* group = new ui::TRadioGroup(&form);
    group->SetParent(&form);
    group->SetBounds(367, 7, 185, 37);
    group->SetCaption(QStringLiteral("  Tipo de Reporte  "));
    group->SetColumns(2);
    group->SetItems({QStringLiteral("Preliminar"), QStringLiteral("PDF")});
    std::vector<int> clicked;
    // Reads the index inside the handler, so the recorded values prove that ItemIndex is already
    // updated when OnClick runs.
    group->OnClick = [&](rtl::TComponent*) { clicked.push_back(group->ItemIndex()); };
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));

    EXPECT_EQ(group->ItemIndex(), -1);
    // Two columns side by side.
    EXPECT_GT(group->Button(1)->x(), group->Button(0)->x());
    EXPECT_EQ(group->Button(1)->y(), group->Button(0)->y());

    // Clicks near the left edge because a Qt radio button reacts only over its indicator and text;
    // the centre of a wide cell could miss both.
    QTest::mouseClick(group->Button(1), Qt::LeftButton, {}, QPoint(5, group->Button(1)->height() / 2));
    EXPECT_EQ(group->ItemIndex(), 1);
    group->SetItemIndex(0); // from code too
    // One entry per selection: 1 from the mouse, then 0 from code. A doubled notification, such as
    // one for the button being unchecked, would show up here as an extra entry.
    EXPECT_EQ(clicked, (std::vector<int>{1, 0}));
    EXPECT_TRUE(group->Button(0)->isChecked());
    // Qt does not let the checked button of an exclusive group be simply unchecked, so returning
    // to no choice has to be checked on the buttons themselves.
    group->SetItemIndex(-1);
    EXPECT_FALSE(group->Button(0)->isChecked());
    EXPECT_FALSE(group->Button(1)->isChecked());
}

TEST_F(Controls, ButtonClicksRunHandlersAndShowTheirErrors) {
    auto* button = new ui::TBitBtn(&form);
    button->SetParent(&form);
    button->SetCaption(QStringLiteral("&Errores"));
    int clicks = 0;
    button->OnClick = [&](rtl::TComponent* sender) {
        EXPECT_EQ(sender, button);
        ++clicks;
    };
    auto* speed = new ui::TSpeedButton(&form);
    speed->SetParent(&form);
    speed->SetLeft(100);
    speed->SetFlat(true);
    int speedClicks = 0;
    speed->OnClick = [&](rtl::TComponent*) { ++speedClicks; };
    form.Show();

    QTest::mouseClick(button->PushButton(), Qt::LeftButton);
    QTest::mouseClick(speed->ToolButton(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(speedClicks, 1);
    EXPECT_TRUE(speed->ToolButton()->autoRaise());

    // Disabling has to stop both routes: the mouse event on the Qt button and the direct call to
    // Click. The count stays at 1 after both.
    button->SetEnabled(false);
    QTest::mouseClick(button->PushButton(), Qt::LeftButton);
    button->Click();
    EXPECT_EQ(clicks, 1);

    // A user's click shows the handler's error; a click from code passes it on.
    button->SetEnabled(true);
    button->OnClick = [](rtl::TComponent*) {
        throw rtl::Exception(QStringLiteral("No ha seleccionado nada"));
    };
    // This click arrives through Qt event delivery, which exceptions must not cross, so the error
    // has to be caught on the way and turned into a dialog.
    QTest::mouseClick(button->PushButton(), Qt::LeftButton);
    // Stops the test here if no dialog was recorded, since the next line dereferences the result.
    ASSERT_NE(dialogs.Last(ui::ScriptedDialogs::kShowError), nullptr);
    EXPECT_EQ(dialogs.Last(ui::ScriptedDialogs::kShowError)->text, QStringLiteral("No ha seleccionado nada"));
    EXPECT_THROW(button->Click(), rtl::Exception);
    // An abort ends the handler silently.
    button->OnClick = [](rtl::TComponent*) { throw rtl::EAbort(QString()); };
    QTest::mouseClick(button->PushButton(), Qt::LeftButton);
    // Covers three failures at once: the user's click showed one error, the click from code threw
    // without a dialog, and the abort added none.
    EXPECT_EQ(dialogs.Count(ui::ScriptedDialogs::kShowError), 1);
}

// A dialog form with an OK (default) and a Cancel (cancel) button.
struct DialogForm {
    // Must stay the first member, because the initializers of the controls below take its address
    // and members are built in order of declaration.
    ui::TForm form{nullptr};
    ui::TButton* ok = new ui::TButton(&form);
    ui::TButton* cancel = new ui::TButton(&form);
    ui::TEdit* edit = new ui::TEdit(&form);
    int okClicks = 0;
    DialogForm() {
        form.SetBounds(100, 100, 300, 120);
        ok->SetParent(&form);
        ok->SetCaption(QStringLiteral("Aceptar"));
        ok->SetDefault(true);
        // The button carries the result that its click gives to the form; a result set on the form
        // is what ends ShowModal.
        ok->ModalResult = ui::mrOk;
        // Captures this, so a DialogForm must stay where it was built; a copy would leave the
        // handler pointing at the original.
        ok->OnClick = [this](rtl::TComponent*) {
            EXPECT_EQ(form.ModalResult(), ui::mrOk); // set before the handler runs
            ++okClicks;
        };
        cancel->SetParent(&form);
        cancel->SetLeft(100);
        cancel->SetCaption(QStringLiteral("Cancelar"));
        cancel->SetCancel(true);
        cancel->ModalResult = ui::mrCancel;
        edit->SetParent(&form);
        edit->SetTop(50);
    }
};

TEST_F(Controls, ModalFormEndsWithTheResultOfTheButtonPressed) {
    DialogForm dlg;
    // Queued first because ShowModal does not return until the form ends. The zero timer fires
    // inside the modal event loop, and without it the test would hang.
    QTimer::singleShot(0, [&] { QTest::mouseClick(dlg.ok->PushButton(), Qt::LeftButton); });
    EXPECT_EQ(dlg.form.ShowModal(), ui::mrOk);
    EXPECT_EQ(dlg.okClicks, 1);
    // Ending the modal run hides the form but keeps it usable: the same object is shown again
    // below.
    EXPECT_FALSE(dlg.form.Widget()->isVisible());
    EXPECT_FALSE(dlg.form.Modal());

    // Closing a modal form ends it with Cancel; OnClose may refuse.
    int closes = 0;
    // The first Close is refused by setting caNone, so the form is still modal afterwards. The
    // second leaves the action as it was passed in, and the form ends.
    dlg.form.OnClose = [&](rtl::TComponent*, ui::TCloseAction& action) {
        if (++closes == 1)
            action = ui::caNone;
    };
    QTimer::singleShot(0, [&] {
        dlg.form.Close();
        EXPECT_TRUE(dlg.form.Modal());
        dlg.form.Close();
    });
    // The earlier run ended with mrOk, so getting mrCancel also shows that an old result does not
    // carry over into a new modal run.
    EXPECT_EQ(dlg.form.ShowModal(), ui::mrCancel);
    EXPECT_EQ(closes, 2);
}

TEST_F(Controls, EnterAndEscapePressTheDefaultAndCancelButtons) {
    struct Case {
        Qt::Key key;
        int expected;
    };
    // Each key gets a fresh dialog, so no result or focus is left over from the case before.
    for (const Case& c : {Case{Qt::Key_Return, ui::mrOk}, Case{Qt::Key_Escape, ui::mrCancel}}) {
        SCOPED_TRACE(c.key);
        DialogForm dlg;
        // The key goes to the edit rather than to a button, so it passes only if the form picks up
        // Enter and Escape while another control receives the typing.
        QTimer::singleShot(0, [&] { QTest::keyClick(dlg.edit->LineEdit(), c.key); });
        EXPECT_EQ(dlg.form.ShowModal(), c.expected);
    }
}

TEST_F(Controls, FormKeyPreviewSeesKeysFirst) {
    DialogForm dlg;
    dlg.form.KeyPreview = true;
    QString seen;
    dlg.form.OnKeyPress = [&](rtl::TComponent*, QChar& key) {
        // Records the key before it may be cleared. For "axb" the form sees all three characters,
        // while the edit receives only "a" and "b".
        seen += key;
        if (key == QLatin1Char('x'))
            key = QChar(); // dropped before the edit sees it
    };
    dlg.form.Show();
    QTest::keyClicks(dlg.edit->LineEdit(), QStringLiteral("axb"));
    EXPECT_EQ(seen, QStringLiteral("axb")); // each key once, although it propagates
    EXPECT_EQ(dlg.edit->Text(), QStringLiteral("ab"));
}

TEST_F(Controls, FormRunsResizeShowAndCloseHandlers) {
    std::vector<QString> events;
    // Installed after SetUp has sized the form, so that first sizing is not in the list.
    form.OnResize = [&](rtl::TComponent*) {
        events.push_back(QStringLiteral("resize %1").arg(form.Width()));
    };
    form.OnShow = [&](rtl::TComponent*) { events.push_back(QStringLiteral("show")); };
    form.OnClose = [&](rtl::TComponent*, ui::TCloseAction&) { events.push_back(QStringLiteral("close")); };
    form.SetCaption(QStringLiteral("FrmZetlina - Reporte Proyeccion Liquidacion Definitiva"));
    form.SetClientWidth(805);
    // Only the height changes, from 480 to 623, yet it is a resize of its own. The handler logs
    // the width, which is why "resize 805" is expected twice.
    form.SetClientHeight(623);
    form.SetClientHeight(623); // same size: no second resize
    form.Show();
    form.Close();
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("resize 805"), QStringLiteral("resize 805"),
                                            QStringLiteral("show"), QStringLiteral("close")}));
    EXPECT_EQ(form.ClientWidth(), 805);
    EXPECT_EQ(form.ClientHeight(), 623);
    EXPECT_FALSE(form.Widget()->isVisible());
    EXPECT_EQ(form.Widget()->windowTitle(),
              QStringLiteral("FrmZetlina - Reporte Proyeccion Liquidacion Definitiva"));
}

TEST_F(Controls, GaugePaintsTheFilledPartInTheForeColour) {
    auto* gauge = new ui::TGauge(&form);
    gauge->SetParent(&form);
    // The fill is easy to work out from a width of 200: progress 1 of 4 covers 50 pixels, so x =
    // 10 and 45 are filled while 60 and 190 are not. Row 7 is the middle of the 14-pixel height.
    gauge->SetBounds(16, 72, 200, 14);
    gauge->SetMaxValue(4);
    gauge->SetProgress(1);
    gauge->SetForeColor(ui::Color(0, 255, 0));
    gauge->SetBackColor(ui::clWhite);
    form.Show();
    EXPECT_EQ(gauge->PercentDone(), 25);

    auto shot = [&] {
        gauge->Repaint();
        return gauge->Widget()->grab().toImage();
    };
    QImage image = shot();
    EXPECT_EQ(image.pixelColor(10, 7), QColor(0, 255, 0)); // inside the first quarter
    EXPECT_EQ(image.pixelColor(45, 7), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(60, 7), QColor(255, 255, 255)); // beyond it
    EXPECT_EQ(image.pixelColor(190, 7), QColor(255, 255, 255));

    // Three quarters of 200 is 150, so the samples at 140 and 160 lie on either side of the edge
    // and keep 10 pixels clear of it.
    gauge->SetProgress(3);
    gauge->SetForeColor(ui::Color(255, 0, 0));
    image = shot();
    EXPECT_EQ(gauge->PercentDone(), 75);
    EXPECT_EQ(image.pixelColor(140, 7), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(160, 7), QColor(255, 255, 255));

    gauge->SetProgress(99); // kept at the maximum
    EXPECT_EQ(gauge->Progress(), 4);
    // A percentage of a zero range would divide by zero, so this case needs an answer of its own.
    gauge->SetMaxValue(0); // an empty range shows nothing done
    EXPECT_EQ(gauge->PercentDone(), 0);
}

TEST_F(Controls, TimerFiresThroughTheEventLoopWhileEnabled) {
    ui::TTimer timer(nullptr);
    // Switched off before the interval and handler are set, so the first wait tests a timer that
    // is fully configured but disabled.
    timer.SetEnabled(false);
    int ticks = 0;
    timer.SetInterval(10);
    timer.SetOnTimer([&](rtl::TComponent* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    QTest::qWait(40);
    EXPECT_EQ(ticks, 0);
    timer.SetEnabled(true);
    // Waiting for a second tick proves that the timer repeats. The 2000 ms is only an upper limit
    // for slow machines; the wait ends as soon as the condition holds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
    timer.SetEnabled(false);
    // More than two ticks may have run by now, so the comparison uses the count at the moment of
    // stopping.
    const int stopped = ticks;
    QTest::qWait(40);
    EXPECT_EQ(ticks, stopped);
}

TEST_F(Controls, MenuItemsKeepOneCheckMarkPerClick) {
    auto* menu = new ui::TMainMenu(&form);
    auto* options = new ui::TMenuItem(&form);
    options->SetCaption(QStringLiteral("Opciones"));
    menu->Items()->Add(options);
    auto* debug = new ui::TMenuItem(&form);
    debug->SetCaption(QStringLiteral("Debug"));
    // With automatic checking on as well, one choice would flip the mark twice and leave it
    // unchanged.
    debug->SetAutoCheck(false);
    // The handler inverts the mark itself, as the developer menu does.
    debug->OnClick = [](rtl::TComponent* sender) {
        auto* item = dynamic_cast<ui::TMenuItem*>(sender);
        item->SetChecked(!item->Checked());
    };
    options->Add(debug);
    auto* plain = new ui::TMenuItem(&form); // neither checks itself nor has a handler
    options->Add(plain);
    auto* autoItem = new ui::TMenuItem(&form);
    autoItem->SetAutoCheck(true);
    options->Add(autoItem);

    ASSERT_EQ(menu->Items()->Count(), 1);
    EXPECT_EQ(menu->Items()->Items(0)->Items(0), debug);
    EXPECT_EQ(options->Count(), 3);
    ASSERT_NE(menu->Bar(), nullptr);
    // Only top-level items appear on the bar: one here, although the item itself holds three
    // children.
    EXPECT_EQ(menu->Bar()->actions().size(), 1);
    EXPECT_EQ(menu->Bar()->actions()[0]->text(), QStringLiteral("Opciones"));

    debug->Action()->trigger(); // what a user's choice does
    EXPECT_TRUE(debug->Checked());
    // Qt toggles a checkable action by itself when triggered, and the handler then inverts the
    // item's mark. Checking both sides after each trigger shows that the two do not drift apart.
    EXPECT_TRUE(debug->Action()->isChecked());
    debug->Action()->trigger();
    EXPECT_FALSE(debug->Checked());
    EXPECT_FALSE(debug->Action()->isChecked());

    plain->Action()->trigger();
    EXPECT_FALSE(plain->Checked());
    EXPECT_FALSE(plain->Action()->isChecked()); // the mark shows the item's state, not Qt's toggle

    autoItem->Action()->trigger();
    EXPECT_TRUE(autoItem->Checked());
    EXPECT_TRUE(autoItem->Action()->isChecked());
    // Click from code takes the same automatic toggle as a user's choice, so the mark set just
    // above is cleared again.
    autoItem->Click();
    EXPECT_FALSE(autoItem->Checked());

    // The menu bar sits above the client area.
    form.SetClientHeight(300);
    EXPECT_EQ(form.ClientHeight(), 300);
    // The client height stays as requested and the form grows by the bar. The bar's height depends
    // on style and font, so it is asked for rather than written as a number.
    EXPECT_EQ(form.Height(), 300 + menu->Bar()->sizeHint().height());
}

TEST_F(Controls, EditKeyPressCanReplaceOrDropTheKey) {
    auto* edit = new ui::TEdit(&form);
    edit->SetParent(&form);
    edit->SetMaxLength(4);
    std::vector<QString> changes;
    edit->OnChange = [&](rtl::TComponent*) { changes.push_back(edit->Text()); };
    // The key is passed by reference, and what the handler leaves in it is what gets typed; a null
    // character means nothing is typed.
    edit->OnKeyPress = [](rtl::TComponent*, QChar& key) {
        if (key == QLatin1Char('-'))
            key = QChar();
        else
            key = key.toUpper();
    };
    int downs = 0;
    edit->OnKeyDown = [&](rtl::TComponent*, int& key, ui::TShiftState) {
        if (key == ui::VK_DOWN)
            ++downs;
    };
    // "a" becomes "A", "-" is dropped, "b", "c" and "d" become capitals, and "e" no longer fits in
    // the four characters. The dropped key uses up none of that length.
    QTest::keyClicks(edit->LineEdit(), QStringLiteral("a-bcde"));
    QTest::keyClick(edit->LineEdit(), Qt::Key_Down);
    EXPECT_EQ(edit->Text(), QStringLiteral("ABCD")); // replaced, dropped and cut at MaxLength
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(changes.back(), QStringLiteral("ABCD"));
    // Text set from code raises OnChange as typing does, so a handler that sets the text of its
    // own edit would be called again.
    edit->SetText(QStringLiteral("Z"));
    EXPECT_EQ(changes.back(), QStringLiteral("Z"));
}

TEST_F(Controls, MemoLinesRoundTrip) {
    auto* memo = new ui::TMemo(&form);
    memo->SetParent(&form);
    memo->SetFont({QStringLiteral("Arial Narrow"), 9, 0, 0, ui::clWindowText});
    rtl::TStringList lines;
    // The trailing space and the empty line after it are deliberate: neither may be trimmed or
    // skipped on the way through the editor.
    lines.Add(QStringLiteral("Nota: primera "));
    lines.Add(QString());
    lines.Add(QStringLiteral("1.Cálculo estimado a [FechaTerminacion]."));
    memo->SetLines(lines);
    EXPECT_EQ(memo->Lines().Count(), 3);
    EXPECT_EQ(memo->Lines()[0], QStringLiteral("Nota: primera "));
    EXPECT_EQ(memo->Lines()[2], QStringLiteral("1.Cálculo estimado a [FechaTerminacion]."));
    // Lines are joined with "\r\n" and nothing follows the last one, so the empty middle line
    // appears as two breaks in a row.
    EXPECT_EQ(memo->Text(), QStringLiteral("Nota: primera \r\n\r\n1.Cálculo estimado a [FechaTerminacion]."));
    // The size given in the font is taken as pixels, not points.
    EXPECT_EQ(memo->Editor()->font().pixelSize(), 9);
    // Both kinds of line break are accepted, and "\r\n" counts as one break, so this gives three
    // lines rather than four.
    memo->SetText(QStringLiteral("a\r\nb\nc"));
    EXPECT_EQ(memo->Lines().Count(), 3);
    memo->Clear();
    // Qt's plain text editor keeps one empty block even when it has no text, so an empty memo has
    // to be reported as zero lines explicitly.
    EXPECT_EQ(memo->Lines().Count(), 0);
    EXPECT_EQ(memo->Text().trimmed(), QString());
}

TEST_F(Controls, AlignAndAnchorsFollowTheParentsSize) {
    form.SetBounds(0, 0, 400, 300);
    auto* top = new ui::TPanel(&form);
    top->SetParent(&form);
    top->SetHeight(40);
    top->SetAlign(ui::alTop);
    auto* bottom = new ui::TPanel(&form);
    bottom->SetParent(&form);
    bottom->SetHeight(30);
    bottom->SetAlign(ui::alBottom);
    auto* box = new ui::TScrollBox(&form);
    box->SetParent(&form);
    box->SetAlign(ui::alClient);
    auto* wide = new ui::TEdit(&form);
    wide->SetParent(&form);
    wide->SetBounds(10, 100, 300, 21);
    // Tied to both sides, so the edit stretches: it keeps its 90-pixel gap on the right when the
    // form widens.
    wide->SetAnchors(ui::akLeft | ui::akTop | ui::akRight);
    auto* right = new ui::TButton(&form);
    right->SetParent(&form);
    right->SetBounds(320, 100, 60, 25);
    // Without akLeft the button keeps its width and moves with the right edge instead.
    right->SetAnchors(ui::akTop | ui::akRight);

    EXPECT_EQ(top->BoundsRect(), QRect(0, 0, 400, 40));
    EXPECT_EQ(bottom->BoundsRect(), QRect(0, 270, 400, 30));
    // The client-aligned box takes what the others leave: 300 - 40 - 30 = 230, starting below the
    // top panel at 40.
    EXPECT_EQ(box->BoundsRect(), QRect(0, 40, 400, 230));

    // Both dimensions grow by 100. The bottom panel moves to 400 - 30 = 370, the box becomes 400 -
    // 70 = 330 high, the edit widens from 300 to 400, and the button moves from 320 to 420.
    form.SetWidth(500);
    form.SetHeight(400);
    EXPECT_EQ(top->Width(), 500);
    EXPECT_EQ(bottom->Top(), 370);
    EXPECT_EQ(box->Height(), 330);
    EXPECT_EQ(wide->Width(), 400);
    EXPECT_EQ(right->Left(), 420);

    // A scroll box grows its inner area to hold a child placed beyond its edge.
    auto* far = new ui::TLabel(&form);
    // The parent is the box, not the form, so the position counts within the inner area. The label
    // ends at 900 + 13 = 913, far below the 330 visible pixels.
    far->SetParent(box);
    far->SetBounds(10, 900, 50, 13);
    EXPECT_GE(box->ClientWidget()->height(), 913);
}

TEST_F(Controls, LabelMovesTheFocusAndReportsMouseDown) {
    auto* label = new ui::TLabel(&form);
    label->SetParent(&form);
    label->SetCaption(QStringLiteral("&Nombre Concepto Base del Salario Promedio"));
    auto* edit = new ui::TEdit(&form);
    edit->SetParent(&form);
    edit->SetTop(20);
    label->SetFocusControl(edit);
    std::vector<int> downs;
    // Records the x position for the left button and -1 for another, so the one expected value
    // checks the button, the coordinate and the number of calls together.
    label->OnMouseDown = [&](rtl::TComponent*, ui::TMouseButton b, ui::TShiftState, int x, int) {
        downs.push_back(b == ui::mbLeft ? x : -1);
    };
    form.Show();
    // Focus and keyboard shortcuts work only in an active window, so the checks below cannot start
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    EXPECT_GT(label->Width(), 100); // sized to its caption
    QTest::mouseClick(label->Widget(), Qt::LeftButton, {}, QPoint(7, 5));
    EXPECT_EQ(downs, std::vector<int>{7});
    // The "&N" in the caption makes Alt+N the label's shortcut. The key is sent to the form, and
    // the label passes the focus on to the edit linked to it.
    QTest::keyClick(form.Widget(), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(edit->Focused());
}

} // namespace
