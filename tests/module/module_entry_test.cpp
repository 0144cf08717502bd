// The real lib/libCZetlina.so loaded with dlopen: load, window id, resize, server identity, last error
// and the tear-down order, on a demo database served in process.
#include "host/OVGnProceOP.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/UZetlina.h"
#include "tests/support/demo_server.h"
#include "util/DLLUFORM.h"

#include <QWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using LoadW = std::uintptr_t (*)(std::int32_t, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*);
using Void = void (*)();
using Resize = void (*)(std::int32_t, std::int32_t);
using ResizeText = void (*)(const QString&, const QString&);
using Height = void (*)(std::int32_t);
using TextOut = void (*)(const char16_t**);
using TextFn = QString (*)();
using LastErrorW = std::int32_t (*)(char16_t*, std::int32_t);

// Makes a copy that owns its characters, so a c_str() taken from it stays valid for as long as the
// copy lives.
std::u16string w(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}

class ModuleEntryTest : public ::testing::Test {
protected:
    // RTLD_NOW resolves the library's functions at once, so a missing one fails here with the text
    // of dlerror and not in the middle of a test.
    void SetUp() override {
        handle_ = dlopen(CZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
    }
    // Runs even when SetUp failed, hence the check of the handle. Some tests have already unloaded
    // by now, so VOpUnLoadDll must cope with having nothing to free. It has to come before
    // dlclose, which may take the module's code away.
    void TearDown() override {
        if (handle_) {
            sym<Void>("VOpUnLoadDll")();
            dlclose(handle_);
        }
    }
    // dlsym knows nothing of signatures, so T must match the exported function exactly. EXPECT is
    // used because ASSERT can't stand in a function that returns a value.
    template <typename T>
    T sym(const char* name) {
        void* p = dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<T>(p);
    }
    // The defaults make a load that succeeds, and each test changes only what it is about. The
    // converted texts are named locals because the module receives bare pointers, which must stay
    // valid until the call returns.
    std::uintptr_t load(const QString& password = "demo", const QString& extra = "",
                        const QString& version = "20.0.5.1;26/05/2020") {
        const auto protocol = w(rig_->protocol()), alias = w("VELORA"), server = w(rig_->server()),
                   user = w("demo"), pass = w(password), company = w("1"), params = w(extra),
                   ver = w(version);
        return sym<LoadW>("VOpLoadDllW")(7, protocol.c_str(), alias.c_str(), server.c_str(), user.c_str(),
                                         pass.c_str(), company.c_str(), params.c_str(), ver.c_str());
    }
    // Asks twice: a null buffer gives the length n, then n + 1 units make room for the terminator.
    // The buffer starts full of x, so if the module left out the terminator of a 3-character text,
    // a fourth character x would show up.
    QString lastError() {
        auto fn = sym<LastErrorW>("VOpLastErrorW");
        const int n = fn(nullptr, 0);
        std::u16string buffer(static_cast<std::size_t>(n) + 1, u'x');
        EXPECT_EQ(fn(buffer.data(), n + 1), n);
        return QString::fromUtf16(buffer.c_str());
    }

    // The order counts: drive_ takes its path from home_, and scoped_ refers to dialogs_, so each
    // must be built after the one it uses and destroyed before it.
    cztest::ScratchDir home_;
    cztest::EnvGuard drive_{"VELORA_DRIVE_C", home_.path()};
    ui::ScriptedDialogs dialogs_;
    ui::ScopedDialogs scoped_{dialogs_};
    // Created in SetUp and destroyed with the fixture, that is after TearDown, so the server still
    // exists while the module unloads.
    std::unique_ptr<vztest::ServerRig> rig_;
    void* handle_ = nullptr;
};

TEST_F(ModuleEntryTest, LoadStoresTheSessionAndHandsOutTheFormsWindow) {
    // The extra text carries two things: the quoted part ends up in gStParHpv without its quotes,
    // and the words around it, X and Y, become the items of gSlParams.
    const std::uintptr_t id = load("demo", R"(X "AND COD_EMPL = 10" Y)");
    ASSERT_NE(id, 0u) << lastError().toStdString();
    // The id returned by the load is a Qt window id of this same process, so it can be turned back
    // into the widget and, through FindByHandle, into the form.
    QWidget* widget = QWidget::find(static_cast<WId>(id));
    ASSERT_NE(widget, nullptr);
    auto* form = dynamic_cast<TFrmZetlina*>(ui::TForm::FindByHandle(id));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form, FrmZetlina);
    EXPECT_EQ(widget, form->Widget());
    EXPECT_FALSE(widget->isVisible()); // the client shows it
    ASSERT_NE(DtmZetlina, nullptr);
    ASSERT_NE(Captura, nullptr);
    EXPECT_EQ(ui::Application().Tag, 1);

