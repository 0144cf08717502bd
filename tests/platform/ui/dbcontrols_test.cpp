// Data-aware controls on a real client dataset: TDBEdit, TDBGrid and TDBNavigator.
#include "platform/data/datasource.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "ui_test_support.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

using uitest::MakeEmployees;
using uitest::UiTest;

// Binds a five-row client dataset to a data source, hangs data-aware controls on that source, and
// then drives one side and checks the other. Moves, closes and filters on the dataset have to show
// up in the controls. Keys, clicks and button presses on the controls have to come back as cursor
// moves, edits or deletes. The dataset, the source and the form are shared fixture state, and a
// test shows the form itself when it needs focus, layout or real visibility.
class DataControls : public UiTest {
protected:
    // The source gets its dataset before a control exists, so a control finds live data at the
    // moment SetDataSource is called on it.
    void SetUp() override {
        form.SetBounds(0, 0, 600, 400);
        source.SetDataSet(employees.get());
    }
    // Members are destroyed in reverse order: the source goes first, then the form with the
    // controls it owns, and the dataset last. Controls therefore outlive their source here, and
    // the source never outlives its dataset.
    std::unique_ptr<data::TClientDataSet> employees = MakeEmployees(5);
    ui::TForm form{nullptr};
    data::TDataSource source{nullptr};
};

TEST_F(DataControls, DbEditShowsTheFieldAndFollowsScrolls) {
    auto* edit = new ui::TDBEdit(&form);
    edit->SetParent(&form);
    edit->SetDataSource(&source);
    edit->SetDataField(QStringLiteral("NOM_EMPL"));
    EXPECT_EQ(edit->Text(), QStringLiteral("Empleado 0"));
    // Names count from 0 and RecNo from 1, so the dataset opens on RecNo 1, "Empleado 0". Next
    // leads to "Empleado 1", and Last to RecNo 5, "Empleado 4".
    employees->Next();
    EXPECT_EQ(edit->Text(), QStringLiteral("Empleado 1"));
    employees->Last();
    EXPECT_EQ(edit->Text(), QStringLiteral("Empleado 4"));
    // A closed dataset has no current record, so the edit must clear itself rather than keep the
    // last name.
    employees->Close();
    EXPECT_EQ(edit->Text(), QString());
}

TEST_F(DataControls, DbEditWritesTypedTextWhenTheDatasetPosts) {
    auto* edit = new ui::TDBEdit(&form);
    edit->SetParent(&form);
    edit->SetDataSource(&source);
    edit->SetDataField(QStringLiteral("NOM_EMPL"));
    employees->Next();
    // End puts the caret behind "Empleado 1", so the typed " B" is appended wherever the caret
    // stood before.
    QTest::keyClick(edit->LineEdit(), Qt::Key_End);
    QTest::keyClicks(edit->LineEdit(), QStringLiteral(" B"));
    EXPECT_EQ(employees->State(), data::dsEdit); // typing put the dataset in edit mode
    // Until the post, the typed text lives only in the edit and the field still holds the old
    // value.
    EXPECT_EQ(employees->FieldByName(QStringLiteral("NOM_EMPL"))->AsString(), QStringLiteral("Empleado 1"));

    employees->Post(); // asks the controls for their data first
    EXPECT_EQ(employees->FieldByName(QStringLiteral("NOM_EMPL"))->AsString(), QStringLiteral("Empleado 1 B"));
    // Leaving the record and returning makes the edit load its text again, which shows that the
    // dataset stored the value and the widget is not just displaying what was typed.
    employees->Next();
    employees->Prior();
    EXPECT_EQ(edit->Text(), QStringLiteral("Empleado 1 B"));
}

