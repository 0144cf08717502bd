// DataPacket: writing and reading the XML data packet with QXmlStreamWriter/Reader.
#include "platform/data/datapacket.h"

#include "platform/data/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <QHash>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <utility>

namespace data {

namespace {

// Converts a DataPacket to XML text and back. Writing gives each field a unique attribute name,
// describes the fields in METADATA, then emits one ROW per record version, with RowState telling
// inserted, changed, original and deleted rows apart. Reading pulls tokens through one
// PacketReader, which must see METADATA before ROWDATA because the field list and the attribute
// index built there decide how row attributes map to columns and are parsed. The two directions
// mirror each other: the type tables, the width units, the ".b64" suffix and the RowState codes
// must be changed on both sides together. Bad input raises EDatabaseError with the reader's line
// and column.
const QString kB64Suffix = QStringLiteral(".b64");

struct TypeInfo {
    QString fieldtype;
    QString subtype;
};

// A type with no XML form yields an empty fieldtype, which toXml turns into an error. Each pair
// returned here must be recognised by TypeFromXml, or a saved packet could not be loaded with the
// same field types.
TypeInfo TypeToXml(TFieldType type) {
    switch (type) {
    case ftSmallint:
        return {QStringLiteral("i2"), {}};
    case ftInteger:
        return {QStringLiteral("i4"), {}};
    case ftAutoInc:
        return {QStringLiteral("i4"), QStringLiteral("Autoinc")};
    case ftLargeint:
        return {QStringLiteral("i8"), {}};
    case ftWord:
        return {QStringLiteral("ui2"), {}};
    case ftFloat:
        return {QStringLiteral("r8"), {}};
    case ftCurrency:
        return {QStringLiteral("r8"), QStringLiteral("Money")};
    case ftBoolean:
        return {QStringLiteral("boolean"), {}};
    case ftDate:
        return {QStringLiteral("date"), {}};
    case ftTime:
        return {QStringLiteral("time"), {}};
    case ftDateTime:
        return {QStringLiteral("dateTime"), {}};
    case ftString:
        return {QStringLiteral("string"), {}};
    case ftFixedChar:
        return {QStringLiteral("string"), QStringLiteral("FixedChar")};
    case ftWideString:
        return {QStringLiteral("string.uni"), {}};
    case ftFixedWideChar:
        return {QStringLiteral("string.uni"), QStringLiteral("FixedChar")};
    case ftMemo:
        return {QStringLiteral("bin.hex"), QStringLiteral("Text")};
    case ftWideMemo:
        return {QStringLiteral("bin.hex"), QStringLiteral("WideText")};
    case ftBlob:
        return {QStringLiteral("bin.hex"), QStringLiteral("Binary")};
    case ftUnknown:
        break;
    }
    return {};
}

// Accepts more spellings than TypeToXml writes. Narrow types are widened to one that holds their
// whole range: i1 and ui1 become ftSmallint, ui4 becomes ftLargeint and r4 becomes ftFloat, so a
// ui4 field is written back as i8. The fieldtype is matched with its case, the subtype without. An
// unrecognised subtype falls back to the plain type, which for bin.hex is ftBlob; only an unknown
// fieldtype returns false.
bool TypeFromXml(const QString& fieldtype, const QString& subtype, TFieldType& out) {
    const auto sub = [&](const char* s) {
        return subtype.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
    };
    if (fieldtype == QLatin1String("i2") || fieldtype == QLatin1String("i1") ||
        fieldtype == QLatin1String("ui1"))
        out = ftSmallint;
    else if (fieldtype == QLatin1String("i4"))
        out = sub("Autoinc") ? ftAutoInc : ftInteger;
    else if (fieldtype == QLatin1String("i8") || fieldtype == QLatin1String("ui4"))
        out = ftLargeint;
    else if (fieldtype == QLatin1String("ui2"))
        out = ftWord;
    else if (fieldtype == QLatin1String("r8") || fieldtype == QLatin1String("r4"))
        out = sub("Money") ? ftCurrency : ftFloat;
    else if (fieldtype == QLatin1String("boolean"))
        out = ftBoolean;
    else if (fieldtype == QLatin1String("date"))
        out = ftDate;
    else if (fieldtype == QLatin1String("time"))
        out = ftTime;
    else if (fieldtype == QLatin1String("dateTime"))
        out = ftDateTime;
    else if (fieldtype == QLatin1String("string"))
        out = sub("FixedChar") ? ftFixedChar : ftString;
    else if (fieldtype == QLatin1String("string.uni"))
        out = sub("FixedChar") ? ftFixedWideChar : ftWideString;
    else if (fieldtype == QLatin1String("bin.hex"))
        out = sub("Text") ? ftMemo : sub("WideText") ? ftWideMemo : ftBlob;
    else
        return false;
    return true;
}

// Decides whether a field name can serve directly as a ROW attribute; toXml generates a name for
// those that fail. The test is stricter than XML itself: a colon, for instance, is refused.
bool IsXmlName(const QString& name) {
    if (name.isEmpty() || !(name[0].isLetter() || name[0] == QLatin1Char('_')))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ||
              c == QLatin1Char('.')))
            return false;
    // These two would be legal XML but clash with the packet's own use: ReadRows strips a trailing
    // ".b64" as the base64 mark and takes RowState as the row's change code.
    return !name.endsWith(kB64Suffix, Qt::CaseInsensitive) &&
           name.compare(QLatin1String("RowState"), Qt::CaseInsensitive) != 0;
}

