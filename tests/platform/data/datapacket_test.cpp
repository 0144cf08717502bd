// XML data packets: format, exact round trips, change log, malformed input, files and speed.
#include "fixture.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>

using namespace data;
using datatest::DbError;
using rtl::Variant;

namespace {

// One field of every type.
std::unique_ptr<TClientDataSet> AllTypes() {
    // AppendRecord fills fields by position, so the order here must match the order of the values
    // in AllTypeRows, 18 in each row. SMALL is the one required field, which is why the row of
    // nulls still gives it a 0.
    auto ds = std::make_unique<TClientDataSet>(nullptr);
    auto& d = ds->FieldDefs();
    d.Add("SMALL", ftSmallint, 0, true);
    d.Add("INT", ftInteger);
    d.Add("BIG", ftLargeint);
    d.Add("WORD", ftWord);
    d.Add("FLOAT", ftFloat);
    d.Add("MONEY", ftCurrency);
    d.Add("BOOL", ftBoolean);
    d.Add("FECHA", ftDate);
    d.Add("HORA", ftTime);
    d.Add("MOMENTO", ftDateTime);
    d.Add("TEXTO", ftString, 20);
    d.Add("FIJO", ftFixedChar, 5);
    d.Add("ANCHO", ftWideString, 20);
    d.Add("ANCHO_FIJO", ftFixedWideChar, 4);
    d.Add("MEMO", ftMemo);
    d.Add("WMEMO", ftWideMemo);
    d.Add("DATOS", ftBlob);
    d.Add("AUTO", ftAutoInc);
    ds->CreateDataSet();
    return ds;
}

QString AllBytes() {
    QByteArray b;
    // Latin-1 maps byte n to code point n, for example 0xF1 to U+00F1, so a QString can carry
    // binary content for the DATOS field.
    for (int i = 0; i < 256; ++i)
        b.append(static_cast<char>(i));
    return QString::fromLatin1(b);
}

// Each row follows the field order of AllTypes. The values are picked for their edges: the
// smallest and largest integers, DBL_MAX and the smallest positive double, years 1 and 9999,
// control characters, a lone surrogate and characters outside the basic plane. The lowest 64-bit
// integer is written as a subtraction because its positive counterpart does not fit the literal's
// type.
std::vector<std::vector<Variant>> AllTypeRows() {
    const QString emoji = QString::fromUtf8("😀 漢字 €");
    return {
        {Variant::fromSmallInt(-32768), Variant(2147483647),
         Variant(std::int64_t(-9223372036854775807LL - 1)), Variant::fromWord(65535), Variant(0.1),
         Variant(1234567.8901), Variant(true), Variant::fromDate(rtl::EncodeDate(1, 1, 1)),
         Variant::fromDate(rtl::EncodeTime(23, 59, 59, 999)),
         Variant::fromDate(rtl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)), Variant("Año ñandú ÁÉÍÓÚ"),
         Variant("ab"), Variant(emoji), Variant(QString::fromUtf8("Ω\u0001")),
         Variant("línea 1\r\nlínea 2\ttab"), Variant(emoji + QString(QChar(0x1F))),
         Variant::fromAnsiString(AllBytes()), Variant(1)},
        // Nulls everywhere except the required field; empty texts are not nulls.
        {Variant::fromSmallInt(0), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
         Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant(""),
         Variant::null(), Variant(""), Variant::null(), Variant(""), Variant::null(), Variant::null(),
         Variant::null()},
        {Variant::fromSmallInt(7), Variant(-1), Variant(std::int64_t(9223372036854775807LL)),
         Variant::fromWord(0), Variant(1.0 / 3.0), Variant(-0.0001), Variant(false),
         Variant::fromDate(rtl::EncodeDate(1899, 12, 29)), Variant::fromDate(rtl::EncodeTime(0, 0, 0, 1)),
         Variant::fromDate(rtl::EncodeDateTime(1850, 6, 15, 6, 30, 0, 250)), Variant("<&\"'>"),
         Variant("  x  "), Variant(QString(QChar(0xD800))), Variant("\x7f"), Variant(QString()),
         Variant(QString(QChar(0xFFFF))), Variant::fromAnsiString(QString()), Variant(3)},
        {Variant::fromSmallInt(1), Variant(0), Variant(std::int64_t(0)), Variant::fromWord(1),
         Variant(DBL_MAX), Variant(5e-324), Variant(true), Variant::fromDate(rtl::EncodeDate(2024, 2, 29)),
         Variant::fromDate(rtl::EncodeTime(12, 0, 0, 0)),
         Variant::fromDate(rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)), Variant(QString(QChar(0))),
         Variant::null(), Variant(QString::fromUtf8("\u00A0\u2028")), Variant::null(),
         Variant(QString::fromUtf8("memo ñ ü €")), Variant(QString::fromUtf8("wide 𝄞")), Variant::null(),
         Variant(4)},
    };
}

