// TForm: window frame with client area and menu bar, modal loop, closing, default and cancel buttons.
#include "platform/ui/form.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/menu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace ui {

namespace {

// Builds a form from a frame widget that holds an optional menu bar above a client widget.
// WidgetEvent turns the frame's close, show, hide, activate and key events into the form's
// handlers, and both Close and the window's close button pass through CloseRequested. ShowModal
// runs a nested event loop that SetModalResult or the destructor ends. The shared alive_ flag
// outlives the form, so code still running after a deletion can notice it. This registry lists the
// living forms for FindByHandle.
std::vector<TForm*>& Registry() {
    static std::vector<TForm*> forms;
    return forms;
}

} // namespace

// Application-wide key filter for KeyPreview: the form sees keys of its controls first. A key
// event that propagates to the parents passes here again; that repeat is skipped.
class TForm::PreviewFilter : public QObject {
public:
    explicit PreviewFilter(TForm* form) : form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            // The pointer only identifies the event being delivered; a later key press may reuse
            // the same address.
            last_ = nullptr;
            return false;
        }
        if (event->type() != QEvent::KeyPress || !form_->KeyPreview || form_->Destroying() ||
            !watched->isWidgetType())
            return false;
        QWidget* root = form_->Widget();
        auto* w = static_cast<QWidget*>(watched);
        // The filter sits on the application and sees the keys of other windows too; only this
        // form's widget and its descendants count.
        if (!root || (w != root && !root->isAncestorOf(w)))
            return false;
        // Qt offers an ignored key to the parent widgets with the same event object. For an edit
        // inside a panel, the edit's pass is handled here and the panel's is skipped.
        if (event == last_ && lastReceiver_ && w->isAncestorOf(lastReceiver_))
            return false;
        last_ = event;
        lastReceiver_ = w;
        // Answering true stops the key before the control sees it.
        return form_->HandleKey(watched, static_cast<QKeyEvent*>(event));
    }

private:
    TForm* form_;
    QEvent* last_ = nullptr;
    QPointer<QWidget> lastReceiver_;
};

TForm::TForm(rtl::TComponent* owner)
    : TControl(owner, new QWidget(nullptr)), alive_(std::make_shared<bool>(true)) {
    visible_ = false;
    client_ = new QWidget(Widget());
    client_->setGeometry(QRect(QPoint(0, 0), Widget()->size()));
    WatchObject(client_);
    preview_ = std::make_unique<PreviewFilter>(this);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(preview_.get());
    Registry().push_back(this);
}

// The flag is cleared first, so that ShowModal and a queued Release know the form is gone once
// they run again. OnDestroy comes next, while the widget, menu and registry entry are still in
// place.
TForm::~TForm() {
    *alive_ = false;
    if (modalLoop_)
        modalLoop_->quit();
    try {
        DoDestroy();
    } catch (...) {
        // A destructor must not raise.
    }
    preview_.reset();
    auto& reg = Registry();
    reg.erase(std::remove(reg.begin(), reg.end(), this), reg.end());
    if (menu_)
        menu_->form_ = nullptr;
    Application().FormGone(this);
}

void TForm::DoCreate() {
    if (OnCreate)
        OnCreate(this);
}

void TForm::DoDestroy() {
    if (destroyed_)
        return;
    // Set before the handler runs, so OnDestroy can't run twice, even if the handler leads back
    // here.
    destroyed_ = true;
    if (OnDestroy)
        OnDestroy(this);
}

QString TForm::Caption() const {
    return Widget() ? Widget()->windowTitle() : QString();
}

void TForm::SetCaption(const QString& caption) {
    if (Widget())
        Widget()->setWindowTitle(caption);
}

QWidget* TForm::ClientWidget() const {
    return client_.data();
}

QRect TForm::ClientRect() const {
    if (!client_)
        return QRect();
    return QRect(QPoint(0, 0), client_->size());
}

void TForm::SetClientWidth(int value) {
    SetWidth(value);
}

void TForm::SetClientHeight(int value) {
    const QMenuBar* bar = menu_ ? menu_->Bar() : nullptr;
    // LayoutFrame takes the bar's height off the client area, so it is added here: a client height
    // of 300 under a 22-pixel bar needs a form height of 322.
    SetHeight(value + (bar ? bar->sizeHint().height() : 0));
}

