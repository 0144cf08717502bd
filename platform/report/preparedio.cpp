// The prepared report file format: a bounds-checked binary writer and reader.
#include "platform/report/preparedio.h"

#include "platform/report/atomicfile.h"
#include "platform/report/imageref.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>

namespace rpt {

namespace {

// Turns prepared reports into bytes and back. Writer appends little-endian fields to a buffer and
// Reader takes them off again with bounds checks, so writeItem and Loader::readItem, like
// writePage and Loader::readPage, have to change together. ImageTable collects pictures while
// pages are being encoded, so the pages must be encoded before the table that precedes them in the
// payload can be written. fromBytes checks magic, version, length and digest before a Loader
// parses the payload. PageCodec uses the page encoding alone and keeps its picture table in memory
// between calls.
constexpr char kMagic[8] = {'C', 'Z', 'R', 'P', 'R', 'E', 'P', '\0'};
constexpr int kDigestSize = 32;
// Magic, version and payload length, 20 bytes. With the 32 bytes of the digest no file can be
// shorter than 52.
constexpr int kHeaderSize = 8 + 4 + 8;
// Stands in an index field for an absent picture; Loader::image tests for it before the range
// check, which it would fail.
constexpr quint32 kNoImage = 0xFFFFFFFFu;
// Far beyond any sheet; keeps a damaged number from asking the renderers for absurd surfaces.
constexpr double kMaxPageSize = 100000.0;
constexpr double kMaxCoordinate = 1000000.0;
constexpr double kMaxFontSize = 5000.0;
constexpr double kNegligible = 1e-6;
// 1 GiB, tested by load before the whole file is read into memory.
constexpr qint64 kMaxFileSize = qint64(1) << 30;

// These numbers are stored in the files, so renumbering them would make existing files unreadable;
// a new kind needs a new number and a branch in both writeItem and readItem.
enum ItemKind : quint8 { KindRect = 0, KindLine = 1, KindText = 2, KindImage = 3 };

class Writer {
public:
    void u8(quint8 v) { out_.append(static_cast<char>(v)); }
    void u32(quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out_.append(b, 4);
    }
    void u64(quint64 v) {
        char b[8];
        qToLittleEndian(v, b);
        out_.append(b, 8);
    }
    // Stores the bit pattern unchanged: 1.0 becomes 00 00 00 00 00 00 F0 3F. The copy through
    // memcpy avoids reading a double through an integer pointer, which the language leaves
    // undefined.
    void f64(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // The length counts UTF-16 code units, so a character outside the basic plane counts as two.
    // "ab" takes 4 + 2 * 2 = 8 bytes.
    void string(const QString& s) {
        u32(static_cast<quint32>(s.size()));
        for (QChar c : s) {
            char b[2];
            qToLittleEndian(c.unicode(), b);
            out_.append(b, 2);
        }
    }
    void bytes(const QByteArray& b) {
        u32(static_cast<quint32>(b.size()));
        out_.append(b);
    }
    void color(const Color& c) {
        u8(c.r);
        u8(c.g);
        u8(c.b);
        u8(c.a);
    }
    void box(const Box& b) {
        f64(b.x);
        f64(b.y);
        f64(b.w);
        f64(b.h);
    }
    // Gives the buffer itself, so callers can append raw parts without the length prefix that
    // bytes() adds, or move the result out.
    QByteArray& data() { return out_; }

private:
    QByteArray out_;
};

// Thrown inside the reader only; fromBytes turns it into the user's message.
struct Broken {};

class Reader {
public:
    Reader(const char* data, qsizetype size) : p_(data), left_(size) {}

