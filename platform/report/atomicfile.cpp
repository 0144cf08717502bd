// Atomic file output on POSIX calls, so the reason of a failure (full disk, missing folder) is known.
#include "platform/report/atomicfile.h"
#include "platform/report/writtendigest.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpt {

namespace {

// Gathers written bytes in a 64 KiB buffer, hashes and writes them to a temporary file beside the
// target, and renames that file over the target at commit. A failed write leaves its errno in the
// object; this stops later writes and is what commit() or fail() then raises. The destructor
// removes a temporary file that was not renamed. A commit also leaves the SHA-256 and the size in
// a process-wide table, from which TakeWrittenDigest removes an entry as it returns it.
constexpr qsizetype kBufferSize = qsizetype{64} * 1024;

// The mutex guards byPath; a commit and a take may run on different threads.
struct DigestTable {
    std::mutex mutex;
    std::map<QString, WrittenDigest> byPath;
};
DigestTable& digestTable() {
    // Allocated and not deleted, so code that runs during static destruction still finds a live
    // table.
    static DigestTable& table = *new DigestTable; // used until the process ends
    return table;
}
// A relative path is resolved against the current directory at the time of the call, and symbolic
// links are not followed. The commit and the take must therefore name the file alike.
QString digestKey(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

std::optional<WrittenDigest> TakeWrittenDigest(const QString& path) {
    DigestTable& table = digestTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.byPath.find(digestKey(rtl::NativePath(path)));
    if (it == table.byPath.end()) {
        return std::nullopt;
    }
    WrittenDigest d = std::move(it->second);
    table.byPath.erase(it);
    return d;
}

AtomicFile::AtomicFile(const QString& path, const QString& kind) : path_(path), kind_(kind) {
    target_ = QFile::encodeName(path);
    const QFileInfo info(path);
    // Hidden temporary name in the target's folder, so the rename never crosses file systems.
    temp_ = QFile::encodeName(info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
    dirFd_ = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        temp_.clear();
        raise(errno);
    }
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // Saved because close() may change errno. The folder is closed by hand because a
        // constructor that throws does not run its destructor.
        const int error = errno;
        temp_.clear();
        ::close(dirFd_);
        dirFd_ = -1;
        raise(error);
    }
    // For /out/a.pdf this is ".a.pdf." and six characters chosen by mkostemp: the name relative to
    // dirFd_ that unlinkat takes.
    tempName_ = temp_.mid(temp_.lastIndexOf('/') + 1);
    ::fchmod(fd_, 0644);
    buffer_.reserve(kBufferSize);
    digest_ = EVP_MD_CTX_new();
    if (digest_ && EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(digest_);
        digest_ = nullptr;
    }
}

AtomicFile::~AtomicFile() {
    EVP_MD_CTX_free(digest_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // A name still here means the file was not renamed; commit() clears it after the rename.
    if (!temp_.isEmpty()) {
        ::unlinkat(dirFd_, tempName_.constData(), 0);
    }
    if (dirFd_ >= 0) {
        ::close(dirFd_);
    }
}

bool AtomicFile::write(const unsigned char* data, std::size_t length) {
    if (writeError_ != 0) {
        return false;
    }
    buffer_.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    // With 65000 bytes waiting, a piece of 1000 makes 66000, which is over 65536, so all of them
    // go out in one flush.
    return buffer_.size() < kBufferSize || flush();
}

bool AtomicFile::flush() {
    const char* data = buffer_.constData();
    std::size_t length = static_cast<std::size_t>(buffer_.size());
    // Without a digest nothing is recorded and the file is read back by whoever needs its hash.
    if (digest_ && EVP_DigestUpdate(digest_, data, length) != 1) {
        EVP_MD_CTX_free(digest_);
        digest_ = nullptr;
    }
    size_ += static_cast<qint64>(length);
    while (length > 0) {
        // The system may accept fewer bytes than asked, so the loop goes on with the rest; an
        // interrupted call is repeated.
        const ssize_t written = ::write(fd_, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            writeError_ = errno;
            buffer_.resize(0);
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    buffer_.resize(0); // keeps the capacity
    return true;
}

cairo_status_t AtomicFile::cairoWrite(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<AtomicFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

void AtomicFile::fail(cairo_status_t status) {
    // The noted errno goes first, because cairo's write error only echoes the false that
    // cairoWrite got. Without a noted errno, EIO stands in.
    if (writeError_ != 0 || status == CAIRO_STATUS_SUCCESS || status == CAIRO_STATUS_WRITE_ERROR) {
        raise(writeError_ != 0 ? writeError_ : EIO);
    }
    throw rtl::EInOutError(
        QStringLiteral("No se pudo escribir el archivo %1 \"%2\": error al generar el contenido (%3).")
            .arg(kind_, path_, QString::fromUtf8(cairo_status_to_string(status))));
}

void AtomicFile::commit() {
    if (writeError_ == 0) {
        flush();
    }
    // Checked before the rename, so a failed write leaves the existing target as it was.
    if (writeError_ != 0) {
        raise(writeError_);
    }
    const int fd = fd_;
    // Forgotten before the close, so that the destructor cannot close the same number again when
    // close() fails.
    fd_ = -1;
    // close() reports delayed write errors of some file systems (NFS, quotas).
    if (::close(fd) != 0) {
        raise(errno);
    }
    if (::rename(temp_.constData(), target_.constData()) != 0) {
        raise(errno);
    }
    temp_.clear();
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    DigestTable& table = digestTable();
    std::lock_guard lock(table.mutex);
    const QString key = digestKey(QFile::decodeName(target_));
    if (digest_ && EVP_DigestFinal_ex(digest_, bytes, &length) == 1) {
        table.byPath[key] = WrittenDigest{
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), length).toHex()), size_};
    } else {
        table.byPath.erase(key); // an older entry would not describe this file
    }
}

void AtomicFile::raise(int error) {
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo %1 \"%2\": %3.")
                               .arg(kind_, path_, rtl::FileErrorReason(error)));
}

} // namespace rpt
