// TFieldDef and TFieldDefs.
#include "platform/data/fielddefs.h"

#include "platform/rtl/exceptions.h"

namespace data {

// Keeps an ordered list of column definitions that owns its entries and finds them by position or
// by name. Both ways of adding end in AddFieldDef, which rejects repeats and numbers the new
// entry, while name lookups share the linear scan in IndexOf.
TFieldDefs::TFieldDefs(const TFieldDefs& other) {
    *this = other;
}

TFieldDefs& TFieldDefs::operator=(const TFieldDefs& other) {
    // Without this check, assigning a list to itself would clear it and then copy from nothing.
    if (this == &other)
        return *this;
    items_.clear();
    for (const auto& def : other.items_)
        items_.push_back(std::make_unique<TFieldDef>(*def));
    return *this;
}

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required) {
    return AddFieldDef(TFieldDef(name, type, size, required));
}

TFieldDef& TFieldDefs::AddFieldDef(const TFieldDef& def) {
    if (IndexOf(def.Name) >= 0)
        throw rtl::EDatabaseError(QStringLiteral("Nombre de campo duplicado: '%1'").arg(def.Name));
    items_.push_back(std::make_unique<TFieldDef>(def));
    // The count already includes the new entry, so the first one gets 1. Entries are separate heap
    // objects, so the returned reference survives later additions, until Clear or an assignment.
    items_.back()->FieldNo = Count();
    return *items_.back();
}

void TFieldDefs::Clear() {
    items_.clear();
}

TFieldDef& TFieldDefs::Items(int index) const {
    if (index < 0 || index >= Count())
        throw rtl::EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return *items_[static_cast<std::size_t>(index)];
}

int TFieldDefs::IndexOf(const QString& name) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)]->Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TFieldDef* TFieldDefs::FindDef(const QString& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
}

TFieldDef& TFieldDefs::Find(const QString& name) const {
    if (TFieldDef* def = FindDef(name))
        return *def;
    throw rtl::EDatabaseError(QStringLiteral("Campo '%1' no encontrado").arg(name));
}

} // namespace data
