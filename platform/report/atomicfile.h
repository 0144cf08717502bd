// Writing a file under a temporary name in its folder, renamed into place only when complete.
#pragma once

#include <QByteArray>
#include <QString>
#include <cairo.h>
#include <openssl/types.h>

namespace rpt {

// Internal to the library. Every failure raises rtl::EInOutError with a Spanish message naming the file;
// the temporary file never outlives the object unless committed.
class AtomicFile {
public:
    // kind names the file in messages ("PDF", "PNG").
    AtomicFile(const QString& path, const QString& kind);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Buffered; false after a failed write to the file; the error is kept for the commit.
    bool write(const unsigned char* data, std::size_t length);
    // A write callback for cairo's stream functions; the closure is the AtomicFile.
    static cairo_status_t cairoWrite(void* closure, const unsigned char* data, unsigned int length);
    // Raises with the reason of the first failure: a write error noted before, or the cairo status.
    [[noreturn]] void fail(cairo_status_t status = CAIRO_STATUS_SUCCESS);
    // Closes and renames onto the target (replacing an existing file); the file's digest is then
    // recorded for TakeWrittenDigest.
    void commit();

private:
    [[noreturn]] void raise(int error);
    // Writes the buffer to the file; false (the error kept) when the file refuses it.
    bool flush();

    QString path_;
    QString kind_;
    QByteArray target_;
    QByteArray temp_;
    // The folder, held open so that the temporary file is removed even after the folder was
    // moved or replaced under the run (its path then names something else).
    int dirFd_ = -1;
    QByteArray tempName_;
    int fd_ = -1;
    int writeError_ = 0;
    // cairo hands over a PDF in hundreds of small pieces; one system call each cost more than the drawing.
    QByteArray buffer_;
    // SHA-256 of every byte handed to the file, so that nobody reads it back to hash it.
    EVP_MD_CTX* digest_ = nullptr;
    qint64 size_ = 0;
};

} // namespace rpt
