// Dataset state machine, navigation, bookmarks, events and data-source notifications.
#include "fixture.h"
#include "platform/data/datasource.h"

#include <gtest/gtest.h>

using namespace data;
using datatest::DbError;
using datatest::Ids;
using rtl::Variant;

namespace {

const QString kNotEditing = QStringLiteral("El conjunto de datos no está en modo de edición o inserción");

TEST(DataSetStates, AppendInsertEditPostCancelDelete) {
    auto ds = datatest::People();
    // The same field objects serve the whole test: a field shows the value of whichever record is
    // current, or of the record being edited.
    TField* id = ds->FieldByName("id");
    TField* nombre = ds->FieldByName("NOMBRE");

    ds->Last();
    ds->Append();
    EXPECT_EQ(ds->State(), dsInsert);
    // A record being inserted has no position yet and answers -1. After Post it becomes the sixth
    // and gets its number.
    EXPECT_EQ(ds->RecNo(), -1);
    EXPECT_TRUE(nombre->IsNull());
    id->SetAsInteger(6);
    nombre->SetAsString("Nuevo");
    ds->Post();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 6);
    EXPECT_EQ(ds->RecNo(), 6);
    EXPECT_EQ(ds->UpdateStatus(), usInserted);

    // Insert goes before the current record.
    ds->SetRecNo(2);
    // Inserted while record 2 is current, so the new ID 10 takes position 2 and the old second
    // record moves to 3.
    ds->Insert();
    id->SetAsInteger(10);
    ds->Post();
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 10, 2, 3, 4, 5, 6}));

    // Edit keeps the old value until Post; Cancel restores it.
    ds->First();
    ds->Edit();
    nombre->SetAsString("Cambiado");
    EXPECT_EQ(nombre->AsString(), "Cambiado");
    EXPECT_EQ(nombre->OldValue().toString(), "Ana");
    ds->Cancel();
    EXPECT_EQ(nombre->AsString(), "Ana");
    EXPECT_FALSE(ds->Modified());

    ds->Edit();
    nombre->SetAsString("Cambiado");
    ds->Post();
    EXPECT_EQ(nombre->AsString(), "Cambiado");
    EXPECT_EQ(ds->UpdateStatus(), usModified);
    // Post does not discard the earlier value: it remains available as long as the change is
    // logged, which is how the status can be usModified.
    EXPECT_EQ(nombre->OldValue().toString(), "Ana");

    // Cancel of an insert returns to the record that was current.
    ds->SetRecNo(3);
    ds->Append();
    ds->Cancel();
    EXPECT_EQ(ds->RecNo(), 3);
    // Seven is the 5 original records plus the posted 6 and 10; the cancelled one left nothing
    // behind.
    EXPECT_EQ(ds->RecordCount(), 7);

    ds->First();
    ds->Delete();
    EXPECT_EQ(ds->RecordCount(), 6);
    // After a deletion the record that followed takes the place of the deleted one, so ID 10
    // becomes current.
    EXPECT_EQ(id->AsInteger(), 10);
    // Inserted records vanish from the log when deleted; the edited one stays as deleted.
    EXPECT_EQ(ds->ChangeCount(), 3); // 10 and 6 inserted, 1 deleted
}

TEST(DataSetStates, WritesOutsideEditModeAndReadOnlyFieldsRaise) {
    auto ds = datatest::People();
    // An open dataset in browse state refuses the write, and a closed one refuses Append with a
    // different message.
    EXPECT_EQ(DbError([&] { ds->FieldByName("NOMBRE")->SetAsString("x"); }), kNotEditing);
    ds->Close();
    EXPECT_EQ(DbError([&] { ds->Append(); }),
              "No se puede realizar esta operación en un conjunto de datos cerrado");

    auto ro = datatest::People();
    // The read-only mark is tested in edit state, so the error can only come from the field and
    // not from the state.
    ro->FieldByName("SALDO")->ReadOnly = true;
    ro->Edit();
    EXPECT_EQ(DbError([&] { ro->FieldByName("SALDO")->SetAsFloat(1); }),
              "El campo 'SALDO' no se puede modificar");
}

TEST(DataSetStates, RequiredFieldUsesDisplayLabelAndKeepsInsertState) {
    auto ds = datatest::People();
    ds->FieldByName("ID")->SetDisplayLabel("Identificación");
    ds->Append();
    ds->FieldByName("NOMBRE")->SetAsString("Sin id");
    // The message uses the display label where one is set, not the field name. The failed Post
    // keeps the insert and its values, so the missing ID can be filled in below and the same
    // record posted.
    EXPECT_EQ(DbError([&] { ds->Post(); }), "El campo 'Identificación' debe tener un valor");
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldByName("ID")->SetAsInteger(7);
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), 6);
}

