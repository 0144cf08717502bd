// Helpers of the widget tests.
#include "ui_test_support.h"

namespace uitest {

std::unique_ptr<data::TClientDataSet> MakeEmployees(int rows) {
    auto ds = std::make_unique<data::TClientDataSet>(nullptr);
    ds->FieldDefs().Add(QStringLiteral("COD_EMPL"), data::ftInteger);
    ds->FieldDefs().Add(QStringLiteral("NOM_EMPL"), data::ftString, 40);
    ds->FieldDefs().Add(QStringLiteral("SALARIO"), data::ftFloat);
    ds->CreateDataSet();
    ds->DisableControls();
    for (int i = 0; i < rows; ++i)
        ds->AppendRecord({rtl::Variant(1000 + i), rtl::Variant(QStringLiteral("Empleado %1").arg(i)),
                          rtl::Variant(100.0 * i)});
    ds->EnableControls();
    ds->First();
    return ds;
}

} // namespace uitest