TEST_F(DataControls, DbEditWritesOnExitAndRefusesABadValue) {
    auto* code = new ui::TDBEdit(&form);
    code->SetParent(&form);
    code->SetDataSource(&source);
    code->SetDataField(QStringLiteral("COD_EMPL"));
    auto* other = new ui::TEdit(&form);
    other->SetParent(&form);
    other->SetTop(40);
    form.Show();
    // The write happens on focus exit, and focus moves only in an active window, so the test stops
    // here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));

    code->SetFocus();
    // With everything selected, "77" replaces the old code instead of being added to it.
    code->LineEdit()->selectAll();
    QTest::keyClicks(code->LineEdit(), QStringLiteral("77"));
    other->SetFocus();
    EXPECT_EQ(employees->FieldByName(QStringLiteral("COD_EMPL"))->AsInteger(), 77);
    EXPECT_EQ(employees->State(), data::dsEdit); // exit writes the field but does not post

    code->SetFocus();
    // This time nothing is selected first, so the "x" joins the 77 and gives "77x", which cannot
    // become an integer.
    QTest::keyClicks(code->LineEdit(), QStringLiteral("x"));
    other->SetFocus();
    // The conversion error reaches the error display; the field keeps its value, the edit the text.
    ASSERT_EQ(dialogs.Count(ui::ScriptedDialogs::kShowError), 1);
    EXPECT_EQ(employees->FieldByName(QStringLiteral("COD_EMPL"))->AsInteger(), 77);
    EXPECT_EQ(code->Text(), QStringLiteral("77x"));
    // A refused value also cancels the exit: focus returns to the edit so that the text can be
    // corrected.
    EXPECT_TRUE(code->Focused());
}

TEST_F(DataControls, DbEditOnAReadOnlyFieldDropsTypedKeys) {
    employees->FieldByName(QStringLiteral("NOM_EMPL"))->ReadOnly = true;
    auto* edit = new ui::TDBEdit(&form);
    edit->SetParent(&form);
    edit->SetDataSource(&source);
    edit->SetDataField(QStringLiteral("NOM_EMPL"));
    QTest::keyClicks(edit->LineEdit(), QStringLiteral("zz"));
    EXPECT_EQ(edit->Text(), QStringLiteral("Empleado 0"));
    // A dropped key must not start an edit either, otherwise the dataset would be left in dsEdit
    // with nothing to post.
    EXPECT_EQ(employees->State(), data::dsBrowse);
}

TEST_F(DataControls, GridShowsVisibleFieldsUnderTheirLabels) {
    // The guard lives to the end of the test because the cell texts are read, and their numbers
    // formatted, further down.
    const rtl::ScopedFormatSettings english(rtl::FormatSettings::english()); // "," groups thousands
    // Label, visibility and format are set before the grid is attached, so its columns are built
    // from them.
    employees->FieldByName(QStringLiteral("NOM_EMPL"))->SetDisplayLabel(QStringLiteral("Nombre"));
    employees->FieldByName(QStringLiteral("SALARIO"))->Visible = false;
    employees->FieldByName(QStringLiteral("COD_EMPL"))->DisplayFormat = QStringLiteral("#,##0");
    auto* grid = new ui::TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetDataSource(&source);

    // The hidden SALARIO gets no column, which leaves COD_EMPL at 0 and NOM_EMPL at 1. COD_EMPL
    // was given no label, so its header is the field name.
    ASSERT_EQ(grid->ColumnCount(), 2);
    QAbstractItemModel* model = grid->View()->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("COD_EMPL"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre"));
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->data(model->index(3, 1)).toString(), QStringLiteral("Empleado 3"));
    // Model row 3 holds code 1003, which "#,##0" turns into "1,003".
    EXPECT_EQ(model->data(model->index(3, 0)).toString(), QStringLiteral("1,003"));
}

