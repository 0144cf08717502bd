// A page of a report template: paper, margins, background picture and bands.
#pragma once

#include "platform/report/preparedpage.h"
#include "platform/report/reportband.h"
#include "platform/rtl/export.h"

#include <QString>
#include <memory>
#include <vector>

namespace rpt {

enum class PaperSize { Letter, Custom };
enum class Orientation { Portrait, Landscape };

inline constexpr double kPixelsPerMm = kPixelsPerInch / 25.4;

class CZ_EXPORT ReportPage {
public:
    ReportPage() = default;
    ReportPage(const ReportPage&) = delete;
    ReportPage& operator=(const ReportPage&) = delete;
    ~ReportPage();

    QString Name;
    // Millimetres; Letter forces 215.9 x 279.4. Given for portrait: Landscape swaps them.
    PaperSize Paper = PaperSize::Letter;
    double PaperWidth = 215.9;
    double PaperHeight = 279.4;
    Orientation PageOrientation = Orientation::Portrait;
    double LeftMargin = 10, TopMargin = 10, RightMargin = 10, BottomMargin = 10;
    // Painted over the whole sheet behind every prepared page of this page.
    std::shared_ptr<const ImageRef> Background;
    // The page only serves as the content of sub-reports; it prints nowhere by itself.
    bool SubReportOnly = false;

    Band& AddBand(BandKind kind, const QString& name);
    const std::vector<std::unique_ptr<Band>>& Bands() const { return bands_; }
    Band* FindBand(const QString& name) const;

    // The sheet in report pixels with its margins and background.
    PageSetup setup() const;
    // The printable width between the margins, in report pixels.
    double printableWidth() const;

private:
    std::vector<std::unique_ptr<Band>> bands_;
};

} // namespace rpt
