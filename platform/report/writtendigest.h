// The SHA-256 and size of files the report engine wrote, taken from the bytes as they were written.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <optional>

namespace rpt {

struct WrittenDigest {
    QString sha256; // lower-case hex
    qint64 size = 0;
};

// The digest of the last complete file written to `path` by this process (PDF or PNG output),
// forgotten once taken; nullopt when none was recorded (another writer, a failed write).
CZ_EXPORT std::optional<WrittenDigest> TakeWrittenDigest(const QString& path);

} // namespace rpt
