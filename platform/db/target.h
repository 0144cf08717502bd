// db::Target: a database target as the programs take it (a SQLite file or a PostgreSQL connection).
#pragma once

#include "platform/rtl/export.h"

#include <QSqlDatabase>
#include <QString>
#include <utility>
#include <vector>

namespace db {

// The text of a target is read by these rules:
//  - "postgresql://..." or "postgres://..." (scheme in any case): a PostgreSQL connection URI;
//  - a text that starts with a name and "=" ("host=... dbname=..."): a PostgreSQL connection
//    string of key=value pairs;
//  - anything else: the path of a SQLite file (a file whose name starts with "name=" is written
//    with its folder: "./a=b.db").
// Both PostgreSQL forms are parsed by the PostgreSQL client library itself, so every keyword it
// knows is accepted (sslmode, sslrootcert, connect_timeout, service, several hosts, socket folders,
// ...) and an unknown keyword or a malformed text is an error. Options the text leaves out (or
// gives empty) are left to the client library: its environment variables (PGHOST, PGPORT, PGUSER,
// PGPASSWORD, PGPASSFILE, PGSERVICE, ...) and its own defaults apply.
class CZ_EXPORT Target {
public:
    using Option = std::pair<QString, QString>; // keyword, value

    // Raises rtl::EDatabaseError with a Spanish message naming the problem; the message never shows
    // a password.
    static Target Parse(const QString& text);
    // A PostgreSQL target from the given options (empty values are left out); raises
    // rtl::EDatabaseError for a keyword the client library does not know.
    static Target FromOptions(const std::vector<Option>& options);

    bool IsPostgres() const { return postgres_; }
    // SQLite: the file path.
    const QString& Path() const { return path_; }
    // PostgreSQL: the options the text gives, in the client library's keyword order.
    const std::vector<Option>& Options() const { return options_; }
    // The value of an option the text gives (empty when it gives none).
    QString Value(const QString& keyword) const;
    // A copy with one option set (an empty value removes it).
    Target WithValue(const QString& keyword, const QString& value) const;

    // The target for messages and logs: the text as given with its password masked; SQLite: the path.
    const QString& Display() const { return display_; }
    // The message with every occurrence of this target's password masked.
    QString Censor(const QString& message) const;

    // The whole connection as a libpq key=value string (password included: never show it).
    QString ConnectionString() const;
    // Sets up a QPSQL connection (not opened) with every option of the target.
    void Configure(QSqlDatabase& db) const;

    // The database and user the client library takes for this target once its environment, service
    // file and defaults apply (starts a connection attempt and drops it; empty where it cannot tell).
    struct Resolved {
        QString database;
        QString user;
    };
    Resolved Resolve() const;

    // True when the text is the name of a keyword of the PostgreSQL client library.
    static bool IsKeyword(const QString& keyword);

private:
    void check() const;

    bool postgres_ = false;
    QString path_;
    std::vector<Option> options_;
    QString display_;
};

// Masks the passwords of a PostgreSQL target text (URI user information, "password" keys), even in a
// text the client library does not accept.
CZ_EXPORT QString MaskTargetText(const QString& text);

} // namespace db
