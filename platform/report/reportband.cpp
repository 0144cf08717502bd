// Bands of a report page.
#include "platform/report/reportband.h"

#include "platform/rtl/strings.h"

namespace rpt {

Band::~Band() = default;

void Band::adopt(std::unique_ptr<ReportObject> object) {
    // The back pointer is set before the object moves into objects_, because the parameter is null
    // once its ownership has been handed over.
    object->band_ = this;
    objects_.push_back(std::move(object));
}

ReportObject* Band::FindObject(const QString& name) const {
    for (const auto& object : objects_) {
        if (rtl::SameText(object->Name, name)) {
            return object.get();
        }
    }
    return nullptr;
}

} // namespace rpt