    qsizetype left() const { return left_; }
    // The one place where the read position moves. The test comes before the move, so a read
    // beyond the end throws without touching the position. The pointer leads into the caller's
    // buffer, which must outlive the reader.
    const char* take(qsizetype n) {
        if (n < 0 || n > left_) {
            throw Broken{};
        }
        const char* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    quint8 u8() { return static_cast<quint8>(*take(1)); }
    quint32 u32() { return qFromLittleEndian<quint32>(take(4)); }
    quint64 u64() { return qFromLittleEndian<quint64>(take(8)); }
    double f64() {
        const quint64 bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        // NaN compares false with both limits in within() and would pass there, so it has to be
        // stopped here.
        if (!std::isfinite(v)) {
            throw Broken{};
        }
        // Sizes like 1e-300 make cairo's matrices singular, which stops all drawing on the page; a
        // layout never needs them, though its arithmetic may leave such remainders near zero.
        return std::abs(v) < kNegligible ? 0.0 : v;
    }
    double coordinate() { return within(f64(), -kMaxCoordinate, kMaxCoordinate); }
    double within(double v, double low, double high) {
        if (v < low || v > high) {
            throw Broken{};
        }
        return v;
    }
    bool boolean() {
        const quint8 v = u8();
        if (v > 1) {
            throw Broken{};
        }
        return v == 1;
    }
    // last is the highest accepted value, so E must number its values from 0 without gaps. The
    // callers pass the last enumerator; adding one behind it means changing the call too.
    template <typename E>
    E enumeration(quint8 last) {
        const quint8 v = u8();
        if (v > last) {
            throw Broken{};
        }
        return static_cast<E>(v);
    }
    // A count of elements that need at least minSize bytes each: more than the bytes left is damage,
    // and reserving memory for it is never asked for.
    quint32 count(qsizetype minSize) {
        const quint32 n = u32();
        // The product is taken in 64 bits, where even the largest u32 count cannot overflow. With
        // 10 bytes left and minSize 2, a count of 5 passes and 6 throws.
        if (static_cast<qint64>(n) * minSize > left_) {
            throw Broken{};
        }
        return n;
    }
    QString string() {
        const auto n = static_cast<qsizetype>(count(2));
        // Taken before the string is allocated; count(2) has already shown that n * 2 bytes are
        // there.
        const char* units = take(n * 2);
        QString s(n, Qt::Uninitialized);
        for (qsizetype i = 0; i < n; ++i) {
            s[i] = QChar(qFromLittleEndian<quint16>(units + 2 * i));
        }
        return s;
    }
    QByteArray bytes() {
        const quint32 n = count(1);
        // This constructor copies the bytes, so the result does not depend on the reader's buffer
        // staying alive.
        return QByteArray(take(n), n);
    }
    Color color() {
        Color c;
        c.r = u8();
        c.g = u8();
        c.b = u8();
        c.a = u8();
        return c;
    }
    Box box() {
        // Separate statements fix the order of the reads; as arguments of a single call they could
        // be evaluated in another order and swap the fields.
        Box b;
        b.x = coordinate();
        b.y = coordinate();
        b.w = coordinate();
        b.h = coordinate();
        return b;
    }

private:
    const char* p_;
    qsizetype left_;
};

// Numbers pictures in the order of their first use. Entries are never removed or moved, so an
// index already written into a page stays right while more pages are encoded.
class ImageTable {
public:
    quint32 indexOf(const std::shared_ptr<const ImageRef>& image) {
        if (!image) {
            return kNoImage;
        }
        // The size before the insertion is the index the new picture will get. Pictures A, B, A
        // yield 0, 1, 0: try_emplace leaves an existing entry as it is, and nothing is pushed for
        // the second A.
        const auto [it, added] = index_.try_emplace(image->id(), static_cast<quint32>(images_.size()));
        if (added) {
            images_.push_back(image);
        }
        return it->second;
    }
    const std::vector<std::shared_ptr<const ImageRef>>& images() const { return images_; }

private:
    std::map<std::string, quint32> index_;
    std::vector<std::shared_ptr<const ImageRef>> images_;
};

// Writes the kind byte and then the fields of whichever struct the variant holds. The last branch
// takes every type not named before it, so a new item type needs its own branch ahead of it.
void writeItem(Writer& w, ImageTable& images, const PageItem& item) {
    std::visit(
        [&](const auto& it) {
            using T = std::decay_t<decltype(it)>;
            if constexpr (std::is_same_v<T, RectItem>) {
                w.u8(KindRect);
                w.box(it.box);
                // Bits outside SideAll are dropped because readItem rejects a larger value.
                w.u8(static_cast<quint8>(it.sides & SideAll));
                w.f64(it.frameWidth);
                w.color(it.frameColor);
                w.boolean(it.doubleFrame);
                w.boolean(it.fill.has_value());
                // A colour is written even when there is no fill, so a rectangle record has the
                // same length either way.
                w.color(it.fill.value_or(kWhite));
            } else if constexpr (std::is_same_v<T, LineItem>) {
                w.u8(KindLine);
                w.f64(it.x1);
                w.f64(it.y1);
                w.f64(it.x2);
                w.f64(it.y2);
                w.f64(it.width);
                w.color(it.color);
                w.u8(static_cast<quint8>(it.style));
            } else if constexpr (std::is_same_v<T, TextItem>) {
                w.u8(KindText);
                w.box(it.box);
                w.string(it.text);
                w.boolean(it.formatTags);
                w.string(it.font.family);
                w.f64(it.font.size);
                w.boolean(it.font.bold);
                w.boolean(it.font.italic);
                w.boolean(it.font.underline);
                w.color(it.color);
                w.u8(static_cast<quint8>(it.halign));
                w.u8(static_cast<quint8>(it.valign));
                w.boolean(it.wordWrap);
                w.boolean(it.clip);
                w.f64(it.paddingX);
                w.f64(it.paddingY);
            } else {
                w.u8(KindImage);
                w.box(it.box);
                w.u32(images.indexOf(it.image));
                w.boolean(it.center);
                w.boolean(it.keepAspect);
                w.boolean(it.stretch);
            }
        },
        item);
}

void writePage(Writer& w, ImageTable& images, const PreparedPage& page) {
    w.f64(page.width());
    w.f64(page.height());
    w.f64(page.margins().left);
    w.f64(page.margins().top);
    w.f64(page.margins().right);
    w.f64(page.margins().bottom);
    w.u32(images.indexOf(page.background()));
    w.u32(static_cast<quint32>(page.items().size()));
    for (const PageItem& item : page.items()) {
        writeItem(w, images, item);
    }
}

// Parses a whole payload with read(), or a single page with readPage() when the pictures are
// already known. It keeps a reference to the reader, which must outlive it and whose left() tells
// the caller whether bytes remain.
class Loader {
public:
    explicit Loader(Reader& r) : r_(r) {}
    Loader(Reader& r, std::vector<std::shared_ptr<const ImageRef>> images)
        : r_(r), images_(std::move(images)) {}

