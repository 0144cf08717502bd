// TComponent: owner-managed lifetime. An owner frees the components it owns when it is destroyed,
// the last one owned first.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace rtl {

class CZ_EXPORT TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent(); // frees the owned components (last first), then leaves its owner
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const; // EListError when out of range
    // The owned component of that name (ignoring the case of a-z), or nullptr.
    TComponent* FindComponent(const QString& name) const;
    void InsertComponent(TComponent* component); // takes ownership (leaves its previous owner)
    void RemoveComponent(TComponent* component); // gives up ownership without freeing

    QString Name;
    std::intptr_t Tag = 0;

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
};

} // namespace rtl
