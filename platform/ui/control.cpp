// TControl: widget ownership, parent chain, bounds with Align and Anchors, fonts, colours and the
// routing of widget events to the control's handlers.
#include "platform/ui/control.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstdlib>

namespace ui {

namespace detail {

// Event filter and connection context of one control. It has no Qt parent: the control deletes it,
// which also ends every connection made with it as context.
class EventHook : public QObject {
public:
    explicit EventHook(TControl* control) : control_(control) {}
    void Detach() { control_ = nullptr; }

protected:
    // False lets the event go on to the watched object; true from WidgetEvent swallows it. Once
    // destruction has begun, events pass by untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (control_ == nullptr || control_->destroying_)
            return false;
        return control_->WidgetEvent(watched, event);
    }

private:
    TControl* control_;
};

} // namespace detail

namespace {

// The product's form fonts are Windows fonts; each is drawn with an installed font of the same widths
// (Liberation carries Arial's metrics) rather than whatever the system falls back to, which is
// wider and makes captions overlap their values.
void MapFormFonts() {
    // Font substitutions are global to the process, so the static initializer registers them once,
    // on the first call.
    static const bool mapped = [] {
        const QStringList sans{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
        QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"), sans);
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), sans);
        QFont::insertSubstitutions(QStringLiteral("Arial"), sans);
        QFont::insertSubstitutions(QStringLiteral("Arial Narrow"), {QStringLiteral("Liberation Sans Narrow"),
                                                                    QStringLiteral("Liberation Sans")});
        return true;
    }();
    (void)mapped;
}

// Buttons other than right and middle, extra mouse buttons included, are reported as left.
TMouseButton ButtonOf(Qt::MouseButton b) {
    if (b == Qt::RightButton)
        return mbRight;
    if (b == Qt::MiddleButton)
        return mbMiddle;
    return mbLeft;
}

} // namespace

// The widget may be null; the bounds then live in rect_ alone. Starting notifiedSize_ at the
// widget's initial size keeps that size from being announced through OnResize.
TControl::TControl(rtl::TComponent* owner, QWidget* widget) : rtl::TComponent(owner), widget_(widget) {
    hook_ = new detail::EventHook(this);
    if (widget_) {
        widget_->installEventFilter(hook_);
        rect_ = widget_->geometry();
        notifiedSize_ = rect_.size();
    }
}

TControl::~TControl() {
    // Comes first so that events sent while the widgets are torn down no longer reach handlers of
    // a half-destroyed control.
    DetachEvents();
    // Child controls are unlinked here, not deleted. Their widgets can still go with this one,
    // since Qt deletes child widgets with their parent, so a control may outlive its widget; hence
    // the tests of widget_ throughout.
    for (TControl* child : children_)
        child->parent_ = nullptr;
    children_.clear();
    if (parent_)
        parent_->RemoveChild(this);
    parent_ = nullptr;
    // Without an application object the widgets can no longer be deleted safely (process exit).
    if (widget_ && QCoreApplication::instance())
        delete widget_.data();
}

// Silences this control and the whole tree below it for good: deleting the hook removes the event
// filter and ends the connections made with Context(), and nothing here creates a new hook.
void TControl::DetachEvents() {
    destroying_ = true;
    for (TControl* child : children_)
        child->DetachEvents();
    if (hook_) {
        hook_->Detach();
        delete hook_;
        hook_ = nullptr;
    }
}

// Null after DetachEvents, so connections have to be made before that.
QObject* TControl::Context() const {
    return hook_;
}

// Brings the events of a further object, such as an inner widget, to WidgetEvent. They arrive with
// that object as watched, which is why Resize and Move there compare it with widget_.
void TControl::WatchObject(QObject* object) {
    if (object && hook_)
        object->installEventFilter(hook_);
}

// An empty handler counts as success; false means that the handler raised and the error has
// already been routed to the application.
bool TControl::Fire(const std::function<void()>& handler) {
    if (!handler)
        return true;
    return SafeCall(handler);
}

// ---- parent chain ----

