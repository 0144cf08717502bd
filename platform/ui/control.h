// TControl: the base of the visual components. A control owns its QWidget through a QPointer:
// it deletes the widget when it is destroyed first, and notices when Qt deleted it through a parent.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/ui/colors.h"
#include "platform/ui/keys.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QEvent;
class QKeyEvent;

namespace ui {

class TForm;

using TNotifyEvent = std::function<void(rtl::TComponent* sender)>;
using TKeyPressEvent = std::function<void(rtl::TComponent* sender, QChar& key)>;
using TKeyEvent = std::function<void(rtl::TComponent* sender, int& key, TShiftState shift)>;
using TMouseEvent =
    std::function<void(rtl::TComponent* sender, TMouseButton button, TShiftState shift, int x, int y)>;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// Height is the pixel height of the characters (either sign; 0: the default); Size is in points (0: the
// default).
struct CZ_EXPORT TFont {
    QString Name;
    int Height = 0;
    int Size = 0;
    TFontStyles Style = 0;
    TColor Color = clWindowText;
};

namespace detail {
class EventHook;
}

class CZ_EXPORT TControl : public rtl::TComponent {
public:
    ~TControl() override;

    // The control's widget; nullptr once Qt deleted it through a parent.
    QWidget* Widget() const { return widget_.data(); }
    // Where child controls are placed (the widget itself unless the control has an inner area).
    virtual QWidget* ClientWidget() const { return Widget(); }

    TControl* Parent() const { return parent_; }
    void SetParent(TControl* parent);
    // Places the control in a widget that is not a control (a host window); nullptr: top-level.
    void SetParentWidget(QWidget* parent);
    TForm* ParentForm() const; // the nearest form up the parent chain, or this control if it is one
    int ControlCount() const { return static_cast<int>(children_.size()); }
    TControl* Controls(int index) const; // EListError when out of range

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    void SetBounds(int left, int top, int width, int height);
    QRect BoundsRect() const;
    virtual QRect ClientRect() const; // the area child controls are aligned in
    int ClientWidth() const { return ClientRect().width(); }
    int ClientHeight() const { return ClientRect().height(); }

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Showing() const; // visible on the screen (the control and all its parents)
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);

    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors anchors);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int value);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);

    QString Hint() const { return hint_; }
    void SetHint(const QString& hint);
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& font);
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    void SetFocus();
    bool Focused() const;
    bool CanFocus() const;
    void Repaint();    // paints at once
    void Invalidate(); // paints at the next event-loop turn
    void BringToFront();
    void SendToBack();

    // Applies Align and Anchors to the child controls.
    void Realign();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TNotifyEvent OnResize;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress; // set the key to 0 to drop it, or to another character to replace it

protected:
    // Takes the widget; a widget without parent stays hidden until the control gets a parent.
    TControl(rtl::TComponent* owner, QWidget* widget);

    // Widget events pass through here before the widget sees them; true stops the event.
    virtual bool WidgetEvent(QObject* watched, QEvent* event);
    // Whether a left click of the mouse runs OnClick (buttons run it from their own signal).
    virtual bool ClicksFromMouse() const { return true; }
    // Key handling, in the order of the platform: key down, then the character.
    virtual void KeyDown(int& key, TShiftState shift);
    virtual void KeyPress(QChar& key);
    virtual void DoEnter();
    virtual void DoExit();
    // After the size changed (from code or from Qt): realigns the children and runs OnResize.
    virtual void Resized();
    virtual void ChildBoundsChanged() {}
    virtual void ApplyColor(const QColor& color);
    virtual void ApplyFont();
    // The widget that takes the focus and the tab position.
    virtual QWidget* FocusWidget() const { return Widget(); }

    // Also route the events of another object (a viewport, an inner button) through WidgetEvent.
    void WatchObject(QObject* object);
    // Context object for signal connections: they end when the control goes.
    QObject* Context() const;
    // Runs a handler; an error goes to the application's error display. False when it failed.
    bool Fire(const std::function<void()>& handler);
    // Sets the geometry without recording new anchor distances.
    void PlaceWidget(const QRect& rect);
    bool Destroying() const { return destroying_; }

private:
    friend class detail::EventHook;
    friend class TForm;
    bool HandleKey(QObject* target, QKeyEvent* event);
    void CaptureAnchors();
    void ApplyTabOrder();
    void DetachEvents();
    void RemoveChild(TControl* child);

    QPointer<QWidget> widget_;
    detail::EventHook* hook_ = nullptr;
    TControl* parent_ = nullptr;
    std::vector<TControl*> children_;
    QRect rect_;
    QSize notifiedSize_;
    bool visible_ = true;
    bool enabled_ = true;
    TAnchors anchors_ = akLeft | akTop;
    TAlign align_ = alNone;
    int rightMargin_ = 0;
    int bottomMargin_ = 0;
    int tabOrder_ = 0;
    bool tabStop_ = true;
    QString hint_;
    TFont font_;
    TColor color_ = clDefault;
    bool sendingKey_ = false;
    bool destroying_ = false;
};

} // namespace ui