// Leaving a record settles a pending edit by whether a field was assigned: an untouched insert is
// thrown away, a changed record is posted as if Post had been called.
TEST(DataSetStates, NavigationPostsModifiedAndDropsUntouchedInserts) {
    auto ds = datatest::People();
    ds->Append();
    ds->First(); // untouched insert: cancelled
    EXPECT_EQ(ds->RecordCount(), 5);
    ds->Edit();
    ds->FieldByName("SALDO")->SetAsFloat(1.25);
    ds->Next(); // modified edit: posted
    EXPECT_EQ(ds->State(), dsBrowse);
    ds->First();
    EXPECT_DOUBLE_EQ(ds->FieldByName("SALDO")->AsFloat(), 1.25);
}

TEST(DataSetStates, FieldConversionsAndTruncation) {
    // Fixes the separators and formats for this test, so the conversions do not depend on the
    // machine's settings.
    rtl::ScopedFormatSettings english(rtl::FormatSettings::english());
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("S", ftString, 5);
    ds.FieldDefs().Add("N", ftSmallint);
    ds.FieldDefs().Add("D", ftDate);
    ds.FieldDefs().Add("B", ftBlob);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("S")->SetAsString("abcdefgh");
    // A text that is too long is cut to the field's size without an error, whereas a number out of
    // range raises: 40000 is above the 32767 that a smallint can hold.
    EXPECT_EQ(ds.FieldByName("S")->AsString(), "abcde");
    ds.FieldByName("N")->SetAsString("42");
    EXPECT_EQ(ds.FieldByName("N")->Value().type(), rtl::VarType::SmallInt);
    EXPECT_THROW(ds.FieldByName("N")->SetAsInteger(40000), rtl::EDatabaseError);
    ds.FieldByName("N")->SetAsString("");
    // An empty text assigned to a numeric field means null, not 0 and not a conversion error.
    EXPECT_TRUE(ds.FieldByName("N")->IsNull());
    ds.FieldByName("D")->SetAsDateTime(rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    // A date field drops the time of day, so 14:07:09 is gone when the value is read back.
    EXPECT_DOUBLE_EQ(ds.FieldByName("D")->AsDateTime(), rtl::EncodeDate(2024, 3, 5));
    // The length is given because the first byte is zero and would otherwise end the text at once.
    const QByteArray bytes("\x00\x01\xff\x80 z", 6);
    ds.FieldByName("B")->SetBytes(bytes);
    EXPECT_EQ(ds.FieldByName("B")->AsBytes(), bytes);
    EXPECT_THROW(ds.FieldByName("N")->SetAsString("x1"), rtl::EConvertError);
}

TEST(DataSetNavigation, EmptyDataSetIsBofAndEof) {
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("A", ftInteger);
    ds.CreateDataSet();
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.IsEmpty());
    // Position 0 stands for an empty dataset, apart from the -1 of a record being inserted.
    EXPECT_EQ(ds.RecNo(), 0);
    // Moving within an empty dataset is allowed and changes nothing, and reading a field gives
    // null; only Delete raises.
    ds.Next();
    ds.Prior();
    EXPECT_TRUE(ds.Bof() && ds.Eof());
    EXPECT_TRUE(ds.FieldByName("A")->IsNull());
    EXPECT_EQ(DbError([&] { ds.Delete(); }),
              "No se puede realizar esta operación en un conjunto de datos vacío");
}

TEST(DataSetNavigation, BofEofMoveByAndDeleteOfLast) {
    auto ds = datatest::People();
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    ds->Prior();
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->RecNo(), 1);

    ds->Last();
    EXPECT_EQ(ds->RecNo(), 5);
    ds->Next();
    // Passing the end raises the Eof flag but leaves the last record current, so its fields can
    // still be read.
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 5);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 5);

    ds->First();
    // MoveBy answers the steps really taken. From record 1, 3 steps reach record 4; of the next 10
    // only 1 is possible, to record 5; of the 10 back only 4, so the answer is -4.
    EXPECT_EQ(ds->MoveBy(3), 3);
    EXPECT_EQ(ds->MoveBy(10), 1);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->MoveBy(-10), -4);
    EXPECT_TRUE(ds->Bof());

    ds->Last();
    ds->Delete();
    EXPECT_EQ(ds->RecordCount(), 4);
    // No record follows the deleted one, so the cursor falls back to the new last record.
    EXPECT_EQ(ds->RecNo(), 4);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    while (!ds->IsEmpty())
        ds->Delete();
    EXPECT_TRUE(ds->Bof() && ds->Eof());
}

