// The PDF export filter: picture conversion for the file, the filter's switches, then PdfWriter.
#include "platform/report/pdfexport.h"

#include "platform/report/imageref.h"
#include "platform/report/pdfwriter.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <map>
#include <mutex>

namespace rpt {

namespace {

// Converted pictures by source id and quality. Kept for the life of the process so that a batch of
// files encodes each background and logo once; bounded, as few distinct pictures ever pass.
class JpegCache {
public:
    // Prepares a report's pages for PDF and hands them to PdfWriter. Export() settles the dialog
    // and overwrite questions, then wraps the source in AdaptedPages, which rebuilds a page only
    // when a picture needs converting or formatting tags are switched off. Pictures go through
    // pdfImage() to one cache shared by the process. The cache converts outside its lock, so a
    // slow encode does not hold up other threads; two of them may convert the same picture at
    // once, and each gets a usable result.
    std::shared_ptr<const ImageRef> get(const std::shared_ptr<const ImageRef>& image, int quality) {
        const auto key = std::make_pair(image->id(), quality);
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(key);
            if (it != map_.end()) {
                return it->second;
            }
        }
        std::shared_ptr<const ImageRef> converted = convert(image, quality);
        std::lock_guard lock(mutex_);
        // At 64 entries the whole map is emptied rather than one entry chosen. Pictures in use
        // live on through their shared pointers and are converted again if asked for later.
        if (map_.size() >= kCapacity) {
            map_.clear();
        }
        map_.emplace(key, converted);
        return converted;
    }

private:
    static constexpr std::size_t kCapacity = 64;

    static std::shared_ptr<const ImageRef> convert(const std::shared_ptr<const ImageRef>& image,
                                                   int quality) {
        QImage decoded = QImage::fromData(image->bytes());
        // A picture Qt cannot decode goes on unchanged. get() stores that answer too, so the
        // attempt is not repeated for each page.
        if (decoded.isNull()) {
            return image;
        }
        if (decoded.hasAlphaChannel()) {
            // Only pictures that are really opaque lose nothing as JPEG.
            const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
            // In this format a row can be read as QRgb values. The first pixel with alpha below
            // 255 ends the scan and keeps the original picture.
            for (int y = 0; y < argb.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                for (int x = 0; x < argb.width(); ++x) {
                    if (qAlpha(row[x]) != 255) {
                        return image;
                    }
                }
            }
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // RGB888 drops the alpha channel, which by now is known to be fully opaque or absent.
        if (!decoded.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", quality)) {
            return image;
        }
        return ImageRef::fromBytes(jpeg);
    }

    // Guards map_ alone; no conversion runs while it is held.
    std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::shared_ptr<const ImageRef>> map_;
};

JpegCache& jpegCache() {
    // Built on first use, and the language makes that safe when several threads arrive together.
    static JpegCache cache;
    return cache;
}

bool convertible(const std::shared_ptr<const ImageRef>& image) {
    // Null answers false, so callers can pass a missing background or picture without testing it
    // first.
    return image && image->format() != ImageFormat::Jpeg && image->format() != ImageFormat::Png;
}

// The page with the pictures and texts as this filter writes them; the same page when nothing changes.
std::shared_ptr<const PreparedPage> adaptPage(const std::shared_ptr<const PreparedPage>& page,
                                              const PdfExport& filter) {
    // A first pass only looks for something to change and stops at the first find, so an
    // unaffected page is shared rather than rebuilt. A background that will not be drawn does not
    // count.
    bool change = filter.Background && convertible(page->background());
    for (const PageItem& item : page->items()) {
        if (change) {
            break;
        }
        if (const auto* image = std::get_if<ImageItem>(&item)) {
            change = convertible(image->image);
        } else if (const auto* text = std::get_if<TextItem>(&item)) {
            change = text->formatTags && !filter.AllowHTMLTags;
        }
    }
    if (!change) {
        return page;
    }
    const int quality = std::clamp(filter.Quality, 1, 100);
    PageSetup setup;
    setup.width = page->width();
    setup.height = page->height();
    setup.margins = page->margins();
    setup.background = page->background();
    if (filter.Background && convertible(setup.background)) {
        setup.background = PdfExport::pdfImage(setup.background, quality);
    }
    PageBuilder out(setup);
    // Each item is copied because the source page is const and may be shared with a cache or
    // another reader; the edits below touch only the copy.
    for (PageItem item : page->items()) {
        if (auto* image = std::get_if<ImageItem>(&item)) {
            if (convertible(image->image)) {
                image->image = PdfExport::pdfImage(image->image, quality);
            }
        } else if (auto* text = std::get_if<TextItem>(&item)) {
            if (!filter.AllowHTMLTags) {
                text->formatTags = false;
            }
        }
        out.add(std::move(item));
    }
    return out.build();
}

// A source's pages as this filter writes them, each adapted when the writer asks for it.
class AdaptedPages final : public PageSource {
public:
    // Keeps references, not copies: the source and the filter must outlive this object. In
    // Export() it is a temporary that lasts until PdfWriter::write returns.
    AdaptedPages(const PageSource& pages, const PdfExport& filter) : pages_(pages), filter_(filter) {}
    int pageCount() const override { return pages_.pageCount(); }
    std::shared_ptr<const PreparedPage> page(int index) const override {
        return adaptPage(pages_.page(index), filter_);
    }
    QSizeF pageSize(int index) const override { return pages_.pageSize(index); }
    const std::vector<OutlineEntry>& outline() const override { return pages_.outline(); }
    bool complete() const override { return pages_.complete(); }

private:
    const PageSource& pages_;
    const PdfExport& filter_;
};

} // namespace

std::shared_ptr<const ImageRef> PdfExport::pdfImage(const std::shared_ptr<const ImageRef>& image,
                                                    int quality) {
    if (!convertible(image)) {
        return image;
    }
    // Clamping before the lookup makes 150 and 100 share one cache entry instead of encoding the
    // picture twice.
    return jpegCache().get(image, std::clamp(quality, 1, 100));
}

bool PdfExport::Export(const PreparedReport& report) {
    return Export(ReportPages(report));
}

bool PdfExport::Export(const PageSource& report) {
    if (FileName.isEmpty()) {
        throw rtl::EInOutError(QStringLiteral("No se indicó el nombre del archivo PDF."));
    }
    // The dialog receives this filter and may change its settings, so it runs before the file
    // name, progress and PDF options are read below.
    if (ShowDialog && OnShowDialog && !OnShowDialog(*this)) {
        return false;
    }
    // With the prompt on and no handler installed, an existing file counts as refused and is left
    // alone.
    if (OverwritePrompt && rtl::FileExists(FileName) &&
        !(OnConfirmOverwrite && OnConfirmOverwrite(FileName))) {
        return false;
    }
    const bool progress = ShowProgress && OnProgress;
    if (progress) {
        OnProgress(0, report.pageCount());
    }
    PdfOptions options;
    options.author = Author;
    options.subject = Subject;
    options.title = Title;
    options.creator = Creator;
    options.outline = Outline;
    options.background = Background;
    options.beforeCommit = OnBeforeCommit;
    // False here means OnBeforeCommit dropped the file, so the closing progress call is skipped as
    // well.
    if (!PdfWriter::write(AdaptedPages(report, *this), FileName, options)) {
        return false;
    }
    if (progress) {
        OnProgress(report.pageCount(), report.pageCount());
    }
    return true;
}

} // namespace rpt
