// RemoteDataSet: fetches in InternalOpen and loads the answer's data packet.
#include "platform/remote/remotedataset.h"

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
    data::DataPacket packet = RemoteServer->Fetch(MakeRequest()).packet;
    FieldDefs() = packet.fields;
    PacketProperties() = std::move(packet.properties);
    for (auto& row : packet.rows)
        AddRecord(std::move(row.values), row.status, std::move(row.original));
}

} // namespace remote