TEST(DataSetBookmarks, ValidAfterMovesAndInsertsInvalidAfterDelete) {
    auto ds = datatest::People();
    ds->SetRecNo(3);
    // A bookmark belongs to a record and not to a position. This one marks ID 3, which the
    // insertion at the front moves from 3 to 4, and it must still lead there.
    TBookmark bm = ds->GetBookmark();
    TBookmark first;
    ds->First();
    first = ds->GetBookmark();
    ds->Last();
    ds->First();
    ds->Insert(); // shifts record 3 to position 4
    ds->FieldByName("ID")->SetAsInteger(0);
    ds->Post();
    EXPECT_TRUE(ds->BookmarkValid(bm));
    ds->GotoBookmark(bm);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    EXPECT_EQ(ds->RecNo(), 4);

    ds->Delete();
    // Deleting the marked record invalidates its own bookmark alone; the one on ID 1 goes on
    // working.
    EXPECT_FALSE(ds->BookmarkValid(bm));
    EXPECT_EQ(DbError([&] { ds->GotoBookmark(bm); }), "Registro no encontrado");
    EXPECT_TRUE(ds->BookmarkValid(first));

    // A bookmark of another dataset, a freed one and one of a reopened dataset are not valid.
    auto other = datatest::People();
    EXPECT_FALSE(other->BookmarkValid(first));
    ds->FreeBookmark(first);
    EXPECT_FALSE(ds->BookmarkValid(first));
    // Loading the dataset's own XML gives back the same records, yet a bookmark taken before the
    // reload is refused: it is tied to the opening in which it was made.
    TBookmark again = ds->GetBookmark();
    const QString xml = ds->XMLData();
    ds->SetXMLData(xml);
    EXPECT_FALSE(ds->BookmarkValid(again));
}

TEST(DataSetEvents, OpenScrollPostOrder) {
    // Declared before the dataset, so it is destroyed after it. The handlers hold a reference to
    // this list and may still run while the dataset closes.
    std::vector<QString> log;
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("A", ftInteger);
    // Builds a handler that logs its name. The name is captured by value, since the parameter is
    // gone once rec has returned.
    const auto rec = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
    ds.BeforeOpen = rec("BeforeOpen");
    ds.AfterOpen = rec("AfterOpen");
    ds.BeforeScroll = rec("BeforeScroll");
    ds.AfterScroll = rec("AfterScroll");
    ds.BeforePost = rec("BeforePost");
    ds.AfterPost = rec("AfterPost");
    ds.BeforeInsert = rec("BeforeInsert");
    ds.AfterInsert = rec("AfterInsert");
    ds.OnNewRecord = [&log](TDataSet& d) {
        log.push_back("OnNewRecord");
        d.FieldByName("A")->SetAsInteger(7); // defaults may be set here
    };
    ds.BeforeClose = rec("BeforeClose");
    ds.AfterClose = rec("AfterClose");

    ds.CreateDataSet(); // empty: no AfterScroll
    EXPECT_EQ(log, (std::vector<QString>{"BeforeOpen", "AfterOpen"}));
    log.clear();
    ds.Append();
    ds.Post();
    // OnNewRecord runs after the scroll has begun and before AfterInsert, so defaults set there
    // are in place by the time the later handlers look at the record.
    EXPECT_EQ(log, (std::vector<QString>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                         "AfterScroll", "BeforePost", "AfterPost"}));
    EXPECT_EQ(ds.FieldByName("A")->AsInteger(), 7);
    ds.AppendRecord({8});
    const QString xml = ds.XMLData();

    log.clear();
    ds.SetXMLData(xml); // closes, reopens with two records
    EXPECT_EQ(log,
              (std::vector<QString>{"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen", "AfterScroll"}));
    log.clear();
    ds.Next();
    ds.Next(); // at the end: the events still fire
    ds.Prior();
    ds.First();
    ds.Last();
    // The five moves each fire one pair, even the second Next, which has no further record to
    // reach among the two.
    EXPECT_EQ(std::count(log.begin(), log.end(), "BeforeScroll"), 5);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AfterScroll"), 5);
    log.clear();
    EXPECT_TRUE(ds.Locate("A", 7));
    EXPECT_EQ(log, (std::vector<QString>{"BeforeScroll", "AfterScroll"}));
}

