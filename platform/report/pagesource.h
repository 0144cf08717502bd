// Pages for the preview and the writers: a prepared report in memory, or pages that are still coming.
#pragma once

#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QSizeF>
#include <memory>
#include <vector>

namespace rpt {

// Read in the GUI thread only: a source may load pages from a file and keep a few of them.
class CZ_EXPORT PageSource {
public:
    virtual ~PageSource() = default;
    // Pages there so far; grows until complete().
    virtual int pageCount() const = 0;
    // rtl::EArgumentOutOfRangeException outside 0 to pageCount() - 1.
    virtual std::shared_ptr<const PreparedPage> page(int index) const = 0;
    // Width and height without loading the page.
    virtual QSizeF pageSize(int index) const = 0;
    virtual const std::vector<OutlineEntry>& outline() const = 0;
    // No more pages will come.
    virtual bool complete() const = 0;
};

// A prepared report as a source: every page in memory, complete.
class CZ_EXPORT ReportPages final : public PageSource {
public:
    explicit ReportPages(PreparedReport report = {}) : report_(std::move(report)) {}

    int pageCount() const override { return report_.pageCount(); }
    std::shared_ptr<const PreparedPage> page(int index) const override;
    QSizeF pageSize(int index) const override;
    const std::vector<OutlineEntry>& outline() const override { return report_.outline(); }
    bool complete() const override { return true; }
    const PreparedReport& report() const { return report_; }

private:
    PreparedReport report_;
};

} // namespace rpt