void TControl::SetParent(TControl* parent) {
    if (parent == parent_)
        return;
    // The walk starts at the new parent itself, so it catches both a control made its own parent
    // and a cycle through a descendant. A cycle would keep ParentForm and this loop from ending.
    for (TControl* p = parent; p != nullptr; p = p->parent_)
        if (p == this)
            throw rtl::EInvalidOperation(QStringLiteral("Un control no puede ser su propio padre"));
    if (parent_)
        parent_->RemoveChild(this);
    parent_ = parent;
    if (parent_) {
        // Taken before the insertion, the count puts the newcomer last: the third child gets tab
        // order 2.
        tabOrder_ = static_cast<int>(parent_->children_.size());
        parent_->children_.push_back(this);
    }
    if (widget_) {
        // Saved because Move and Resize events during the change of parent can overwrite rect_.
        const QRect r = rect_;
        widget_->setParent(parent_ ? parent_->ClientWidget() : nullptr);
        widget_->setGeometry(r);
        // Qt hides a widget when its parent changes, so visibility is applied again. Without a
        // parent it stays hidden instead of appearing as a window of its own.
        widget_->setVisible(visible_ && parent_ != nullptr);
    }
    if (parent_) {
        // The margins must be measured against the new parent before Realign uses them; with those
        // of the old parent a right- or bottom-anchored control would jump.
        CaptureAnchors();
        parent_->ApplyTabOrder();
        parent_->Realign();
        parent_->ChildBoundsChanged();
    }
}

// Hosts the control in a plain Qt widget. With parent_ null, no Align, Anchors or tab order of a
// parent control applies to it.
void TControl::SetParentWidget(QWidget* parent) {
    if (parent_)
        parent_->RemoveChild(this);
    parent_ = nullptr;
    if (!widget_)
        return;
    const QRect r = rect_;
    widget_->setParent(parent);
    widget_->setGeometry(r);
    if (parent)
        widget_->setVisible(visible_);
}

// Removes the list entry alone; the child's own parent_ is for the caller to change.
void TControl::RemoveChild(TControl* child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

TControl* TControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount())
        throw rtl::EListError(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
    return children_[static_cast<std::size_t>(index)];
}

// The search begins with the control itself, so a form answers with itself; null means that no
// form is in the chain.
TForm* TControl::ParentForm() const {
    for (const TControl* c = this; c != nullptr; c = c->parent_)
        if (auto* form = dynamic_cast<const TForm*>(c))
            return const_cast<TForm*>(form);
    return nullptr;
}

// ---- bounds ----

int TControl::Left() const {
    // The live widget is asked first, as Qt may have moved it; rect_ answers when there is no
    // widget.
    return widget_ ? widget_->x() : rect_.x();
}
int TControl::Top() const {
    return widget_ ? widget_->y() : rect_.y();
}
int TControl::Width() const {
    return widget_ ? widget_->width() : rect_.width();
}
int TControl::Height() const {
    return widget_ ? widget_->height() : rect_.height();
}
QRect TControl::BoundsRect() const {
    return QRect(Left(), Top(), Width(), Height());
}
void TControl::SetLeft(int value) {
    SetBounds(value, Top(), Width(), Height());
}
void TControl::SetTop(int value) {
    SetBounds(Left(), value, Width(), Height());
}
void TControl::SetWidth(int value) {
    SetBounds(Left(), Top(), value, Height());
}
void TControl::SetHeight(int value) {
    SetBounds(Left(), Top(), Width(), value);
}

// Negative sizes become 0. Capturing the anchors afterwards makes the new place the one to keep;
// Realign calls PlaceWidget directly, so layout leaves the margins untouched and repeated resizing
// of the parent does not make them drift.
void TControl::SetBounds(int left, int top, int width, int height) {
    PlaceWidget(QRect(left, top, std::max(0, width), std::max(0, height)));
    CaptureAnchors();
}

void TControl::PlaceWidget(const QRect& rect) {
    // Compared before rect_ is overwritten, otherwise the change of size would be lost.
    const bool resized = rect.size() != rect_.size();
    rect_ = rect;
    if (widget_) {
        // For a window, move() counts the frame in the position while setGeometry() does not;
        // moving and resizing separately places the frame's corner at Left and Top.
        if (widget_->isWindow()) {
            widget_->move(rect.topLeft());
            widget_->resize(rect.size());
        } else {
            widget_->setGeometry(rect);
        }
    }
    // A hidden widget gets its resize event only when shown: lay out now.
    if (resized || notifiedSize_ != rect.size())
        Resized();
    if (parent_)
        parent_->ChildBoundsChanged();
}

QRect TControl::ClientRect() const {
    const QWidget* w = ClientWidget();
    return w ? QRect(QPoint(0, 0), w->size()) : QRect(QPoint(0, 0), rect_.size());
}

