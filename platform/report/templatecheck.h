// Internal to the library: the consistency check of a template, shared by Report::Validate and the loader.
#pragma once

#include <QString>
#include <optional>

namespace rpt {

class Report;

struct TemplateFault {
    const void* where = nullptr; // the ReportComponent or ReportPage at fault
    QString message;
};

std::optional<TemplateFault> checkTemplate(const Report& report);

} // namespace rpt
