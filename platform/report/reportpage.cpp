// Pages of a report template.
#include "platform/report/reportpage.h"

#include "platform/rtl/strings.h"

#include <utility>

namespace rpt {

// Builds a page's bands and turns its millimetre settings into a pixel sheet. AddBand appends a
// band and links it back to the page, FindBand returns the first band with a matching name or
// null, and printableWidth works from the result of setup.
ReportPage::~ReportPage() = default;

Band& ReportPage::AddBand(BandKind kind, const QString& name) {
    auto band = std::make_unique<Band>(kind);
    band->Name = name;
    band->page_ = this;
    bands_.push_back(std::move(band));
    return *bands_.back();
}

Band* ReportPage::FindBand(const QString& name) const {
    for (const auto& band : bands_) {
        if (rtl::SameText(band->Name, name)) {
            return band.get();
        }
    }
    return nullptr;
}

PageSetup ReportPage::setup() const {
    double w = Paper == PaperSize::Letter ? 215.9 : PaperWidth;
    double h = Paper == PaperSize::Letter ? 279.4 : PaperHeight;
    // Only the sheet turns: Letter becomes 279.4 wide and 215.9 high, while each margin stays on
    // its own side.
    if (PageOrientation == Orientation::Landscape) {
        std::swap(w, h);
    }
    PageSetup setup;
    setup.width = w * kPixelsPerMm;
    setup.height = h * kPixelsPerMm;
    setup.margins = Margins{LeftMargin * kPixelsPerMm, TopMargin * kPixelsPerMm, RightMargin * kPixelsPerMm,
                            BottomMargin * kPixelsPerMm};
    setup.background = Background;
    return setup;
}

double ReportPage::printableWidth() const {
    const PageSetup s = setup();
    return s.width - s.margins.left - s.margins.right;
}

} // namespace rpt