// Children are laid out before OnResize, so the handler sees their final places. PlaceWidget and
// Qt's Resize event can both lead here for one change; notifiedSize_ limits OnResize to one call
// per new size.
void TControl::Resized() {
    Realign();
    if (notifiedSize_ != rect_.size() || (widget_ && notifiedSize_ != widget_->size())) {
        // Stored before the handler runs, so that a layout started inside it at the same size does
        // not announce the size again.
        notifiedSize_ = widget_ ? widget_->size() : rect_.size();
        Fire([this] {
            if (OnResize)
                OnResize(this);
        });
    }
}

// Keeps the distances to the parent's right and bottom edges: in a parent 400 wide, a control at
// Left 300 with Width 75 gets a right margin of 25.
void TControl::CaptureAnchors() {
    if (!parent_)
        return;
    const QRect area = parent_->ClientRect();
    rightMargin_ = area.width() - (Left() + Width());
    bottomMargin_ = area.height() - (Top() + Height());
}

void TControl::SetAnchors(TAnchors anchors) {
    anchors_ = anchors;
    CaptureAnchors();
}

void TControl::SetAlign(TAlign align) {
    align_ = align;
    if (parent_)
        parent_->Realign();
}

// Lays out the children in a fixed order: top and bottom take the full width, left and right share
// the height between them, and client gets the rest. Anchored children without an Align follow
// separately.
void TControl::Realign() {
    QRect area = ClientRect();
    // Returns a separate list in the order the children were added, so of two controls with the
    // same Align the earlier one lies nearer the edge. Hidden controls take no space.
    auto visibleWith = [this](TAlign a) {
        std::vector<TControl*> list;
        for (TControl* c : children_)
            if (c->align_ == a && c->visible_)
                list.push_back(c);
        return list;
    };
    for (TControl* c : visibleWith(alTop)) {
        c->PlaceWidget(QRect(area.left(), area.top(), area.width(), c->Height()));
        area.setTop(area.top() + c->Height());
    }
    for (TControl* c : visibleWith(alBottom)) {
        // QRect::bottom() is top + height - 1, hence the + 1. In an area 200 high, bottom() is
        // 199: a control 30 high goes to 170, and the area then ends at 169.
        c->PlaceWidget(QRect(area.left(), area.bottom() + 1 - c->Height(), area.width(), c->Height()));
        area.setBottom(area.bottom() - c->Height());
    }
    for (TControl* c : visibleWith(alLeft)) {
        c->PlaceWidget(QRect(area.left(), area.top(), c->Width(), area.height()));
        area.setLeft(area.left() + c->Width());
    }
    for (TControl* c : visibleWith(alRight)) {
        c->PlaceWidget(QRect(area.right() + 1 - c->Width(), area.top(), c->Width(), area.height()));
        area.setRight(area.right() - c->Width());
    }
    // Several client controls all get the same rectangle and lie on top of each other.
    for (TControl* c : visibleWith(alClient))
        c->PlaceWidget(area);

    // Anchors use the whole client area, not what the aligned controls left over, because
    // CaptureAnchors measured the margins that way.
    const QRect full = ClientRect();
    for (TControl* c : children_) {
        if (c->align_ != alNone)
            continue;
        QRect r = c->BoundsRect();
        // With a right margin of 25, a control at 300 with width 75 and a parent grown from 400 to
        // 500: right alone moves it to 400, left and right together widen it to 175.
        if (c->anchors_ & akRight) {
            if (c->anchors_ & akLeft)
                r.setWidth(std::max(0, full.width() - c->rightMargin_ - r.left()));
            else
                r.moveLeft(full.width() - c->rightMargin_ - r.width());
        }
        if (c->anchors_ & akBottom) {
            if (c->anchors_ & akTop)
                r.setHeight(std::max(0, full.height() - c->bottomMargin_ - r.top()));
            else
                r.moveTop(full.height() - c->bottomMargin_ - r.height());
        }
        // Skipping unchanged children spares them a needless layout and the parent a needless
        // ChildBoundsChanged.
        if (r != c->BoundsRect())
            c->PlaceWidget(r);
    }
}

// ---- state ----

void TControl::SetVisible(bool value) {
    visible_ = value;
    if (widget_ && (parent_ || widget_->parentWidget() || widget_->isWindow()))
        widget_->setVisible(value);
    // An aligned control frees or claims its strip when its visibility changes, so its siblings
    // have to be placed again.
    if (parent_ && align_ != alNone)
        parent_->Realign();
}

