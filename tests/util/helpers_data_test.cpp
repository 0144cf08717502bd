// Row copy between real client datasets: one record (CopiarRegistro) and all records (AgregarRegistros).
#include "util/uTcvHelpers.Data.h"

#include "platform/data/clientdataset.h"
#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using data::TClientDataSet;

namespace {

// The length is passed explicitly because the data starts with a zero byte; a constructor that
// stops at the first zero would give an empty array.
const QByteArray kFoto("\x00\x01\xff\xfe PNG\r\n", 10);

// ID integer, NOMBRE wide text 20, SALDO float, FOTO blob, CLAVE text 10, plus one column the other
// side lacks (SOLO_ORIGEN or EXTRA).
std::unique_ptr<TClientDataSet> Tabla(const char* propia) {
    auto ds = std::make_unique<TClientDataSet>(nullptr);
    ds->FieldDefs().Add(QStringLiteral("ID"), data::ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), data::ftWideString, 20);
    ds->FieldDefs().Add(QStringLiteral("SALDO"), data::ftFloat);
    ds->FieldDefs().Add(QStringLiteral("FOTO"), data::ftBlob);
    ds->FieldDefs().Add(QStringLiteral("CLAVE"), data::ftString, 10);
    // Must stay the sixth column: Agregar writes it by position, as Fields()[5].
    ds->FieldDefs().Add(QString::fromLatin1(propia), data::ftString, 10);
    ds->CreateDataSet();
    return ds;
}

// Stores one complete row and leaves the dataset in browse state on it, so tests that need another
// row current must move the cursor themselves.
void Agregar(TClientDataSet& ds, int id, const QString& nombre, double saldo, const QByteArray& foto,
             const QString& clave, const QString& propia = QString()) {
    ds.Append();
    ds.FieldByName(QStringLiteral("ID"))->SetAsInteger(id);
    ds.FieldByName(QStringLiteral("NOMBRE"))->SetAsString(nombre);
    ds.FieldByName(QStringLiteral("SALDO"))->SetAsFloat(saldo);
    // A default QByteArray() skips the write, so FOTO stays null instead of becoming an empty
    // blob. The tests about null source blobs depend on this.
    if (!foto.isNull())
        ds.FieldByName(QStringLiteral("FOTO"))->SetBytes(foto);
    ds.FieldByName(QStringLiteral("CLAVE"))->SetAsString(clave);
    // Addressed by index because the name of the last column differs between the two tables.
    ds.Fields()[5]->SetAsString(propia);
    ds.Post();
}

QString Texto(const TClientDataSet& ds, const char* campo) {
    return ds.FieldByName(QString::fromLatin1(campo))->AsString();
}

} // namespace

class CopiarRegistroTest : public ::testing::Test {
protected:
    // Leaves the source on ID 7, the record CopiarRegistro is expected to read; without First()
    // the cursor would still be on ID 8, the last row posted.
    void SetUp() override {
        Agregar(*origen, 7, QStringLiteral("Añoño €"), 1234.5, kFoto, QStringLiteral("K-7"),
                QStringLiteral("x"));
        Agregar(*origen, 8, QStringLiteral("Otro"), 1.0, QByteArray(), QStringLiteral("K-8"));
        origen->First();
    }
    std::unique_ptr<TClientDataSet> origen = Tabla("SOLO_ORIGEN");
    std::unique_ptr<TClientDataSet> destino = Tabla("EXTRA");
};

TEST_F(CopiarRegistroTest, EmptyDestinationGetsAnUnpostedAppendCopiedByName) {
    // The excluded name is written with blanks and in lower case on purpose, to show that it still
    // matches the column CLAVE.
    CopiarRegistro(*destino, *origen, {QStringLiteral("  clave ")});
    ASSERT_EQ(destino->State(), data::dsInsert);
    EXPECT_EQ(destino->FieldByName(QStringLiteral("ID"))->AsInteger(), 7);
    EXPECT_EQ(Texto(*destino, "NOMBRE"), QStringLiteral("Añoño €"));
    EXPECT_DOUBLE_EQ(destino->FieldByName(QStringLiteral("SALDO"))->AsFloat(), 1234.5);
    EXPECT_EQ(destino->FieldByName(QStringLiteral("FOTO"))->AsBytes(), kFoto);
    // Excluded (matched trimmed and ignoring case) and not in the source: left alone.
    EXPECT_TRUE(destino->FieldByName(QStringLiteral("CLAVE"))->IsNull());
    EXPECT_TRUE(destino->FieldByName(QStringLiteral("EXTRA"))->IsNull());
    // The caller posts.
    EXPECT_EQ(destino->StoredRecordCount(), 0);
    // The copied row counts as stored only from here on; until now the destination was in insert
    // state with zero stored records.
    destino->Post();
    EXPECT_EQ(destino->RecordCount(), 1);
}