    PreparedReport read() {
        // An empty picture still takes the 4 bytes of its length. The pictures come first because
        // pages refer to them by index while they are read.
        const quint32 imageCount = r_.count(4);
        images_.reserve(imageCount);
        for (quint32 i = 0; i < imageCount; ++i) {
            images_.push_back(ImageRef::fromBytes(r_.bytes()));
        }
        ReportBuilder report;
        // The smallest page has no items: six doubles make 48 bytes, the background index 4 and
        // the item count 4, together 56.
        const quint32 pageCount = r_.count(56);
        for (quint32 i = 0; i < pageCount; ++i) {
            report.addPage(readPage());
        }
        // The smallest entry has an empty title: 4 bytes for its length, 4 for the page index and
        // 8 for y.
        const quint32 outlineCount = r_.count(16);
        for (quint32 i = 0; i < outlineCount; ++i) {
            const QString title = r_.string();
            const quint32 page = r_.u32();
            const double y = r_.coordinate();
            // Compared while still unsigned, since a value beyond the int range would not survive
            // the cast below.
            if (page >= pageCount) {
                throw Broken{};
            }
            report.addOutline(title, static_cast<int>(page), y);
        }
        // Bytes left over mean that the counts and the contents disagree, even if every field was
        // readable.
        if (r_.left() != 0) {
            throw Broken{};
        }
        return report.build();
    }

