// Keyboard behaviour of the controls: Tab in a memo, buttons placed out of sight, and the gauge's
// change event that other displays follow.
#include "platform/ui/button.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/gauge.h"
#include "platform/ui/memo.h"
#include "platform/ui/panel.h"
#include "tests/platform/ui/ui_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using uitest::UiTest;

class KeyboardControls : public UiTest {
protected:
    void SetUp() override {
        form.SetBounds(0, 0, 400, 300);
        first = new ui::TEdit(&form);
        first->SetParent(&form);
        first->SetBounds(10, 10, 100, 21);
        memo = new ui::TMemo(&form);
        memo->SetParent(&form);
        memo->SetBounds(10, 40, 200, 80);
        last = new ui::TEdit(&form);
        last->SetParent(&form);
        last->SetBounds(10, 130, 100, 21);
        form.Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
        QApplication::setActiveWindow(form.Widget());
    }
    ui::TForm form{nullptr};
    ui::TEdit* first = nullptr;
    ui::TMemo* memo = nullptr;
    ui::TEdit* last = nullptr;
};

TEST_F(KeyboardControls, TabLeavesTheMemoAndCtrlTabTypesATab) {
    memo->SetText(QStringLiteral("texto"));
    memo->SetFocus();
    QTest::keyClick(memo->Editor(), Qt::Key_Tab);
    EXPECT_TRUE(last->Focused());
    EXPECT_EQ(memo->Text(), QStringLiteral("texto"));
    // Shift+Tab goes back into it, and out again to the control before.
    QTest::keyClick(last->LineEdit(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(memo->Focused());
    QTest::keyClick(memo->Editor(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(first->Focused());

    memo->SetFocus();
    memo->Editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(memo->Editor(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(memo->Text(), QStringLiteral("texto\t"));
    EXPECT_TRUE(memo->Focused());
    // A read-only memo types nothing.
    memo->SetReadOnly(true);
    QTest::keyClick(memo->Editor(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(memo->Text(), QStringLiteral("texto\t"));
    memo->SetReadOnly(false);

    // A memo that wants tabs keeps them: Tab types one and the focus stays.
    memo->SetWantTabs(true);
    QTest::keyClick(memo->Editor(), Qt::Key_Tab);
    EXPECT_EQ(memo->Text(), QStringLiteral("texto\t\t"));
    EXPECT_TRUE(memo->Focused());
}

TEST_F(KeyboardControls, AButtonOutOfSightTakesNoFocus) {
    auto* panel = new ui::TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(150, 150, 200, 60);
    const struct {
        const char* name;
        QRect bounds;
        bool outOfSight;
    } cases[] = {
        {"inside", QRect(10, 10, 80, 30), false},
        {"across the right edge", QRect(150, 10, 80, 30), false},
        {"beyond the right edge", QRect(210, 10, 80, 30), true},
        {"below the bottom edge", QRect(10, 70, 80, 30), true},
        {"left of the panel", QRect(-90, 10, 80, 30), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = new ui::TButton(&form);
        button->SetParent(panel);
        button->SetCaption(QStringLiteral("&Botón"));
        button->SetBounds(c.bounds.x(), c.bounds.y(), c.bounds.width(), c.bounds.height());
        EXPECT_EQ(button->OutOfSight(), c.outOfSight);
        // Tab from the last edit reaches the button only when it can be seen.
        last->SetFocus();
        QTest::keyClick(last->LineEdit(), Qt::Key_Tab);
        EXPECT_EQ(button->Focused(), !c.outOfSight);
        // Focus given by code does not stay on a button out of sight either.
        button->SetFocus();
        QApplication::processEvents();
        EXPECT_EQ(button->Focused(), !c.outOfSight);
        delete button;
    }
    // A button of a form itself is never out of sight.
    ui::TButton top(nullptr);
    EXPECT_FALSE(top.OutOfSight());
}

TEST_F(KeyboardControls, GaugeSignalsEachRealChange) {
    auto* gauge = new ui::TGauge(&form);
    gauge->SetParent(&form);
    int changes = 0;
    gauge->OnChange = [&](rtl::TComponent* sender) {
        EXPECT_EQ(sender, gauge);
        ++changes;
    };
    gauge->SetMaxValue(10);
    EXPECT_EQ(changes, 1);
    gauge->SetProgress(4);
    EXPECT_EQ(changes, 2);
    gauge->SetProgress(4); // no change, no event
    EXPECT_EQ(changes, 2);
    gauge->SetProgress(40); // held at the maximum
    EXPECT_EQ(gauge->Progress(), 10);
    EXPECT_EQ(changes, 3);
    gauge->SetProgress(99); // still the maximum: nothing changed
    EXPECT_EQ(changes, 3);
    gauge->SetMaxValue(5); // the progress follows the smaller range: one event
    EXPECT_EQ(gauge->Progress(), 5);
    EXPECT_EQ(changes, 4);
    gauge->SetMinValue(0);
    EXPECT_EQ(changes, 4);
}

} // namespace