TEST_F(DataControls, GridCurrentRowFollowsTheDatasetAndTheDatasetFollowsAClick) {
    auto* grid = new ui::TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 500, 300);
    grid->SetDataSource(&source);
    grid->SetRowColors(ui::clWhite, ui::Color(255, 255, 225));
    grid->SetFocusColor(ui::Color(10, 36, 106));
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));

    employees->SetRecNo(3);
    // Grid rows count from 0 and RecNo from 1, so record 3 is row 2.
    EXPECT_EQ(grid->View()->currentIndex().row(), 2);
    // The focus colour wins over the alternating pair. Row 2 is even and would otherwise be white
    // like row 0, while the odd row 1 takes the second colour.
    EXPECT_EQ(grid->RowColor(2), QColor(10, 36, 106));
    EXPECT_EQ(grid->RowColor(0), QColor(255, 255, 255));
    EXPECT_EQ(grid->RowColor(1), QColor(255, 255, 225));

    int scrolls = 0;
    // The handler is installed after SetRecNo so that only the click is counted. The count must be
    // exactly 1: the grid moves the dataset and the dataset moves the grid, and that loop must not
    // scroll a second time.
    employees->AfterScroll = [&](data::TDataSet&) { ++scrolls; };
    // The cell rectangle is meaningful only once the grid is laid out, hence the wait for the
    // exposed window above.
    const QRect cell = grid->View()->visualRect(grid->View()->model()->index(4, 1));
    QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(employees->RecNo(), 5);
    EXPECT_EQ(employees->FieldByName(QStringLiteral("NOM_EMPL"))->AsString(), QStringLiteral("Empleado 4"));
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(grid->CurrentRow(), 4);
    EXPECT_EQ(grid->RowColor(4), QColor(10, 36, 106));
    EXPECT_EQ(grid->RowColor(2), QColor(255, 255, 255)); // the old current row is plain again
}

TEST_F(DataControls, AHiddenGridTakesTheCurrentRowWhenItIsShown) {
    auto* grid = new ui::TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 500, 300);
    grid->SetDataSource(&source);
    grid->SetVisible(false);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));

    employees->SetRecNo(4);
    // CurrentRow follows the dataset even while the grid is hidden. The view's own current index
    // is checked only after the grid is shown.
    EXPECT_EQ(grid->CurrentRow(), 3);
    grid->SetVisible(true);
    EXPECT_EQ(grid->View()->currentIndex().row(), 3);
    // A further move checks that normal following resumes after the grid has been shown.
    employees->SetRecNo(2);
    EXPECT_EQ(grid->View()->currentIndex().row(), 1);
}

TEST_F(DataControls, GridDoubleClickAndKeyPressReachTheHandlers) {
    auto* grid = new ui::TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 500, 300);
    grid->SetDataSource(&source);
    int doubleClicks = 0;
    QString keys;
    grid->OnDblClick = [&](rtl::TComponent*) { ++doubleClicks; };
    grid->OnKeyPress = [&](rtl::TComponent*, QChar& key) { keys += key; };
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    const QRect cell = grid->View()->visualRect(grid->View()->model()->index(1, 0));
    // Mouse events go to the viewport, where an item view receives them, while the keys below go
    // to the view itself.
    QTest::mouseDClick(grid->View()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClicks(grid->View(), QStringLiteral("ab"));
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(keys, QStringLiteral("ab"));
}

TEST_F(DataControls, GridOfAFilteredDatasetShowsOnlyItsVisibleRows) {
    auto* grid = new ui::TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetDataSource(&source);
    int scrolls = 0;
    employees->AfterScroll = [&](data::TDataSet&) { ++scrolls; };
    employees->SetFilter(QStringLiteral("COD_EMPL >= 1003"));
    employees->SetFiltered(true);
    // Setting the filter may itself move the cursor, so the count restarts here and covers only
    // the reads that follow.
    scrolls = 0;
    QAbstractItemModel* model = grid->View()->model();
    // Codes 1003 and 1004 pass the filter, so model rows 0 and 1 are "Empleado 3" and "Empleado
    // 4".
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("Empleado 3"));
    EXPECT_EQ(model->data(model->index(1, 1)).toString(), QStringLiteral("Empleado 4"));
    EXPECT_EQ(scrolls, 0); // reading the rows did not run the dataset's scroll handler
    // Reading model row 1 must not leave the cursor on it, which would give RecNo 2.
    EXPECT_EQ(employees->RecNo(), 1);
}

