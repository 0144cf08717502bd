// The printable objects of a report template: memo, picture, line and sub-report, and their common base.
#pragma once

#include "platform/report/pageitems.h"
#include "platform/rtl/export.h"

#include <QString>
#include <memory>
#include <optional>

namespace rpt {

class Band;

enum class ComponentKind { Band, Memo, Picture, Line, SubReport };

// Growth of an object in a stretched band. ActualHeight: the object takes the height of its content.
// MaxHeight: it grows to its content (never below its own height), then reaches down to the bottom of
// its band once the band's height is known; a line with MaxHeight always reaches its band's bottom.
enum class StretchMode { None, MaxHeight, ActualHeight };

enum class FrameStyle { Single, Double };

struct CZ_EXPORT Frame {
    unsigned sides = SideNone;
    double width = 1.0;
    Color color = kBlack;
    FrameStyle style = FrameStyle::Single;
    bool operator==(const Frame&) const = default;
};

// What bands and objects share: a name, a box in report pixels (objects: relative to their band; bands:
// Top is informational, Height is the designed height), visibility and the before-print routine.
class CZ_EXPORT ReportComponent {
public:
    explicit ReportComponent(ComponentKind kind) : kind_(kind) {}
    virtual ~ReportComponent();
    ReportComponent(const ReportComponent&) = delete;
    ReportComponent& operator=(const ReportComponent&) = delete;

    ComponentKind kind() const { return kind_; }

    QString Name;
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    bool Visible = true;
    // Name of a routine registered with Report::RegisterScript; empty for none.
    QString OnBeforePrint;

private:
    ComponentKind kind_;
};

class CZ_EXPORT ReportObject : public ReportComponent {
public:
    using ReportComponent::ReportComponent;
    Band* band() const { return band_; }

private:
    friend class Band;
    Band* band_ = nullptr;
};

class CZ_EXPORT MemoObject : public ReportObject {
public:
    MemoObject() : ReportObject(ComponentKind::Memo) {}

    // Literal text with [expressions]; without AllowExpressions it prints exactly as written.
    QString Text;
    bool AllowExpressions = true;
    // "%2.2n"-style (rtl::Format) for numbers, otherwise a FormatDateTime pattern; applied to the value
    // of every expression of the text.
    QString DisplayFormat;
    HAlign HorzAlign = HAlign::Left;
    VAlign VertAlign = VAlign::Top;
    Font TextFont;
    Color FontColor = kBlack;
    Frame FrameLines;
    std::optional<Color> Fill;
    bool WordWrap = true;
    bool AllowHTMLTags = false;
    StretchMode Stretch = StretchMode::None;
    // An expression (no brackets) evaluated when the memo prints; when true the fill becomes
    // HighlightColor.
    QString HighlightCondition;
    Color HighlightColor = kWhite;
};

class ImageRef;

class CZ_EXPORT PictureObject : public ReportObject {
public:
    PictureObject() : ReportObject(ComponentKind::Picture) {}

    // A blob field of a report dataset; when empty, the embedded Picture prints.
    QString DataSet;
    QString DataField;
    std::shared_ptr<const ImageRef> Picture;
    bool Center = false;
    bool KeepAspect = true;
    bool Stretch = true;
};

// Vertical when Width is 0, horizontal when Height is 0, otherwise the diagonal of its box.
class CZ_EXPORT LineObject : public ReportObject {
public:
    LineObject() : ReportObject(ComponentKind::Line) {}

    double LineWidth = 1.0;
    Color LineColor = kBlack;
    FrameStyle Style = FrameStyle::Single;
    // MaxHeight or ActualHeight: a vertical line reaches the bottom of its band as printed.
    StretchMode Stretch = StretchMode::None;
};

// Prints the bands of another page of the report inside its box.
class CZ_EXPORT SubReportObject : public ReportObject {
public:
    SubReportObject() : ReportObject(ComponentKind::SubReport) {}

    QString Page;
};

} // namespace rpt
