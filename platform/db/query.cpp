// db::Query: opening SELECTs into the record store, running statements, applying cached updates.
#include "platform/db/query.h"

#include "platform/db/sqltext.h"
#include "platform/db/values.h"
#include "platform/rtl/exceptions.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <algorithm>
#include <sqlite3.h>

namespace db {

// ---- SQLStrings ----

int SQLStrings::Add(const QString& text) {
    // The list is altered before Changed is called, here and in the other mutators, so that
    // whatever Changed sets off already reads the new text.
    const int at = rtl::TStringList::Add(text);
    Changed();
    return at;
}

void SQLStrings::Insert(int index, const QString& text) {
    rtl::TStringList::Insert(index, text);
    Changed();
}

void SQLStrings::Delete(int index) {
    rtl::TStringList::Delete(index);
    Changed();
}

void SQLStrings::Clear() {
    rtl::TStringList::Clear();
    Changed();
}

void SQLStrings::SetText(const QString& text) {
    rtl::TStringList::SetText(text);
    Changed();
}

SQLStrings& SQLStrings::operator=(const QStringList& lines) {
    // Replaces the lines in one go, so there is one Changed for the whole assignment rather than
    // one per line.
    items() = lines;
    Changed();
    return *this;
}

// ---- Query ----

namespace {

// Null when the query has no result or its handle is not SQLite's. The type name is checked before
// the cast because the variant holds the pointer itself. The statement still belongs to `q`, so
// use it only while `q` lives and before it is finished.
sqlite3_stmt* SqliteStatement(const QSqlQuery& q) {
    const QVariant v = q.result() ? q.result()->handle() : QVariant();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3_stmt*") == 0)
        return *static_cast<sqlite3_stmt* const*>(v.constData());
    return nullptr;
}

// The type of a column the database could not type (an expression), from the values it holds.
data::TFieldType TypeFromValues(const std::vector<std::vector<QVariant>>& rows, int column) {
    // ftString doubles as "nothing decided yet". Nulls are skipped and only integers let the scan
    // go on; other types settle the column at once. So 1 then 2.5 gives ftFloat, 1 then 5000000000
    // gives ftLargeint, and a column of nulls stays ftString.
    data::TFieldType type = data::ftString;
    for (const auto& row : rows) {
        const QVariant& v = row[static_cast<std::size_t>(column)];
        if (v.isNull())
            continue;
        switch (v.metaType().id()) {
        case QMetaType::Int:
            if (type == data::ftString)
                type = data::ftInteger;
            break;
        case QMetaType::LongLong: {
            const qlonglong n = v.toLongLong();
            if (n < INT32_MIN || n > INT32_MAX)
                return data::ftLargeint;
            if (type == data::ftString)
                type = data::ftInteger;
            break;
        }
        case QMetaType::Double:
            return data::ftFloat;
        case QMetaType::QByteArray:
            return data::ftBlob;
        case QMetaType::Bool:
            return data::ftBoolean;
        case QMetaType::QDateTime:
            return data::ftDateTime;
        case QMetaType::QDate:
            return data::ftDate;
        default:
            return data::ftString;
        }
    }
    return type;
}

// Appends "col = ?" or "col IS NULL" for every key field, binding the values used.
QString WhereClause(const std::vector<data::TField*>& keys, const std::vector<rtl::Variant>& values,
                    std::vector<std::pair<rtl::Variant, data::TFieldType>>& binds) {
    QStringList parts;
    for (data::TField* f : keys) {
        // FieldNo counts from 1, the value vector from 0.
        const rtl::Variant& v = values[static_cast<std::size_t>(f->FieldNo() - 1)];
        if (v.isEmptyOrNull()) {
            // In SQL "= NULL" matches no row, so a null key gets its own test and no bind. Keys a
            // = 5 and b null give a = ? AND b IS NULL with the single bind 5.
            parts << QuoteIdentifier(f->FieldName) + QLatin1String(" IS NULL");
        } else {
            parts << QuoteIdentifier(f->FieldName) + QLatin1String(" = ?");
            // Binds are appended to what the caller already put there, in the order of the
            // question marks.
            binds.emplace_back(v, f->DataType());
        }
    }
    return parts.join(QLatin1String(" AND "));
}

} // namespace

Query::Query(rtl::TComponent* owner) : data::TDataSet(owner) {
    // A change to the statement closes the dataset and rebuilds the parameter list through
    // SqlChanged.
    SQL.OnChange = [this] { SqlChanged(); };
}

Query::~Query() {
    // From here on no statement change may call back into a query that is being destroyed.
    SQL.OnChange = nullptr;
    // An exception leaving a destructor would end the program, so a failing Close is swallowed and
    // the query is still detached below.
    try {
        Close();
    } catch (...) {
    }
    if (connection_)
        connection_->DetachQuery(this);
}

void Query::SetConnection(db::Connection* connection) {
    if (connection == connection_)
        return;
    // Closes while the old connection is still set; only then is the query moved from one
    // connection to the other.
    Close();
    if (connection_)
        connection_->DetachQuery(this);
    connection_ = connection;
    if (connection_)
        connection_->AttachQuery(this);
}

void Query::SqlChanged() {
    Close();
    SyncParams();
}

void Query::SyncParams() {
    const QString text = SQL.Text();
    // Parses again only when the text differs, which keeps the calls from Params and Run cheap.
    // `parsed_` tells "never parsed" from "parsed while the text was empty".
    if (parsed_ && text == parsedText_)
        return;
    const ParsedStatement parsed = ParseStatement(text);
    data::TParams fresh;
    for (const QString& name : parsed.names)
        fresh.CreateParam(data::ftUnknown, name, data::ptInput);
    // Values already set are carried over before the fresh list replaces the old one. The base
    // class's Params is named explicitly because Query::Params calls SyncParams, which would
    // recurse without end while `parsed_` and `parsedText_` are not yet updated.
    fresh.AssignValues(data::TDataSet::Params());
    data::TDataSet::Params() = fresh;
    parsedText_ = text;
    parsed_ = true;
}

data::TParams& Query::Params() {
    SyncParams();
    return data::TDataSet::Params();
}

data::TParam& Query::ParamByName(const QString& name) {
    return Params().ParamByName(name);
}

db::Connection& Query::RequireConnection() const {
    if (!connection_)
        throw rtl::EDatabaseError(QStringLiteral("La consulta %1 no tiene conexión").arg(Name));
    return *connection_;
}

void Query::Fail(const QSqlError& error) const {
    // Always throws, so callers need no return after it. The text goes through the connection's
    // Censor before it reaches the exception, whenever there is a connection.
    const QString text = ErrorText(error);
    throw rtl::EDatabaseError(
        QStringLiteral("Error de base de datos: %1").arg(connection_ ? connection_->Censor(text) : text));
}

QSqlQuery Query::Run(db::Connection& connection) {
    SyncParams();
    // SyncParams keeps only the text it parsed, so the statement is parsed again here for its
    // rewritten text and markers.
    const ParsedStatement parsed = ParseStatement(parsedText_);
    if (parsed.text.trimmed().isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("La consulta %1 no tiene sentencia").arg(Name));
    const data::TParams& params = data::TDataSet::Params();
    std::vector<QVariant> binds;
    // One bind per marker, not per name: markers 0, 0, 1 bind the first name's value twice and the
    // second's once. SyncParams has made a parameter for each of these names.
    for (int index : parsed.markers) {
        const data::TParam& p = params.ParamByName(parsed.names[index]);
        binds.push_back(ToDb(p.Value(), p.DataType, connection.Kind()));
    }
    QSqlQuery q(connection.Database());
    // Must be set before execution. The rows are read once from first to last, so the driver need
    // not keep them for moving back.
    q.setForwardOnly(true);
    if (!Execute(q, parsed.text, binds))
        Fail(q.lastError());
    return q;
}

void Query::ExecSQL() {
    if (Active())
        CheckBrowseMode();
    db::Connection& c = RequireConnection();
    QSqlQuery q = Run(c);
    // Qt reports -1 when the number of rows cannot be determined.
    rowsAffected_ = q.numRowsAffected();
}

void Query::InternalOpen() {
    db::Connection& c = RequireConnection();
    updateErrors_.clear();
    QSqlQuery q = Run(c);
    // Only an executed query can tell whether it yields records, so this test follows Run.
    if (!q.isSelect())
        throw rtl::EDatabaseError(
            QStringLiteral("La sentencia de la consulta %1 no devuelve registros").arg(Name));
    const QSqlRecord record = q.record();
    const int n = record.count();
    std::vector<data::TFieldType> types(static_cast<std::size_t>(n), data::ftUnknown);
    std::vector<int> sizes(static_cast<std::size_t>(n), 0);
    sqlite3_stmt* stmt = c.Kind() == DriverKind::SQLite ? SqliteStatement(q) : nullptr;
    for (int i = 0; i < n; ++i) {
        int size = 0;
        if (stmt) {
            // SQLite has no declared type for an expression such as count(*) and returns null,
            // passed on as an empty string. A type left ftUnknown is settled from the values
            // further down.
            const char* declared = sqlite3_column_decltype(stmt, i);
            types[i] = SqliteDeclaredType(declared ? QString::fromUtf8(declared) : QString(), size);
        } else {
            const QSqlField f = record.field(i);
            types[i] = PostgresType(f.typeID(), f.length(), size);
        }
        sizes[i] = size;
    }
    // All rows are fetched before any field is defined, because TypeFromValues may need to look at
    // the whole column.
    std::vector<std::vector<QVariant>> rows;
    while (q.next()) {
        std::vector<QVariant> row(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            row[static_cast<std::size_t>(i)] = q.value(i);
        rows.push_back(std::move(row));
    }
    // next() returns false both at the end and on an error; only lastError tells a complete result
    // from one cut short.
    if (q.lastError().isValid())
        Fail(q.lastError());
    // Releases the database's result early; `record` and `rows` are copies and stay usable.
    q.finish();

    data::TFieldDefs& defs = FieldDefs();
    defs.Clear();
    for (int i = 0; i < n; ++i) {
        QString name = record.fieldName(i);
        // Field names must be unique. The suffix is always put on the original name, so three
        // columns called id become id, id_1 and id_2.
        for (int k = 1; defs.IndexOf(name) >= 0; ++k)
            name = QStringLiteral("%1_%2").arg(record.fieldName(i)).arg(k);
        if (types[i] == data::ftUnknown)
            types[i] = TypeFromValues(rows, i);
        // A persistent field fixes the type its values are read as.
        if (data::TField* persistent = FindField(name)) {
            types[i] = persistent->DataType();
            // A persistent field without a size keeps the one the database reported.
            if (persistent->Size > 0)
                sizes[i] = persistent->Size;
        }
        defs.Add(name, types[i], data::IsStringType(types[i]) ? sizes[i] : 0);
    }
    for (auto& row : rows) {
        std::vector<rtl::Variant> values(static_cast<std::size_t>(n));
        // Conversion waits until here because the type may have come from the values or from a
        // persistent field.
        for (int i = 0; i < n; ++i)
            values[i] = FromDb(row[i], types[i]);
        AddRecord(std::move(values));
    }
}

void Query::InternalClose() {
    updateErrors_.clear();
}

void Query::InternalPost(int, bool) {
    // Nothing is written on posting: with cached updates the change stays in the record store
    // until ApplyUpdates sends it, and without them there is no path to the database.
    if (!CachedUpdates)
        throw rtl::EDatabaseError(
            QStringLiteral("La consulta %1 no admite cambios sin actualizaciones en caché").arg(Name));
}

void Query::InternalDelete(int) {
    if (!CachedUpdates)
        throw rtl::EDatabaseError(
            QStringLiteral("La consulta %1 no admite cambios sin actualizaciones en caché").arg(Name));
}

void Query::SetAutoGenerateValue(const QString& fieldName, bool generated) {
    // Stored in upper case, as AutoGenerateValue looks it up, so the case of the field name does
    // not matter.
    autoGenerate_[fieldName.toUpper()] = generated;
}

bool Query::AutoGenerateValue(const data::TField& field) const {
    const auto it = autoGenerate_.find(field.FieldName.toUpper());
    // An explicit setting wins in both directions: false makes even an ftAutoInc field an ordinary
    // column that is written.
    if (it != autoGenerate_.end())
        return it->second;
    return field.DataType() == data::ftAutoInc;
}

QString Query::UpdateTable() const {
    // An explicit UpdateTableName comes before the table found in the SELECT.
    QString table = UpdateTableName.trimmed();
    if (table.isEmpty())
        table = FromTable(SQL.Text());
    if (table.isEmpty())
        throw rtl::EDatabaseError(
            QStringLiteral("No se pudo determinar la tabla a actualizar de la consulta %1").arg(Name));
    // The name becomes statement text: only identifiers, optionally qualified or quoted.
    for (QChar ch : table)
        if (!ch.isLetterOrNumber() && ch != QLatin1Char('_') && ch != QLatin1Char('.') &&
            ch != QLatin1Char('"') && ch != QLatin1Char('$'))
            throw rtl::EDatabaseError(QStringLiteral("Nombre de tabla no válido: %1").arg(table));
    return table;
}

int Query::ApplyUpdates(int maxErrors) {
    updateErrors_.clear();
    if (!Active())
        return 0;
    CheckBrowseMode();
    if (ChangeCount() == 0)
        return 0;
    db::Connection& c = RequireConnection();
    QSqlDatabase database = c.Database();
    const DriverKind kind = c.Kind();
    const QString table = UpdateTable();

    std::vector<data::TField*> keys, columns, generated;
    for (data::TField* f : Fields()) {
        // A generated field is never written, only read back after an insert, but it can still be
        // a key: an ftAutoInc id with pfInKey lands in `generated` and `keys`, not in `columns`.
        if (AutoGenerateValue(*f))
            generated.push_back(f);
        else if (f->ProviderFlags & data::pfInUpdate)
            columns.push_back(f);
        if (f->ProviderFlags & data::pfInKey)
            keys.push_back(f);
    }
    // Without key fields the row is found by the original values of its non-blob pfInWhere fields,
    // so a change made to one of them by someone else means that no row matches.
    if (keys.empty())
        for (data::TField* f : Fields())
            if (!f->IsBlob() && (f->ProviderFlags & data::pfInWhere))
                keys.push_back(f);

    // Inside the caller's transaction a failed statement must not abort the whole transaction.
    const bool savepoints = c.InTransaction();
    // A failure here throws out of ApplyUpdates, unlike a failed change, whose text `run` returns.
    auto plain = [&](const QString& sql) {
        QSqlQuery q(database);
        if (!q.exec(sql))
            Fail(q.lastError());
    };

    // Runs one change; returns the error text, empty on success. `returned` receives the values
    // of the generated fields of an insert.
    auto run = [&](const QString& sql, const std::vector<std::pair<rtl::Variant, data::TFieldType>>& binds,
                   bool expectRow, std::vector<QVariant>* returned) -> QString {
        if (savepoints)
            plain(QStringLiteral("SAVEPOINT cz_apply_update"));
        QString error;
        {
            // The savepoint is rolled back while the statement still exists: PostgreSQL frees a
            // prepared statement only outside an aborted transaction.
            QSqlQuery q(database);
            q.setForwardOnly(true);
            if (!q.prepare(sql)) {
                error = c.Censor(ErrorText(q.lastError()));
            } else {
                for (const auto& [value, type] : binds)
                    q.addBindValue(ToDb(value, type, kind));
                if (!q.exec()) {
                    error = c.Censor(ErrorText(q.lastError()));
                } else if (returned) {
                    // The RETURNING row holds the values in the order of `generated`.
                    if (q.next())
                        for (int i = 0; i < q.record().count(); ++i)
                            returned->push_back(q.value(i));
                } else if (expectRow && q.numRowsAffected() == 0) {
                    // Only an exact 0 counts as a missing row; the -1 of an unknown count passes.
                    error = QStringLiteral("El registro no fue encontrado o fue cambiado por otro usuario");
                }
            }
            if (savepoints && !error.isEmpty())
                plain(QStringLiteral("ROLLBACK TO SAVEPOINT cz_apply_update"));
        }
        // Needed after a failure too, since ROLLBACK TO undoes the change but leaves the savepoint
        // in place.
        if (savepoints)
            plain(QStringLiteral("RELEASE SAVEPOINT cz_apply_update"));
        return error;
    };

    int failures = 0;
    // A negative maxErrors never stops; 0 stops after the first failure, 2 after the third.
    auto stop = [&] { return maxErrors >= 0 && failures > maxErrors; };

    // Deletes first, so that a key freed by a delete can be taken by an insert.
    const auto& deleted = DeletedRecords();
    // Stays false for deletes that failed and for those not tried after a stop; both are put back
    // in the change log below.
    std::vector<bool> deleteDone(deleted.size(), false);
    for (std::size_t i = 0; i < deleted.size() && !stop(); ++i) {
        std::vector<std::pair<rtl::Variant, data::TFieldType>> binds;
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2")
                                .arg(table, WhereClause(keys, deleted[i]->original, binds));
        const QString error = run(sql, binds, true, nullptr);
        if (error.isEmpty()) {
            deleteDone[i] = true;
        } else {
            ++failures;
            updateErrors_.push_back({data::usDeleted, deleted[i]->original, error});
        }
    }

    // A record as it will stand after the run. Results are gathered here because the dataset's own
    // store is emptied and refilled at the end.
    struct Rebuilt {
        std::vector<rtl::Variant> values;
        data::TUpdateStatus status;
        std::vector<rtl::Variant> original;
    };
    std::vector<Rebuilt> store;
    store.reserve(static_cast<std::size_t>(StoredRecordCount()));
    for (int r = 0; r < StoredRecordCount(); ++r) {
        const data::TRecordData& rec = StoredRecord(r);
        Rebuilt out{rec.values, rec.status, rec.original};
        // Changes not tried after a stop keep their status and original values, so a later call
        // can send them.
        if (rec.status == data::usUnmodified || stop()) {
            store.push_back(std::move(out));
            continue;
        }
        QString error;
        if (rec.status == data::usInserted) {
            QStringList names, marks;
            std::vector<std::pair<rtl::Variant, data::TFieldType>> binds;
            for (data::TField* f : columns) {
                names << QuoteIdentifier(f->FieldName);
                marks << QStringLiteral("?");
                binds.emplace_back(rec.values[static_cast<std::size_t>(f->FieldNo() - 1)], f->DataType());
            }
            QString sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                .arg(table, names.join(QLatin1String(", ")),
                                                     marks.join(QLatin1String(", ")));
            QStringList returning;
            for (data::TField* f : generated)
                returning << QuoteIdentifier(f->FieldName);
            std::vector<QVariant> values;
            if (!returning.isEmpty())
                sql += QLatin1String(" RETURNING ") + returning.join(QLatin1String(", "));
            error = run(sql, binds, false, returning.isEmpty() ? nullptr : &values);
            // Brings the values the database assigned, such as a new key, into the record. The
            // second bound covers an insert that returned no row.
            if (error.isEmpty())
                for (std::size_t g = 0; g < generated.size() && g < values.size(); ++g)
                    out.values[static_cast<std::size_t>(generated[g]->FieldNo() - 1)] =
                        FromDb(values[g], generated[g]->DataType());
        } else { // usModified
            QStringList sets;
            std::vector<std::pair<rtl::Variant, data::TFieldType>> binds;
            for (data::TField* f : columns) {
                const auto col = static_cast<std::size_t>(f->FieldNo() - 1);
                // Only altered columns are written, so another user's change to a different column
                // is not overwritten.
                if (rec.values[col].identical(rec.original[col]))
                    continue;
                sets << QuoteIdentifier(f->FieldName) + QLatin1String(" = ?");
                binds.emplace_back(rec.values[col], f->DataType());
            }
            // With no column to write, no statement runs and the record counts as applied.
            if (!sets.isEmpty()) {
                // The SET values are already in `binds` when WhereClause adds the key's: SET name
                // = ? WHERE id = ? binds the new name, then the original id.
                const QString sql =
                    QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                        .arg(table, sets.join(QLatin1String(", ")), WhereClause(keys, rec.original, binds));
                error = run(sql, binds, true, nullptr);
            }
        }
        if (error.isEmpty()) {
            out.status = data::usUnmodified;
            out.original.clear();
        } else {
            ++failures;
            updateErrors_.push_back({rec.status, rec.values, error});
        }
        store.push_back(std::move(out));
    }

    // Rebuild the store: written changes leave the change log, failed ones keep their state.
    std::vector<std::vector<rtl::Variant>> keptDeletes;
    // Copied now, as `deleted` refers to the dataset's own list, which the rebuild replaces.
    for (std::size_t i = 0; i < deleted.size(); ++i)
        if (!deleteDone[i])
            keptDeletes.push_back(deleted[i]->original);
    const int recNo = RecNo();
    // Set aside during the rebuild and put back after it, so that the caller can still read the
    // failures.
    const auto errors = updateErrors_;
    DisableControls();
    ClearRecords();
    for (auto& r : store)
        AddRecord(std::move(r.values), r.status, std::move(r.original));
    for (auto& original : keptDeletes)
        AddDeletedRecord(std::move(original));
    Resync();
    // The old position is clamped to the records present: position 5 with 3 records left becomes
    // 3.
    if (recNo > 0 && RecordCount() > 0)
        SetRecNo(std::min(recNo, RecordCount()));
    EnableControls();
    updateErrors_ = errors;
    return failures;
}

void Query::CommitUpdates() {
    if (Active()) {
        CheckBrowseMode();
        // Sends nothing to the database; it only settles the change log in memory.
        MergeChangeLog();
    }
    updateErrors_.clear();
}

void Query::CancelUpdates() {
    updateErrors_.clear();
    if (!Active())
        return;
    Cancel();
    std::vector<std::vector<rtl::Variant>> rows;
    for (int r = 0; r < StoredRecordCount(); ++r) {
        const data::TRecordData& rec = StoredRecord(r);
        if (rec.status == data::usInserted)
            continue;
        // A modified record goes back to its original values; inserted ones were skipped above and
        // so vanish.
        rows.push_back(rec.status == data::usModified && !rec.original.empty() ? rec.original : rec.values);
    }
    // Deleted records return after the stored ones, not at their former positions.
    for (const auto& rec : DeletedRecords())
        rows.push_back(rec->original);
    DisableControls();
    ClearRecords();
    for (auto& row : rows)
        AddRecord(std::move(row));
    Resync();
    EnableControls();
}

} // namespace db
