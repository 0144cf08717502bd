// TGauge: a progress gauge drawn as a horizontal bar in the fore colour with the percentage text.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

namespace ui {

enum TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar };

class CZ_EXPORT TGauge : public TControl {
public:
    explicit TGauge(rtl::TComponent* owner);

    int MinValue() const { return min_; }
    void SetMinValue(int value);
    int MaxValue() const { return max_; }
    void SetMaxValue(int value);
    int Progress() const { return progress_; }
    void SetProgress(int value); // kept within MinValue and MaxValue
    void AddProgress(int value) { SetProgress(progress_ + value); }
    int PercentDone() const; // 0 when the range is empty
    TColor ForeColor() const { return fore_; }
    void SetForeColor(TColor color);
    TColor BackColor() const { return back_; }
    void SetBackColor(TColor color);
    TGaugeKind Kind() const { return kind_; }
    void SetKind(TGaugeKind kind);
    bool ShowText() const { return showText_; }
    void SetShowText(bool value);

    // After the range or the progress changed.
    TNotifyEvent OnChange;

private:
    void Changed(int min, int max, int progress);
    class Widget_;
    friend class Widget_;
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    TColor fore_ = clBlack;
    TColor back_ = clWhite;
    TGaugeKind kind_ = gkHorizontalBar;
    bool showText_ = true;
};

} // namespace ui
