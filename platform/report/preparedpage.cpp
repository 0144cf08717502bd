// Prepared pages and their builder.
#include "platform/report/preparedpage.h"

#include <utility>

namespace rpt {

// Builds pages that stay fixed: PageBuilder gathers items in order and build() hands them to a
// const PreparedPage.
double pointsToPixels(double points) {
    return points * 96.0 / 72.0;
}

PageSetup PageSetup::letter() {
    PageSetup setup;
    const double tenMm = 37.7953;
    setup.margins = Margins{tenMm, tenMm, tenMm, tenMm};
    return setup;
}

PreparedPage::PreparedPage(PageSetup setup, std::vector<PageItem> items)
    : setup_(std::move(setup)), items_(std::move(items)) {}

PageBuilder::PageBuilder(PageSetup setup) : setup_(std::move(setup)) {}

PageBuilder& PageBuilder::add(PageItem item) {
    items_.push_back(std::move(item));
    return *this;
}

std::shared_ptr<const PreparedPage> PageBuilder::build() {
    // The setup is copied but the items are moved, so the builder can go on with an empty page of
    // the same setup.
    auto page = std::make_shared<const PreparedPage>(setup_, std::move(items_));
    items_.clear();
    return page;
}

} // namespace rpt
