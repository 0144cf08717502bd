// Fixtures of the report engine tests: client datasets of employees and details, prepared-page queries.
#pragma once

#include "platform/data/clientdataset.h"
#include "platform/report/imageref.h"
#include "platform/report/preparedreport.h"
#include "platform/report/report.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace enginetest {

// Emp: COD, NOMBRE, SUELDO, FECHA; three employees, the second with NOMBRE and SUELDO null.
// Det: COD, CONCEPTO, VALOR; Vac: COD, SEC. Moving Emp filters Det and Vac to its employee, the way a
// report data module reloads its detail queries after every scroll.
struct Payroll {
    std::unique_ptr<data::TClientDataSet> emp;
    std::unique_ptr<data::TClientDataSet> det;
    std::unique_ptr<data::TClientDataSet> vac;

    Payroll() {
        using rtl::Variant;
        emp = std::make_unique<data::TClientDataSet>(nullptr);
        emp->FieldDefs().Add(QStringLiteral("COD"), data::ftInteger, 0, true);
        emp->FieldDefs().Add(QStringLiteral("NOMBRE"), data::ftString, 30);
        emp->FieldDefs().Add(QStringLiteral("SUELDO"), data::ftFloat);
        emp->FieldDefs().Add(QStringLiteral("FECHA"), data::ftDateTime);
        emp->CreateDataSet();
        emp->AppendRecord({1, "  Ana  ", 1234567.891, Variant::fromDate(rtl::EncodeDate(2024, 3, 5))});
        emp->AppendRecord(
            {2, Variant::null(), Variant::null(), Variant::fromDate(rtl::EncodeDate(2023, 12, 31))});
        emp->AppendRecord({3, "Carlos", 2500000.0, Variant::fromDate(rtl::EncodeDate(2020, 1, 15))});
        emp->MergeChangeLog();

        det = std::make_unique<data::TClientDataSet>(nullptr);
        det->FieldDefs().Add(QStringLiteral("COD"), data::ftInteger);
        det->FieldDefs().Add(QStringLiteral("CONCEPTO"), data::ftString, 40);
        det->FieldDefs().Add(QStringLiteral("VALOR"), data::ftFloat);
        det->CreateDataSet();
        det->AppendRecord({1, "Salario", 1000000.0});
        det->AppendRecord({1, "Prima", 200000.0});
        det->AppendRecord({1, "Bono", 50000.0});
        det->AppendRecord({2, "Salario", 150000.0});
        det->AppendRecord({3, "Salario", 70000.0});
        det->MergeChangeLog();

        vac = std::make_unique<data::TClientDataSet>(nullptr);
        vac->FieldDefs().Add(QStringLiteral("COD"), data::ftInteger);
        vac->FieldDefs().Add(QStringLiteral("SEC"), data::ftInteger);
        vac->CreateDataSet();
        vac->AppendRecord({1, 1});
        vac->AppendRecord({1, 2});
        vac->AppendRecord({3, 1});
        vac->MergeChangeLog();

        emp->AfterScroll = [this](data::TDataSet& ds) {
            const QString filter =
                QStringLiteral("COD = %1").arg(ds.FieldByName(QStringLiteral("COD"))->AsInteger());
            for (data::TClientDataSet* d : {det.get(), vac.get()}) {
                d->SetFiltered(false);
                d->SetFilter(filter);
                d->SetFiltered(true);
                d->First();
            }
        };
        emp->First();
    }

    void bind(rpt::Report& report) const {
        report.AddDataSet(QStringLiteral("Emp"), emp.get());
        report.AddDataSet(QStringLiteral("Det"), det.get());
        report.AddDataSet(QStringLiteral("Vac"), vac.get());
    }
};

// The texts of a page in painting order.
inline QStringList pageTexts(const rpt::PreparedPage& page) {
    QStringList out;
    for (const rpt::PageItem& item : page.items()) {
        if (const auto* text = std::get_if<rpt::TextItem>(&item)) {
            out << text->text;
        }
    }
    return out;
}

inline QStringList allTexts(const rpt::PreparedReport& report) {
    QStringList out;
    for (int i = 0; i < report.pageCount(); ++i) {
        out << pageTexts(report.page(i));
    }
    return out;
}

// The first text item of the page whose text starts with prefix; nullptr when none.
inline const rpt::TextItem* findText(const rpt::PreparedPage& page, const QString& prefix) {
    for (const rpt::PageItem& item : page.items()) {
        if (const auto* text = std::get_if<rpt::TextItem>(&item)) {
            if (text->text.startsWith(prefix)) {
                return text;
            }
        }
    }
    return nullptr;
}

// The message of the rtl::Exception the body raises ("" when none).
template <typename F>
QString errorOf(F&& body) {
    try {
        body();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return QString();
}

// A dataset of one integer field N, 1 to count.
std::unique_ptr<data::TClientDataSet> numbers(int count);

// Rows of 300 px, three to a letter page, each with an outline entry "Fila <n> en <page>" and a
// picture; a page header "Página <p> de <total>"; background the page's picture. printed (when given)
// counts the rows laid out.
void rowsReport(rpt::Report& report, data::TDataSet* rows, int* printed = nullptr,
                std::shared_ptr<const rpt::ImageRef> background = nullptr);

// A temporary folder for output files, removed with the fixture.
QString tempDir();

} // namespace enginetest
