// Filter expressions against a small fixture, filtered navigation, and Locate.
#include "fixture.h"
#include "platform/data/filter.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace data;
using datatest::DbError;
using datatest::Ids;
using rtl::Variant;

namespace {

struct FilterCase {
    const char* filter;
    std::vector<int> ids;
    bool caseInsensitive = false;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, SelectsTheExpectedRecords) {
    const FilterCase& c = GetParam();
    auto ds = datatest::People();
    ds->SetFilterOptions(c.caseInsensitive ? TFilterOptions(foCaseInsensitive) : TFilterOptions(0));
    ds->SetFilter(QString::fromUtf8(c.filter));
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(*ds), c.ids) << c.filter;
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.ids.size())) << c.filter;
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, FilterTable,
    ::testing::Values(
        FilterCase{"ID = 2", {2}}, FilterCase{"id >= 4", {4, 5}}, FilterCase{"[Id] <> 1", {2, 3, 4, 5}},
        FilterCase{"NOMBRE = 'O''Brien'", {2}}, FilterCase{"NOMBRE = 'ana'", {}},
        FilterCase{"NOMBRE = 'ANA'", {1}, true}, FilterCase{"nombre < 'B'", {1}},
        FilterCase{"NOMBRE IS NULL", {3}}, FilterCase{"NOMBRE IS NOT NULL", {1, 2, 4, 5}},
        // Null compares as unknown, also under NOT.
        FilterCase{"NOT NOMBRE = 'Ana'", {2, 4, 5}}, FilterCase{"SALDO > -3.5 AND SALDO < 0.5", {2, 3}},
        FilterCase{"SALDO = 250.25", {4}}, FilterCase{"SALDO >= 1e2", {4}},
        // AND binds tighter than OR; NOT tighter than AND.
        FilterCase{"ID = 1 OR ID = 2 AND ACTIVO = TRUE", {1}},
        FilterCase{"(ID = 1 OR ID = 2) AND ACTIVO = FALSE", {2}},
        FilterCase{"NOT ID = 1 AND NOT ID = 5", {2, 3, 4}}, FilterCase{"NOT (ID = 1 OR ID = 5)", {2, 3, 4}},
        FilterCase{"ID = '3'", {3}}, FilterCase{"ID > SALDO", {2, 3}},
        FilterCase{"NOMBRE = 'ana maría'", {4}}, FilterCase{"  ", {1, 2, 3, 4, 5}}));

struct ErrorCase {
    const char* filter;
    const char* message;
};

class FilterErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FilterErrors, RaiseWithPositionAndLeaveTheDataSetUnfiltered) {
    auto ds = datatest::People();
    ds->SetFilter(QString::fromUtf8(GetParam().filter));
    EXPECT_EQ(DbError([&] { ds->SetFiltered(true); }), QString::fromUtf8(GetParam().message));
    EXPECT_FALSE(ds->Filtered());
    EXPECT_EQ(ds->RecordCount(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, FilterErrors,
    ::testing::Values(
        ErrorCase{"NOMBRE = 'abc",
                  "Error de sintaxis en el filtro, posición 10: texto sin comilla de cierre"},
        ErrorCase{"ID = ", "Error de sintaxis en el filtro, posición 6: expresión incompleta"},
        ErrorCase{"(ID = 1", "Error de sintaxis en el filtro, posición 8: falta el paréntesis de cierre del "
                             "abierto en la posición 1"},
        ErrorCase{"ID = 1)", "Error de sintaxis en el filtro, posición 7: paréntesis de cierre sin abrir"},
        ErrorCase{"ID 1",
                  "Error de sintaxis en el filtro, posición 4: se esperaba un operador de comparación"},
        ErrorCase{"ACTIVO",
                  "Error de sintaxis en el filtro, posición 7: se esperaba un operador de comparación"},
        ErrorCase{"ID = 1 ID = 2", "Error de sintaxis en el filtro, posición 8: se esperaba AND u OR"},
        ErrorCase{"ID = 1 AND", "Error de sintaxis en el filtro, posición 11: expresión incompleta"},
        ErrorCase{"ID # 1", "Error de sintaxis en el filtro, posición 4: carácter inesperado '#'"},
        ErrorCase{"ID IS 1", "Error de sintaxis en el filtro, posición 7: se esperaba NULL"},
        ErrorCase{"[ID = 1", "Error de sintaxis en el filtro, posición 1: falta el corchete de cierre"},
        ErrorCase{"ID = 1.2.3", "Error de sintaxis en el filtro, posición 6: número mal formado '1.2.3'"},
        ErrorCase{"ID=1or ID=2", "Error de sintaxis en el filtro, posición 5: número mal formado"},
        ErrorCase{"TIPO = 'ERROR'", "Campo 'TIPO' no encontrado"}));

TEST(FilterErrorsExtra, BadLiteralMessageNamesTheRuntimeError) {
    auto ds = datatest::People();
    ds->SetFilter("ID = 'x'");
    const QString message = DbError([&] { ds->SetFiltered(true); });
    EXPECT_TRUE(message.startsWith("Valor no válido en el filtro, posición 6: ")) << message.toStdString();
}

TEST(FilterRobustness, DeepNestingIsRefusedAndLongChainsWork) {
    auto resolve = [](const QString& name) -> std::optional<FilterExpression::Column> {
        if (name.compare("A", Qt::CaseInsensitive) == 0)
            return FilterExpression::Column{0, ftInteger};
        return std::nullopt;
    };
    const QString deep = QString("(").repeated(100000) + "A = 1" + QString(")").repeated(100000);
    EXPECT_THROW(FilterExpression(deep, resolve, false), rtl::EDatabaseError);
    EXPECT_THROW(FilterExpression(QString("NOT ").repeated(5000) + "A = 1", resolve, false),
                 rtl::EDatabaseError);
    FilterExpression ok(QString("(").repeated(50) + "A = 1" + QString(")").repeated(50), resolve, false);
    EXPECT_TRUE(ok.Matches({Variant(1)}));

    QStringList parts;
    for (int i = 0; i < 20000; ++i)
        parts << QString("A = %1").arg(i);
    FilterExpression chain(parts.join(" OR "), resolve, false);
    EXPECT_TRUE(chain.Matches({Variant(19999)}));
    EXPECT_FALSE(chain.Matches({Variant(-1)}));
    EXPECT_FALSE(chain.Matches({Variant::null()}));
}

TEST(FilterRobustness, MalformedInputRaisesOnlyEDatabaseError) {
    auto resolve = [](const QString&) -> std::optional<FilterExpression::Column> {
        return FilterExpression::Column{0, ftWideString};
    };
    const char* inputs[] = {"",      "'",      "''''",          "[",         "[]",        "(",        ")",
                            "=",     "A =",    "A = 'x' AND (", "\x01\x02",  "A = -",     "A IS NOT", "NOT",
                            "A = .", "A = 1e", "A = 1e+",       "A <> <> B", "A = 'x' OR"};
    int refused = 0;
    for (const char* text : inputs) {
        try {
            FilterExpression f(QString::fromLatin1(text), resolve, false);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const rtl::EDatabaseError&) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, static_cast<int>(std::size(inputs)));
    FilterExpression negative("- 1 = A", resolve, false);
    EXPECT_TRUE(negative.Matches({Variant("-1")}));
}

TEST(FilteredDataSet, NavigatesCountsLocatesAndEditsOnlyVisibleRecords) {
    auto ds = datatest::People();
    ds->SetFilter("ACTIVO = TRUE");
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 3, 5}));
    EXPECT_FALSE(ds->Locate("ID", 2));
    EXPECT_TRUE(ds->Locate("ID", 5));
    EXPECT_EQ(ds->RecNo(), 3);

    // A record edited out of the filter disappears; an appended one that passes shows.
    ds->First();
    ds->Edit();
    ds->FieldByName("ACTIVO")->SetAsBoolean(false);
    ds->Post();
    EXPECT_EQ(Ids(*ds), (std::vector<int>{3, 5}));
    ds->AppendRecord({6, "Nueva", 1.0, true});
    ds->AppendRecord({7, "Oculta", 1.0, false});
    EXPECT_EQ(Ids(*ds), (std::vector<int>{3, 5, 6}));

    // The filter used by the error list: on, count, off; every record visible again.
    ds->SetFiltered(false);
    EXPECT_EQ(ds->RecordCount(), 7);
    ds->SetFilter("NOMBRE = 'Bruno'");
    ds->SetFiltered(true);
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_FALSE(ds->IsEmpty());
    ds->SetFilter("NOMBRE = 'Nadie'");
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->Bof() && ds->Eof());
    ds->SetFiltered(false);
    EXPECT_EQ(ds->RecordCount(), 7);
}

