// TDataModule: a non-visual container of components with creation and destruction handlers.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/ui/control.h"

namespace ui {

class CZ_EXPORT TDataModule : public rtl::TComponent {
public:
    explicit TDataModule(rtl::TComponent* owner);
    // Runs OnDestroy (unless DoDestroy ran it) while the owned components still exist.
    ~TDataModule() override;

    // The application runs DoCreate for data modules it creates; a derived class whose destruction
    // handler needs its own members calls DoDestroy in its destructor.
    virtual void DoCreate();
    void DoDestroy();

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;

private:
    bool destroyed_ = false;
};

} // namespace ui