    EXPECT_EQ(gStProtocolo, "local");
    EXPECT_EQ(gStAliasCnx, "VELORA");
    EXPECT_EQ(gStParSrv, rig_->server());
    EXPECT_EQ(gStParUsu, "demo");
    EXPECT_EQ(gStParEmp, "1");
    EXPECT_EQ(gSlParams->items(), QStringList({"X", "Y"}));
    EXPECT_EQ(gStParHpv, "AND COD_EMPL = 10");
    EXPECT_EQ(gStVersionCliente, "20.0.5.1");
    EXPECT_EQ(gStFechaCliente, "26/05/2020");
    EXPECT_EQ(gStServerName, "VZetlina.VZetlinaDmr");
    EXPECT_EQ(gStServerNameNet, "VZetlinaBD.VZetlina");
    // A GUID in braces has 32 hexadecimal digits, 4 hyphens and 2 braces, 38 characters in all.
    EXPECT_EQ(gStServerGUID.size(), 38);
    // The form's connection must carry the same server identity as the global text.
    EXPECT_EQ(form->TFrmFormaProcesos::DCOMCnction->ServerGUID, gStServerGUID);
    EXPECT_EQ(gStNombProg, "VZetlina");
    EXPECT_TRUE(lastError().isEmpty());

    // A second load without unloading is refused and keeps the objects.
    EXPECT_EQ(load(), 0u);
    EXPECT_TRUE(lastError().contains("VOpUnLoadDll"));
    EXPECT_EQ(FrmZetlina, form);
}

TEST_F(ModuleEntryTest, BlankExtraTextIsNotParsed) {
    // Both the address and the contents are noted before the load: the first shows whether the
    // list was replaced by another object, the second whether it was refilled.
    const rtl::TStringList* before = gSlParams;
    const QStringList items = gSlParams->items();
    // Through the QString family, which behaves as the W one.
    using Load =
        std::uintptr_t (*)(std::int32_t, const QString&, const QString&, const QString&, const QString&,
                           const QString&, const QString&, const QString&, const QString&);
    // The three blanks leave gSlParams alone but are still stored in gStParHpv as they came. The
    // version has no semicolon, so all of it is the version and the date stays empty.
    const std::uintptr_t id = sym<Load>("VOpLoadDll")(0, rig_->protocol(), "", rig_->server(), "demo", "demo",
                                                      "1", "   ", "20.0.5.1");
    ASSERT_NE(id, 0u) << lastError().toStdString();
    EXPECT_NE(QWidget::find(static_cast<WId>(id)), nullptr);
    EXPECT_EQ(gSlParams, before);
    EXPECT_EQ(gSlParams->items(), items);
    EXPECT_EQ(gStParHpv, "   ");
    EXPECT_EQ(gStVersionCliente, "20.0.5.1");
    EXPECT_EQ(gStFechaCliente, "");
}

TEST_F(ModuleEntryTest, ResizeThroughIntegersAndTexts) {
    ASSERT_NE(load(), 0u);
    QWidget* widget = FrmZetlina->Widget();
    sym<Resize>("CambiarTamano")(800, 600);
    EXPECT_EQ(widget->size(), QSize(800, 600));
    sym<ResizeText>("CambiarTamanoW")("640", "480");
    EXPECT_EQ(widget->size(), QSize(640, 480));
    // Only the height changes; the width of 640 set by the previous call must remain.
    sym<Height>("CambiarAltura")(500);
    EXPECT_EQ(widget->size(), QSize(640, 500));

    // A bad text in either place: the conversion error stays inside, is shown, and the size stays.
    for (const auto& [first, second] : {std::pair{"64O", "480"}, std::pair{"700", "x"}}) {
        SCOPED_TRACE(first);
        // Each round starts from an empty record, so the count of one below belongs to this call
        // alone.
        dialogs_.Clear();
        sym<ResizeText>("CambiarTamanoW")(first, second);
        // In the second round 700 is a valid width, yet the size stays 640 by 500: one bad text
        // must block the whole resize, not just its own side.
        EXPECT_EQ(widget->size(), QSize(640, 500));
        ASSERT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 1);
        EXPECT_TRUE(lastError().contains("no es un valor entero válido")) << lastError().toStdString();
        EXPECT_EQ(dialogs_.Last(ui::ScriptedDialogs::kShowError)->text, lastError());
    }
}

