// Pictures: format detection, the process-wide table of pictures in use, decoding to cairo surfaces.
#include "platform/report/imageref.h"

#include "platform/rtl/exceptions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace rpt {

namespace {

// Turns encoded picture bytes into shared objects and, on demand, into cairo surfaces. fromBytes
// hashes the bytes into an id and looks it up in one process-wide table, so equal bytes yield the
// object already there while it lives; fromFile ends in the same path. Nothing is decoded at that
// point: the first call that needs the surface runs decode() once, and later calls read the stored
// result. The table is guarded by one mutex that its caller locks, decoding by a once_flag in each
// picture.
ImageFormat detectFormat(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        return ImageFormat::Png;
    }
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        return ImageFormat::Jpeg;
    }
    if (bytes.startsWith("BM")) {
        return ImageFormat::Bmp;
    }
    return ImageFormat::Other;
}

// Pictures handed out, by id. The last few stay alive even when nobody holds them, because a report
// is usually prepared again at once with the same pictures.
class ImageTable {
public:
    // Gives null both for an id never seen and for one whose picture has since been freed, so the
    // caller inserts in either case.
    std::shared_ptr<const ImageRef> find(const std::string& id) {
        auto it = live_.find(id);
        return it == live_.end() ? nullptr : it->second.lock();
    }
    void insert(const std::shared_ptr<const ImageRef>& image) {
        live_[image->id()] = image;
        recent_.push_back(image);
        if (recent_.size() > kRecent) {
            recent_.pop_front();
        }
        // Expired entries are swept in batches, so that few inserts walk the whole map. The first
        // sweep comes at the 33rd entry (2 * 16 + 0); if only the 16 recent pictures survive it,
        // the next waits for the 49th.
        if (live_.size() > 2 * kRecent + purgedAt_) {
            std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
            purgedAt_ = live_.size();
        }
    }
    // A picture already in recent_ keeps its place, so the queue runs in order of entry, not of
    // last use. One that had dropped out but is still held elsewhere enters again at the back.
    void touch(const std::shared_ptr<const ImageRef>& image) {
        if (std::find(recent_.begin(), recent_.end(), image) == recent_.end()) {
            recent_.push_back(image);
            if (recent_.size() > kRecent) {
                recent_.pop_front();
            }
        }
    }
    // The methods do not lock it themselves. The caller holds it across find and the insert or
    // touch that follows; otherwise two threads with equal bytes could each insert an object of
    // their own.
    std::mutex mutex;

private:
    static constexpr std::size_t kRecent = 16;
    std::unordered_map<std::string, std::weak_ptr<const ImageRef>> live_;
    std::deque<std::shared_ptr<const ImageRef>> recent_;
    std::size_t purgedAt_ = 0;
};

ImageTable& imageTable() {
    // Never destroyed: at exit cairo may already have released what the kept pictures' surfaces point
    // into, so tearing the table down then would touch freed memory.
    static ImageTable& table = *new ImageTable;
    return table;
}

struct PngReader {
    const QByteArray* bytes;
    qsizetype offset = 0;
};

// Cairo needs exactly length bytes per call, so data that ends early gives an error instead of a
// partial copy.
cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->offset + static_cast<qsizetype>(length) > reader->bytes->size()) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, reader->bytes->constData() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* decodePng(const QByteArray& bytes) {
    PngReader reader{&bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // checked.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// JPEG, BMP and the rest go through Qt's readers; cairo reads PNG only.
cairo_surface_t* decodeWithQt(const QByteArray& bytes) {
    QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        return nullptr;
    }
    const bool alpha = image.hasAlphaChannel();
    // These two QImage formats have exactly cairo's memory layout.
    image = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    cairo_surface_t* surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                                          image.width(), image.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Direct pixel writes belong between flush and mark_dirty, or cairo might go on using what it
    // cached before the copy.
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 4;
    // Copied row by row, because cairo's stride and Qt's bytes per line may differ.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(target + static_cast<std::ptrdiff_t>(y) * stride, image.constScanLine(y), rowBytes);
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void attachMime(cairo_surface_t* surface, const char* type, QByteArray data) {
    // Cairo keeps the pointer, not a copy, so a heap QByteArray holds the bytes until cairo's
    // callback deletes it. When attaching fails the callback does not run, hence the delete below.
    auto* held = new QByteArray(std::move(data));
    const cairo_status_t status = cairo_surface_set_mime_data(
        surface, type, reinterpret_cast<const unsigned char*>(held->constData()),
        static_cast<unsigned long>(held->size()), [](void* p) { delete static_cast<QByteArray*>(p); }, held);
    if (status != CAIRO_STATUS_SUCCESS) {
        delete held;
    }
}

} // namespace

ImageRef::ImageRef(const QByteArray& bytes)
    : bytes_(bytes), format_(detectFormat(bytes)),
      id_("img-" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString()) {}

ImageRef::~ImageRef() {
    if (surface_) {
        cairo_surface_destroy(surface_);
    }
}

// The candidate is built, and its bytes hashed, before the lock is taken, so a large picture does
// not hold up other threads. A duplicate costs that hash but no decoding.
std::shared_ptr<const ImageRef> ImageRef::fromBytes(const QByteArray& bytes) {
    // make_shared cannot reach the private constructor.
    std::shared_ptr<const ImageRef> candidate(new ImageRef(bytes));
    ImageTable& table = imageTable();
    std::lock_guard lock(table.mutex);
    if (auto existing = table.find(candidate->id())) {
        table.touch(existing);
        return existing;
    }
    table.insert(candidate);
    return candidate;
}

std::shared_ptr<const ImageRef> ImageRef::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw rtl::EInOutError(QStringLiteral("No se pudo leer la imagen \"%1\".").arg(path));
    }
    return fromBytes(file.readAll());
}

// Bytes with a PNG signature that cairo refuses get a second try through Qt. If nothing can read
// them, surface_ stays null and the once_flag is spent all the same, so later calls do not try
// again.
void ImageRef::decode() const {
    cairo_surface_t* surface = format_ == ImageFormat::Png ? decodePng(bytes_) : decodeWithQt(bytes_);
    if (!surface && format_ == ImageFormat::Png) {
        surface = decodeWithQt(bytes_);
    }
    if (!surface) {
        return;
    }
    // Mime data is attached here, before any other thread can see the surface.
    if (format_ == ImageFormat::Jpeg) {
        attachMime(surface, CAIRO_MIME_TYPE_JPEG, bytes_);
    }
    // Lets cairo's PDF output recognise surfaces with the same id and embed the picture once.
    attachMime(surface, CAIRO_MIME_TYPE_UNIQUE_ID, QByteArray::fromStdString(id_));
    surface_ = surface;
}

// call_once also makes the finished surface_ visible to each thread that returns from it, so the
// read needs no lock.
cairo_surface_t* ImageRef::surface() const {
    std::call_once(decoded_, [this] { decode(); });
    return surface_;
}

int ImageRef::width() const {
    cairo_surface_t* s = surface();
    return s ? cairo_image_surface_get_width(s) : 0;
}

int ImageRef::height() const {
    cairo_surface_t* s = surface();
    return s ? cairo_image_surface_get_height(s) : 0;
}

} // namespace rpt