// Walks both datasets from the first record to the end and leaves their cursors there. The ASSERT
// lines return from this helper only; the calling test goes on after such a failure.
void ExpectSameRecords(TDataSet& a, TDataSet& b) {
    ASSERT_EQ(a.RecordCount(), b.RecordCount());
    ASSERT_EQ(a.FieldCount(), b.FieldCount());
    a.First();
    b.First();
    // Testing the end of one dataset is enough, since the record counts were found equal and both
    // cursors advance together.
    while (!a.Eof()) {
        for (int i = 0; i < a.FieldCount(); ++i) {
            // Fields are paired by index; the field name serves only the failure message.
            const Variant va = a.Fields()[i]->Value();
            const Variant vb = b.Fields()[i]->Value();
            EXPECT_TRUE(va.identical(vb))
                << "record " << a.RecNo() << " field " << a.Fields()[i]->FieldName.toStdString() << ": "
                << rtl::VarToStr(va).toStdString() << " vs " << rtl::VarToStr(vb).toStdString();
            // Zero and minus zero compare equal as doubles, so the sign is compared separately.
            if (va.type() == rtl::VarType::Double && vb.type() == rtl::VarType::Double) {
                EXPECT_EQ(std::signbit(va.toDouble()), std::signbit(vb.toDouble()));
            }
        }
        a.Next();
        b.Next();
    }
}

TEST(DataPacketFormat, ErrorListShape) {
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("Fecha", ftDateTime);
    ds.FieldDefs().Add("Tipo", ftWideString, 25);
    ds.FieldDefs().Add("Clave", ftString, 250, true);
    ds.CreateDataSet();
    // The 5 milliseconds must come out padded to three digits, as ".005".
    ds.AppendRecord({Variant::fromDate(rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 5)), "ERROR", "1020"});
    // Tells a null from an empty text: the null Fecha has no attribute in the row, while the empty
    // Clave is written as an attribute with no content.
    ds.AppendRecord({Variant::null(), "WARNING", ""});
    // Without this the appended records would still be in the change log, their rows would carry a
    // RowState attribute and the expected ending would not match.
    ds.MergeChangeLog();
    const QString xml = ds.XMLData();
    // The declared width depends on the field type: the 25 characters of the wide string give
    // WIDTH 50, two bytes for each, while the plain string of 250 keeps 250.
    EXPECT_TRUE(xml.startsWith(
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"Fecha\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"Tipo\" fieldtype=\"string.uni\" WIDTH=\"50\"/>"
        "<FIELD attrname=\"Clave\" fieldtype=\"string\" WIDTH=\"250\" required=\"true\"/>"
        "</FIELDS><PARAMS/></METADATA><ROWDATA>"))
        << xml.toStdString();
    EXPECT_TRUE(xml.endsWith("<ROW Fecha=\"20240305T14:07:09.005\" Tipo=\"ERROR\" Clave=\"1020\"/>"
                             "<ROW Tipo=\"WARNING\" Clave=\"\"/></ROWDATA></DATAPACKET>"))
        << xml.toStdString();
    // A dataset that was never opened gives an empty text, not a packet without fields.
    EXPECT_EQ(TClientDataSet(nullptr).XMLData(), "");
}

TEST(DataPacketRoundTrip, EveryTypeKeepsEveryValueExactly) {
    auto ds = AllTypes();
    for (const auto& row : AllTypeRows())
        ds->AppendRecord(row);
    ds->MergeChangeLog();
    // A property set by hand, to check that the packet's parameters travel along with fields and
    // rows.
    ds->PacketProperties().emplace_back("LCID", "1033");
    const QString xml = ds->XMLData();

    TClientDataSet back(nullptr);
    back.SetXMLData(xml);
    EXPECT_EQ(back.FieldDefs().Count(), ds->FieldDefs().Count());
    // The definitions are compared apart from the values, because a type or size that changed on
    // the way could still show equal content for these rows.
    for (int i = 0; i < back.FieldDefs().Count(); ++i) {
        EXPECT_EQ(back.FieldDefs()[i].DataType, ds->FieldDefs()[i].DataType) << i;
        EXPECT_EQ(back.FieldDefs()[i].Size, ds->FieldDefs()[i].Size) << i;
        EXPECT_EQ(back.FieldDefs()[i].Required, ds->FieldDefs()[i].Required) << i;
    }
    ExpectSameRecords(*ds, back);
    ASSERT_EQ(back.PacketProperties().size(), 1u);
    EXPECT_EQ(back.PacketProperties()[0].second, "1033");
    EXPECT_EQ(back.XMLData(), xml); // stable on a second trip
    // The packet is well-formed XML even with control characters and lone surrogates.
    EXPECT_FALSE(xml.contains(QChar(0x01)));
    // The lone surrogate in ANCHO cannot stand as it is in XML, yet the comparison above requires
    // that it come back unchanged, so it has to be written in some escaped form.
    EXPECT_FALSE(xml.contains(QChar(0xD800)));
}

