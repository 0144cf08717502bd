// TForm: a top-level window (or one embedded in another widget) with caption, client area, main
// menu, modal showing, closing with OnClose, default and cancel buttons, and creation handlers.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"
#include "platform/ui/dialogs.h"

#include <cstdint>
#include <memory>

class QEventLoop;

namespace ui {

class TMainMenu;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition {
    poDesigned,
    poDefault,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;

class CZ_EXPORT TForm : public TControl {
public:
    explicit TForm(rtl::TComponent* owner);
    ~TForm() override; // runs the destruction handler (if DoDestroy did not run it yet)

    QString Caption() const;
    void SetCaption(const QString& caption);
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    QRect ClientRect() const override;
    QWidget* ClientWidget() const override;

    TPosition Position = poDesigned;
    void SetBorderStyle(TFormBorderStyle style);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderIcons(TBorderIcons icons);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    // The form sees key events before the focused control (OnKeyDown, OnKeyPress).
    bool KeyPreview = false;

    TMainMenu* Menu() const { return menu_; }
    void SetMenu(TMainMenu* menu);

    // Window id of the form's window, created when needed.
    std::uintptr_t Handle() const;
    bool HandleAllocated() const;
    // The form whose window has that id, or nullptr.
    static TForm* FindByHandle(std::uintptr_t handle);
    // Puts the form inside a host widget (a child window that fills the host's client area).
    void EmbedIn(QWidget* host);

    void SetVisible(bool value) override;
    // Shows the form modally; answers the modal result that ended it (mrCancel when it was closed).
    int ShowModal();
    bool Modal() const { return modalLoop_ != nullptr; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value);
    // Asks OnCloseQuery, runs OnClose and acts on its answer.
    void Close();
    // Frees the form at the next event-loop turn (from one of its own handlers).
    void Release();

    // Creation and destruction handlers: DoCreate runs OnCreate (the application runs it for
    // forms it creates); DoDestroy runs OnDestroy once.
    virtual void DoCreate();
    void DoDestroy();

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    std::function<void(rtl::TComponent* sender, TCloseAction& action)> OnClose;
    std::function<void(rtl::TComponent* sender, bool& canClose)> OnCloseQuery;

protected:
    bool WidgetEvent(QObject* watched, QEvent* event) override;
    void Resized() override;

private:
    friend class TMainMenu;
    class PreviewFilter;
    bool CloseRequested(); // true: hide the window
    void LayoutFrame();
    void ApplyWindowFlags();
    bool DefaultKey(int qtKey);
    void PlaceOnShow();

    QPointer<QWidget> client_;
    TMainMenu* menu_ = nullptr;
    QEventLoop* modalLoop_ = nullptr;
    int modalResult_ = mrNone;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    bool destroyed_ = false;
    bool placed_ = false;
    std::unique_ptr<PreviewFilter> preview_;
    std::shared_ptr<bool> alive_;
};

} // namespace ui
