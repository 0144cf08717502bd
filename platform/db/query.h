// db::Query: a dataset filled by a SELECT on a Connection, with named parameters and cached updates.
#pragma once

#include "platform/data/dataset.h"
#include "platform/db/connection.h"
#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"

#include <QSqlQuery>
#include <QString>
#include <functional>
#include <map>
#include <vector>

namespace db {

// Statement lines that tell their query when they change (through these members; a change made
// through items() is noticed when the query next runs or reads its parameters).
class CZ_EXPORT SQLStrings : public rtl::TStringList {
public:
    int Add(const QString& text);
    void Insert(int index, const QString& text);
    void Delete(int index);
    void Clear();
    void SetText(const QString& text);
    SQLStrings& operator=(const QStringList& lines);

    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange)
            OnChange();
    }
};

// One change that ApplyUpdates could not write; the change stays pending.
struct CZ_EXPORT UpdateError {
    data::TUpdateStatus kind = data::usUnmodified; // usInserted, usModified or usDeleted
    std::vector<rtl::Variant> values;              // the record's values (originals for a delete)
    QString message;
};

class CZ_EXPORT Query : public data::TDataSet {
public:
    explicit Query(rtl::TComponent* owner);
    ~Query() override;

    db::Connection* Connection() const { return connection_; }
    void SetConnection(db::Connection* connection); // closes the query

    // Statement text; a change closes the query and re-reads its parameters (values of parameters
    // that keep their name are kept).
    SQLStrings SQL;

    // The ":NAME" parameters of SQL, each name once, in order of first use.
    data::TParams& Params();
    data::TParam& ParamByName(const QString& name);

    // Runs the statement without a result; RowsAffected tells how many rows it changed.
    void ExecSQL();
    int RowsAffected() const { return rowsAffected_; }

    // Cached updates: edits, inserts and deletes stay in the change log until ApplyUpdates.
    // Without cached updates the records cannot be changed.
    bool CachedUpdates = false;
    // The table ApplyUpdates writes; empty: the table of the SELECT's FROM clause.
    QString UpdateTableName;
    // Writes the pending changes with one statement each; stops once more than maxErrors failed
    // (-1: every change is tried). Written changes leave the change log; failed ones stay with
    // their error. Returns the number of failed changes.
    int ApplyUpdates(int maxErrors = -1);
    void CommitUpdates(); // clears the change log
    void CancelUpdates(); // drops every pending change and restores the records' earlier values
    bool UpdatesPending() const { return ChangeCount() > 0; }
    const std::vector<UpdateError>& UpdateErrors() const { return updateErrors_; }

    // A field whose value the database generates: left out of INSERT and read back after it.
    // ftAutoInc fields are generated unless switched off here.
    void SetAutoGenerateValue(const QString& fieldName, bool generated);
    bool AutoGenerateValue(const data::TField& field) const;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    void InternalPost(int storeIndex, bool inserted) override;
    void InternalDelete(int storeIndex) override;

private:
    friend class db::Connection;

    void SyncParams(); // re-parses when the text differs from the one last parsed
    void SqlChanged();
    db::Connection& RequireConnection() const;
    QSqlQuery Run(db::Connection& connection); // executes SQL with the parameters bound
    QString UpdateTable() const;
    [[noreturn]] void Fail(const QSqlError& error) const;

    db::Connection* connection_ = nullptr;
    QString parsedText_;
    bool parsed_ = false;
    int rowsAffected_ = -1;
    std::vector<UpdateError> updateErrors_;
    std::map<QString, bool> autoGenerate_; // upper-cased field name -> generated
};

} // namespace db