TEST(DataSetEvents, AfterScrollSeesTheNewRecordAndBeforePostCanFillRequired) {
    auto ds = datatest::People();
    std::vector<int> seen;
    ds->AfterScroll = [&seen](TDataSet& d) { seen.push_back(d.FieldByName("ID")->AsInteger()); };
    ds->Next();
    ds->Next();
    ds->Locate("ID", 5);
    // The handler is attached after opening, so record 1 is not in the list. Locate goes straight
    // from ID 3 to ID 5 and fires once, without passing through 4.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 5}));

    ds->AfterScroll = nullptr;
    // BeforePost runs ahead of the check for required fields. In the opposite order the null ID
    // would raise before this handler could supply the 99.
    ds->BeforePost = [](TDataSet& d) {
        if (d.FieldByName("ID")->IsNull())
            d.FieldByName("ID")->SetAsInteger(99);
    };
    ds->Append();
    ds->FieldByName("NOMBRE")->SetAsString("x");
    ds->Post();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 99);
}

// Writes each notification down as a word, so a test can compare the whole sequence and not just
// counts.
class RecordingLink : public TDataLink {
public:
    std::vector<QString> log;

protected:
    void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
    void EditingChanged() override { log.push_back(Editing() ? "editing" : "browsing"); }
    void DataSetChanged() override { log.push_back("changed"); }
    void DataSetScrolled() override { log.push_back("scrolled"); }
    // A null field means that the record as a whole changed and is logged as "record:" with
    // nothing after it.
    void RecordChanged(TField* field) override { log.push_back("record:" + (field ? field->FieldName : "")); }
};

TEST(DataSourceNotifications, DataSourceAndLinkFollowTheDataSet) {
    auto ds = datatest::People();
    TDataSource src(nullptr);
    int dataChanges = 0, stateChanges = 0;
    src.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    src.OnStateChange = [&](TDataSource&) { ++stateChanges; };
    RecordingLink link;
    link.SetDataSource(&src);
    // The link is attached first, so it also sees the dataset arrive, as the first "active" in its
    // log.
    src.SetDataSet(ds.get());
    EXPECT_TRUE(link.Active());

    ds->Next();
    ds->Edit();
    ds->FieldByName("NOMBRE")->SetAsString("Z");
    ds->Post();
    // Next gives "scrolled"; Edit gives "editing" and a change of the whole record; the assignment
    // names its field; Post gives "browsing" and then "changed".
    EXPECT_EQ(link.log, (std::vector<QString>{"active", "scrolled", "editing", "record:", "record:NOMBRE",
                                              "browsing", "changed"}));
    EXPECT_GE(dataChanges, 4);
    EXPECT_EQ(stateChanges, 3); // SetDataSet, dsEdit, dsBrowse

    // A disabled source cuts off both sides: OnDataChange stays silent, and the link reports
    // itself inactive although the dataset is still open.
    src.SetEnabled(false);
    const int before = dataChanges;
    ds->Next();
    EXPECT_EQ(dataChanges, before);
    EXPECT_FALSE(link.Active());
}

TEST(DataSourceNotifications, DisableControlsNestsUntilTheMatchingEnable) {
    auto ds = datatest::People();
    TDataSource src(nullptr);
    src.SetDataSet(ds.get());
    int dataChanges = 0;
    src.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    int scrolls = 0;
    ds->AfterScroll = [&](TDataSet&) { ++scrolls; };

    ds->DisableControls();
    // The calls are counted: the depth goes to 2, the first EnableControls takes it to 1 and
    // nothing is sent yet, the second takes it to 0 and releases the refresh.
    ds->DisableControls();
    EXPECT_TRUE(ds->ControlsDisabled());
    ds->Next();
    ds->Edit();
    ds->FieldByName("SALDO")->SetAsFloat(5);
    ds->Post();
    ds->EnableControls();
    EXPECT_EQ(dataChanges, 0);
    EXPECT_TRUE(ds->ControlsDisabled());
    ds->EnableControls();
    EXPECT_FALSE(ds->ControlsDisabled());
    EXPECT_EQ(dataChanges, 1); // one refresh for everything that happened
    EXPECT_EQ(scrolls, 1);     // dataset events are not suppressed
    ds->EnableControls();      // unmatched: ignored
    ds->Next();
    // The surplus EnableControls must not push the count below zero; this move still sends its one
    // notification, as usual.
    EXPECT_EQ(dataChanges, 2);
}

