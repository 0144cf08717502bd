// Prepared reports and their builder.
#include "platform/report/preparedreport.h"

#include "platform/rtl/exceptions.h"

#include <utility>

namespace rpt {

// Assembles a report that its copies share: pages go into ReportBuilder first, then the outline
// entries, which are checked against the pages present, and build() moves both into one constant
// block.
PreparedReport::PreparedReport() : data_(std::make_shared<const Data>()) {}

int ReportBuilder::addPage(std::shared_ptr<const PreparedPage> page) {
    if (!page) {
        throw rtl::EArgumentException(QStringLiteral("No se puede agregar una página vacía al informe."));
    }
    pages_.push_back(std::move(page));
    return static_cast<int>(pages_.size()) - 1;
}

void ReportBuilder::addOutline(const QString& title, int pageIndex, double y) {
    if (pageIndex < 0 || pageIndex >= pageCount()) {
        // The message counts pages from 1, so index 4 is named as page 5.
        throw rtl::EArgumentOutOfRangeException(
            QStringLiteral("La entrada del índice \"%1\" apunta a la página %2, que no existe.")
                .arg(title)
                .arg(pageIndex + 1));
    }
    outline_.push_back(OutlineEntry{title, pageIndex, y});
}

PreparedReport ReportBuilder::build() {
    auto data = std::make_shared<PreparedReport::Data>();
    data->pages = std::move(pages_);
    data->outline = std::move(outline_);
    // Leaves the builder definitely empty after the moves, ready for another report.
    pages_.clear();
    outline_.clear();
    return PreparedReport(std::move(data));
}

} // namespace rpt