TEST_F(CopiarRegistroTest, EditsTheCurrentRecordAndWritesOnlyTheValuesThatDiffer) {
    // Same as source row 7 in ID, NOMBRE and CLAVE, but with SALDO 99 instead of 1234.5 and no
    // FOTO, so just those two need writing. EXTRA holds "e" to show that a column missing from the
    // source keeps its value.
    Agregar(*destino, 7, QStringLiteral("Añoño €"), 99.0, QByteArray(), QStringLiteral("K-7"),
            QStringLiteral("e"));
    Agregar(*destino, 9, QStringLiteral("Nueve"), 0.0, QByteArray(), QStringLiteral("K-9"));
    destino->First();
    std::map<QString, int> cambios;
    // Installed once the rows are in place, so the counters leave out the writes made by Agregar
    // and start from zero for the copy.
    for (data::TField* f : destino->Fields())
        f->OnChange = [&cambios](data::TField& campo) { ++cambios[campo.FieldName]; };

    CopiarRegistro(*destino, *origen, {});
    ASSERT_EQ(destino->State(), data::dsEdit);
    // Indexing the map creates a zero entry for a field whose OnChange never ran, so a column that
    // was skipped reads as 0 here.
    EXPECT_EQ(cambios[QStringLiteral("ID")], 0);
    EXPECT_EQ(cambios[QStringLiteral("NOMBRE")], 0);
    EXPECT_EQ(cambios[QStringLiteral("CLAVE")], 0);
    EXPECT_EQ(cambios[QStringLiteral("SALDO")], 1);
    EXPECT_EQ(cambios[QStringLiteral("EXTRA")], 0);
    EXPECT_DOUBLE_EQ(destino->FieldByName(QStringLiteral("SALDO"))->AsFloat(), 1234.5);
    EXPECT_EQ(destino->FieldByName(QStringLiteral("FOTO"))->AsBytes(), kFoto);
    EXPECT_EQ(Texto(*destino, "EXTRA"), QStringLiteral("e"));

    // A null source value replaces a value; a null source blob clears the blob.
    destino->Post();
    // Source row 8 has a null FOTO. The destination is put in edit state and given a blob first,
    // so that there is something to clear; the copy then works on a record that is already being
    // edited.
    origen->Next();
    destino->Edit();
    destino->FieldByName(QStringLiteral("FOTO"))->SetBytes(kFoto);
    CopiarRegistro(*destino, *origen, {});
    EXPECT_TRUE(destino->FieldByName(QStringLiteral("FOTO"))->IsNull());
    EXPECT_EQ(destino->FieldByName(QStringLiteral("ID"))->AsInteger(), 8);
}

// The validator makes any write to FOTO fail. The copy must swallow that error, keep the old blob
// "viejo" and still carry over the other columns, which is why ID goes from 1 to 7.
TEST_F(CopiarRegistroTest, BlobErrorsAreIgnoredOtherAssignmentErrorsPropagate) {
    Agregar(*destino, 1, QStringLiteral("Uno"), 0.0, QByteArray("viejo"), QStringLiteral("K"));
    destino->FieldByName(QStringLiteral("FOTO"))->OnValidate = [](data::TField&) {
        throw rtl::EDatabaseError(QStringLiteral("rechazado"));
    };
    EXPECT_NO_THROW(CopiarRegistro(*destino, *origen, {}));
    EXPECT_EQ(destino->FieldByName(QStringLiteral("FOTO"))->AsBytes(), QByteArray("viejo"));
    EXPECT_EQ(destino->FieldByName(QStringLiteral("ID"))->AsInteger(), 7);
    // Brings back the stored row, with NOMBRE "Uno". The next copy needs that difference from
    // "Añoño €": equal values are not written, so the NOMBRE validator would not run and nothing
    // would be thrown.
    destino->Cancel();

    destino->FieldByName(QStringLiteral("NOMBRE"))->OnValidate = [](data::TField&) {
        throw rtl::EDatabaseError(QStringLiteral("nombre rechazado"));
    };
    EXPECT_THROW(CopiarRegistro(*destino, *origen, {}), rtl::EDatabaseError);
}

TEST_F(CopiarRegistroTest, ClosedOrEmptySourceTouchesNothing) {
    Agregar(*destino, 1, QStringLiteral("Uno"), 0.0, QByteArray(), QStringLiteral("K"));
    // Two different ways to have no current record: cerrado was never opened, while vacio is open
    // with columns but no rows.
    TClientDataSet cerrado(nullptr);
    auto vacio = Tabla("SOLO_ORIGEN");
    for (TClientDataSet* fuente : {&cerrado, vacio.get()}) {
        CopiarRegistro(*destino, *fuente, {});
        // Browse state shows that the copy returned before starting an edit or an append.
        EXPECT_EQ(destino->State(), data::dsBrowse);
        EXPECT_EQ(destino->FieldByName(QStringLiteral("ID"))->AsInteger(), 1);
    }
}