    std::shared_ptr<const PreparedPage> readPage() {
        PageSetup setup;
        setup.width = r_.within(r_.f64(), 1.0, kMaxPageSize);
        setup.height = r_.within(r_.f64(), 1.0, kMaxPageSize);
        setup.margins.left = r_.coordinate();
        setup.margins.top = r_.coordinate();
        setup.margins.right = r_.coordinate();
        setup.margins.bottom = r_.coordinate();
        setup.background = image(true);
        PageBuilder page(setup);
        // Only the kind byte is assumed for an item, so this bound is loose; an item that runs
        // past the end is still caught by take().
        const quint32 itemCount = r_.count(1);
        for (quint32 i = 0; i < itemCount; ++i) {
            page.add(readItem());
        }
        return page.build();
    }

private:
    // Resolves a stored index to the shared picture, so pages using the same one point to one
    // object. Null is returned only for kNoImage and only when allowNone permits it.
    std::shared_ptr<const ImageRef> image(bool allowNone) {
        const quint32 index = r_.u32();
        if (index == kNoImage && allowNone) {
            return nullptr;
        }
        if (index >= images_.size()) {
            throw Broken{};
        }
        return images_[index];
    }

    // Reads the fields in the order writeItem wrote them. The format stores no item length, so an
    // unknown kind cannot be skipped and ends the load.
    PageItem readItem() {
        switch (r_.u8()) {
        case KindRect: {
            RectItem it;
            it.box = r_.box();
            const quint8 sides = r_.u8();
            if (sides > SideAll) {
                throw Broken{};
            }
            it.sides = sides;
            it.frameWidth = r_.within(r_.f64(), 0.0, kMaxCoordinate);
            it.frameColor = r_.color();
            it.doubleFrame = r_.boolean();
            const bool hasFill = r_.boolean();
            // Read even when there is no fill, to stay in step with writeItem; the colour is then
            // dropped.
            const Color fill = r_.color();
            if (hasFill) {
                it.fill = fill;
            }
            return it;
        }
        case KindLine: {
            LineItem it;
            it.x1 = r_.coordinate();
            it.y1 = r_.coordinate();
            it.x2 = r_.coordinate();
            it.y2 = r_.coordinate();
            it.width = r_.within(r_.f64(), 0.0, kMaxCoordinate);
            it.color = r_.color();
            it.style = r_.enumeration<LineStyle>(static_cast<quint8>(LineStyle::Double));
            return it;
        }
        case KindText: {
            TextItem it;
            it.box = r_.box();
            it.text = r_.string();
            it.formatTags = r_.boolean();
            it.font.family = r_.string();
            it.font.size = r_.within(r_.f64(), 0.0, kMaxFontSize);
            it.font.bold = r_.boolean();
            it.font.italic = r_.boolean();
            it.font.underline = r_.boolean();
            it.color = r_.color();
            it.halign = r_.enumeration<HAlign>(static_cast<quint8>(HAlign::Justify));
            it.valign = r_.enumeration<VAlign>(static_cast<quint8>(VAlign::Bottom));
            it.wordWrap = r_.boolean();
            it.clip = r_.boolean();
            it.paddingX = r_.within(r_.f64(), -kMaxCoordinate, kMaxCoordinate);
            it.paddingY = r_.within(r_.f64(), -kMaxCoordinate, kMaxCoordinate);
            return it;
        }
        case KindImage: {
            ImageItem it;
            it.box = r_.box();
            it.image = image(true);
            it.center = r_.boolean();
            it.keepAspect = r_.boolean();
            it.stretch = r_.boolean();
            return it;
        }
        default:
            throw Broken{};
        }
    }

