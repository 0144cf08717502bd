// A prepared report as a page source.
#include "platform/report/pagesource.h"

#include "platform/rtl/exceptions.h"

namespace rpt {

namespace {

// Serves the pages and sizes of a report held in memory, checking each index first, so a bad one
// raises an exception that counts pages from 1 instead of reading outside the page vector.
void checkIndex(int index, int count) {
    if (index < 0 || index >= count) {
        throw rtl::EArgumentOutOfRangeException(
            QStringLiteral("La página %1 no existe (el reporte tiene %2).").arg(index + 1).arg(count));
    }
}

} // namespace

std::shared_ptr<const PreparedPage> ReportPages::page(int index) const {
    checkIndex(index, pageCount());
    return report_.pages()[static_cast<std::size_t>(index)];
}

QSizeF ReportPages::pageSize(int index) const {
    checkIndex(index, pageCount());
    const PreparedPage& p = report_.page(index);
    return QSizeF(p.width(), p.height());
}

} // namespace rpt
