// Ownership of controls, forms and menu items in both destruction orders.
#include "platform/data/datasource.h"
#include "platform/ui/application.h"
#include "platform/ui/datamodule.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"
#include "platform/ui/menu.h"
#include "platform/ui/panel.h"
#include "platform/ui/radiogroup.h"
#include "ui_test_support.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

namespace {

using uitest::UiTest;

// A component that notes its destruction.
class Probe : public rtl::TComponent {
public:
    // The log is kept by reference and written in the destructor, so it must be declared before,
    // and outlive, whatever owns the probe.
    Probe(rtl::TComponent* owner, std::vector<QString>& log, QString name)
        : rtl::TComponent(owner), log_(log), name_(std::move(name)) {}
    // One entry is added per destruction, so a log with exactly one name shows that the probe was
    // freed once.
    ~Probe() override { log_.push_back(name_); }

private:
    std::vector<QString>& log_;
    QString name_;
};

class Ownership : public UiTest {};

// Two trees are at work: the owner decides who frees a control, and the parent decides where its
// widget sits. They differ for the edit, so its widget could be reached from both sides during
// teardown and must still be deleted only once.
TEST_F(Ownership, OwnerFirstFreesControlsAndWidgetsOnce) {
    std::vector<QString> log;
    auto* form = new ui::TForm(nullptr);
    auto* panel = new ui::TPanel(form);
    panel->SetParent(form);
    auto* edit = new ui::TEdit(form);
    edit->SetParent(panel); // owned by the form, parented in the panel
    auto* label = new ui::TLabel(panel);
    label->SetParent(panel);
    // The pointer is not kept because the form owns the probe and frees it.
    new Probe(form, log, QStringLiteral("probe"));
    // A QPointer becomes null when its object is destroyed, so it can be checked after the delete
    // where a plain pointer would dangle.
    QPointer<QWidget> formWidget = form->Widget();
    QPointer<QWidget> editWidget = edit->Widget();
    QPointer<QWidget> labelWidget = label->Widget();
    ASSERT_EQ(editWidget->parentWidget(), panel->Widget());
    form->Show();

    delete form;

    EXPECT_TRUE(formWidget.isNull());
    EXPECT_TRUE(editWidget.isNull());
    EXPECT_TRUE(labelWidget.isNull());
    EXPECT_EQ(log, std::vector<QString>{QStringLiteral("probe")});
}

// The opposite order: Qt destroys the widgets while the control objects live on. Each control must
// notice that its widget is gone and fall back to the state it keeps itself.
TEST_F(Ownership, QtParentFirstLeavesControlsUsable) {
    auto host = std::make_unique<QWidget>();
    host->resize(400, 300);
    auto* form = new ui::TForm(nullptr);
    form->SetBounds(0, 0, 300, 200);
    auto* edit = new ui::TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 100, 21);
    auto* panel = new ui::TPanel(form);
    panel->SetParent(form);
    panel->SetCaption(QStringLiteral("p"));
    auto* group = new ui::TRadioGroup(form);
    group->SetParent(panel);
    group->SetItems({QStringLiteral("Preliminar"), QStringLiteral("PDF")});
    auto employees = uitest::MakeEmployees(3);
    data::TDataSource source(nullptr);
    source.SetDataSet(employees.get());
    auto* grid = new ui::TDBGrid(form);
    grid->SetParent(form);
    grid->SetDataSource(&source);
    auto* nav = new ui::TDBNavigator(form);
    nav->SetParent(form);
    nav->SetDataSource(&source);
    // Embedding makes the form's widget a child of the host, so deleting the host takes the form's
    // whole widget tree with it.
    form->EmbedIn(host.get());
    ASSERT_EQ(form->Widget()->parentWidget(), host.get());

    host.reset(); // Qt deletes the form's widget and every widget inside it

    EXPECT_EQ(form->Widget(), nullptr);
    EXPECT_EQ(edit->Widget(), nullptr);
    EXPECT_EQ(edit->Text(), QString());
    edit->SetText(QStringLiteral("x")); // no widget: ignored, no crash
    // The bounds are kept in the control, so the width of 100 survives, while the text was held by
    // the widget and now reads as empty.
    EXPECT_EQ(edit->Width(), 100);
    // Controls whose inner widgets are gone keep working without them.
    EXPECT_EQ(panel->Caption(), QString());
    group->SetItemIndex(1);
    // The selected index does not need the radio buttons, so it can still change although
    // Button(0) is null.
    EXPECT_EQ(group->ItemIndex(), 1);
    EXPECT_EQ(group->Button(0), nullptr);
    employees->Next(); // the grid and the navigator still follow the dataset
    nav->BtnClick(ui::nbLast);
    // Next goes from record 1 to 2 and the navigator's nbLast to 3, which is grid row 2.
    EXPECT_EQ(employees->RecNo(), 3);
    EXPECT_EQ(grid->CurrentRow(), 2);
    delete form; // frees the controls; none deletes a widget again
}

