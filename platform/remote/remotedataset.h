// RemoteDataSet: a client dataset filled through a named provider of the application server.
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/remote/connection.h"
#include "platform/rtl/export.h"

namespace remote {

class CZ_EXPORT RemoteDataSet : public data::TClientDataSet {
public:
    explicit RemoteDataSet(rtl::TComponent* owner = nullptr);
    ~RemoteDataSet() override;

    Connection* RemoteServer = nullptr;
    QString ProviderName;
    QString CommandText; // sent as the provider's statement when not empty
    int Company = 0;
    bool SAuditFields = false;
    // The parameters travel by name with their data types: Params() of the dataset.

    // The request Open sends.
    FetchRequest MakeRequest() const;

protected:
    // With a provider and a connection, Open fetches and loads the packet; otherwise the dataset
    // opens as an in-memory client dataset.
    void InternalOpen() override;
};

} // namespace remote
