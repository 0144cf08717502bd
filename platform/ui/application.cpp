// TApplication: the application object and the routing of handler errors.
#include "platform/ui/application.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

#include <QCoreApplication>

namespace ui {

namespace {

void FreeAtQtExit();

// Handlers of this library on the stack (SafeCall nesting).
int gHandlerDepth = 0;
bool gPostRoutineAdded = false;
TApplication* gApplication = nullptr;

// Runs when this library is unloaded: Qt must not call into it afterwards, and the windows it owns
// go while their code is still loaded.
struct UnloadGuard {
    ~UnloadGuard() {
        if (gPostRoutineAdded)
            qRemovePostRoutine(FreeAtQtExit);
        gPostRoutineAdded = false;
        if (gApplication && QCoreApplication::instance())
            gApplication->DestroyComponents();
    }
} gUnloadGuard;

void FreeAtQtExit() {
    if (gApplication)
        gApplication->DestroyComponents();
}

} // namespace

TApplication::TApplication() : rtl::TComponent(nullptr) {
    Name = QStringLiteral("Application");
}

TApplication::~TApplication() {
    DestroyComponents();
}

TApplication& Application() {
    static TApplication* app = [] {
        // Owned windows must go while Qt still runs: free them when the Qt application ends.
        qAddPostRoutine(FreeAtQtExit);
        gPostRoutineAdded = true;
        gApplication = new TApplication();
        return gApplication;
    }();
    return *app;
}

void TApplication::DestroyComponents() {
    while (ComponentCount() > 0) {
        TComponent* last = Components(ComponentCount() - 1);
        delete last; // leaves the list itself
    }
    mainForm_ = nullptr;
}

void TApplication::NoteCreated(rtl::TComponent* object) {
    if (mainForm_ == nullptr)
        if (auto* form = dynamic_cast<TForm*>(object))
            mainForm_ = form;
}

void TApplication::FormGone(TForm* form) {
    if (mainForm_ == form)
        mainForm_ = nullptr;
}

std::uintptr_t TApplication::Handle() const {
    return mainForm_ ? mainForm_->Handle() : 0;
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception& error) {
    if (dynamic_cast<const rtl::EAbort*>(&error))
        return;
    if (OnException) {
        OnException(error);
        return;
    }
    if (auto* e = dynamic_cast<const rtl::Exception*>(&error))
        CurrentDialogs().ShowError(e->Message());
    else
        CurrentDialogs().ShowError(QString::fromUtf8(error.what()));
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        CurrentDialogs().ShowError(QStringLiteral("Error desconocido"));
    }
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::quit();
}

int HandlerDepth() {
    return gHandlerDepth;
}

bool SafeCall(const std::function<void()>& handler) {
    if (!handler)
        return true;
    struct Depth {
        Depth() { ++gHandlerDepth; }
        ~Depth() { --gHandlerDepth; }
    } depth;
    try {
        handler();
        return true;
    } catch (...) {
        try {
            Application().HandleException();
        } catch (...) {
            // The error display itself failed: nothing more can be shown.
        }
        return false;
    }
}

} // namespace ui
