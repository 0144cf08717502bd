// TClientDataSet: an in-memory dataset created from field defs or loaded from an XML data packet.
#pragma once

#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"
#include "platform/rtl/export.h"

#include <QString>
#include <optional>

namespace data {

class CZ_EXPORT TClientDataSet : public TDataSet {
public:
    explicit TClientDataSet(rtl::TComponent* owner);
    ~TClientDataSet() override;

    // Opens empty with the FieldDefs (taken from the persistent fields when there are none).
    void CreateDataSet();
    // Removes every record and clears the change log.
    void EmptyDataSet();

    // The whole dataset as a data packet (records in store order, filter ignored, change log
    // kept); the empty text when closed.
    QString XMLData() const;
    // Closes, loads the packet (field defs from its metadata), opens.
    void SetXMLData(const QString& xml);
    void LoadFromXML(const QString& xml) { SetXMLData(xml); }
    void SaveToFile(const QString& fileName) const; // written to a temporary name, then renamed
    void LoadFromFile(const QString& fileName);
    // The packet's own properties (attributes of PARAMS), kept across load and save.
    std::vector<std::pair<QString, QString>>& PacketProperties() { return properties_; }

    DataPacket ToPacket() const;
    void LoadFromPacket(DataPacket packet); // close, take the packet, open

protected:
    // Opening without a packet raises EDatabaseError: the data stay only while the dataset is
    // open, as a client dataset with no provider keeps them.
    void InternalOpen() override;

private:
    std::optional<DataPacket> pending_;
    bool creating_ = false;
    std::vector<std::pair<QString, QString>> properties_;
};

} // namespace data
