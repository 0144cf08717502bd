// Helpers of the widget tests: a scripted dialogs service per test and a small employee dataset.
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/scripteddialogs.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

namespace uitest {

// Installs ScriptedDialogs for the test, so that no modal window can block it.
class UiTest : public ::testing::Test {
protected:
    ui::ScriptedDialogs dialogs;

private:
    ui::ScopedDialogs scope_{dialogs};
};

// An open client dataset with the columns COD_EMPL (integer), NOM_EMPL (text 40) and SALARIO
// (float), holding `rows` records: code 1000 + i, name "Empleado i", salary 100 * i.
std::unique_ptr<data::TClientDataSet> MakeEmployees(int rows);

} // namespace uitest
