// TClientDataSet: in-memory dataset, data packets and files.
#include "platform/data/clientdataset.h"

#include "platform/rtl/exceptions.h"

#include <QFile>
#include <QSaveFile>

namespace data {

// Fills an in-memory dataset either from its field definitions alone or from a DataPacket, and
// turns its contents back into a packet, XML text or a file. Loading runs from file to text to
// packet: the packet waits in pending_ while the dataset closes, and InternalOpen consumes it
// during Open. CreateDataSet takes the other route, setting creating_ so that InternalOpen accepts
// an open with no packet.
TClientDataSet::TClientDataSet(rtl::TComponent* owner) : TDataSet(owner) {}

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::CreateDataSet() {
    Close();
    if (FieldDefs().Count() == 0) {
        for (TField* f : Fields()) {
            TFieldDef& def = FieldDefs().Add(f->FieldName, f->DataType(),
                                             IsStringType(f->DataType()) ? f->Size : 0, f->Required);
            def.ReadOnly = f->ReadOnly;
        }
    }
    if (FieldDefs().Count() == 0)
        throw rtl::EDatabaseError(QStringLiteral("Faltan las definiciones de campos"));
    // Drops a packet still waiting, so that a later open cannot load it over the dataset created
    // here.
    pending_.reset();
    creating_ = true;
    try {
        Open();
    } catch (...) {
        creating_ = false;
        throw;
    }
    creating_ = false;
}

void TClientDataSet::InternalOpen() {
    if (creating_)
        return;
    if (!pending_)
        throw rtl::EDatabaseError(QStringLiteral("Falta el proveedor de datos o el paquete de datos"));
    // Moving out of the optional leaves it engaged; the reset below is what makes a second Open
    // without a new packet raise the error.
    DataPacket packet = std::move(*pending_);
    pending_.reset();
    FieldDefs() = packet.fields;
    properties_ = std::move(packet.properties);
    for (auto& row : packet.rows)
        AddRecord(std::move(row.values), row.status, std::move(row.original));
    for (auto& values : packet.deleted)
        AddDeletedRecord(std::move(values));
}

void TClientDataSet::EmptyDataSet() {
    if (!Active())
        throw rtl::EDatabaseError(
            QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"));
    Cancel();
    ClearRecords();
    Resync();
}

DataPacket TClientDataSet::ToPacket() const {
    DataPacket packet;
    packet.fields = FieldDefs();
    packet.properties = properties_;
    packet.rows.reserve(static_cast<std::size_t>(StoredRecordCount()));
    for (int i = 0; i < StoredRecordCount(); ++i) {
        const TRecordData& rec = StoredRecord(i);
        packet.rows.push_back({rec.values, rec.status, rec.original});
    }
    // Deleted records go out with their original values, not with any later edit of them.
    for (const auto& rec : DeletedRecords())
        packet.deleted.push_back(rec->original);
    return packet;
}

QString TClientDataSet::XMLData() const {
    if (!Active())
        return QString();
    return ToPacket().toXml();
}

void TClientDataSet::LoadFromPacket(DataPacket packet) {
    Close();
    pending_ = std::move(packet);
    Open();
}

void TClientDataSet::SetXMLData(const QString& xml) {
    // Parse first: a bad packet leaves the dataset as it was.
    LoadFromPacket(DataPacket::fromXml(xml));
}

void TClientDataSet::SaveToFile(const QString& fileName) const {
    const QByteArray bytes = XMLData().toUtf8();
    QSaveFile file(fileName);
    // The order matters: commit runs only after a full write, and without it QSaveFile leaves an
    // existing target untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw rtl::EFCreateError(
            QStringLiteral("No se puede crear el archivo '%1': %2").arg(fileName, file.errorString()));
}

void TClientDataSet::LoadFromFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw rtl::EFOpenError(
            QStringLiteral("No se puede abrir el archivo '%1': %2").arg(fileName, file.errorString()));
    // The bytes are taken as UTF-8 whatever encoding the XML declares, matching SaveToFile.
    SetXMLData(QString::fromUtf8(file.readAll()));
}

} // namespace data
