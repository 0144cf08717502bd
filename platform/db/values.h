// Conversions between the runtime's values and the values Qt Sql binds and returns, per driver.
#pragma once

#include "platform/data/types.h"
#include "platform/db/connection.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QDateTime>
#include <QVariant>

namespace db {

CZ_EXPORT QDateTime ToQDateTime(rtl::TDateTime value);
CZ_EXPORT rtl::TDateTime FromQDateTime(const QDateTime& value);

// The value to bind for a parameter or column of the given type (ftUnknown: by the variant's own
// type). Dates travel as zone-free text: on SQLite in the stored "yyyy-MM-dd HH:mm:ss.zzz" form.
CZ_EXPORT QVariant ToDb(const rtl::Variant& value, data::TFieldType type, DriverKind kind);

// A value read from the database as the runtime value for a column of the given type.
// Raises EDatabaseError for a date-time column holding text that is no date-time.
CZ_EXPORT rtl::Variant FromDb(const QVariant& value, data::TFieldType type);

// The field type (and text size) of a SQLite declared column type; ftUnknown when empty.
CZ_EXPORT data::TFieldType SqliteDeclaredType(const QString& declared, int& size);
// The field type of a PostgreSQL type oid with the length Qt reports for the column.
CZ_EXPORT data::TFieldType PostgresType(int oid, int length, int& size);

} // namespace db
