// TFieldDef and TFieldDefs: the column layout a dataset is opened with.
#pragma once

#include "platform/data/types.h"
#include "platform/rtl/export.h"

#include <QString>
#include <memory>
#include <vector>

namespace data {

class CZ_EXPORT TFieldDef {
public:
    TFieldDef() = default;
    TFieldDef(QString name, TFieldType type, int size = 0, bool required = false)
        : Name(std::move(name)), DataType(type), Size(size), Required(required) {}

    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0; // characters for texts, 0 for the other types
    bool Required = false;
    bool ReadOnly = false;
    int FieldNo = 0; // 1-based position, kept by TFieldDefs
};

class CZ_EXPORT TFieldDefs {
public:
    TFieldDefs() = default;
    TFieldDefs(const TFieldDefs& other);
    TFieldDefs& operator=(const TFieldDefs& other);

    // Adds a definition; a duplicate name (ignoring case) raises EDatabaseError.
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    TFieldDef& AddFieldDef(const TFieldDef& def);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TFieldDef& Items(int index) const; // EListError when out of range
    TFieldDef& operator[](int index) const { return Items(index); }
    int IndexOf(const QString& name) const; // ignoring case; -1 when absent
    TFieldDef* FindDef(const QString& name) const;
    TFieldDef& Find(const QString& name) const; // EDatabaseError "Campo '%1' no encontrado"

private:
    std::vector<std::unique_ptr<TFieldDef>> items_;
};

} // namespace data
