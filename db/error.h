// The exception thrown by the czdb library, with a message for the user in Spanish.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <stdexcept>

namespace czdb {

class CZ_EXPORT DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message);
    QString message() const { return message_; }

private:
    QString message_;
};

} // namespace czdb