void TForm::LayoutFrame() {
    QWidget* w = Widget();
    if (!w || !client_)
        return;
    int top = 0;
    if (QMenuBar* bar = menu_ ? menu_->Bar() : nullptr) {
        top = bar->sizeHint().height();
        bar->setGeometry(0, 0, w->width(), top);
        bar->show();
    }
    client_->setGeometry(0, top, w->width(), std::max(0, w->height() - top));
}

void TForm::Resized() {
    LayoutFrame();
    TControl::Resized();
}

void TForm::SetMenu(TMainMenu* menu) {
    if (menu_ == menu)
        return;
    if (menu_) {
        menu_->form_ = nullptr;
        // Without a parent the bar is no longer deleted along with this form's widget.
        if (QMenuBar* bar = menu_->Bar())
            bar->setParent(nullptr);
    }
    menu_ = menu;
    if (menu_) {
        // A menu belongs to one form at a time. The other form lets go first, because its SetMenu
        // clears form_, which would wipe the value set below.
        if (menu_->form_ && menu_->form_ != this)
            menu_->form_->SetMenu(nullptr);
        menu_->form_ = this;
        if (QMenuBar* bar = menu_->Bar())
            bar->setParent(Widget());
    }
    LayoutFrame();
    Realign();
}

void TForm::ApplyWindowFlags() {
    QWidget* w = Widget();
    // An embedded form is skipped, since window flags would turn it back into a window of its own.
    if (!w || !w->isWindow())
        return;
    Qt::WindowFlags flags = borderStyle_ == bsDialog ? Qt::Dialog : Qt::Window;
    if (borderStyle_ == bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & biSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if ((borderIcons_ & biMinimize) && borderStyle_ != bsDialog)
            flags |= Qt::WindowMinimizeButtonHint;
        if ((borderIcons_ & biMaximize) && borderStyle_ != bsDialog)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    // setWindowFlags hides a visible widget, so the state is read before and restored after.
    const bool shown = w->isVisible();
    w->setWindowFlags(flags);
    if (shown)
        w->show();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    borderIcons_ = icons;
    ApplyWindowFlags();
}

std::uintptr_t TForm::Handle() const {
    // winId creates the native window if there is none yet, whereas internalWinId in
    // HandleAllocated and FindByHandle only reports an existing one.
    return Widget() ? static_cast<std::uintptr_t>(Widget()->winId()) : 0;
}

bool TForm::HandleAllocated() const {
    return Widget() && Widget()->internalWinId() != 0;
}

TForm* TForm::FindByHandle(std::uintptr_t handle) {
    // Forms without a native window report 0, so a search for 0 would match one of them.
    if (handle == 0)
        return nullptr;
    for (TForm* f : Registry())
        if (f->Widget() && static_cast<std::uintptr_t>(f->Widget()->internalWinId()) == handle)
            return f;
    return nullptr;
}

void TForm::EmbedIn(QWidget* host) {
    QWidget* w = Widget();
    if (!w)
        return;
    // A null host only detaches the form; it isn't shown.
    SetParentWidget(host);
    if (host) {
        PlaceWidget(QRect(QPoint(0, 0), host->size()));
        visible_ = true;
        w->show();
    }
}

void TForm::PlaceOnShow() {
    QWidget* w = Widget();
    // Placement happens once, at the first showing as a window, so a position the user chose later
    // survives hiding and showing.
    if (placed_ || !w || !w->isWindow())
        return;
    placed_ = true;
    if (Position == poScreenCenter || Position == poDesktopCenter || Position == poMainFormCenter ||
        Position == poOwnerFormCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // In an area of 1920 by 1040 at the origin, whose center is (959, 519), a form of 400
            // by 300 lands at (759, 369).
            PlaceWidget(
                QRect(area.center().x() - Width() / 2, area.center().y() - Height() / 2, Width(), Height()));
        }
    }
}

void TForm::SetVisible(bool value) {
    if (value)
        PlaceOnShow();
    visible_ = value;
    if (QWidget* w = Widget()) {
        w->setVisible(value);
        if (value && w->isWindow()) {
            w->raise();
            w->activateWindow();
        }
    }
}

