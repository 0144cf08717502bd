// OVeloraOPR: the remote components: session connection values, remote client dataset, provider.
#include "host/OVeloraOPR.Remote.h"

#include "platform/rtl/exceptions.h"

#include <mutex>
#include <vector>

namespace {

// Shares one set of connection values across the process and moves data between datasets and
// packets. Connections copy the shared values when they are built, under a mutex, and can take
// them again later. The client dataset copies its statement into the command text before it opens.
// The provider turns the stored records of its dataset into a packet, and replays a change packet
// on a query in cached updates: checks come first, then the changes are made in memory, then they
// are written together.
struct SessionStore {
    std::mutex mutex;
    TSDCOMSessionValues values;
};

// The function-local static is built on first use, so a connection constructed during start-up
// finds it ready, and C++ guarantees that construction happens once even with several threads.
SessionStore& sessionStore() {
    static SessionStore store;
    return store;
}

// Two nulls count as equal and a null differs from a real value, so a key column holding null can
// still identify its record.
bool sameValue(const rtl::Variant& a, const rtl::Variant& b) {
    if (a.isEmptyOrNull() || b.isEmptyOrNull())
        return a.isEmptyOrNull() && b.isEmptyOrNull();
    try {
        return a.compare(b) == 0;
    } catch (const rtl::Exception&) {
        return false; // values of kinds that do not compare are different
    }
}

[[noreturn]] void fail(const QString& message) {
    throw rtl::EDatabaseError(message);
}

} // namespace

// ---- SDCOMConnection ----

SDCOMConnection::SDCOMConnection(rtl::TComponent* owner) : remote::Connection(owner) {
    UseSessionValues();
}

SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::SetSessionValues(const TSDCOMSessionValues& values) {
    SessionStore& s = sessionStore();
    std::lock_guard lock(s.mutex);
    s.values = values;
}

TSDCOMSessionValues SDCOMConnection::SessionValues() {
    SessionStore& s = sessionStore();
    std::lock_guard lock(s.mutex);
    return s.values;
}

void SDCOMConnection::UseSessionValues() {
    const TSDCOMSessionValues v = SessionValues();
    // The comparison must come before the assignments below, which would erase the difference. An
    // open connection whose values did not change stays open.
    if (Connected() &&
        (v.Protocol != Protocol || v.Server != Server || v.User != User || v.Password != Password))
        Close();
    Protocol = v.Protocol;
    Server = v.Server;
    User = v.User;
    Password = v.Password;
}

// ---- SClientDataSet ----

SClientDataSet::SClientDataSet(rtl::TComponent* owner) : remote::RemoteDataSet(owner) {
    SQL.OnChange = [this] {
        sqlText_ = SQL.Text();
        CommandText = sqlText_;
    };
}

SClientDataSet::~SClientDataSet() = default;

void SClientDataSet::SetRemoteServer(remote::Connection* connection) {
    RemoteServer = connection;
}

void SClientDataSet::TakeSqlText() {
    // Lines changed through SQL.items() do not signal: compare with the text last taken.
    const QString text = SQL.Text();
    // Comparing with the text last taken keeps a CommandText set directly: while SQL has not
    // changed since then, nothing overwrites it on opening.
    if (text != sqlText_) {
        sqlText_ = text;
        CommandText = text;
    }
}

void SClientDataSet::InternalOpen() {
    TakeSqlText();
    remote::RemoteDataSet::InternalOpen();
}

// ---- SDataSource ----

SDataSource::~SDataSource() = default;

// ---- SProvider ----

SProvider::~SProvider() = default;

data::DataPacket SProvider::GetPacket() {
    if (!DataSet)
        fail(QStringLiteral("%1: falta el conjunto de datos del proveedor (DataSet)").arg(Name));
    if (!DataSet->Active())
        DataSet->Open();
    DataSet->CheckBrowseMode();
    data::DataPacket packet;
    packet.fields = DataSet->FieldDefs();
    packet.rows.reserve(static_cast<std::size_t>(DataSet->StoredRecordCount()));
    // A provider hands out the data as they stand: no change log travels.
    for (int i = 0; i < DataSet->StoredRecordCount(); ++i)
        packet.rows.push_back({DataSet->StoredRecord(i).values, data::usUnmodified, {}});
    return packet;
}

