// Text search over prepared pages.
#include "platform/report/previewsearch.h"

#include <QRegularExpression>
#include <algorithm>
#include <tuple>

namespace rpt {

// Finds a text in the text items of prepared pages. findAll() wraps a report as a source for
// findIn(), which walks the pages, searches what shownText() gives for each text item and then
// sorts that page's matches by position. Offsets therefore count in the text without its tags.
QString PreviewSearch::shownText(const TextItem& item) {
    if (!item.formatTags) {
        return item.text;
    }
    static const QRegularExpression tags(QStringLiteral("</?(b|i|u|sub|sup)>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = item.text;
    return text.remove(tags);
}

std::vector<TextMatch> PreviewSearch::findAll(const PreparedReport& report, const QString& text) {
    return findIn(ReportPages(report), text, 0, report.pageCount() - 1);
}

std::vector<TextMatch> PreviewSearch::findIn(const PageSource& pages, const QString& text, int firstPage,
                                             int lastPage) {
    std::vector<TextMatch> matches;
    if (text.isEmpty()) {
        return matches;
    }
    // The range is cut to the pages there are, so an empty source gives no round at all.
    for (int p = std::max(firstPage, 0); p <= std::min(lastPage, pages.pageCount() - 1); ++p) {
        const std::shared_ptr<const PreparedPage> page = pages.page(p);
        const auto& items = page->items();
        const auto first = matches.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto* item = std::get_if<TextItem>(&items[i]);
            if (!item) {
                continue;
            }
            const QString shown = shownText(*item);
            for (qsizetype at = shown.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
                 at = shown.indexOf(text, at + 1, Qt::CaseInsensitive)) {
                matches.push_back(TextMatch{p, static_cast<int>(i), static_cast<int>(at), item->box});
            }
        }
        // Sorts this page's matches alone; being stable, it keeps those of one item in offset
        // order.
        std::stable_sort(matches.begin() + static_cast<std::ptrdiff_t>(first), matches.end(),
                         [](const TextMatch& a, const TextMatch& b) {
                             return std::tie(a.box.y, a.box.x) < std::tie(b.box.y, b.box.x);
                         });
    }
    return matches;
}

} // namespace rpt
