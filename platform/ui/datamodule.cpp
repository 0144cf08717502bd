// TDataModule: creation and destruction handlers.
#include "platform/ui/datamodule.h"

namespace ui {

TDataModule::TDataModule(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TDataModule::~TDataModule() {
    try {
        DoDestroy();
    } catch (...) {
        // A destructor must not raise; the handler's error is lost with the module.
    }
}

void TDataModule::DoCreate() {
    if (OnCreate)
        OnCreate(this);
}

void TDataModule::DoDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    if (OnDestroy)
        OnDestroy(this);
}

} // namespace ui
