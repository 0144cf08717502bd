// The page store: records appended to a temporary file, an index of their offsets, a small cache.
#include "platform/report/pagestore.h"

#include "platform/rtl/exceptions.h"

#include <QDir>

namespace rpt {

// Appends each page, encoded, to a temporary file and notes its place and dimensions in an index,
// so page() can seek straight to it, decode it and keep it in a small cache of at least one page.
// Reads and writes share one file object, so each seeks first. A page must be added before the
// outline entries that point to it, and finish() closes the store and supplies the count that
// pages print.
PageStore::PageStore(std::size_t keptPages)
    : kept_(std::max<std::size_t>(keptPages, 1)),
      file_(QDir(QDir::tempPath()).filePath(QStringLiteral("czrp-paginas-XXXXXX"))) {
    file_.setAutoRemove(true);
    if (!file_.open()) {
        throw rtl::EInOutError(
            QStringLiteral("No se pudo crear el archivo temporal de páginas: %1").arg(file_.errorString()));
    }
}

PageStore::~PageStore() = default;

void PageStore::addPage(std::shared_ptr<const PreparedPage> page) {
    if (complete_ || !page) {
        throw rtl::EArgumentOutOfRangeException(QStringLiteral("El reporte ya está completo."));
    }
    const QByteArray bytes = codec_.encode(*page);
    // A read may have moved the file position, so this returns to the end of the last whole
    // record. A failed write leaves end_ and the index as they were, and the next page overwrites
    // the remains.
    if (!file_.seek(end_) || file_.write(bytes) != bytes.size()) {
        throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo temporal de páginas: %1")
                                   .arg(file_.errorString()));
    }
    // The dimensions are copied here so that pageSize() need not read or decode the page.
    records_.push_back(Record{end_, static_cast<qint32>(bytes.size()), page->width(), page->height(),
                              NeedsTotalPages(*page)});
    end_ += bytes.size();
}

void PageStore::addOutline(const OutlineEntry& entry) {
    if (complete_ || entry.pageIndex < 0 || entry.pageIndex >= pageCount()) {
        throw rtl::EArgumentOutOfRangeException(
            QStringLiteral("La entrada del índice \"%1\" apunta a una página que no existe.")
                .arg(entry.title));
    }
    outline_.push_back(entry);
}

void PageStore::finish(int totalPages) {
    complete_ = true;
    total_ = totalPages;
    // Pages read before printed "…" for the count.
    std::erase_if(cache_,
                  [this](const Cached& c) { return records_[static_cast<std::size_t>(c.index)].total; });
}

void PageStore::checkIndex(int index) const {
    if (index < 0 || index >= pageCount()) {
        throw rtl::EArgumentOutOfRangeException(
            QStringLiteral("La página %1 no existe (el reporte tiene %2).").arg(index + 1).arg(pageCount()));
    }
}

std::shared_ptr<const PreparedPage> PageStore::page(int index) const {
    checkIndex(index);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->index == index) {
            // Moves the list node without copying it, so the front is now the page just found.
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front().page;
        }
    }
    const Record& r = records_[static_cast<std::size_t>(index)];
    QByteArray bytes;
    if (file_.seek(r.offset)) {
        bytes = file_.read(r.size);
    }
    if (bytes.size() != r.size) {
        throw rtl::EInOutError(
            QStringLiteral("No se pudo leer el archivo temporal de páginas: %1").arg(file_.errorString()));
    }
    std::shared_ptr<const PreparedPage> page = codec_.decode(bytes);
    // The file keeps the page as it was added; the count goes in after each decode, which is why
    // finish() rewrites no record.
    if (r.total) {
        page = ResolveTotalPages(page, complete_ ? total_ : -1);
    }
    cache_.push_front(Cached{index, page});
    // The back is the page read longest ago. A caller still holding its pointer keeps that page
    // alive.
    if (cache_.size() > kept_) {
        cache_.pop_back();
    }
    return page;
}

QSizeF PageStore::pageSize(int index) const {
    checkIndex(index);
    const Record& r = records_[static_cast<std::size_t>(index)];
    return QSizeF(r.width, r.height);
}

PreparedReport PageStore::toReport() const {
    ReportBuilder builder;
    for (int i = 0; i < pageCount(); ++i) {
        builder.addPage(page(i));
    }
    for (const OutlineEntry& entry : outline_) {
        builder.addOutline(entry.title, entry.pageIndex, entry.y);
    }
    return builder.build();
}

} // namespace rpt