TEST(DataSetFields, PersistentFieldsBindByNameAndDefaultFieldsAreRecreated) {
    TClientDataSet ds(nullptr);
    ds.Name = "QryZetlina";
    auto* codEmpl = new TFloatField(&ds);
    codEmpl->Name = "QryZetlinaCOD_EMPL";
    codEmpl->FieldName = "COD_EMPL";
    codEmpl->SetDisplayLabel("Identificación Empleado");
    codEmpl->Required = true;
    // Joining a field to the dataset before it opens makes it persistent: the open then binds the
    // existing fields by name and creates none for the other columns.
    codEmpl->SetDataSet(&ds);
    // The packet says i4; the persistent float field decides the column's type.
    DataPacket p;
    p.fields.Add("COD_EMPL", ftInteger);
    p.fields.Add("NOM_EMPL", ftString, 40);
    // The braces give the current values, the update status and the original values, which are
    // empty for an unmodified record.
    p.rows.push_back({{Variant(5123456), Variant("Ana")}, usUnmodified, {}});
    ds.LoadFromPacket(p);
    // The packet has two columns but only the persistent field is present, so NOM_EMPL cannot be
    // found by name below.
    EXPECT_EQ(ds.FieldCount(), 1);
    EXPECT_EQ(ds.FieldByName("cod_empl"), codEmpl);
    EXPECT_EQ(codEmpl->Value().type(), rtl::VarType::Double);
    EXPECT_DOUBLE_EQ(codEmpl->AsFloat(), 5123456.0);
    EXPECT_EQ(DbError([&] { ds.FieldByName("NOM_EMPL"); }), "Campo 'NOM_EMPL' no encontrado");
    EXPECT_THROW(codEmpl->SetDataSet(nullptr), rtl::EDatabaseError); // not while open

    TClientDataSet plain(nullptr);
    plain.Name = "CdsX";
    plain.LoadFromPacket(p);
    EXPECT_EQ(plain.FieldCount(), 2);
    // A field made at opening is named after the dataset and the column: "CdsX" and "NOM_EMPL"
    // joined. Such fields are removed again by Close, as the count of 0 shows.
    EXPECT_EQ(plain.Fields()[1]->Name, "CdsXNOM_EMPL");
    plain.Close();
    EXPECT_EQ(plain.FieldCount(), 0);

    // A persistent field naming a column the data lack fails the open.
    TClientDataSet missing(nullptr);
    auto* f = new TStringField(&missing);
    f->FieldName = "NO_EXISTE";
    f->SetDataSet(&missing);
    EXPECT_EQ(DbError([&] { missing.LoadFromPacket(p); }), "Campo 'NO_EXISTE' no encontrado");
    // The failed open must not leave the dataset half open.
    EXPECT_FALSE(missing.Active());
}

TEST(DataSetFields, DisplayTextUsesDisplayFormat) {
    rtl::ScopedFormatSettings english(rtl::FormatSettings::english());
    auto ds = datatest::People();
    TField* saldo = ds->FieldByName("SALDO");
    // The value 250.25 reads the same with this format and without any, since it has two decimals
    // and no thousands to group.
    saldo->DisplayFormat = "#,##0.00";
    ds->Locate("ID", 4);
    EXPECT_EQ(saldo->DisplayText(), "250.25");
    saldo->DisplayFormat.clear();
    EXPECT_EQ(saldo->DisplayText(), "250.25");
    ds->Locate("ID", 3);
    EXPECT_EQ(ds->FieldByName("NOMBRE")->DisplayText(), "");
    EXPECT_EQ(ds->FieldByName("ACTIVO")->AsString(), "True");
}

TEST(DataSetParams, ParamByNameAndTypedValues) {
    TParams params;
    params.CreateParam(ftSmallint, "PCOD_EMPR");
    TParam& p = params.CreateParam(ftFloat, "PCOD_EMPL");
    // The lookup ignores case and returns the stored parameter itself and not a copy, so values
    // set through p are seen by later lookups.
    EXPECT_EQ(&params.ParamByName("pcod_empl"), &p);
    EXPECT_EQ(DbError([&] { params.ParamByName("PNRO_CONT"); }), "Parámetro 'PNRO_CONT' no encontrado");
    EXPECT_TRUE(p.IsNull());
    // A null parameter reads as 0 when taken as an integer, so only IsNull tells it apart from a
    // real zero.
    EXPECT_EQ(p.AsInteger(), 0);
    p.SetAsFloat(5123456.0);
    EXPECT_EQ(p.AsString(), "5123456");
    TParam u("X");
    u.SetValue(Variant::fromSmallInt(3));
    // The type is adopted from the first value because the parameter was created with a name only.
    // The smallint parameter below is given a plain integer 7 and stays smallint.
    EXPECT_EQ(u.DataType, ftSmallint); // an untyped parameter takes the value's type
    params.ParamByName("PCOD_EMPR").SetValue(Variant(7));
    EXPECT_EQ(params.ParamByName("PCOD_EMPR").DataType, ftSmallint); // a typed one keeps its type
}

} // namespace