TEST_F(DataControls, GridOpensAHundredThousandRowsFast) {
    // This dataset and its source are locals, so both are gone before the fixture's form frees the
    // grid that was bound to them.
    auto big = MakeEmployees(100000);
    data::TDataSource bigSource(nullptr);
    auto* grid = new ui::TDBGrid(&form);
    grid->SetParent(&form);
    grid->SetBounds(0, 0, 500, 300);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));

    // The clock starts after the rows are built and the window is exposed, so neither counts
    // towards the limit.
    QElapsedTimer clock;
    clock.start();
    bigSource.SetDataSet(big.get());
    grid->SetDataSource(&bigSource);
    big->Last();
    QCoreApplication::processEvents();
    // Grabbing the widget forces it to paint now, which brings the drawing cost into the measured
    // time.
    grid->Widget()->grab();
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(grid->View()->model()->rowCount(), 100000);
    EXPECT_EQ(grid->View()->currentIndex().row(), 99999);
    EXPECT_EQ(grid->CellText(99998, 1), QStringLiteral("Empleado 99998"));
    EXPECT_LT(elapsed, 1500) << "binding, moving to the end and painting took " << elapsed << " ms";
}

TEST_F(DataControls, NavigatorMovesAndDisablesButtonsAtTheEnds) {
    auto* nav = new ui::TDBNavigator(&form);
    nav->SetParent(&form);
    // NavButton turns a button's identifier into a set member, and the members are joined with |.
    // Buttons left out, such as nbInsert, stay hidden.
    nav->SetVisibleButtons(ui::NavButton(ui::nbFirst) | ui::NavButton(ui::nbPrior) |
                           ui::NavButton(ui::nbNext) | ui::NavButton(ui::nbLast));
    nav->SetFlat(true);
    nav->SetDataSource(&source);
    form.Show();
    // isVisible is true only when the parents are shown too, so the form has to be shown before
    // these checks.
    EXPECT_FALSE(nav->Button(ui::nbInsert)->isVisible());
    EXPECT_TRUE(nav->Button(ui::nbNext)->isVisible());
    // On the first record there is nothing before the cursor, so nbFirst is off while nbNext stays
    // on.
    EXPECT_FALSE(nav->ButtonEnabled(ui::nbFirst));
    EXPECT_TRUE(nav->ButtonEnabled(ui::nbNext));

    QTest::mouseClick(nav->Button(ui::nbNext), Qt::LeftButton);
    EXPECT_EQ(employees->RecNo(), 2);
    EXPECT_TRUE(nav->ButtonEnabled(ui::nbPrior));
    // BtnClick runs the same action as the mouse click above without going through the widget.
    nav->BtnClick(ui::nbLast);
    EXPECT_EQ(employees->RecNo(), 5);
    EXPECT_FALSE(nav->ButtonEnabled(ui::nbNext));
    EXPECT_FALSE(nav->ButtonEnabled(ui::nbLast));
}

TEST_F(DataControls, NavigatorDeletesOnlyAfterConfirmation) {
    auto* nav = new ui::TDBNavigator(&form);
    nav->SetParent(&form);
    nav->SetDataSource(&source);
    // The answer is queued before the click because the confirmation is asked, and answered,
    // inside BtnClick.
    dialogs.AnswerDlg(ui::mrCancel);
    nav->BtnClick(ui::nbDelete);
    EXPECT_EQ(employees->RecordCount(), 5);
    dialogs.AnswerDlg(ui::mrOk);
    nav->BtnClick(ui::nbDelete);
    EXPECT_EQ(employees->RecordCount(), 4);
    // Both attempts asked once, the cancelled one included.
    EXPECT_EQ(dialogs.Count(ui::ScriptedDialogs::kMessageDlg), 2);
}

} // namespace
