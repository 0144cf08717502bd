// Fuzz target: the XML data-packet reader, and a client dataset loading what it accepted.
#include "platform/data/clientdataset.h"
#include "platform/data/datapacket.h"
#include "platform/rtl/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const QString xml = in.restText();
    data::DataPacket packet;
    try {
        packet = data::DataPacket::fromXml(xml);
    } catch (const rtl::Exception&) {
        return 0;
    }
    // A packet that was read must write and read back with the same shape.
    try {
        const data::DataPacket again = data::DataPacket::fromXml(packet.toXml());
        if (again.fields.Count() != packet.fields.Count() || again.rows.size() != packet.rows.size() ||
            again.deleted.size() != packet.deleted.size()) {
            __builtin_trap();
        }
    } catch (const rtl::Exception&) {
        __builtin_trap();
    }

    data::TClientDataSet ds(nullptr);
    try {
        ds.SetXMLData(xml);
    } catch (const rtl::Exception&) {
        return 0; // fields the dataset refuses (say, two of one name) are a clean error
    }
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i) {
            ds.Fields()[i]->AsString();
        }
    }
    try {
        ds.Last();
        ds.Edit();
        if (ds.FieldCount() > 0) {
            ds.Fields()[0]->SetAsString(QStringLiteral("1"));
        }
        ds.Post();
    } catch (const rtl::Exception&) {
        ds.Cancel();
    }
    ds.XMLData();
    return 0;
}
