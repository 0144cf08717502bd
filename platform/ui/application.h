// TApplication: the process-wide application object (Tag, main form, pending-message processing,
// the error display) and SafeCall, which routes an event handler's error to that display.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

namespace ui {

class TForm;

class CZ_EXPORT TApplication : public rtl::TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Creates a form or data module owned by the application and runs its creation handler; the
    // first form created this way becomes the main form.
    template <typename T>
    T* CreateForm() {
        T* object = new T(this);
        try {
            object->DoCreate();
        } catch (...) {
            delete object;
            throw;
        }
        NoteCreated(object);
        return object;
    }

    TForm* MainForm() const { return mainForm_; }
    void SetMainForm(TForm* form) { mainForm_ = form; }
    // Window id of the main form's window (created when needed); 0 without a main form.
    std::uintptr_t Handle() const;

    QString Title;

    // Lets the event loop run everything that is pending (events, timers, paints).
    void ProcessMessages();
    // Shows an error's message through the dialogs service; EAbort stays silent.
    void ShowException(const std::exception& error);
    // For catch blocks: shows the exception being handled.
    void HandleException();
    // Replaces the standard display of handler errors (nullptr restores it).
    std::function<void(const std::exception& error)> OnException;

    void Terminate();
    bool Terminated() const { return terminated_; }
    void ResetTerminated() { terminated_ = false; }

    // Frees every form and data module the application owns, the last created first.
    void DestroyComponents();

private:
    friend class TForm;
    void NoteCreated(rtl::TComponent* object);
    void FormGone(TForm* form);

    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

// The process-wide application object.
CZ_EXPORT TApplication& Application();

// Runs an event handler: an error raised in it is shown by the application (not propagated).
// Answers false when the handler raised.
CZ_EXPORT bool SafeCall(const std::function<void()>& handler);
// How many handlers run through SafeCall are on the stack now (0: none of this library's code is
// running, so its libraries may be unloaded).
CZ_EXPORT int HandlerDepth();

} // namespace ui
