// TParam and TParams: named parameters of a dataset's command, with declared data types.
#pragma once

#include "platform/data/types.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace data {

class CZ_EXPORT TParam {
public:
    TParam() = default;
    TParam(QString name, TFieldType type = ftUnknown, TParamType paramType = ptInput)
        : Name(std::move(name)), DataType(type), ParamType(paramType) {}

    QString Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    int Size = 0;

    // The raw value. Setting it leaves DataType as it is, except that an ftUnknown parameter takes
    // the type of the value.
    const rtl::Variant& Value() const { return value_; }
    void SetValue(const rtl::Variant& value);
    bool IsNull() const { return value_.isEmptyOrNull(); }
    void Clear() { value_ = rtl::Variant::null(); }
    bool Bound() const { return !value_.isEmpty(); }

    // Typed reads give the neutral value (0, empty text, false) for a null parameter.
    QString AsString() const;
    std::int16_t AsSmallInt() const;
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    std::uint16_t AsWord() const;
    double AsFloat() const;
    double AsCurrency() const;
    bool AsBoolean() const;
    rtl::TDateTime AsDate() const;
    rtl::TDateTime AsTime() const;
    rtl::TDateTime AsDateTime() const;

    // Typed writes set DataType to the matching type and store the value in that type.
    void SetAsString(const QString& value);
    void SetAsSmallInt(std::int16_t value);
    void SetAsInteger(std::int32_t value);
    void SetAsLargeInt(std::int64_t value);
    void SetAsWord(std::uint16_t value);
    void SetAsFloat(double value);
    void SetAsCurrency(double value);
    void SetAsBoolean(bool value);
    void SetAsDate(rtl::TDateTime value);
    void SetAsTime(rtl::TDateTime value);
    void SetAsDateTime(rtl::TDateTime value);

    void Assign(const TParam& other) { *this = other; }

private:
    rtl::Variant value_;
};

class CZ_EXPORT TParams {
public:
    TParams() = default;
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);

    // Adds a parameter (names may repeat only through AddParam; lookups find the first).
    TParam& CreateParam(TFieldType type, const QString& name, TParamType paramType = ptInput);
    TParam& AddParam(const TParam& param);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TParam& Items(int index) const; // EListError when out of range
    TParam& operator[](int index) const { return Items(index); }
    TParam* FindParam(const QString& name) const;   // ignoring case; nullptr when absent
    TParam& ParamByName(const QString& name) const; // EDatabaseError "Parámetro '%1' no encontrado"
    // Copies the values (and types) of the parameters of `source` that have a namesake here.
    void AssignValues(const TParams& source);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};

} // namespace data
