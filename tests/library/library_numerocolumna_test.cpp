// NumeroColumna finds a grid column by the exact name of its field.
#include "library/UGnLibre.h"
#include "platform/data/clientdataset.h"
#include "platform/data/datasource.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/form.h"

#include <gtest/gtest.h>

TEST(NumeroColumna, GivesTheFirstColumnOfTheExactFieldNameOrMinusOne) {
    data::TClientDataSet datos(nullptr);
    datos.FieldDefs().Add(QStringLiteral("COD_EMPL"), data::ftFloat);
    datos.FieldDefs().Add(QStringLiteral("NOM_EMPL"), data::ftString, 40);
    datos.FieldDefs().Add(QStringLiteral("APE_EMPL"), data::ftString, 40);
    datos.CreateDataSet();
    data::TDataSource fuente(nullptr);
    fuente.SetDataSet(&datos);
    ui::TForm forma(nullptr);
    auto* grilla = new ui::TDBGrid(&forma);
    grilla->SetParent(&forma);
    grilla->SetDataSource(&fuente);

    TDtmGnLibre libre(nullptr);
    EXPECT_EQ(libre.NumeroColumna(*grilla, QStringLiteral("COD_EMPL")), 0);
    EXPECT_EQ(libre.NumeroColumna(*grilla, QStringLiteral("APE_EMPL")), 2);
    EXPECT_EQ(libre.NumeroColumna(*grilla, QStringLiteral("ape_empl")), -1); // exact comparison
    EXPECT_EQ(libre.NumeroColumna(*grilla, QStringLiteral("NRO_CONT")), -1); // stops after the last column
}