// The options and the field names are checked before the first change, so a refused delta leaves
// the query's records as they were. Unmodified rows in the delta are skipped.
int SProvider::ApplyUpdates(const data::DataPacket& delta, int maxErrors) {
    auto* query = dynamic_cast<db::Query*>(DataSet);
    if (!query)
        fail(QStringLiteral("%1: el conjunto de datos del proveedor no admite actualizaciones").arg(Name));
    if (!query->CachedUpdates)
        fail(QStringLiteral("%1: la consulta %2 debe trabajar con actualizaciones en caché")
                 .arg(Name, query->Name));

    bool inserts = false;
    bool edits = false;
    for (const data::DataPacketRow& row : delta.rows) {
        inserts = inserts || row.status == data::usInserted;
        edits = edits || row.status == data::usModified;
    }
    const bool deletes = !delta.deleted.empty();
    if ((inserts || edits || deletes) && (ProviderOptions & poReadOnly))
        fail(QStringLiteral("%1: el proveedor es de solo lectura").arg(Name));
    if (inserts && (ProviderOptions & poDisableInserts))
        fail(QStringLiteral("%1: el proveedor no permite agregar registros").arg(Name));
    if (edits && (ProviderOptions & poDisableEdits))
        fail(QStringLiteral("%1: el proveedor no permite modificar registros").arg(Name));
    if (deletes && (ProviderOptions & poDisableDeletes))
        fail(QStringLiteral("%1: el proveedor no permite borrar registros").arg(Name));

    if (!query->Active())
        query->Open();
    query->CheckBrowseMode();

    // Column i of the delta is field fields[i] of the query.
    std::vector<data::TField*> fields;
    for (int i = 0; i < delta.fields.Count(); ++i) {
        data::TField* f = query->FindField(delta.fields[i].Name);
        if (!f)
            fail(QStringLiteral("%1: la consulta %2 no tiene el campo %3")
                     .arg(Name, query->Name, delta.fields[i].Name));
        fields.push_back(f);
    }
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->ProviderFlags & data::pfInKey)
            keys.push_back(i);
    // Without a pfInKey field the record is recognised by its pfInWhere columns. With fields COD
    // (key) and NOM, keys is {0}; if neither is a key but both are pfInWhere, keys is {0, 1}.
    if (keys.empty())
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!fields[i]->IsBlob() && (fields[i]->ProviderFlags & data::pfInWhere))
                keys.push_back(i);

    // Leaves the query positioned on the first record that matches, which the Delete or Edit that
    // follows relies on. The scan is linear, from the first record, for each change.
    auto locate = [&](const std::vector<rtl::Variant>& original) {
        if (keys.empty() || original.size() < fields.size())
            fail(QStringLiteral("%1: el cambio no identifica un registro").arg(Name));
        for (query->First(); !query->Eof(); query->Next()) {
            bool match = true;
            for (std::size_t k : keys)
                match = match && sameValue(fields[k]->Value(), original[k]);
            if (match)
                return;
        }
        fail(QStringLiteral("%1: no se encontró el registro a actualizar en %2").arg(Name, query->Name));
    };
    auto assign = [&](const std::vector<rtl::Variant>& values, bool inserting) {
        for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
            data::TField* f = fields[i];
            if (query->AutoGenerateValue(*f))
                continue; // the database gives it
            // When editing, a field whose value is the same is left alone, so it is not marked as
            // changed. An empty variant is stored as null.
            if (inserting || !sameValue(f->Value(), values[i]) || f->IsNull() != values[i].isEmptyOrNull())
                f->SetValue(values[i].isEmpty() ? rtl::Variant::null() : values[i]);
        }
    };

    try {
        // Deletions go first: if the delta deletes key 5 and inserts a new key 5, the search finds
        // the old record and not the new one.
        for (const std::vector<rtl::Variant>& original : delta.deleted) {
            locate(original);
            query->Delete();
        }
        for (const data::DataPacketRow& row : delta.rows) {
            if (row.status == data::usModified) {
                locate(row.original);
                query->Edit();
                assign(row.values, false);
                query->Post();
            } else if (row.status == data::usInserted) {
                query->Append();
                assign(row.values, true);
                query->Post();
            }
        }
    } catch (...) {
        // Cancel drops the record being edited and CancelUpdates the changes already cached, so a
        // delta that fails halfway leaves none of its changes to be written later.
        query->Cancel();
        query->CancelUpdates();
        throw;
    }
    return query->ApplyUpdates(maxErrors);
}