TEST(DataPacketRoundTrip, ChangeLogTravelsWithRowState) {
    // Makes one change of each kind: an edit of ID 2, a deletion of ID 3 and an addition of ID 9.
    auto ds = datatest::People();
    ds->Locate("ID", 2);
    ds->Edit();
    ds->FieldByName("SALDO")->SetAsFloat(7.5);
    ds->Post();
    ds->Locate("ID", 3);
    ds->Delete();
    ds->AppendRecord({9, "Nueva", 1.0, true});
    const QString xml = ds->XMLData();
    // The edited record takes two rows, under states 1 and 8, while the inserted one has a single
    // row with state 4 and the deleted one a single row with state 2.
    EXPECT_TRUE(xml.contains("<ROW RowState=\"1\" ID=\"2\"")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<ROW RowState=\"8\" ID=\"2\""));
    EXPECT_TRUE(xml.contains("<ROW RowState=\"4\" ID=\"9\""));
    EXPECT_TRUE(xml.contains("<ROW RowState=\"2\" ID=\"3\""));

    TClientDataSet back(nullptr);
    back.SetXMLData(xml);
    // Five records less the deleted one plus the new one is again 5. The change count is 3,
    // because the two rows of the edited record count as one change.
    EXPECT_EQ(back.RecordCount(), 5);
    EXPECT_EQ(back.ChangeCount(), 3);
    ASSERT_TRUE(back.Locate("ID", 2));
    EXPECT_EQ(back.UpdateStatus(), usModified);
    EXPECT_DOUBLE_EQ(back.FieldByName("SALDO")->AsFloat(), 7.5);
    // The value before the edit survives the trip, so the reloaded dataset can still tell old from
    // new.
    EXPECT_DOUBLE_EQ(back.FieldByName("SALDO")->OldValue().toDouble(), -3.0);
    // The deleted record is no longer among the 5 that can be visited; it is kept in a list of its
    // own, and its first original value is the ID.
    ASSERT_EQ(back.DeletedRecords().size(), 1u);
    EXPECT_EQ(back.DeletedRecords()[0]->original[0].toInt(), 3);
    back.MergeChangeLog();
    EXPECT_FALSE(back.XMLData().contains("RowState"));
}

TEST(DataPacketRoundTrip, FieldNamesThatAreNotXmlNames) {
    TClientDataSet ds(nullptr);
    // The four names are a name with a space, one that starts with a digit, one that starts with
    // an underscore, and one equal to the attribute that carries the row state. The integers 1, 2
    // and 3 differ so that two mixed-up columns would show.
    ds.FieldDefs().Add("NOM EMPL", ftString, 10);
    ds.FieldDefs().Add("1X", ftInteger);
    ds.FieldDefs().Add("_F1", ftInteger);
    ds.FieldDefs().Add("RowState", ftInteger);
    ds.CreateDataSet();
    ds.AppendRecord({"a b", 1, 2, 3});
    TClientDataSet back(nullptr);
    back.SetXMLData(ds.XMLData());
    EXPECT_EQ(back.FieldByName("NOM EMPL")->AsString(), "a b");
    EXPECT_EQ(back.FieldByName("1X")->AsInteger(), 1);
    EXPECT_EQ(back.FieldByName("_F1")->AsInteger(), 2);
    EXPECT_EQ(back.FieldByName("RowState")->AsInteger(), 3);
}