// Tells what is really shown: false also when the control is set visible but a widget above it is
// hidden.
bool TControl::Showing() const {
    return widget_ && widget_->isVisible();
}

void TControl::SetEnabled(bool value) {
    enabled_ = value;
    if (widget_)
        widget_->setEnabled(value);
}

void TControl::SetTabOrder(int value) {
    tabOrder_ = value;
    if (parent_)
        parent_->ApplyTabOrder();
}

void TControl::SetTabStop(bool value) {
    tabStop_ = value;
    // StrongFocus accepts Tab and click; ClickFocus takes the control out of the Tab sequence but
    // still lets a click focus it.
    if (QWidget* w = FocusWidget())
        w->setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
}

void TControl::ApplyTabOrder() {
    // Sorts a copy, since Realign depends on the order of children_. The sort is stable, so
    // children with equal tab orders keep the order in which they were added.
    std::vector<TControl*> sorted = children_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TControl* a, const TControl* b) { return a->tabOrder_ < b->tabOrder_; });
    QWidget* previous = nullptr;
    for (TControl* c : sorted) {
        QWidget* w = c->FocusWidget();
        if (!w)
            continue;
        // Links each focusable widget behind the one before it; a control without a focus widget
        // is passed over and does not break the chain.
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void TControl::SetHint(const QString& hint) {
    hint_ = hint;
    if (widget_)
        widget_->setToolTip(hint);
}

void TControl::SetFont(const TFont& font) {
    font_ = font;
    ApplyFont();
}

void TControl::ApplyFont() {
    if (!widget_)
        return;
    MapFormFonts();
    // Starting from the widget's current font keeps its family or size where font_ leaves them
    // unset.
    QFont f = widget_->font();
    if (!font_.Name.isEmpty())
        f.setFamily(font_.Name);
    // Height wins over Size: a Height of -11 gives 11 pixels whatever the Size, which is in
    // points.
    if (font_.Height != 0)
        f.setPixelSize(std::abs(font_.Height)); // negative heights (character height) count too
    else if (font_.Size > 0)
        f.setPointSize(font_.Size);
    f.setBold(font_.Style & fsBold);
    f.setItalic(font_.Style & fsItalic);
    f.setUnderline(font_.Style & fsUnderline);
    f.setStrikeOut(font_.Style & fsStrikeOut);
    widget_->setFont(f);
    // clWindowText stands for the ordinary text colour and leaves the palette as it is. Other
    // colours go into three roles, because widgets draw their text with different ones.
    if (font_.Color != clWindowText) {
        QPalette pal = widget_->palette();
        const QColor c = ToQColor(font_.Color);
        pal.setColor(QPalette::WindowText, c);
        pal.setColor(QPalette::Text, c);
        pal.setColor(QPalette::ButtonText, c);
        widget_->setPalette(pal);
    }
}

void TControl::SetColor(TColor color) {
    color_ = color;
    ApplyColor(ToQColor(color));
}

void TControl::ApplyColor(const QColor& color) {
    // clNone and clDefault arrive here as an invalid colour and leave the widget's look alone.
    if (!widget_ || !color.isValid())
        return;
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::Window, color);
    pal.setColor(QPalette::Base, color);
    pal.setColor(QPalette::Button, color);
    widget_->setPalette(pal);
    // Without this, a plain child widget would not paint its Window colour and the parent's
    // background would show through.
    widget_->setAutoFillBackground(true);
}

