// Finding a text in the texts of a prepared report, in reading order.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QString>
#include <vector>

namespace rpt {

struct CZ_EXPORT TextMatch {
    int page = 0;
    int item = 0;   // index of the text item on its page
    int offset = 0; // position of the match in the text as shown (format tags removed)
    Box box;        // the text item's box
    bool operator==(const TextMatch&) const = default;
};

class CZ_EXPORT PreviewSearch {
public:
    // Every match of text (case-insensitive) in the report's text items, page by page and on each page
    // top to bottom, then left to right. An empty text matches nothing.
    static std::vector<TextMatch> findAll(const PreparedReport& report, const QString& text);
    // The matches on the pages from firstPage to lastPage (both included) of a source, in the same order.
    static std::vector<TextMatch> findIn(const PageSource& pages, const QString& text, int firstPage,
                                         int lastPage);
    // The text of an item as it reads on the page: format tags removed when the item uses them.
    static QString shownText(const TextItem& item);
};

} // namespace rpt