// The first calls come before any load. The callers get a pointer, not a copy, so the test
// compares addresses as well as contents.
TEST_F(ModuleEntryTest, ServerIdentityNeedsNoObjectsAndKeepsItsAddress) {
    const char16_t* a = nullptr;
    const char16_t* b = nullptr;
    sym<TextOut>("getServerNameNetW")(&a);
    sym<TextOut>("getServerNameNetW")(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(QString::fromUtf16(a), "VZetlinaBD.VZetlina");
    EXPECT_EQ(sym<TextFn>("getServerNameNet")(), "VZetlinaBD.VZetlina");

    for (const char* name : {"getServerGuidNetW", "getServerPublicTW"}) {
        SCOPED_TRACE(name);
        const char16_t* first = nullptr;
        const char16_t* again = nullptr;
        sym<TextOut>(name)(&first);
        ASSERT_NE(load(), 0u); // loading does not move the texts
        sym<TextOut>(name)(&again);
        EXPECT_EQ(first, again);
        // Needed inside the loop, because the load of the next round would be refused while the
        // objects of this one exist.
        sym<Void>("VOpUnLoadDll")();
    }
    const char16_t* guid = nullptr;
    sym<TextOut>("getServerGuidNetW")(&guid);
    // The pointer family and the QString family must give the same text.
    EXPECT_EQ(QString::fromUtf16(guid), sym<TextFn>("getServerGuidNet")());
    EXPECT_EQ(QString::fromUtf16(guid).size(), 38);
    const char16_t* token = nullptr;
    sym<TextOut>("getServerPublicTW")(&token);
    EXPECT_EQ(QString::fromUtf16(token), sym<TextFn>("getServerPublicT")());
    EXPECT_EQ(QString::fromUtf16(token).size(), 16);
}

// Each handler adds its name to steps as its object goes, so one comparison checks both the order
// and that nothing is closed or freed twice.
TEST_F(ModuleEntryTest, UnloadClosesAndFreesTheFormThenTheDialogThenTheDataModule) {
    ASSERT_NE(load(), 0u);
    std::vector<std::string> steps;
    FrmZetlina->OnClose = [&](rtl::TComponent*, ui::TCloseAction&) { steps.push_back("cerrar forma"); };
    FrmZetlina->OnDestroy = [&](rtl::TComponent*) { steps.push_back("liberar forma"); };
    Captura->OnDestroy = [&](rtl::TComponent*) { steps.push_back("liberar captura"); };
    // The data module's own handler is kept by value and called after the step is noted, so its
    // work on destruction still takes place.
    auto original = DtmZetlina->OnDestroy;
    DtmZetlina->OnDestroy = [&, original](rtl::TComponent* s) {
        steps.push_back("liberar datos");
        if (original)
            original(s);
    };
    sym<Void>("VOpUnLoadDll")();
    EXPECT_EQ(steps, (std::vector<std::string>{"cerrar forma", "liberar forma", "liberar captura",
                                               "liberar datos"}));
    // The globals must be null after the unload, since the entry points and a later load must not
    // find freed objects.
    EXPECT_EQ(FrmZetlina, nullptr);
    EXPECT_EQ(Captura, nullptr);
    EXPECT_EQ(DtmZetlina, nullptr);
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 0);

    // The entry points that need the form now report it instead of crashing.
    sym<Resize>("CambiarTamano")(10, 10);
    EXPECT_TRUE(lastError().contains("no está cargado"));
}

// A wrong password makes the load fail. The reason is copied into why first, so the later checks
// compare with the text of that failure.
TEST_F(ModuleEntryTest, AFailedLoadAnswersZeroTellsWhyAndLeavesNothingBehind) {
    EXPECT_EQ(load("otra-clave"), 0u);
    const QString why = lastError();
    EXPECT_FALSE(why.isEmpty());
    // Not shown by the module: the client shows the reason once.
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 0);
    EXPECT_EQ(FrmZetlina, nullptr);
    EXPECT_EQ(DtmZetlina, nullptr);

    // A buffer too small gets a cut, terminated text and the full length.
    char16_t small[6];
    // Six units hold five characters and the terminator, so the text is cut to why.left(5), while
    // the return value still tells the size needed for all of it.
    EXPECT_EQ(sym<LastErrorW>("VOpLastErrorW")(small, 6), why.size());
    EXPECT_EQ(QString::fromUtf16(small), why.left(5));

    // The next load starts clean.
    EXPECT_NE(load(), 0u);
    EXPECT_TRUE(lastError().isEmpty());
}

} // namespace

namespace {

using MayClose = std::int32_t (*)();

TEST_F(ModuleEntryTest, NoUnloadWhileTheModulesCodeRuns) {
    ASSERT_NE(load(), 0u) << lastError().toStdString();
    auto mayClose = sym<MayClose>("VOpSolicitarCierre");
    EXPECT_EQ(mayClose(), 1); // nothing of the module runs now
    // Starts at -1, which is neither of the two answers, so a handler that never ran can't pass
    // for a refusal.
    int answered = -1;
    bool stillThere = false;
    // As a close that arrives inside one of the module's handlers (a run pumping events).
    ui::SafeCall([&] {
        // While SafeCall is running the block, the question must be answered with 0, and an unload
        // tried all the same must leave form and data module in place. The results are kept in
        // locals and checked once the block has ended.
        answered = mayClose();
        sym<Void>("VOpUnLoadDll")();
        stillThere = FrmZetlina != nullptr && DtmZetlina != nullptr;
    });
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(stillThere) << "unloaded under its own handler";
    // The refused unload leaves an error that names the function to ask first.
    EXPECT_TRUE(lastError().contains("VOpSolicitarCierre")) << lastError().toStdString();
    // Once the block has returned, the answer is 1 again and the same unload goes through, so the
    // refusal leaves no lasting state.
    EXPECT_EQ(mayClose(), 1);
    sym<Void>("VOpUnLoadDll")();
    EXPECT_EQ(FrmZetlina, nullptr);
    EXPECT_EQ(DtmZetlina, nullptr);
}

} // namespace
