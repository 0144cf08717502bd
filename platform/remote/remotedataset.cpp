// RemoteDataSet: fetches in InternalOpen and loads the answer's data packet.
#include "platform/remote/remotedataset.h"

#include "platform/remote/wire.h"
#include "platform/rtl/exceptions.h"

namespace remote {

RemoteDataSet::RemoteDataSet(rtl::TComponent* owner) : data::TClientDataSet(owner) {}

RemoteDataSet::~RemoteDataSet() = default;

FetchRequest RemoteDataSet::MakeRequest() const {
    FetchRequest r;
    r.providerName = ProviderName;
    r.params = Params();
    r.company = Company;
    r.auditFields = SAuditFields;
    r.commandText = CommandText;
    return r;
}

void RemoteDataSet::InternalOpen() {
    if (ProviderName.isEmpty()) {
        data::TClientDataSet::InternalOpen();
        return;
    }
    if (!RemoteServer)
        throw rtl::EDatabaseError(QStringLiteral("%1: falta la conexión remota (RemoteServer)").arg(Name));
    fetched_.reset();
    const FetchRequest request = MakeRequest();
    data::DataPacket packet = RemoteServer->Fetch(request).packet;
    FieldDefs() = packet.fields;
    PacketProperties() = std::move(packet.properties);
    for (auto& row : packet.rows)
        AddRecord(std::move(row.values), row.status, std::move(row.original));
    fetched_ = Fetched{RemoteServer, RemoteServer->SessionID(), wire::encodeFetchRequest(request)};
}

void RemoteDataSet::InternalClose() {
    fetched_.reset();
    data::TClientDataSet::InternalClose();
}

bool RemoteDataSet::FetchCurrent() const {
    // The session counts: a connection logged in again may stand for another user or database.
    return fetched_ && Active() && State() == data::dsBrowse && ChangeCount() == 0 &&
           fetched_->server == RemoteServer && RemoteServer && RemoteServer->Connected() &&
           fetched_->session == RemoteServer->SessionID() &&
           fetched_->request == wire::encodeFetchRequest(MakeRequest());
}

bool RemoteDataSet::OpenIfChanged() {
    if (FetchCurrent()) {
        First();
        return false;
    }
    Close();
    Open();
    return true;
}

} // namespace remote
