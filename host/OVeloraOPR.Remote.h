// OVeloraOPR: the host package's remote components (SDCOMConnection, SClientDataSet, SDataSource,
// SProvider).
#pragma once

#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/db/query.h"
#include "platform/remote/connection.h"
#include "platform/remote/remotedataset.h"
#include "platform/rtl/export.h"

#include <QString>

// The connection values of the session: the host sets them once after the client hands them over,
// and every SDCOMConnection created afterwards starts from them.
struct CZ_EXPORT TSDCOMSessionValues {
    QString Protocol; // "local", "http" or "https"
    QString Server;   // local: the database target; http(s): "host[:port]"
    QString User;
    QString Password;
};

// Remote connection of the host package: the application server named by ServerName, reached with
// the session's protocol and server. AppServer() gives the late-bound application-server object.
class CZ_EXPORT SDCOMConnection : public remote::Connection {
public:
    explicit SDCOMConnection(rtl::TComponent* owner = nullptr);
    ~SDCOMConnection() override;

    static void SetSessionValues(const TSDCOMSessionValues& values);
    static TSDCOMSessionValues SessionValues();
    // Takes the current session values again (closes the connection when one of them changed).
    void UseSessionValues();
};

// Client dataset fetched through ProviderName on RemoteServer. SQL holds the statement of the
// command text: setting SQL or CommandText, the one set last is sent when the dataset opens.
class CZ_EXPORT SClientDataSet : public remote::RemoteDataSet {
public:
    explicit SClientDataSet(rtl::TComponent* owner = nullptr);
    ~SClientDataSet() override;

    db::SQLStrings SQL;

    data::TParam& ParamByName(const QString& name) { return Params().ParamByName(name); }
    void SetRemoteServer(remote::Connection* connection);

protected:
    void InternalOpen() override;
    void SyncRequest() override { TakeSqlText(); }

private:
    void TakeSqlText();
    QString sqlText_; // the SQL text last copied into CommandText
};

class CZ_EXPORT SDataSource : public data::TDataSource {
public:
    explicit SDataSource(rtl::TComponent* owner = nullptr) : data::TDataSource(owner) {}
    ~SDataSource() override;
};

enum TProviderOption : unsigned {
    poReadOnly = 1,       // no delta is applied
    poDisableInserts = 2, // a delta with inserted rows is refused
    poDisableEdits = 4,   // a delta with modified rows is refused
    poDisableDeletes = 8, // a delta with deleted rows is refused
};
using TProviderOptions = unsigned; // a set of TProviderOption bits

// Dataset provider: the rows of DataSet as a data packet, and a delta packet (the change log of a
// client dataset loaded from such a packet) written back through a db::Query in cached updates.
class CZ_EXPORT SProvider : public rtl::TComponent {
public:
    explicit SProvider(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}
    ~SProvider() override;

    data::TDataSet* DataSet = nullptr;
    TProviderOptions ProviderOptions = 0;

    // Opens DataSet when closed; every stored record (filter ignored) with the field definitions.
    // Raises EDatabaseError without a dataset.
    data::DataPacket GetPacket();
    QString Data() { return GetPacket().toXml(); }

    // Applies the inserted, modified and deleted rows of `delta` to DataSet, which must be an open
    // or openable db::Query with CachedUpdates, then writes them with ApplyUpdates(maxErrors).
    // Rows are found by the key fields (pfInKey; else every non-blob pfInWhere field) holding the
    // delta's original values. A refused option, a row that is not found or a field the dataset
    // lacks raises EDatabaseError before anything is written. Returns the number of failed
    // changes (left pending in the query with their errors); with none, the change log is merged.
    int ApplyUpdates(const data::DataPacket& delta, int maxErrors = -1);
    int ApplyUpdates(const QString& deltaXml, int maxErrors = -1) {
        return ApplyUpdates(data::DataPacket::fromXml(deltaXml), maxErrors);
    }
};