// Characters XML 1.0 cannot carry, not even as character references.
bool NeedsBase64(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
            return true;
        if (c == 0xFFFE || c == 0xFFFF)
            return true;
        // A surrogate is acceptable only as a high one directly followed by a low one. The extra
        // increment steps over the low half, which the next pass would otherwise report as
        // unpaired.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return true;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return true;
        }
    }
    return false;
}

// Copies code units one by one, low byte first on any host, so even unpaired surrogates survive
// the round trip through FromUtf16Le. "A" (0x0041) becomes the bytes 41 00.
QByteArray Utf16Le(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QString FromUtf16Le(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    // Stops before an odd last byte, which is dropped. The casts to unsigned char prevent sign
    // extension where char is signed: the bytes E9 00 would otherwise give 0xFFE9 instead of
    // 0x00E9.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8))));
    return text;
}

// Pads but never cuts: 7 at width 2 gives "07", while a value wider than the width keeps all its
// digits.
QString Pad(int value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// Gives eight digits with no separators, the form ReadDate expects: 5 March 2024 becomes
// "20240305". A time part in the value is ignored.
QString DateText(rtl::TDateTime value) {
    std::uint16_t y, m, d;
    rtl::DecodeDate(value, y, m, d);
    return Pad(y, 4) + Pad(m, 2) + Pad(d, 2);
}

// Gives the twelve-character form that ReadTime accepts, such as "14:05:09.007"; the milliseconds
// are written even when they are zero.
QString TimeText(rtl::TDateTime value) {
    std::uint16_t h, n, s, ms;
    rtl::DecodeTime(value, h, n, s, ms);
    return Pad(h, 2) + QLatin1Char(':') + Pad(n, 2) + QLatin1Char(':') + Pad(s, 2) + QLatin1Char('.') +
           Pad(ms, 3);
}

// Runs before a date is decoded, so an unusable value raises an error naming the field. The finite
// test is needed because NaN compares false with both limits and would slip past them. The upper
// limit is exclusive at MaxDateTime + 1.
void CheckDateRange(rtl::TDateTime value, const QString& field) {
    if (!std::isfinite(value) || value < rtl::MinDateTime || value >= rtl::MaxDateTime + 1)
        throw rtl::EDatabaseError(
            QStringLiteral("El valor de fecha del campo '%1' está fuera del rango admitido").arg(field));
}

// The attribute text of a value, or base64 in `b64` for a text XML cannot carry.
QString ValueText(TFieldType type, const rtl::Variant& v, const QString& field, bool& b64) {
    // Only the default branch sets this flag. Memo and blob values are base64 too, but their field
    // type already tells Parse so, and they take no name suffix.
    b64 = false;
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftWord:
        return QString::number(v.toInt64());
    case ftFloat:
    case ftCurrency:
        // Writes the fewest digits that read back as exactly the same double, so 0.1 stays "0.1"
        // and no precision is lost over a save and load.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case ftBoolean:
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case ftDate: {
        const rtl::TDateTime dt = v.toDateTime();
        CheckDateRange(dt, field);
        return DateText(dt);
    }
    case ftTime: {
        const rtl::TDateTime dt = v.toDateTime();
        CheckDateRange(dt, field);
        return TimeText(dt);
    }
    case ftDateTime: {
        const rtl::TDateTime dt = v.toDateTime();
        CheckDateRange(dt, field);
        return DateText(dt) + QLatin1Char('T') + TimeText(dt);
    }
    case ftMemo:
        // The three binary kinds use different bytes under the base64: UTF-8 for ftMemo, UTF-16
        // little-endian for ftWideMemo, and one byte per character for ftBlob. Parse must undo the
        // same encoding for each.
        return QString::fromLatin1(v.rawString().toUtf8().toBase64());
    case ftWideMemo:
        return QString::fromLatin1(Utf16Le(v.rawString()).toBase64());
    case ftBlob:
        return QString::fromLatin1(v.rawString().toLatin1().toBase64());
    default: {
        QString text = v.isStr() ? v.rawString() : v.toString();
        if (NeedsBase64(text)) {
            b64 = true;
            return QString::fromLatin1(Utf16Le(text).toBase64());
        }
        return text;
    }
    }
}

void WriteRow(QXmlStreamWriter& w, const std::vector<QString>& attrs, const TFieldDefs& fields,
              const std::vector<rtl::Variant>& values, int rowState) {
    w.writeEmptyElement(QStringLiteral("ROW"));
    if (rowState != 0)
        w.writeAttribute(QStringLiteral("RowState"), QString::number(rowState));
    // The second bound lets a record hold fewer values than there are fields; the columns left
    // over get no attribute, just as null ones do, and ReadRows gives null for a missing
    // attribute.
    for (int i = 0; i < fields.Count() && static_cast<std::size_t>(i) < values.size(); ++i) {
        const rtl::Variant& v = values[static_cast<std::size_t>(i)];
        if (v.isEmptyOrNull())
            continue;
        bool b64 = false;
        const QString text = ValueText(fields[i].DataType, v, fields[i].Name, b64);
        w.writeAttribute(
            b64 ? attrs[static_cast<std::size_t>(i)] + kB64Suffix : attrs[static_cast<std::size_t>(i)], text);
    }
}

// ---- reading ----

class PacketReader {
public:
    // Text made only of white space counts as empty too, and is reported by Read as an empty
    // document instead of as an XML error.
    explicit PacketReader(const QString& xml) : r_(xml), empty_(xml.trimmed().isEmpty()) {}

    // Walks the direct children of the root, leaving each one fully consumed by its own reader or
    // by the skip. Sections other than METADATA and ROWDATA are ignored. METADATA is required,
    // while a packet without ROWDATA simply has no rows. An instance serves one call, since the
    // stream and the attribute index are used up by it.
    DataPacket Read() {
        DataPacket p;
        if (empty_)
            Fail(QStringLiteral("documento vacío"));
        bool root = false, metadata = false, rowdata = false;
        while (!r_.atEnd()) {
            const auto token = r_.readNext();
            // Without a DTD a document cannot define entities of its own, so entity expansion
            // stays out of the format.
            if (token == QXmlStreamReader::DTD)
                Fail(QStringLiteral("no se admiten declaraciones DTD"));
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (!root) {
                if (r_.name() != QLatin1String("DATAPACKET"))
                    Fail(QStringLiteral("se esperaba el elemento DATAPACKET y se encontró '%1'")
                             .arg(r_.name().toString()));
                root = true;
                continue;
            }
            if (r_.name() == QLatin1String("METADATA")) {
                if (metadata)
                    Fail(QStringLiteral("METADATA repetido"));
                ReadMetadata(p);
                metadata = true;
            } else if (r_.name() == QLatin1String("ROWDATA")) {
                if (!metadata)
                    Fail(QStringLiteral("ROWDATA antes de METADATA"));
                if (rowdata)
                    Fail(QStringLiteral("ROWDATA repetido"));
                ReadRows(p);
                rowdata = true;
            } else {
                r_.skipCurrentElement();
            }
        }
        // The loop ends on a parse error as well as at the true end. Checking here, before the
        // tests for missing parts, reports broken XML as such and not as an absent METADATA.
        CheckError();
        if (!root)
            Fail(QStringLiteral("documento vacío"));
        if (!metadata)
            Fail(QStringLiteral("falta METADATA"));
        return p;
    }

private:
    [[noreturn]] void Fail(const QString& reason) {
        throw rtl::EDatabaseError(QStringLiteral("Paquete de datos inválido: %1 (línea %2, columna %3)")
                                      .arg(reason)
                                      .arg(r_.lineNumber())
                                      .arg(r_.columnNumber()));
    }

    // Raises the packet error for one value, quoting at most its first 50 characters so that a
    // large memo does not flood the message.
    [[noreturn]] void Bad(const TFieldDef& def, QStringView text) {
        Fail(QStringLiteral("valor no válido '%1' para el campo '%2'")
                 .arg(text.left(50).toString(), def.Name));
    }

    // readNextStartElement returns false both at the closing tag and on a parse error, so the
    // loops built on it call this afterwards to tell the two apart.
    void CheckError() {
        if (!r_.hasError())
            return;
        if (r_.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            Fail(QStringLiteral("fin prematuro del documento"));
        Fail(QStringLiteral("XML mal formado (%1)").arg(r_.errorString()));
    }

    // Collects the fields and the packet properties; other children are skipped. FIELDS must be
    // present but may be empty. PARAMS is optional and its attributes become properties in the
    // order they are first seen.
    void ReadMetadata(DataPacket& p) {
        bool fields = false;
        while (r_.readNextStartElement()) {
            if (r_.name() == QLatin1String("FIELDS")) {
                fields = true;
                while (r_.readNextStartElement()) {
                    if (r_.name() == QLatin1String("FIELD"))
                        ReadField(p);
                    // ReadField looks only at attributes and does not advance the stream, so this
                    // skip is what moves past the FIELD; it equally passes over any other element.
                    r_.skipCurrentElement();
                }
                CheckError();
            } else if (r_.name() == QLatin1String("PARAMS")) {
                // A name given again by a later PARAMS element takes the later value: written out,
                // a name twice would be a packet no reader takes.
                for (const auto& a : r_.attributes()) {
                    const QString name = a.qualifiedName().toString();
                    const auto same = std::find_if(p.properties.begin(), p.properties.end(),
                                                   [&](const auto& kv) { return kv.first == name; });
                    if (same != p.properties.end())
                        same->second = a.value().toString();
                    else
                        p.properties.emplace_back(name, a.value().toString());
                }
                r_.skipCurrentElement();
            } else {
                r_.skipCurrentElement();
            }
        }
        CheckError();
        if (!fields)
            Fail(QStringLiteral("falta FIELDS"));
    }

    // Adds one field definition and registers its attribute name, which may differ from the field
    // name: attrname labels the value in each ROW, fieldname is the real name, and without it both
    // are the same.
    void ReadField(DataPacket& p) {
        const auto a = r_.attributes();
        const QString attrname = a.value(QLatin1String("attrname")).toString();
        if (attrname.isEmpty())
            Fail(QStringLiteral("FIELD sin attrname"));
        const QString fieldtype = a.value(QLatin1String("fieldtype")).toString();
        const QString subtype = a.value(QLatin1String("SUBTYPE")).toString();
        TFieldType type = ftUnknown;
        if (!TypeFromXml(fieldtype, subtype, type))
            Fail(QStringLiteral("tipo de campo desconocido '%1' en '%2'").arg(fieldtype, attrname));
        int size = 0;
        if (a.hasAttribute(QLatin1String("WIDTH"))) {
            bool ok = false;
            size = a.value(QLatin1String("WIDTH")).toInt(&ok);
            if (!ok || size < 0)
                Fail(QStringLiteral("WIDTH no válido en '%1'").arg(attrname));
            // For wide strings WIDTH counts bytes and Size counts characters of two bytes. A WIDTH
            // of 20 gives a size of 10; an odd 5 rounds up to 3.
            if (type == ftWideString || type == ftFixedWideChar)
                size = (size + 1) / 2;
        }
        QString name = a.value(QLatin1String("fieldname")).toString();
        if (name.isEmpty())
            name = attrname;
        // Both names must be new: a repeated attrname would leave two columns sharing one ROW
        // attribute.
        if (p.fields.IndexOf(name) >= 0 || attrIndex_.contains(attrname))
            Fail(QStringLiteral("campo repetido '%1'").arg(name));
        TFieldDef& def = p.fields.Add(name, type, IsStringType(type) ? size : 0,
                                      a.value(QLatin1String("required")) == QLatin1String("true"));
        def.ReadOnly = a.value(QLatin1String("readonly")) == QLatin1String("true");
        // Keeps both lookups in step with p.fields: attrIndex_ leads from an attribute name to its
        // column, and attrNames_ at position i holds the attribute name of column i.
        attrIndex_.insert(attrname, p.fields.Count() - 1);
        attrNames_.push_back(attrname);
    }

    // Rebuilds records and their change state from the ROW sequence. A row with RowState 1 holds
    // the values before an edit and is kept back until the next row; if that one has bit 8, the
    // two join into one modified record. So a row with state 1 and Qty 5, then one with state 8
    // and Qty 7, give one record with value 7 and original 5.
    void ReadRows(DataPacket& p) {
        const int n = p.fields.Count();
        std::vector<rtl::Variant> pendingOriginal;
        bool havePending = false;
        while (r_.readNextStartElement()) {
            if (r_.name() != QLatin1String("ROW")) {
                r_.skipCurrentElement();
                continue;
            }
            // Each column starts as null, so a field whose attribute is absent ends up null.
            std::vector<rtl::Variant> values(static_cast<std::size_t>(n), rtl::Variant::null());
            int rowState = 0;
            int expected = 0;
            const auto attrs = r_.attributes();
            for (const auto& a : attrs) {
                const QStringView name = a.qualifiedName();
                if (name == QLatin1String("RowState")) {
                    bool ok = false;
                    rowState = a.value().toInt(&ok);
                    if (!ok || rowState < 0)
                        Fail(QStringLiteral("RowState no válido '%1'").arg(a.value().toString()));
                    continue;
                }
                bool b64 = false;
                int column = -1;
                // Attributes usually come in field order: try the expected one first.
                if (expected < n && name == attrNames_[static_cast<std::size_t>(expected)]) {
                    column = expected;
                } else {
                    QString key = name.toString();
                    if (key.endsWith(kB64Suffix)) {
                        key.chop(kB64Suffix.size());
                        b64 = true;
                    }
                    column = attrIndex_.value(key, -1);
                }
                if (column < 0)
                    continue; // an attribute of no field
                // Resumes after the column just found. With fields A, B, C and B null, A matches
                // at 0, C is not the expected B and is looked up as column 2, and the next
                // expected column is 3.
                expected = column + 1;
                values[static_cast<std::size_t>(column)] = Parse(p.fields[column], a.value(), b64);
            }
            r_.skipCurrentElement();
            // The row held back was not followed by its edited version, so it stands as an
            // unmodified record. It is added before the current row is handled, which keeps the
            // records in document order.
            if (havePending && !(rowState & 8)) {
                p.rows.push_back({std::exchange(pendingOriginal, {}), usUnmodified, {}});
                havePending = false;
            }
            // Bit 2 is tested first, so a row marked deleted goes to the deletion list whatever
            // other bits it has.
            if (rowState & 2) {
                p.deleted.push_back(std::move(values));
            } else if (rowState & 8) {
                DataPacketRow row{std::move(values), usModified, {}};
                // An edited row with no original before it is accepted; its original stays empty,
                // and toXml then writes no state 1 row for it.
                if (havePending)
                    row.original = std::exchange(pendingOriginal, {});
                havePending = false;
                p.rows.push_back(std::move(row));
            } else if (rowState == 1) {
                pendingOriginal = std::move(values);
                havePending = true;
            } else {
                p.rows.push_back({std::move(values), (rowState & 4) ? usInserted : usUnmodified, {}});
            }
        }
        CheckError();
        // An original held back at the very end has no later row to release it and would be lost
        // without this.
        if (havePending)
            p.rows.push_back({std::exchange(pendingOriginal, {}), usUnmodified, {}});
    }

    // Turns attribute text into a value of the field's type, or raises the packet error through
    // Bad. The b64 flag matters only to the default, textual branch; memo and blob types are
    // decoded from base64 regardless.
    rtl::Variant Parse(const TFieldDef& def, QStringView text, bool b64) {
        const auto base64 = [&](QStringView t) {
            const auto result =
                QByteArray::fromBase64Encoding(t.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!result)
                Bad(def, text);
            return *result;
        };
        bool ok = false;
        switch (def.DataType) {
        case ftSmallint:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint:
        case ftWord: {
            // Numbers are read at 64 bits and then passed to TField::Convert for the field's own
            // type. An exception from that conversion is replaced by the packet error, so the user
            // sees the field and position.
            const qlonglong v = text.toLongLong(&ok);
            if (!ok)
                Bad(def, text);
            try {
                return TField::Convert(def.DataType, rtl::Variant(static_cast<std::int64_t>(v)));
            } catch (const rtl::Exception&) {
                Bad(def, text);
            }
        }
        case ftFloat:
        case ftCurrency: {
            const double v = text.toDouble(&ok);
            if (!ok)
                Bad(def, text);
            return rtl::Variant(v);
        }
        case ftBoolean:
            if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
                return rtl::Variant(true);
            if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
                return rtl::Variant(false);
            Bad(def, text);
        case ftDate:
        case ftTime:
        case ftDateTime: {
            rtl::TDateTime date = 0, time = 0;
            QStringView rest = text;
            // A date takes the first eight characters. For ftDate nothing may follow; for
            // ftDateTime a "T" and a time may, and the date alone means midnight.
            if (def.DataType != ftTime) {
                if (!ReadDate(rest.left(8), date))
                    Bad(def, text);
                rest = rest.mid(8);
                if (def.DataType == ftDateTime && !rest.isEmpty()) {
                    if (rest[0] != QLatin1Char('T'))
                        Bad(def, text);
                    rest = rest.mid(1);
                } else if (!rest.isEmpty()) {
                    Bad(def, text);
                }
            }
            if (!rest.isEmpty() && !ReadTime(rest, time))
                Bad(def, text);
            // The empty rest that a dateTime may have is refused here for a time field, which has
            // no date to fall back on.
            if (def.DataType == ftTime && rest.isEmpty())
                Bad(def, text);
            // In a TDateTime the fraction counts forward from midnight even when the day number is
            // negative, so the time is subtracted there: day -1 at 06:00 is -1.25, not -0.75.
            return rtl::Variant::fromDate(date >= 0 ? date + time : date - time);
        }
        case ftMemo:
            return rtl::Variant(QString::fromUtf8(base64(text)));
        case ftWideMemo:
            return rtl::Variant(FromUtf16Le(base64(text)));
        case ftBlob:
            // Latin-1 maps each byte to the character with the same code, so arbitrary binary data
            // passes through the string unchanged.
            return rtl::Variant::fromAnsiString(QString::fromLatin1(base64(text)));
        default:
            if (b64)
                return rtl::Variant(FromUtf16Le(base64(text)));
            return rtl::Variant(text.toString());
        }
    }

    // Accepts plain ASCII digits only, refusing the signs and spaces that a general number parser
    // may let through. Callers pass slices of at most four characters, so the sum cannot overflow.
    // On failure out may already hold a partial value.
    static bool Digits(QStringView t, int& out) {
        if (t.isEmpty())
            return false;
        out = 0;
        for (QChar c : t) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            out = out * 10 + (c.unicode() - u'0');
        }
        return true;
    }

    static bool ReadDate(QStringView t, rtl::TDateTime& out) {
        int y, m, d;
        // The length test comes first so that each slice has its full width. "20240305" splits
        // into 2024, 3 and 5, and TryEncodeDate has the last word on whether they form a date.
        return t.size() == 8 && Digits(t.left(4), y) && Digits(t.mid(4, 2), m) && Digits(t.mid(6, 2), d) &&
               rtl::TryEncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m),
                                  static_cast<std::uint16_t>(d), out);
    }

    static bool ReadTime(QStringView t, rtl::TDateTime& out) {
        int h, n, s, ms = 0;
        // Allows hh:mm:ss with or without .zzz, milliseconds defaulting to 0. The length check
        // must precede the indexing below, which would run past the end of shorter text.
        if (t.size() != 8 && t.size() != 12)
            return false;
        if (t[2] != QLatin1Char(':') || t[5] != QLatin1Char(':'))
            return false;
        if (!Digits(t.left(2), h) || !Digits(t.mid(3, 2), n) || !Digits(t.mid(6, 2), s))
            return false;
        if (t.size() == 12 && (t[8] != QLatin1Char('.') || !Digits(t.mid(9, 3), ms)))
            return false;
        return rtl::TryEncodeTime(static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(n),
                                  static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(ms), out);
    }

    QXmlStreamReader r_;
    bool empty_;
    QHash<QString, int> attrIndex_;
    std::vector<QString> attrNames_;
};

} // namespace

