// TPanel: a container with an optional centred caption and a raised or flat border.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <QLabel>
#include <QPointer>

namespace ui {

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class CZ_EXPORT TPanel : public TControl {
public:
    explicit TPanel(rtl::TComponent* owner);

    QString Caption() const;
    void SetCaption(const QString& caption);
    void SetBevelOuter(TBevelCut bevel);
    TBevelCut BevelOuter() const { return bevel_; }

protected:
    void Resized() override;

private:
    QPointer<QLabel> caption_;
    TBevelCut bevel_ = bvRaised;
};

} // namespace ui
