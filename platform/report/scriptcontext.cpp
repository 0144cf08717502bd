// The context of a script routine.
#include "platform/report/scriptcontext.h"

#include "platform/report/expression.h"
#include "platform/report/report.h"
#include "platform/rtl/exceptions.h"

namespace rpt {

// Answers the lookups of a script routine by passing them on: object, global and dataset names go
// to the Report, variables and fields to the ExpressionContext. It owns none of the three objects
// it refers to, so report, sender and values must outlive it. Line and page are copied when it is
// built and do not follow the printing afterwards.
ScriptContext::ScriptContext(Report& report, ReportComponent& sender, ExpressionContext& values, int line,
                             int page)
    : report_(report), sender_(sender), values_(values), line_(line), page_(page) {}

ReportComponent* ScriptContext::FindObject(const QString& name) const {
    return report_.FindObject(name);
}

ReportComponent& ScriptContext::Object(const QString& name) const {
    ReportComponent* c = report_.FindObject(name);
    if (!c) {
        throw rtl::Exception(QStringLiteral("El reporte no tiene un objeto \"%1\".").arg(name));
    }
    return *c;
}

rtl::Variant ScriptContext::Global(const QString& name) const {
    return report_.Global(name);
}

void ScriptContext::SetGlobal(const QString& name, const rtl::Variant& value) {
    report_.SetGlobal(name, value);
}

rtl::Variant ScriptContext::Variable(const QString& name) const {
    return values_.variable(name);
}

rtl::Variant ScriptContext::Field(const QString& dataSet, const QString& field) const {
    return values_.field(dataSet, field);
}

data::TDataSet* ScriptContext::DataSet(const QString& name) const {
    const ReportDataSet* ds = report_.FindDataSet(name);
    // An unknown name gives nullptr; otherwise the caller gets the entry's own pointer, not the
    // entry.
    return ds ? ds->dataSet : nullptr;
}

} // namespace rpt
