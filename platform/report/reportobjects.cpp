// The printable objects of a report template.
#include "platform/report/reportobjects.h"

namespace rpt {

ReportComponent::~ReportComponent() = default;

} // namespace rpt
