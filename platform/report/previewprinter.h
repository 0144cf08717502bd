// Printing prepared pages on a Qt printer, each page rendered at the printer's resolution.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QPageLayout>

class QPrinter;

namespace rpt {

class CZ_EXPORT PreviewPrinter {
public:
    // The layout of a prepared page as a printer page: its size, orientation and margins.
    static QPageLayout pageLayout(const PreparedPage& page);

    // Prints the pages the printer's range asks for (all, a range from 1, or currentPage for the
    // current-page choice) at 100 %, from the sheet's top-left corner. With followPages each page
    // gets its own size and orientation; otherwise the printer's layout is kept. The printer's copy
    // count applies. rtl::EInOutError when printing cannot start.
    static void print(const PreparedReport& report, QPrinter& printer, int currentPage = 0,
                      bool followPages = true);
    static void print(const PageSource& pages, QPrinter& printer, int currentPage = 0,
                      bool followPages = true);
};

} // namespace rpt
