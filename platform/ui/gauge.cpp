// TGauge: painting of the bar and the percentage.
#include "platform/ui/gauge.h"

#include <QPainter>
#include <algorithm>

namespace ui {

// Paints an integer range as a filled bar with optional percentage text. The range and progress
// setters keep min_ <= progress_ <= max_, call Invalidate, then hand the earlier values to
// Changed, which fires OnChange only when one of them really differs. The appearance setters store
// their value and invalidate without an event. The nested widget keeps no copy of any value: it
// reads the gauge's private fields at each paint.
class TGauge::Widget_ : public QWidget {
public:
    explicit Widget_(TGauge* gauge) : gauge_(gauge) {}
    void Detach() { gauge_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!gauge_)
            return;
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, ToQColor(gauge_->back_));
        const int percent = gauge_->PercentDone();
        const long long span = static_cast<long long>(gauge_->max_) - gauge_->min_;
        // Differences are taken in 64 bits because a range such as -2000000000 to 2000000000 does
        // not fit an int. An empty range counts as nothing done and skips the divisions below.
        const long long done = span > 0 ? static_cast<long long>(gauge_->progress_) - gauge_->min_ : 0;
        if (gauge_->kind_ == gkHorizontalBar && span > 0) {
            // Multiplies before dividing to keep precision: width 200, range 0 to 50 and progress
            // 20 give 200 * 20 / 50 = 80 pixels.
            const int w = static_cast<int>(r.width() * done / span);
            p.fillRect(QRect(r.left(), r.top(), w, r.height()), ToQColor(gauge_->fore_));
        } else if (gauge_->kind_ == gkVerticalBar && span > 0) {
            const int h = static_cast<int>(r.height() * done / span);
            // QRect::bottom() is the last row inside, hence the + 1: height 100 and h 25 fill rows
            // 75 to 99, so the bar grows upwards.
            p.fillRect(QRect(r.left(), r.bottom() + 1 - h, r.width(), h), ToQColor(gauge_->fore_));
        }
        if (gauge_->showText_) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(r, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
        }
        p.setPen(palette().color(QPalette::Dark));
        // A one-pixel outline extends past the rectangle's width and height, so it is shrunk by
        // one to stay visible.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }

private:
    TGauge* gauge_;
};

TGauge::TGauge(rtl::TComponent* owner) : TControl(owner, new Widget_(this)) {
    Widget()->resize(100, 100);
}

void TGauge::SetMinValue(int value) {
    const int min = min_, max = max_, progress = progress_;
    min_ = value;
    // Raise max_ before clamping, since std::clamp needs its low bound not above its high one.
    // From 0 to 100 at 30, a minimum of 120 makes all three values 120.
    max_ = std::max(max_, min_);
    progress_ = std::clamp(progress_, min_, max_);
    Invalidate();
    Changed(min, max, progress);
}

void TGauge::SetMaxValue(int value) {
    const int min = min_, max = max_, progress = progress_;
    max_ = value;
    // The mirror case: a maximum below min_ pulls min_ down with it.
    min_ = std::min(min_, max_);
    progress_ = std::clamp(progress_, min_, max_);
    Invalidate();
    Changed(min, max, progress);
}

void TGauge::SetProgress(int value) {
    const int progress = progress_;
    progress_ = std::clamp(value, min_, max_);
    Invalidate();
    Changed(min_, max_, progress);
}

void TGauge::Changed(int min, int max, int progress) {
    if (min != min_ || max != max_ || progress != progress_)
        Fire([this] {
            if (OnChange)
                OnChange(this);
        });
}

int TGauge::PercentDone() const {
    const long long span = static_cast<long long>(max_) - min_;
    if (span <= 0)
        return 0;
    // Rounds down: 2 in a range of 0 to 3 shows 66, and 100 appears only at the maximum.
    return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 / span);
}

void TGauge::SetForeColor(TColor color) {
    fore_ = color;
    Invalidate();
}

void TGauge::SetBackColor(TColor color) {
    back_ = color;
    Invalidate();
}

void TGauge::SetKind(TGaugeKind kind) {
    kind_ = kind;
    Invalidate();
}

void TGauge::SetShowText(bool value) {
    showText_ = value;
    Invalidate();
}

} // namespace ui
