// A prepared report: its frozen pages and the outline entries that point into them.
#pragma once

#include "platform/report/preparedpage.h"
#include "platform/rtl/export.h"

#include <QString>
#include <memory>
#include <vector>

namespace rpt {

struct CZ_EXPORT OutlineEntry {
    QString title;
    int pageIndex = 0; // from 0
    double y = 0;      // report pixels from the top of the sheet
};

// Copies share the pages; nothing in it changes after build, so threads may read it freely.
class CZ_EXPORT PreparedReport {
public:
    PreparedReport();

    int pageCount() const { return static_cast<int>(data_->pages.size()); }
    const PreparedPage& page(int index) const { return *data_->pages.at(static_cast<std::size_t>(index)); }
    const std::vector<std::shared_ptr<const PreparedPage>>& pages() const { return data_->pages; }
    const std::vector<OutlineEntry>& outline() const { return data_->outline; }

private:
    friend class ReportBuilder;
    struct Data {
        std::vector<std::shared_ptr<const PreparedPage>> pages;
        std::vector<OutlineEntry> outline;
    };
    explicit PreparedReport(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

class CZ_EXPORT ReportBuilder {
public:
    // Returns the index of the page.
    int addPage(std::shared_ptr<const PreparedPage> page);
    // An entry for a page already added; rtl::EArgumentOutOfRangeException otherwise.
    void addOutline(const QString& title, int pageIndex, double y);
    int pageCount() const { return static_cast<int>(pages_.size()); }
    PreparedReport build();

private:
    std::vector<std::shared_ptr<const PreparedPage>> pages_;
    std::vector<OutlineEntry> outline_;
};

} // namespace rpt
