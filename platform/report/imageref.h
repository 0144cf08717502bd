// Shared, immutable pictures: the encoded bytes as given, decoded once into a cairo surface.
#pragma once

#include "platform/rtl/export.h"

#include <QByteArray>
#include <QString>
#include <cairo.h>
#include <memory>
#include <mutex>
#include <string>

namespace rpt {

enum class ImageFormat { Png, Jpeg, Bmp, Other };

class CZ_EXPORT ImageRef {
public:
    // The picture of these bytes. Equal bytes give the same object while it is in use or among the
    // recently used ones, so a logo read again for every employee is decoded once per process.
    static std::shared_ptr<const ImageRef> fromBytes(const QByteArray& bytes);
    // Reads a picture file; rtl::EInOutError when it cannot be read.
    static std::shared_ptr<const ImageRef> fromFile(const QString& path);

    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ~ImageRef();

    const QByteArray& bytes() const { return bytes_; }
    ImageFormat format() const { return format_; }
    // Stable across processes: derived from the bytes.
    const std::string& id() const { return id_; }

    // Decoding happens on the first of these calls, once, from any thread.
    bool isValid() const { return surface() != nullptr; }
    int width() const;
    int height() const;
    // Owned by this object; JPEG bytes travel with it as mime data so PDF output embeds them as they are.
    // nullptr when the bytes are no picture this library can read.
    cairo_surface_t* surface() const;

private:
    explicit ImageRef(const QByteArray& bytes);
    void decode() const;

    QByteArray bytes_;
    ImageFormat format_;
    std::string id_;
    mutable std::once_flag decoded_;
    mutable cairo_surface_t* surface_ = nullptr;
};

} // namespace rpt
