// A page store: prepared pages kept in a temporary file as they come, a few decoded ones in memory.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedio.h"
#include "platform/report/report.h"
#include "platform/rtl/export.h"

#include <QTemporaryFile>
#include <list>
#include <memory>
#include <vector>

namespace rpt {

// Memory holds an offset and a size per page, the outline entries, the pictures (once each) and the
// last pages read; the items live in the file, which goes with the store. Until finish() a page that
// prints the page count shows "…" there; from then on the count.
class CZ_EXPORT PageStore final : public PageSource, public PageSink {
public:
    // The file is made in the system's temporary folder; rtl::EInOutError when it cannot be.
    explicit PageStore(std::size_t keptPages = 8);
    ~PageStore() override;
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // rtl::EInOutError when the file cannot be written; rtl::EArgumentOutOfRangeException for an entry
    // whose page is not here, or anything added after finish().
    void addPage(std::shared_ptr<const PreparedPage> page) override;
    void addOutline(const OutlineEntry& entry) override;
    // No more pages: totalPages goes where pages print the count.
    void finish(int totalPages);

    int pageCount() const override { return static_cast<int>(records_.size()); }
    // rtl::EInOutError when the file cannot be read back.
    std::shared_ptr<const PreparedPage> page(int index) const override;
    QSizeF pageSize(int index) const override;
    const std::vector<OutlineEntry>& outline() const override { return outline_; }
    bool complete() const override { return complete_; }

    QString fileName() const { return file_.fileName(); }
    // Every page in memory, as a prepared report (to save it in a file).
    PreparedReport toReport() const;

private:
    struct Record {
        qint64 offset;
        qint32 size;
        double width;
        double height;
        bool total; // prints the page count
    };
    void checkIndex(int index) const;

    std::size_t kept_;
    mutable QTemporaryFile file_;
    qint64 end_ = 0;
    PageCodec codec_;
    std::vector<Record> records_;
    std::vector<OutlineEntry> outline_;
    bool complete_ = false;
    int total_ = -1;
    struct Cached {
        int index;
        std::shared_ptr<const PreparedPage> page;
    };
    mutable std::list<Cached> cache_; // most recently read first
};

} // namespace rpt
