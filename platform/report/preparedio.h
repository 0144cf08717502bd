// Saving and loading prepared reports in the engine's own file format.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>

namespace rpt {

// A prepared report file, all numbers little-endian, doubles as IEEE-754 binary64:
//
//   magic    8 bytes "CZRPREP" and a zero byte
//   version  u32, 1
//   length   u64, bytes of the payload
//   payload
//   digest   32 bytes, SHA-256 of the payload
//
// payload: images, then pages, then outline entries, each list a u32 count and its elements.
//   image    u32 length and the encoded bytes as given; a picture used on many pages (the logo, the
//            background) is stored once and referred to by its index, 0xFFFFFFFF meaning none
//   page     f64 width, height, margins left, top, right, bottom; u32 background image; u32 item count,
//            each item a u8 kind (0 rectangle, 1 line, 2 text, 3 picture) and its fields in the order
//            of its struct in pageitems.h (booleans and enums as u8, colours as 4 bytes r g b a)
//   outline  string title, u32 page index, f64 y
//   string   u32 count of UTF-16 code units and the units
//
// Loading checks every count against the bytes left, every enum and index against its range and every
// number for being finite and within the page limits, so a damaged file gives an error and nothing else.
// Numbers closer to zero than 1e-6 load as zero.
class CZ_EXPORT PreparedIO {
public:
    static constexpr quint32 kVersion = 1;

    static QByteArray toBytes(const PreparedReport& report);
    // source names the data in the error message (usually the file name).
    // rtl::EInOutError "Archivo de reporte preparado inválido: <source>" when the bytes are no report.
    static PreparedReport fromBytes(const QByteArray& bytes, const QString& source);

    // Writes path (native or Windows-style) complete or not at all; rtl::EInOutError on failure.
    static void save(const PreparedReport& report, const QString& path);
    // The same file from a complete source, reading its pages twice and keeping one at a time.
    static void save(const PageSource& pages, const QString& path);
    // rtl::EInOutError when the file cannot be read or is no valid prepared report.
    static PreparedReport load(const QString& path);
};

// Pages one at a time in the payload's page encoding, for a store of pages. Pictures go into a table the
// codec keeps by content, so a picture on every page (the background, a logo) is held once; a record
// decodes only with the codec that encoded it.
class CZ_EXPORT PageCodec {
public:
    PageCodec();
    ~PageCodec();
    PageCodec(const PageCodec&) = delete;
    PageCodec& operator=(const PageCodec&) = delete;

    QByteArray encode(const PreparedPage& page);
    // rtl::EInOutError when the bytes are no page record of this codec.
    std::shared_ptr<const PreparedPage> decode(const QByteArray& bytes) const;
    std::size_t imageCount() const;

private:
    struct Images;
    std::unique_ptr<Images> images_;
};

} // namespace rpt