TEST_F(Ownership, ControlFreedBeforeItsParentLeavesTheParentIntact) {
    ui::TForm form(nullptr);
    auto* panel = new ui::TPanel(&form);
    panel->SetParent(&form);
    auto* edit = new ui::TEdit(&form);
    edit->SetParent(panel);
    QPointer<QWidget> editWidget = edit->Widget();
    // Deleting the edit must take it off two lists: the panel's controls, which drops to 0, and
    // the form's components, where only the panel remains.
    delete edit;
    EXPECT_TRUE(editWidget.isNull());
    EXPECT_EQ(panel->ControlCount(), 0);
    EXPECT_EQ(form.ComponentCount(), 1);
}

TEST_F(Ownership, TeardownDoesNotRunHandlersOfDyingControls) {
    // The counter is declared before the form so that the handler's reference to it stays valid
    // while the form is torn down.
    int exits = 0;
    ui::TForm form(nullptr);
    form.SetBounds(0, 0, 200, 100);
    auto* panel = new ui::TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 200, 40);
    auto* edit = new ui::TEdit(&form); // owned by the form, placed in the panel
    edit->SetParent(panel);
    edit->OnExit = [&](rtl::TComponent*) { ++exits; };
    auto* other = new ui::TEdit(&form);
    other->SetParent(&form);
    other->SetTop(50);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    edit->SetFocus();
    ASSERT_TRUE(edit->Focused());
    other->SetFocus(); // a real exit runs the handler
    ASSERT_EQ(exits, 1);
    // Focus goes back to the edit so that its widget is destroyed while focused, the moment at
    // which Qt could report a focus loss.
    edit->SetFocus();

    delete panel; // Qt deletes the focused edit's widget with the panel's
    EXPECT_EQ(exits, 1);
    // The panel is only the edit's parent, so the edit object survives without a widget until the
    // form, its owner, frees it.
    EXPECT_EQ(edit->Widget(), nullptr);
}

TEST_F(Ownership, MenuItemsSurviveEitherOrder) {
    // Each item has two possible destroyers, the menu that holds it and the component that owns
    // it. Whichever goes first must detach it from the other, or it would be freed twice.
    for (bool menuFirst : {true, false}) {
        SCOPED_TRACE(menuFirst ? "menu first" : "item owner first");
        auto* form = new ui::TForm(nullptr);
        auto* menu = new ui::TMainMenu(form);
        // Creating a main menu with the form as owner is enough to make it the form's menu.
        ASSERT_EQ(form->Menu(), menu);
        // Items owned by another component, as a log that hangs its menu on a form does.
        auto itemOwner = std::make_unique<rtl::TComponent>(nullptr);
        auto* top = new ui::TMenuItem(itemOwner.get());
        top->SetCaption(QStringLiteral("Opciones"));
        auto* sub = new ui::TMenuItem(itemOwner.get());
        sub->SetCaption(QStringLiteral("Debug"));
        // The sub item is reached through the top one, so freeing the menu also frees it. That is
        // why the owner's count falls to 0 and not to 1.
        top->Add(sub);
        menu->Items()->Add(top);
        ASSERT_EQ(menu->Items()->Count(), 1);
        if (menuFirst) {
            delete form; // frees the menu, which frees its items; they leave their owner
            EXPECT_EQ(itemOwner->ComponentCount(), 0);
            // The owner is empty by now, so this reset must not touch the items already freed.
            itemOwner.reset();
        } else {
            itemOwner.reset(); // the items leave the menu
            EXPECT_EQ(menu->Items()->Count(), 0);
            delete form;
        }
    }
}

TEST_F(Ownership, ApplicationFreesItsFormsAndModulesLastCreatedFirst) {
    std::vector<QString> order;
    // A local application is used because its components are destroyed here. It is declared after
    // the order list, which the handlers write to during teardown.
    ui::TApplication app;
    auto* module = new ui::TDataModule(&app);
    module->OnDestroy = [&](rtl::TComponent*) { order.push_back(QStringLiteral("module")); };
    auto* form = app.CreateForm<ui::TForm>();
    form->OnDestroy = [&](rtl::TComponent*) { order.push_back(QStringLiteral("form")); };
    // The first form created through CreateForm becomes the main form, and the application's
    // handle then leads back to it.
    EXPECT_EQ(app.MainForm(), form);
    EXPECT_NE(app.Handle(), 0u);
    EXPECT_EQ(ui::TForm::FindByHandle(app.Handle()), form);

    app.DestroyComponents();

    // The module was created first and the form second, so they are freed in reverse. A form can
    // thus still use its module while it is being destroyed.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("form"), QStringLiteral("module")}));
    EXPECT_EQ(app.MainForm(), nullptr);
    EXPECT_EQ(app.ComponentCount(), 0);
}

TEST_F(Ownership, CreateFormRunsTheCreationHandlerAndFreesTheFormWhenItFails) {
    // The failure comes from DoCreate, after the constructor has finished, so the language does
    // not free the object by itself and CreateForm has to.
    struct Failing : ui::TForm {
        explicit Failing(rtl::TComponent* owner) : ui::TForm(owner) {}
        void DoCreate() override { throw rtl::Exception(QStringLiteral("falla")); }
    };
    ui::TApplication app;
    EXPECT_THROW(app.CreateForm<Failing>(), rtl::Exception);
    // The form joined its owner during construction, so a count of 0 shows that it was freed and
    // removed again. It must not remain as the main form either.
    EXPECT_EQ(app.ComponentCount(), 0);
    EXPECT_EQ(app.MainForm(), nullptr);
}

} // namespace
