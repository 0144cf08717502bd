// Filters on a large dataset answered through the equality index give exactly what a scan gives.
#include "fixture.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace data;
using rtl::Variant;

namespace {

// 1 200 records (above the size where the index is used): ID integer, F float, C currency,
// T text, D date. Values repeat so that buckets hold several records; a few awkward values mix in.
std::unique_ptr<TClientDataSet> Large() {
    auto ds = std::make_unique<TClientDataSet>(nullptr);
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("F"), ftFloat);
    ds->FieldDefs().Add(QStringLiteral("C"), ftCurrency);
    ds->FieldDefs().Add(QStringLiteral("T"), ftString, 20);
    ds->FieldDefs().Add(QStringLiteral("D"), ftDateTime);
    ds->CreateDataSet();
    const QStringList texts{"Abc", "abc", "ABC", "O'Brien", "", "C2020-000001"};
    for (int i = 0; i < 1200; ++i) {
        Variant f = (i % 7) * 0.5; // 0, 0.5, ... 3.0: integral and fractional values
        if (i == 11)
            f = -0.0;
        if (i == 12)
            f = std::numeric_limits<double>::quiet_NaN();
        Variant c = Variant(rtl::Currency{std::int64_t{i % 5} * 2500}); // 0, 0.25 ... 1.0
        Variant t = texts[i % texts.size()];
        if (i % 97 == 0) {
            f = Variant::null();
            c = Variant::null();
            t = Variant::null();
        }
        ds->AppendRecord({i % 13, f, c, t, Variant::fromDate(45000.0 + i % 3)});
    }
    ds->MergeChangeLog();
    return ds;
}

// Every visible record, in order, as one text per record.
std::vector<std::string> Rows(TDataSet& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList row;
        for (const char* f : {"ID", "F", "C", "T", "D"})
            row << ds.FieldByName(QString::fromLatin1(f))->AsString();
        out.push_back(row.join(QLatin1Char('|')).toStdString());
    }
    return out;
}

// The same filter through the index and through a scan (an OnFilterRecord handler that accepts
// everything makes the dataset test every record).
void ExpectSameAsScan(TClientDataSet& ds, const QString& filter, bool caseInsensitive = false) {
    ds.SetFilterOptions(caseInsensitive ? TFilterOptions(foCaseInsensitive) : TFilterOptions(0));
    ds.SetFiltered(false);
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    const int indexedCount = ds.RecordCount();
    const std::vector<std::string> indexed = Rows(ds);
    ds.SetFiltered(false);
    ds.OnFilterRecord = [](TDataSet&, bool& accept) { accept = true; };
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), indexedCount) << filter.toStdString();
    EXPECT_EQ(Rows(ds), indexed) << filter.toStdString();
    ds.SetFiltered(false);
    ds.OnFilterRecord = nullptr;
}

TEST(EqualityIndex, FiltersGiveWhatAScanGivesForEveryKindOfValue) {
    auto ds = Large();
    const char* filters[] = {
        "ID = 5",
        "5 = ID",
        "ID = 99",
        "ID = 5 AND T = 'abc'",
        "T = 'abc' AND ID = 5",
        "F = 1",
        "F = 1.5",
        "F = 0",
        "F = -0",
        "ID = 3 AND F = 1.5",
        "F = 3",
        "C = 0.25",
        "C = 1",
        "C = 0",
        "C = 0.5 AND ID = 2",
        "T = 'Abc'",
        "T = 'O''Brien'",
        "T = ''",
        "T = 'nadie'",
        "T = 'C2020-000001' AND ID = 5",
        "D = '2023-03-15'",
        "ID = 5 OR T = 'abc'",
        "NOT ID = 5",
        "ID = NULL",
        "ID = 4 AND ID = 5",
        "ID = 4 AND F > 1",
        "ID = '7'",
    };
    for (const char* f : filters)
        ExpectSameAsScan(*ds, QString::fromUtf8(f));
    // Case-insensitive texts are scanned; numbers still use the index.
    ExpectSameAsScan(*ds, QStringLiteral("T = 'ABC'"), true);
    ExpectSameAsScan(*ds, QStringLiteral("T = 'abc' AND ID = 5"), true);
}

TEST(EqualityIndex, FollowsInsertsEditsAndDeletesMadeAfterItWasBuilt) {
    auto ds = Large();
    ds->SetFilter(QStringLiteral("ID = 42"));
    ds->SetFiltered(true);
    EXPECT_EQ(ds->RecordCount(), 0);

    ds->SetFiltered(false);
    ds->Last();
    ds->Edit();
    ds->FieldByName(QStringLiteral("ID"))->SetValue(42);
    ds->Post();
    ds->AppendRecord({42, 1.0, Variant::null(), "nuevo", Variant::null()});
    ds->SetFiltered(true);
    ASSERT_EQ(ds->RecordCount(), 2);
    ds->First();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("T"))->AsString(), QStringLiteral("C2020-000001"));

    ds->Delete(); // the edited one
    ds->SetFiltered(false);
    ds->SetFiltered(true);
    ASSERT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("T"))->AsString(), QStringLiteral("nuevo"));

    // Reloading the store (a new packet) replaces what the index held.
    auto other = Large();
    ds->LoadFromPacket(other->ToPacket());
    ds->SetFilter(QStringLiteral("ID = 42"));
    ds->SetFiltered(true);
    EXPECT_EQ(ds->RecordCount(), 0);
    ds->SetFilter(QStringLiteral("ID = 12"));
    EXPECT_EQ(ds->RecordCount(), 92);
}

} // namespace