TEST(DataPacketRoundTrip, ForeignAttributeOrderAndUnknownAttributes) {
    // Attributes are matched by name: the first row gives B before A and adds OTRO, which no field
    // claims and which is ignored. The second row omits A, so that field is null. Its line break
    // is a character reference, since XML turns a literal one inside an attribute into a space.
    const QString xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATAPACKET Version=\"2.0\">\n <METADATA><FIELDS>"
        "<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"3\"/>"
        "</FIELDS><PARAMS DEFAULT_ORDER=\"1\"/></METADATA>\n <ROWDATA><ROW B=\"x&amp;y\" A=\"1\" OTRO=\"z\"/>"
        "<ROW B=\"&#10;\"/></ROWDATA></DATAPACKET>";
    TClientDataSet ds(nullptr);
    ds.SetXMLData(xml);
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("A")->AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("B")->AsString(), "x&y"); // longer than WIDTH: kept as it came
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("A")->IsNull());
    EXPECT_EQ(ds.FieldByName("B")->AsString(), "\n");
}

TEST(DataPacketRoundTrip, AParameterGivenAgainInALaterParamsElementIsWrittenOnce) {
    const QString xml =
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>"
        "</FIELDS><PARAMS LCID=\"1033\" X=\"1\"/><PARAMS LCID=\"3082\"/></METADATA>"
        "<ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>";
    // Read, written and read again, so the result shows what toXml puts out and not just what the
    // first reading kept.
    const DataPacket packet = DataPacket::fromXml(xml);
    const DataPacket again = DataPacket::fromXml(packet.toXml());
    ASSERT_EQ(again.properties.size(), 2u);
    // The later value wins but the parameter keeps its first position: LCID becomes 3082 and still
    // precedes X.
    EXPECT_EQ(again.properties[0], std::make_pair(QString("LCID"), QString("3082")));
    EXPECT_EQ(again.properties[1], std::make_pair(QString("X"), QString("1")));
    EXPECT_EQ(again.rows.size(), 1u);
}

// The xml text may begin with the word HEAD, which the test replaces with the common start of a
// packet. The reason is only a fragment, as the full message also holds a prefix and a line.
struct BadPacket {
    const char* name;
    const char* xml;
    const char* reason; // part of the message
};

class MalformedPacket : public ::testing::TestWithParam<BadPacket> {};

// Ends inside an open ROWDATA, so a case adds its rows and the closing tags, or leaves those out
// to be truncated. It declares an integer A, a date F, a float R and a binary B, one target for
// each kind of bad value.
const char* kHead = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>"
                    "<FIELD attrname=\"F\" fieldtype=\"date\"/><FIELD attrname=\"R\" fieldtype=\"r8\"/>"
                    "<FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/></FIELDS>"
                    "<PARAMS/></METADATA><ROWDATA>";

TEST_P(MalformedPacket, RaisesEDatabaseErrorAndLeavesTheDataSetAlone) {
    auto ds = datatest::People();
    // Moves off the first record, so that a failed load which reset the cursor would be noticed.
    ds->Next();
    const QString xml = QString::fromUtf8(GetParam().xml).replace("HEAD", QString::fromLatin1(kHead));
    const QString message = DbError([&] { ds->SetXMLData(xml); });
    // Every case must give the common prefix and mention a line, the empty document included.
    EXPECT_TRUE(message.startsWith("Paquete de datos inválido: ")) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(GetParam().reason))) << message.toStdString();
    EXPECT_TRUE(message.contains("línea")) << message.toStdString();
    // The packet must be rejected before the open dataset is touched: it stays active, with its 5
    // records and its cursor on the second.
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(ds->RecordCount(), 5);
    EXPECT_EQ(ds->RecNo(), 2);
}

