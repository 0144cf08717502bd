// One prepared page: its size, margins, background picture and positioned items; immutable once built.
#pragma once

#include "platform/report/pageitems.h"
#include "platform/rtl/export.h"

#include <memory>
#include <vector>

namespace rpt {

struct CZ_EXPORT Margins {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct CZ_EXPORT PageSetup {
    double width = 816.0; // US Letter at 96 dpi
    double height = 1056.0;
    Margins margins;
    // Painted stretched over the whole sheet, behind every item.
    std::shared_ptr<const ImageRef> background;

    // US Letter portrait with 10 mm margins on every side.
    static PageSetup letter();
};

// Item coordinates are from the sheet's top-left corner; the margins are information for the
// layout and the printer, nothing clips to them.
class CZ_EXPORT PreparedPage {
public:
    PreparedPage(PageSetup setup, std::vector<PageItem> items);

    double width() const { return setup_.width; }
    double height() const { return setup_.height; }
    const Margins& margins() const { return setup_.margins; }
    const std::shared_ptr<const ImageRef>& background() const { return setup_.background; }
    const std::vector<PageItem>& items() const { return items_; }

private:
    PageSetup setup_;
    std::vector<PageItem> items_;
};

// Collects the items of a page in painting order, then freezes them.
class CZ_EXPORT PageBuilder {
public:
    explicit PageBuilder(PageSetup setup = PageSetup::letter());

    PageBuilder& add(PageItem item);
    std::size_t itemCount() const { return items_.size(); }
    std::shared_ptr<const PreparedPage> build();

private:
    PageSetup setup_;
    std::vector<PageItem> items_;
};

} // namespace rpt
