// TTimer on QTimer.
#include "platform/ui/timer.h"

#include "platform/ui/application.h"

#include <QCoreApplication>
#include <QTimer>

namespace ui {

// Runs OnTimer from a QTimer on the event loop, with the call wrapped in SafeCall. Each setter
// stores its value and calls Update, which stops the timer and starts it afresh if it may run, so
// any setter call begins a new full interval.
TTimer::TTimer(rtl::TComponent* owner) : rtl::TComponent(owner) {
    timer_ = new QTimer();
    QObject::connect(timer_.data(), &QTimer::timeout, timer_.data(), [this] {
        SafeCall([this] {
            if (OnTimer)
                OnTimer(this);
        });
    });
}

TTimer::~TTimer() {
    // The QTimer has no parent and is deleted here, but only while the application object exists.
    if (timer_ && QCoreApplication::instance())
        delete timer_.data();
}

void TTimer::SetEnabled(bool value) {
    enabled_ = value;
    Update();
}

void TTimer::SetInterval(int milliseconds) {
    interval_ = milliseconds;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    OnTimer = std::move(handler);
    Update();
}

bool TTimer::Running() const {
    return timer_ && timer_->isActive();
}

void TTimer::Update() {
    if (!timer_)
        return;
    timer_->stop();
    // An interval of 0 keeps the timer stopped, whereas a bare QTimer would fire on every pass of
    // the event loop.
    if (enabled_ && interval_ > 0 && OnTimer) {
        timer_->setInterval(interval_);
        timer_->start();
    }
}

} // namespace ui