// 4294967296 is 2 to the 32nd and would wrap to 0 if it were cut to 32 bits. 20240230 has the
// right number of digits but names 30 February. A and a count as the same field, since names
// ignore case. The last case is refused for its DTD. The function at the end turns each name into
// part of the test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Packets, MalformedPacket,
    ::testing::Values(
        BadPacket{"Truncated", "HEAD<ROW A=\"1\"/><ROW A=", "fin prematuro del documento"},
        BadPacket{"TruncatedAfterRows", "HEAD<ROW A=\"1\"/>", "fin prematuro del documento"},
        BadPacket{"Empty", "", "documento vacío"}, BadPacket{"NotXml", "esto no es XML", "XML mal formado"},
        BadPacket{"WrongRoot", "<PAQUETE><METADATA/></PAQUETE>", "se esperaba el elemento DATAPACKET"},
        BadPacket{"BadNumber", "HEAD<ROW A=\"12x\"/></ROWDATA></DATAPACKET>",
                  "valor no válido '12x' para el campo 'A'"},
        BadPacket{"IntOverflow", "HEAD<ROW A=\"4294967296\"/></ROWDATA></DATAPACKET>",
                  "valor no válido '4294967296'"},
        BadPacket{"BadFloat", "HEAD<ROW R=\"1,5\"/></ROWDATA></DATAPACKET>", "valor no válido '1,5'"},
        BadPacket{"BadDate", "HEAD<ROW F=\"20240230\"/></ROWDATA></DATAPACKET>",
                  "valor no válido '20240230'"},
        BadPacket{"BadBase64", "HEAD<ROW B=\"***\"/></ROWDATA></DATAPACKET>", "valor no válido '***'"},
        BadPacket{"BadRowState", "HEAD<ROW RowState=\"x\"/></ROWDATA></DATAPACKET>", "RowState no válido"},
        BadPacket{"UnknownType",
                  "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i16\"/></FIELDS>"
                  "</METADATA></DATAPACKET>",
                  "tipo de campo desconocido 'i16'"},
        BadPacket{"DuplicateField",
                  "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>"
                  "<FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>",
                  "campo repetido"},
        BadPacket{"NoMetadata", "<DATAPACKET><ROWDATA/></DATAPACKET>", "ROWDATA antes de METADATA"},
        BadPacket{"EntityBomb",
                  "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                  "<DATAPACKET/>",
                  "DTD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataPacketFiles, SaveAndLoadThroughAFile) {
    cztest::ScratchDir dir;
    auto ds = datatest::People();
    const QString path = dir.file("gente.xml");
    ds->SaveToFile(path);
    TClientDataSet back(nullptr);
    back.LoadFromFile(path);
    ExpectSameRecords(*ds, back);
    // Each failure has its own exception: a file that is missing when read, and a folder that is
    // missing when written, which SaveToFile does not create.
    EXPECT_THROW(back.LoadFromFile(dir.file("no-existe.xml")), rtl::EFOpenError);
    EXPECT_THROW(ds->SaveToFile(dir.file("falta/carpeta/x.xml")), rtl::EFCreateError);
    EXPECT_TRUE(back.Active()); // a failed load leaves the data
}

TEST(DataPacketSpeed, TenThousandErrorRows) {
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("Fecha", ftDateTime);
    ds.FieldDefs().Add("Tipo", ftString, 25);
    ds.FieldDefs().Add("Clave", ftString, 250);
    ds.FieldDefs().Add("Mensaje", ftString, 4000);
    ds.FieldDefs().Add("Parametros", ftString, 4000);
    ds.FieldDefs().Add("Entorno", ftString, 5);
    ds.FieldDefs().Add("Modulo", ftString, 4000);
    ds.CreateDataSet();
    // Holds back notifications to controls while the rows are added, and is paired with the
    // EnableControls after the loop.
    ds.DisableControls();
    const rtl::TDateTime now = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    // One day is 1.0 in these dates, so i / 86400.0 moves each row one second on. The log is not
    // merged afterwards, so the packet carries the rows as insertions.
    for (int i = 0; i < 10000; ++i)
        ds.AppendRecord({Variant::fromDate(now + i / 86400.0), i % 3 ? "ERROR" : "WARNING",
                         QString::number(i), QString("Falta el salario del empleado número %1 ñ").arg(i),
                         "COD_BASA=12", "CLI", "Calcular"});
    ds.EnableControls();
    QElapsedTimer timer;
    timer.start();
    const QString xml = ds.XMLData();
    // restart returns the time spent writing and sets the clock back to zero, so the next reading
    // covers the load alone.
    const qint64 writeMs = timer.restart();
    TClientDataSet back(nullptr);
    back.SetXMLData(xml);
    const qint64 readMs = timer.elapsed();
    EXPECT_EQ(back.RecordCount(), 10000);
    back.Last();
    EXPECT_EQ(back.FieldByName("Clave")->AsString(), "9999");
    back.SetFilter("Tipo = 'WARNING'");
    back.SetFiltered(true);
    // The rows whose number divides by 3 are warnings: 0, 3, 6 up to 9999, that is 9999 / 3 + 1 =
    // 3334.
    EXPECT_EQ(back.RecordCount(), 3334);
    RecordProperty("write_ms", static_cast<int>(writeMs));
    RecordProperty("read_ms", static_cast<int>(readMs));
    // A QString holds two bytes for each UTF-16 unit, hence the size times 2 before dividing into
    // kilobytes.
    std::printf("[ data packet ] 10000 rows, %lld KB: write %lld ms, read %lld ms\n",
                static_cast<long long>(xml.size() * 2 / 1024), static_cast<long long>(writeMs),
                static_cast<long long>(readMs));
    EXPECT_LT(readMs, 5000); // a loose bound that still catches quadratic reading
}

} // namespace
