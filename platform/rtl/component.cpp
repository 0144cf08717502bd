// TComponent: the owner keeps a list of its components and frees them, the last one first.
#include "platform/rtl/component.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

#include <algorithm>

namespace rtl {

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr) {
        owner->InsertComponent(this);
    }
}

TComponent::~TComponent() {
    // Each component leaves the list before it is deleted, so its destructor may delete siblings or
    // walk the owner's list; the owner pointer stays valid for it until it is gone.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        delete last;
    }
    if (owner_ != nullptr) {
        owner_->RemoveComponent(this);
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) {
        throw EListError(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
    }
    return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const QString& name) const {
    if (name.isEmpty()) {
        return nullptr;
    }
    for (TComponent* c : components_) {
        if (SameText(c->Name, name)) {
            return c;
        }
    }
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    if (component == nullptr) {
        return;
    }
    // Owning oneself or an owner of oneself would free a component twice.
    for (const TComponent* o = this; o != nullptr; o = o->owner_) {
        if (o == component) {
            throw EInvalidOperation(QStringLiteral("Un componente no puede ser dueño de sí mismo"));
        }
    }
    if (component->owner_ == this &&
        std::find(components_.begin(), components_.end(), component) != components_.end()) {
        return;
    }
    if (component->owner_ != nullptr) {
        component->owner_->RemoveComponent(component);
    }
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component) {
    if (component == nullptr) {
        return;
    }
    const auto it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) {
        components_.erase(it);
    }
    if (component->owner_ == this) {
        component->owner_ = nullptr;
    }
}

} // namespace rtl
