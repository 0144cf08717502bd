// The exception thrown by the czdb library.
#include "db/error.h"

namespace czdb {

DbError::DbError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

} // namespace czdb