int TForm::ShowModal() {
    if (modalLoop_)
        throw rtl::EInvalidOperation(
            QStringLiteral("No se puede mostrar como modal una ventana que ya es modal"));
    if (!Widget())
        throw rtl::EInvalidOperation(QStringLiteral("La ventana ya no existe"));
    // A handler may delete the form while the loop runs. This local copy can still be read then,
    // and no member may be touched once it says false.
    const std::shared_ptr<bool> alive = alive_;
    modalResult_ = mrNone;
    Widget()->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    modalLoop_ = &loop;
    SetVisible(true);
    // OnShow may already have set a result. Its quit came before exec and would have no effect, so
    // the loop must not start.
    if (modalResult_ == mrNone)
        loop.exec(QEventLoop::DialogExec);
    if (!*alive)
        return mrCancel;
    modalLoop_ = nullptr;
    if (QWidget* w = Widget()) {
        w->hide();
        w->setWindowModality(Qt::NonModal);
    }
    visible_ = false;
    return modalResult_;
}

void TForm::SetModalResult(int value) {
    modalResult_ = value;
    // mrNone stores the value but keeps the loop running.
    if (modalLoop_ && value != mrNone)
        modalLoop_->quit();
}

// Answers whether the caller should hide the window. OnCloseQuery can refuse first, then OnClose
// picks the action. A modal form ends its loop for every action except caNone, with mrCancel
// unless a result was set before.
bool TForm::CloseRequested() {
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    if (!canClose)
        return false;
    TCloseAction action = caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        return false;
    if (modalLoop_) {
        if (modalResult_ == mrNone)
            SetModalResult(mrCancel);
        return false; // the modal loop hides the window
    }
    if (action == caMinimize) {
        if (Widget())
            Widget()->showMinimized();
        return false;
    }
    if (action == caFree)
        Release();
    return true;
}

void TForm::Close() {
    if (CloseRequested()) {
        visible_ = false;
        if (Widget())
            Widget()->hide();
    }
}

void TForm::Release() {
    const std::shared_ptr<bool> alive = alive_;
    // Deletion waits for the event loop, because Release may be called from the form's own
    // handlers. The flag makes a second queued call, or one after an explicit delete, do nothing.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive] {
        if (*alive)
            delete this;
    });
}

bool TForm::DefaultKey(int qtKey) {
    QWidget* root = Widget();
    if (!root)
        return false;
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) {
        // Enter on a focused button presses that button.
        if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
            if (root->isAncestorOf(focused) && focused->isEnabled()) {
                focused->click();
                return true;
            }
    }
    // Buttons are marked through dynamic properties: Esc looks for czCancel, Enter for czDefault.
    // The first visible and enabled match is clicked.
    const char* property = (qtKey == Qt::Key_Escape) ? "czCancel" : "czDefault";
    if (qtKey != Qt::Key_Escape && qtKey != Qt::Key_Return && qtKey != Qt::Key_Enter)
        return false;
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->property(property).toBool() && b->isVisible() && b->isEnabled()) {
            b->click();
            return true;
        }
    }
    return false;
}

bool TForm::WidgetEvent(QObject* watched, QEvent* event) {
    if (watched == Widget()) {
        switch (event->type()) {
        case QEvent::Close: {
            bool hide = false;
            Fire([&] { hide = CloseRequested(); });
            // Accepting the event lets Qt hide the window; hide starts as false, so the window
            // stays unless CloseRequested agrees.
            event->setAccepted(hide);
            if (hide)
                visible_ = false;
            return true;
        }
        case QEvent::Show:
            // Spontaneous events come from the window system, as when the user minimizes or
            // restores the window, and don't count as showing or hiding the form.
            if (!event->spontaneous())
                Fire([this] {
                    if (OnShow)
                        OnShow(this);
                });
            break;
        case QEvent::Hide:
            if (!event->spontaneous())
                Fire([this] {
                    if (OnHide)
                        OnHide(this);
                });
            break;
        case QEvent::WindowActivate:
            Fire([this] {
                if (OnActivate)
                    OnActivate(this);
            });
            break;
        case QEvent::KeyPress: {
            // Keys the focused control did not take: the form's own handlers (unless the preview
            // already ran them), then Enter and Esc for the default and cancel buttons.
            auto* key = static_cast<QKeyEvent*>(event);
            // With KeyPreview on, the filter has already run the key handlers, and calling the
            // base here would run them twice.
            if (!KeyPreview && TControl::WidgetEvent(watched, event))
                return true;
            if (DefaultKey(key->key()))
                return true;
            return false;
        }
        default:
            break;
        }
    }
    if (watched == client_.data() && event->type() == QEvent::KeyPress)
        return false; // reaches the form widget next
    return TControl::WidgetEvent(watched, event);
}

} // namespace ui