void TControl::SetFocus() {
    if (QWidget* w = FocusWidget())
        w->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const {
    const QWidget* w = FocusWidget();
    return w && QApplication::focusWidget() == w;
}

bool TControl::CanFocus() const {
    const QWidget* w = FocusWidget();
    return w && w->isEnabled() && w->isVisible() && w->focusPolicy() != Qt::NoFocus;
}

// Paints at once, whereas Invalidate queues the paint and lets Qt merge several requests.
void TControl::Repaint() {
    if (widget_)
        widget_->repaint();
}

void TControl::Invalidate() {
    if (widget_)
        widget_->update();
}

void TControl::BringToFront() {
    if (widget_)
        widget_->raise();
}

void TControl::SendToBack() {
    if (widget_)
        widget_->lower();
}

// ---- events ----

void TControl::KeyDown(int& key, TShiftState shift) {
    // The key goes by reference: a handler that sets it to 0 swallows the keystroke in HandleKey.
    if (OnKeyDown)
        OnKeyDown(this, key, shift);
}

void TControl::KeyPress(QChar& key) {
    if (OnKeyPress)
        OnKeyPress(this, key);
}

void TControl::DoEnter() {
    if (OnEnter)
        OnEnter(this);
}

void TControl::DoExit() {
    if (OnExit)
        OnExit(this);
}

// Runs KeyDown and then KeyPress; true means that the widget does not see the key. Setting the key
// or character to zero swallows it, and so does a handler that raised.
bool TControl::HandleKey(QObject* target, QKeyEvent* event) {
    // The replacement event sent below passes through this same filter; it must reach the widget
    // without running the handlers again.
    if (sendingKey_)
        return false;
    // A key without a virtual code gives 0 and skips KeyDown, but its text can still reach
    // KeyPress.
    int key = VirtualKeyFromQt(event->key());
    if (key != 0) {
        const int before = key;
        if (!Fire([&] { KeyDown(key, ShiftFromQt(event->modifiers())); }))
            return true;
        if (key == 0 && before != 0)
            return true;
    }
    const QString text = event->text();
    // Keys that produce no text, such as the arrows, end here and go on to the widget.
    if (text.isEmpty())
        return false;
    const QChar original = text.at(0);
    QChar ch = original;
    if (!Fire([&] { KeyPress(ch); }))
        return true;
    if (ch.isNull())
        return true;
    if (ch != original) {
        // Qt's codes for printable ASCII keys equal the upper-case character: "a" gives 0x41,
        // Key_A. A character such as "ñ" gets Key_unknown, and the event's text carries it.
        const char16_t u = ch.toUpper().unicode();
        const int qtKey = u < 0x80 && u >= 0x20 ? int(u) : int(Qt::Key_unknown);
        QKeyEvent replaced(QEvent::KeyPress, qtKey, event->modifiers(), QString(ch));
        sendingKey_ = true;
        QCoreApplication::sendEvent(target, &replaced);
        sendingKey_ = false;
        // The replacement has been delivered, so the original is held back; otherwise both
        // characters would be entered.
        return true;
    }
    return false;
}

bool TControl::WidgetEvent(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == widget_.data()) {
            // Takes over changes that did not come through PlaceWidget, such as a window resized
            // by the user.
            rect_ = widget_->geometry();
            Resized();
        }
        break;
    case QEvent::Move:
        if (watched == widget_.data())
            rect_ = widget_->geometry();
        break;
    case QEvent::FocusIn: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Switching windows or opening a popup menu does not count as entering the control, so
        // coming back to the window does not run OnEnter again. FocusOut applies the same rule to
        // OnExit.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Fire([this] { DoEnter(); });
        break;
    }
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Fire([this] { DoExit(); });
        break;
    }
    case QEvent::KeyPress:
        // Key presses can be swallowed here; the other events are observed and still reach the
        // widget.
        return HandleKey(watched, static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease:
        if (OnKeyUp) {
            auto* e = static_cast<QKeyEvent*>(event);
            int key = VirtualKeyFromQt(e->key());
            if (key != 0)
                Fire([&] { OnKeyUp(this, key, ShiftFromQt(e->modifiers())); });
        }
        break;
    case QEvent::MouseButtonPress:
        if (OnMouseDown) {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            Fire([&] {
                OnMouseDown(this, ButtonOf(e->button()), ShiftFromQt(e->modifiers(), e->buttons()), p.x(),
                            p.y());
            });
        }
        break;
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        if (OnMouseUp)
            Fire([&] { OnMouseUp(this, ButtonOf(e->button()), ShiftFromQt(e->modifiers()), p.x(), p.y()); });
        // A click needs the left button released inside the widget, so dragging off before letting
        // go cancels it. Controls with a click signal of their own switch this off through
        // ClicksFromMouse.
        if (ClicksFromMouse() && e->button() == Qt::LeftButton && widget_ &&
            QRect(QPoint(0, 0), widget_->size()).contains(p))
            Fire([this] {
                if (OnClick)
                    OnClick(this);
            });
        break;
    }
    case QEvent::MouseButtonDblClick:
        // Qt sends this event in place of the second press, so OnMouseDown runs once in a double
        // click, while the second release can still run OnClick.
        Fire([this] {
            if (OnDblClick)
                OnDblClick(this);
        });
        break;
    default:
        break;
    }
    return false;
}

} // namespace ui