    Reader& r_;
    std::vector<std::shared_ptr<const ImageRef>> images_;
};

[[noreturn]] void invalid(const QString& source) {
    throw rtl::EInOutError(QStringLiteral("Archivo de reporte preparado inválido: %1").arg(source));
}

} // namespace

// Builds the whole file in memory. A report without pages, pictures or outline has a payload of
// three zero counts, 12 bytes, and a file of 20 + 12 + 32 = 64.
QByteArray PreparedIO::toBytes(const PreparedReport& report) {
    // Pages first into their own buffer: the picture table fills up while their items are written.
    ImageTable images;
    Writer pages;
    pages.u32(static_cast<quint32>(report.pageCount()));
    for (const auto& page : report.pages()) {
        writePage(pages, images, *page);
    }
    Writer payload;
    payload.u32(static_cast<quint32>(images.images().size()));
    for (const auto& image : images.images()) {
        payload.bytes(image->bytes());
    }
    payload.data().append(pages.data());
    payload.u32(static_cast<quint32>(report.outline().size()));
    for (const OutlineEntry& entry : report.outline()) {
        payload.string(entry.title);
        payload.u32(static_cast<quint32>(entry.pageIndex));
        payload.f64(entry.y);
    }

    Writer file;
    file.data().append(kMagic, sizeof kMagic);
    file.u32(kVersion);
    file.u64(static_cast<quint64>(payload.data().size()));
    file.data().append(payload.data());
    // The digest covers the payload only; the header fields are compared directly in fromBytes.
    file.data().append(QCryptographicHash::hash(payload.data(), QCryptographicHash::Sha256));
    return file.data();
}

// The size test has to come first: it keeps the magic comparison inside the data and the
// subtraction in the length test from going negative.
PreparedReport PreparedIO::fromBytes(const QByteArray& bytes, const QString& source) {
    if (bytes.size() < kHeaderSize + kDigestSize ||
        std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0) {
        invalid(source);
    }
    Reader header(bytes.constData() + sizeof kMagic, kHeaderSize - static_cast<qsizetype>(sizeof kMagic));
    const quint32 version = header.u32();
    const quint64 length = header.u64();
    // The length must match exactly, so a cut or extended file fails before hashing. A file of 64
    // bytes must state 64 - 52 = 12.
    if (version != kVersion || length != static_cast<quint64>(bytes.size() - kHeaderSize - kDigestSize)) {
        invalid(source);
    }
    // A view into bytes without a copy; the cast is harmless because length was just found equal
    // to a size derived from bytes.
    const QByteArrayView payload(bytes.constData() + kHeaderSize, static_cast<qsizetype>(length));
    if (QCryptographicHash::hash(payload, QCryptographicHash::Sha256) !=
        QByteArrayView(bytes.constData() + kHeaderSize + length, kDigestSize)) {
        invalid(source);
    }
    try {
        Reader reader(payload.data(), payload.size());
        return Loader(reader).read();
    } catch (const Broken&) {
        invalid(source);
    } catch (const rtl::EArgumentException&) {
        // An argument error raised while the report is put together counts as damage and gives the
        // same message.
        invalid(source);
    }
}

// Wraps the table because ImageTable is local to this source and the header can only declare the
// struct.
struct PageCodec::Images {
    ImageTable table;
};

PageCodec::PageCodec() : images_(std::make_unique<Images>()) {}
// Defined here, where Images is complete, as unique_ptr needs the full type to delete it.
PageCodec::~PageCodec() = default;

// Adds pictures not seen before to the table, which only grows. The record holds indexes but
// neither pictures nor a digest.
QByteArray PageCodec::encode(const PreparedPage& page) {
    Writer w;
    writePage(w, images_->table, page);
    return std::move(w.data());
}

// The loader receives a copy of the table's pointers, so the cost of a call grows with the number
// of pictures, though the pictures themselves are shared.
std::shared_ptr<const PreparedPage> PageCodec::decode(const QByteArray& bytes) const {
    try {
        Reader reader(bytes.constData(), bytes.size());
        auto page = Loader(reader, images_->table.images()).readPage();
        if (reader.left() != 0) {
            throw Broken{};
        }
        return page;
    } catch (const Broken&) {
    } catch (const rtl::EArgumentException&) {
    }
    // Both handlers above are empty so that either failure arrives here.
    throw rtl::EInOutError(QStringLiteral("Página de reporte preparado inválida."));
}

std::size_t PageCodec::imageCount() const {
    return images_->table.images().size();
}

void PreparedIO::save(const PageSource& pages, const QString& path) {
    // Two passes, one page in memory at a time: the first fills the picture table, which the payload
    // holds before the pages, and counts the bytes the header gives; the second writes.
    ImageTable images;
    quint64 pageBytes = 0;
    for (int i = 0; i < pages.pageCount(); ++i) {
        Writer w;
        writePage(w, images, *pages.page(i));
        pageBytes += static_cast<quint64>(w.data().size());
    }
    Writer head;
    head.u32(static_cast<quint32>(images.images().size()));
    for (const auto& image : images.images()) {
        head.bytes(image->bytes());
    }
    head.u32(static_cast<quint32>(pages.pageCount()));
    Writer tail;
    tail.u32(static_cast<quint32>(pages.outline().size()));
    for (const OutlineEntry& entry : pages.outline()) {
        tail.string(entry.title);
        tail.u32(static_cast<quint32>(entry.pageIndex));
        tail.f64(entry.y);
    }
    Writer header;
    header.data().append(kMagic, sizeof kMagic);
    header.u32(kVersion);
    header.u64(static_cast<quint64>(head.data().size()) + pageBytes +
               static_cast<quint64>(tail.data().size()));

    // Created after the first pass, so a source that fails there does so before the target is
    // touched.
    AtomicFile file(rtl::NativePath(path), QStringLiteral("de reporte preparado"));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    auto put = [&file](const QByteArray& bytes) {
        file.write(reinterpret_cast<const unsigned char*>(bytes.constData()),
                   static_cast<std::size_t>(bytes.size()));
    };
    put(header.data());
    put(head.data());
    // The header stays out of the digest, because fromBytes hashes the payload alone.
    digest.addData(head.data());
    for (int i = 0; i < pages.pageCount(); ++i) {
        Writer w;
        // The table is already full, so the indexes come out as in the first pass. The source must
        // deliver the same pages again: a page of another size would contradict the length already
        // written, and loading would reject the file.
        writePage(w, images, *pages.page(i));
        put(w.data());
        digest.addData(w.data());
    }
    put(tail.data());
    digest.addData(tail.data());
    put(digest.result());
    file.commit();
}

void PreparedIO::save(const PreparedReport& report, const QString& path) {
    const QByteArray bytes = toBytes(report);
    AtomicFile file(rtl::NativePath(path), QStringLiteral("de reporte preparado"));
    file.write(reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<std::size_t>(bytes.size()));
    file.commit();
}

PreparedReport PreparedIO::load(const QString& path) {
    const QString native = rtl::NativePath(path);
    QFile file(native);
    if (!file.open(QIODevice::ReadOnly)) {
        throw rtl::EInOutError(QStringLiteral("No se puede abrir el archivo de reporte preparado \"%1\": %2.")
                                   .arg(native, file.errorString()));
    }
    if (file.size() > kMaxFileSize) {
        invalid(native);
    }
    const QByteArray bytes = file.readAll();
    // readAll cannot report a failure itself and returns what it got, so without this test a read
    // error would pass for a damaged report.
    if (file.error() != QFileDevice::NoError) {
        throw rtl::EInOutError(QStringLiteral("No se puede leer el archivo de reporte preparado \"%1\": %2.")
                                   .arg(native, file.errorString()));
    }
    return fromBytes(bytes, native);
}

} // namespace rpt
