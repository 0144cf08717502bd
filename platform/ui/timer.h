// TTimer: runs OnTimer every Interval milliseconds through the event loop while it is enabled.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <QPointer>

class QTimer;

namespace ui {

class CZ_EXPORT TTimer : public rtl::TComponent {
public:
    explicit TTimer(rtl::TComponent* owner);
    ~TTimer() override;

    // The timer runs while Enabled, Interval > 0 and OnTimer is set.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);
    void SetOnTimer(TNotifyEvent handler);
    bool Running() const;

    TNotifyEvent OnTimer; // after assigning it directly, call SetEnabled to (re)start

private:
    void Update();
    QPointer<QTimer> timer_;
    bool enabled_ = true;
    int interval_ = 1000;
};

} // namespace ui
