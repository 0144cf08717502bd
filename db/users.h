// The user master (GN_USUAR) and company grants (GN_USEMP): Argon2id password hashes.
#pragma once

#include "platform/rtl/export.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace czdb {

// An Argon2id hash string ("$argon2id$...") of the password, with a random salt.
CZ_EXPORT QString hashPassword(const QString& password);
CZ_EXPORT bool passwordMatches(const QString& hash, const QString& password);

// True when the user (compared without regard to case) exists and the password matches its hash.
CZ_EXPORT bool verifyPassword(QSqlDatabase& db, const QString& user, const QString& password);
// The companies the user is granted, in ascending order; empty for an unknown user.
CZ_EXPORT QList<int> grantedCompanies(QSqlDatabase& db, const QString& user);
CZ_EXPORT bool isGranted(QSqlDatabase& db, const QString& user, int company);

} // namespace czdb
