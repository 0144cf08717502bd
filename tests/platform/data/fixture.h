// Small datasets shared by the data tests.
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>

namespace datatest {

// ID integer, NOMBRE text 30, SALDO float, ACTIVO boolean; five rows (one NOMBRE null).
inline std::unique_ptr<data::TClientDataSet> People() {
    auto ds = std::make_unique<data::TClientDataSet>(nullptr);
    ds->Name = QStringLiteral("CdsPeople");
    ds->FieldDefs().Add(QStringLiteral("ID"), data::ftInteger, 0, true);
    ds->FieldDefs().Add(QStringLiteral("NOMBRE"), data::ftString, 30);
    ds->FieldDefs().Add(QStringLiteral("SALDO"), data::ftFloat);
    ds->FieldDefs().Add(QStringLiteral("ACTIVO"), data::ftBoolean);
    ds->CreateDataSet();
    using rtl::Variant;
    ds->AppendRecord({1, "Ana", 10.5, true});
    ds->AppendRecord({2, "O'Brien", -3.0, false});
    ds->AppendRecord({3, Variant::null(), 0.0, true});
    ds->AppendRecord({4, "ana maría", 250.25, false});
    ds->AppendRecord({5, "Bruno", 99.0, true});
    ds->MergeChangeLog();
    ds->First();
    return ds;
}

// Collects the ID column of the visible records, walking from the first.
inline std::vector<int> Ids(data::TDataSet& ds) {
    std::vector<int> ids;
    ds.First();
    while (!ds.Eof()) {
        ids.push_back(ds.FieldByName(QStringLiteral("ID"))->AsInteger());
        ds.Next();
    }
    return ids;
}

// Runs `body` and returns the message of the EDatabaseError it raises ("" when none).
template <typename F>
QString DbError(F&& body) {
    try {
        body();
    } catch (const rtl::EDatabaseError& e) {
        return e.Message();
    }
    return QString();
}

} // namespace datatest