TEST(FilteredDataSet, OnFilterRecordReadsTheCandidateThroughFields) {
    auto ds = datatest::People();
    ds->OnFilterRecord = [](TDataSet& d, bool& accept) {
        accept = d.FieldByName("ID")->AsInteger() % 2 == 0;
    };
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(*ds), (std::vector<int>{2, 4}));
    ds->SetFilter("SALDO > 0");
    EXPECT_EQ(Ids(*ds), (std::vector<int>{4}));
}

TEST(FilteredDataSet, DateLiteralsAndFilterOnOpen) {
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("F", ftDateTime);
    ds.CreateDataSet();
    ds.AppendRecord({Variant::fromDate(rtl::EncodeDate(2024, 3, 5))});
    ds.AppendRecord({Variant::fromDate(rtl::EncodeDateTime(2024, 3, 6, 10, 0, 0, 0))});
    const QString xml = ds.XMLData();
    ds.SetFilter("F > '2024-03-05'");
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.SetXMLData(xml); // the filter applies on open too
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.SetFilter("F = '2024-03-06 10:00:00'");
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(Locate, MultiFieldPartialCaseInsensitiveAndNotFound) {
    auto ds = datatest::People();
    ds->SetRecNo(2);
    // Not found: stays on the current record.
    EXPECT_FALSE(ds->Locate("NOMBRE", "ana"));
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_TRUE(ds->Locate("nombre", "ana", loCaseInsensitive));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 1);
    EXPECT_TRUE(ds->Locate("NOMBRE", "ANA M", loCaseInsensitive | loPartialKey));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(ds->Locate("NOMBRE", "ANA M", loPartialKey));
    EXPECT_TRUE(ds->Locate("NOMBRE", "O'B", loPartialKey));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);

    // Several fields with a variant array; values converted to the fields' types.
    EXPECT_TRUE(ds->Locate("ID;ACTIVO", Variant::arrayOf({Variant("5"), Variant(true)})));
    EXPECT_EQ(ds->RecNo(), 5);
    EXPECT_FALSE(ds->Locate("ID; ACTIVO", Variant::arrayOf({Variant(5), Variant(false)})));
    EXPECT_EQ(ds->RecNo(), 5);
    EXPECT_TRUE(ds->Locate("NOMBRE", Variant::null()));
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 3);
    EXPECT_FALSE(ds->Locate("ID", "no es número")); // cannot match an integer field
    EXPECT_EQ(DbError([&] { ds->Locate("ID;NOMBRE", Variant(1)); }),
              "La cantidad de valores no coincide con la cantidad de campos");
    EXPECT_EQ(DbError([&] { ds->Locate("COD_PAIS", Variant(1)); }), "Campo 'COD_PAIS' no encontrado");
}

TEST(Locate, PartialKeyOnlyPrefixesTextsAndExactKeysAreNotTruncated) {
    TClientDataSet ds(nullptr);
    ds.FieldDefs().Add("cod_pais", ftSmallint);
    ds.FieldDefs().Add("cod_dpto", ftSmallint);
    ds.FieldDefs().Add("cod_mpio", ftSmallint);
    ds.FieldDefs().Add("nom_mpio", ftString, 5);
    ds.CreateDataSet();
    ds.AppendRecord({169, 5, 1, "MEDEL"});
    ds.AppendRecord({169, 5, 10, "ABEJO"});
    ds.AppendRecord({169, 11, 1, "BOGOT"});
    EXPECT_TRUE(ds.Locate("cod_pais;cod_dpto;cod_mpio", Variant::arrayOf({169, 11, 1})));
    EXPECT_EQ(ds.FieldByName("nom_mpio")->AsString(), "BOGOT");
    EXPECT_TRUE(ds.Locate("cod_pais;cod_dpto;cod_mpio", Variant::arrayOf({169, 5, 10}), loPartialKey));
    EXPECT_EQ(ds.FieldByName("nom_mpio")->AsString(), "ABEJO");
    EXPECT_FALSE(ds.Locate("cod_pais;cod_dpto;cod_mpio", Variant::arrayOf({169, 5, 2})));
    EXPECT_FALSE(ds.Locate("nom_mpio", "MEDELLIN")); // longer than the field: no match
}

} // namespace