QString DataPacket::toXml() const {
    // Attribute names: the field name when XML can carry it, else a generated one.
    std::vector<QString> attrs;
    // The first pass reserves every usable field name, so a generated name cannot collide with a
    // field that comes later; repeated attributes would make the ROW malformed XML.
    QHash<QString, int> used;
    for (int i = 0; i < fields.Count(); ++i)
        if (IsXmlName(fields[i].Name))
            used.insert(fields[i].Name, i);
    for (int i = 0; i < fields.Count(); ++i) {
        QString name = fields[i].Name;
        if (!IsXmlName(name)) {
            // Numbering starts at the field's position and climbs until a name is free. If the
            // first field has an unusable name and another is called "_F1", the first one becomes
            // "_F2".
            int n = i + 1;
            do
                name = QStringLiteral("_F%1").arg(n++);
            while (used.contains(name));
            used.insert(name, i);
        }
        attrs.push_back(name);
    }

    QString out;
    out.reserve(256 + static_cast<qsizetype>(rows.size()) * 64);
    // No encoding is declared, so the text must be stored as UTF-8, the XML default and what
    // SaveToFile writes.
    out += QStringLiteral("<?xml version=\"1.0\" standalone=\"yes\"?>");
    QXmlStreamWriter w(&out);
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    for (int i = 0; i < fields.Count(); ++i) {
        const TFieldDef& def = fields[i];
        const TypeInfo info = TypeToXml(def.DataType);
        if (info.fieldtype.isEmpty())
            throw rtl::EDatabaseError(
                QStringLiteral("Tipo de campo no admitido en el paquete: '%1'").arg(def.Name));
        w.writeEmptyElement(QStringLiteral("FIELD"));
        w.writeAttribute(QStringLiteral("attrname"), attrs[static_cast<std::size_t>(i)]);
        // Written only when the names differ; ReadField takes attrname as the field name when
        // fieldname is absent.
        if (attrs[static_cast<std::size_t>(i)] != def.Name)
            w.writeAttribute(QStringLiteral("fieldname"), def.Name);
        w.writeAttribute(QStringLiteral("fieldtype"), info.fieldtype);
        if (!info.subtype.isEmpty())
            w.writeAttribute(QStringLiteral("SUBTYPE"), info.subtype);
        if (IsStringType(def.DataType)) {
            // Doubles the character count of wide strings into bytes, the inverse of the halving
            // in ReadField: a size of 10 is stored as 20.
            const int width =
                def.DataType == ftWideString || def.DataType == ftFixedWideChar ? def.Size * 2 : def.Size;
            w.writeAttribute(QStringLiteral("WIDTH"), QString::number(width));
        }
        if (def.Required)
            w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
        if (def.ReadOnly)
            w.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
    }
    w.writeEndElement(); // FIELDS
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    // The attributes still attach to the empty PARAMS element just opened, so nothing else may be
    // written between it and this loop. PARAMS appears even when there are no properties.
    for (const auto& [name, value] : properties)
        w.writeAttribute(name, value);
    w.writeEndElement(); // METADATA
    w.writeStartElement(QStringLiteral("ROWDATA"));
    for (const auto& row : rows) {
        switch (row.status) {
        case usInserted:
            WriteRow(w, attrs, fields, row.values, 4);
            break;
        case usModified:
            // The original must come directly before the edited row, because ReadRows pairs a
            // state 1 row only with the one that follows it.
            if (!row.original.empty())
                WriteRow(w, attrs, fields, row.original, 1);
            WriteRow(w, attrs, fields, row.values, 8);
            break;
        default:
            WriteRow(w, attrs, fields, row.values, 0);
            break;
        }
    }
    // Deleted rows go after all the others, marked with state 2, so their former place among the
    // records is not recorded.
    for (const auto& values : deleted)
        WriteRow(w, attrs, fields, values, 2);
    w.writeEndElement(); // ROWDATA
    w.writeEndElement(); // DATAPACKET
    // The stream writer remembers a failure instead of throwing, so one check at the end covers
    // all the writes above.
    if (w.hasError())
        throw rtl::EDatabaseError(QStringLiteral("No se pudo escribir el paquete de datos"));
    return out;
}

DataPacket DataPacket::fromXml(const QString& xml) {
    PacketReader reader(xml);
    return reader.Read();
}

} // namespace data
