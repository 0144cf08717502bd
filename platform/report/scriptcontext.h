// What a script routine of a template sees: the report, the object about to print, globals and data.
#pragma once

#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>

namespace data {
class TDataSet;
}

namespace rpt {

class Report;
class ReportComponent;
class ExpressionContext;

class CZ_EXPORT ScriptContext {
public:
    ScriptContext(Report& report, ReportComponent& sender, ExpressionContext& values, int line, int page);

    Report& report() const { return report_; }
    // The band or object whose OnBeforePrint runs.
    ReportComponent& sender() const { return sender_; }
    // A band or object of any page by name; nullptr when there is none.
    ReportComponent* FindObject(const QString& name) const;
    // The same, raising rtl::Exception naming it when there is none.
    ReportComponent& Object(const QString& name) const;

    // Script globals: kept by the report between routines and printable as [name].
    rtl::Variant Global(const QString& name) const;
    void SetGlobal(const QString& name, const rtl::Variant& value);

    // A variable as a memo reads it: globals, declared variables, the report's get-value handler.
    rtl::Variant Variable(const QString& name) const;
    // A field of a report dataset's current record (ConvertNulls applies).
    rtl::Variant Field(const QString& dataSet, const QString& field) const;
    // The dataset behind a report dataset name; nullptr when there is none.
    data::TDataSet* DataSet(const QString& name) const;

    int Line() const { return line_; } // record number of the innermost data band printing, from 1
    int Page() const { return page_; } // page being filled, from 1

private:
    Report& report_;
    ReportComponent& sender_;
    ExpressionContext& values_;
    int line_;
    int page_;
};

} // namespace rpt
