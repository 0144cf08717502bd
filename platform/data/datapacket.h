// DataPacket: the XML data-packet format in which datasets travel (METADATA/FIELDS, ROWDATA/ROW).
#pragma once

#include "platform/data/fielddefs.h"
#include "platform/data/types.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <utility>
#include <vector>

namespace data {

struct CZ_EXPORT DataPacketRow {
    std::vector<rtl::Variant> values; // one per field, Null for a missing attribute
    TUpdateStatus status = usUnmodified;
    std::vector<rtl::Variant> original; // modified rows: the values before the change
};

// The packet:
//   <?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>
//   <FIELD attrname="Tipo" fieldtype="string.uni" WIDTH="50"/>...</FIELDS><PARAMS .../></METADATA>
//   <ROWDATA><ROW Tipo="ERROR" .../></ROWDATA></DATAPACKET>
// Field types: i2 i4 i8 ui2 r8 (SUBTYPE="Money" for currency), boolean, date (yyyymmdd), time
// (hh:mm:ss.zzz), dateTime (yyyymmddThh:mm:ss.zzz), string and string.uni with WIDTH (bytes:
// two per character for string.uni; SUBTYPE="FixedChar" for fixed-length), bin.hex with SUBTYPE
// Text, WideText or Binary (values in base64). i4 with SUBTYPE="Autoinc" is an auto-increment.
// A missing attribute is a null. RowState: 2 deleted (original values), 4 inserted, 8 modified
// (preceded by a RowState 1 row with its original values); absent or 0 unmodified.
// A text holding characters that XML cannot carry (control characters other than tab, line feed
// and carriage return, lone surrogates) is written base64 (UTF-16LE) in an attribute named after
// the field's attribute with ".b64" appended. A field whose name is not an XML name gets
// attrname "_F<n>" and its real name in fieldname.
struct CZ_EXPORT DataPacket {
    TFieldDefs fields;
    std::vector<std::pair<QString, QString>> properties; // attributes of PARAMS, in order
    std::vector<DataPacketRow> rows;
    std::vector<std::vector<rtl::Variant>> deleted; // original values of deleted rows

    QString toXml() const; // EDatabaseError for a value the packet cannot hold
    // EDatabaseError "Paquete de datos inválido: %1" with the reason and the line and column.
    static DataPacket fromXml(const QString& xml);
};

} // namespace data
