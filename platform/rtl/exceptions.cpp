// The exception hierarchy of the runtime.
#include "platform/rtl/exceptions.h"

namespace rtl {

Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

Exception::~Exception() = default;

void Exception::setMessage(const QString& message) {
    message_ = message;
    utf8_ = message_.toUtf8();
}

} // namespace rtl