// Reuses the one-record fixture: the source ends up with IDs 7, 8 and 9 and the destination with a
// single local row, ID 1.
class AgregarRegistrosTest : public CopiarRegistroTest {
protected:
    void SetUp() override {
        // Has to run first, since it stores rows 7 and 8 and the tests expect 9 to come after
        // them.
        CopiarRegistroTest::SetUp();
        Agregar(*origen, 9, QStringLiteral("Nueve"), 9.0, QByteArray("nueve"), QStringLiteral("K-9"));
        Agregar(*destino, 1, QStringLiteral("Local"), 0.0, QByteArray(), QStringLiteral("L"));
        origen->First();
        origen->Next(); // on ID 8: the position to come back to
    }
    // Walks the dataset to its end and leaves the cursor there, so position checks such as RecNo()
    // must come before a call to it.
    std::vector<int> Ids(TClientDataSet& ds) {
        std::vector<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next())
            ids.push_back(ds.FieldByName(QStringLiteral("ID"))->AsInteger());
        return ids;
    }
};

TEST_F(AgregarRegistrosTest, AppendsEveryRowAfterTheLocalOnesAndRestoresTheSource) {
    destino->Last();
    AgregarRegistros(*destino, *origen, {QStringLiteral("CLAVE")});
    EXPECT_EQ(destino->State(), data::dsBrowse);
    // The destination finishes on its first record, not on the last row appended.
    EXPECT_EQ(destino->RecNo(), 1);
    // The copy visits the source from its first row, yet the cursor must be back on ID 8, where
    // SetUp left it.
    EXPECT_EQ(origen->FieldByName(QStringLiteral("ID"))->AsInteger(), 8);
    EXPECT_FALSE(origen->ControlsDisabled());
    EXPECT_FALSE(destino->ControlsDisabled());
    EXPECT_EQ(Ids(*destino), (std::vector<int>{1, 7, 8, 9}));
    destino->Last();
    EXPECT_EQ(destino->FieldByName(QStringLiteral("FOTO"))->AsBytes(), QByteArray("nueve"));
    // The exclusion list applies to each appended row; this is the last one, ID 9, whose source
    // CLAVE is "K-9".
    EXPECT_TRUE(destino->FieldByName(QStringLiteral("CLAVE"))->IsNull());
}

// The unsaved name must not reach storage when the append begins, so the local row reads "Local"
// again. The count is that row plus the three copied ones, 4.
TEST_F(AgregarRegistrosTest, PendingEditOfTheDestinationIsCancelledFirst) {
    destino->Edit();
    destino->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("no guardar"));
    AgregarRegistros(*destino, *origen);
    destino->First();
    EXPECT_EQ(Texto(*destino, "NOMBRE"), QStringLiteral("Local"));
    EXPECT_EQ(destino->RecordCount(), 4);
}

// The check for a source without rows has to come before the cancel of the pending edit; in the
// other order the user's text "en curso" would be lost although there was nothing to append.
TEST_F(AgregarRegistrosTest, ClosedOrEmptySourceLeavesAnEditInProgress) {
    destino->Edit();
    destino->FieldByName(QStringLiteral("NOMBRE"))->SetAsString(QStringLiteral("en curso"));
    TClientDataSet cerrado(nullptr);
    auto vacio = Tabla("SOLO_ORIGEN");
    for (TClientDataSet* fuente : {&cerrado, vacio.get()}) {
        AgregarRegistros(*destino, *fuente);
        EXPECT_EQ(destino->State(), data::dsEdit);
        EXPECT_EQ(Texto(*destino, "NOMBRE"), QStringLiteral("en curso"));
    }
}

// The validator refuses "Otro", the name of ID 8 and the second of three source rows. Row 7 is
// already posted by then, row 8 is dropped while being filled, and row 9 is never reached.
TEST_F(AgregarRegistrosTest, ErrorInTheMiddleRestoresSourceAndControlsAndDropsTheHalfCopiedRow) {
    destino->FieldByName(QStringLiteral("NOMBRE"))->OnValidate = [](data::TField& f) {
        if (f.AsString() == QStringLiteral("Otro"))
            throw rtl::EDatabaseError(QStringLiteral("nombre rechazado"));
    };
    // The exception must reach the caller, but only after the clean-up checked below: browse
    // state, controls enabled again and the source back on its row.
    EXPECT_THROW(AgregarRegistros(*destino, *origen), rtl::EDatabaseError);
    EXPECT_EQ(destino->State(), data::dsBrowse);
    EXPECT_FALSE(origen->ControlsDisabled());
    EXPECT_FALSE(destino->ControlsDisabled());
    EXPECT_EQ(origen->FieldByName(QStringLiteral("ID"))->AsInteger(), 8);
    // The row before the failing one stays; the failing one is not stored.
    EXPECT_EQ(Ids(*destino), (std::vector<int>{1, 7}));
}
