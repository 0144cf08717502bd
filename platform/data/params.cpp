// TParam and TParams.
#include "platform/data/params.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

namespace data {

namespace {

// Keeps a value together with its declared field type, and an ordered list of such parameters that
// is searched by name. A plain SetValue infers the type through this mapping only while it is
// still ftUnknown, whereas the typed setters settle the type themselves. The typed getters convert
// whatever is stored, after a null check. The list owns its parameters on the heap and copies them
// deeply, so two lists never share one.
TFieldType TypeOfVariant(const rtl::Variant& value) {
    using rtl::VarType;
    switch (value.type()) {
    case VarType::SmallInt:
    case VarType::ShortInt:
    case VarType::Byte:
        return ftSmallint;
    case VarType::Integer:
        return ftInteger;
    case VarType::Word:
        return ftWord;
    // An unsigned 32-bit value such as 4000000000 does not fit ftInteger, so it goes to
    // ftLargeint.
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
        return ftLargeint;
    case VarType::Single:
    case VarType::Double:
        return ftFloat;
    case VarType::Currency:
        return ftCurrency;
    case VarType::Date:
        return ftDateTime;
    case VarType::Boolean:
        return ftBoolean;
    case VarType::OleStr:
    case VarType::UString:
        return ftWideString;
    case VarType::String:
        return ftString;
    // Empty and null values land here, so a parameter that is still ftUnknown can take its type
    // from a later value.
    default:
        return ftUnknown;
    }
}

} // namespace

void TParam::SetValue(const rtl::Variant& value) {
    value_ = value;
    if (DataType == ftUnknown)
        DataType = TypeOfVariant(value);
}

QString TParam::AsString() const {
    return rtl::VarToStr(value_);
}
std::int16_t TParam::AsSmallInt() const {
    return IsNull() ? std::int16_t{0} : static_cast<std::int16_t>(value_.toInt());
}
std::int32_t TParam::AsInteger() const {
    return IsNull() ? 0 : value_.toInt();
}
std::int64_t TParam::AsLargeInt() const {
    return IsNull() ? 0 : value_.toInt64();
}
std::uint16_t TParam::AsWord() const {
    return IsNull() ? 0 : static_cast<std::uint16_t>(value_.toInt());
}
double TParam::AsFloat() const {
    return IsNull() ? 0.0 : value_.toDouble();
}
double TParam::AsCurrency() const {
    return AsFloat();
}
bool TParam::AsBoolean() const {
    return IsNull() ? false : value_.toBool();
}
rtl::TDateTime TParam::AsDate() const {
    return IsNull() ? 0.0 : rtl::DateOf(value_.toDateTime());
}
rtl::TDateTime TParam::AsTime() const {
    return IsNull() ? 0.0 : rtl::TimeOf(value_.toDateTime());
}
rtl::TDateTime TParam::AsDateTime() const {
    return IsNull() ? 0.0 : value_.toDateTime();
}

// A parameter declared with one of the listed text or memo types keeps it; ftInteger or ftUnknown,
// for example, becomes ftWideString.
void TParam::SetAsString(const QString& value) {
    if (DataType != ftString && DataType != ftFixedChar && DataType != ftFixedWideChar &&
        DataType != ftMemo && DataType != ftWideMemo)
        DataType = ftWideString;
    value_ = rtl::Variant(value);
}
void TParam::SetAsSmallInt(std::int16_t value) {
    DataType = ftSmallint;
    value_ = rtl::Variant::fromSmallInt(value);
}
void TParam::SetAsInteger(std::int32_t value) {
    DataType = ftInteger;
    value_ = rtl::Variant(value);
}
void TParam::SetAsLargeInt(std::int64_t value) {
    DataType = ftLargeint;
    value_ = rtl::Variant(value);
}
void TParam::SetAsWord(std::uint16_t value) {
    DataType = ftWord;
    value_ = rtl::Variant::fromWord(value);
}
void TParam::SetAsFloat(double value) {
    DataType = ftFloat;
    value_ = rtl::Variant(value);
}
// Both this and SetAsFloat build the value from a double; DataType alone records that it is
// currency.
void TParam::SetAsCurrency(double value) {
    DataType = ftCurrency;
    value_ = rtl::Variant(value);
}
void TParam::SetAsBoolean(bool value) {
    DataType = ftBoolean;
    value_ = rtl::Variant(value);
}
// The date, time and date-time setters all store through fromDate, so DataType tells the three
// apart; here the time of day is dropped before storing.
void TParam::SetAsDate(rtl::TDateTime value) {
    DataType = ftDate;
    value_ = rtl::Variant::fromDate(rtl::DateOf(value));
}
void TParam::SetAsTime(rtl::TDateTime value) {
    DataType = ftTime;
    value_ = rtl::Variant::fromDate(rtl::TimeOf(value));
}
void TParam::SetAsDateTime(rtl::TDateTime value) {
    DataType = ftDateTime;
    value_ = rtl::Variant::fromDate(value);
}

TParams::TParams(const TParams& other) {
    *this = other;
}

TParams& TParams::operator=(const TParams& other) {
    // Without this check, clearing items_ would destroy the source before it is copied.
    if (this == &other)
        return *this;
    items_.clear();
    for (const auto& p : other.items_)
        items_.push_back(std::make_unique<TParam>(*p));
    return *this;
}

TParam& TParams::CreateParam(TFieldType type, const QString& name, TParamType paramType) {
    return AddParam(TParam(name, type, paramType));
}

TParam& TParams::AddParam(const TParam& param) {
    // Each parameter has its own heap object, so references handed out stay valid while the vector
    // grows; Clear, assignment and destruction end them.
    items_.push_back(std::make_unique<TParam>(param));
    return *items_.back();
}

void TParams::Clear() {
    items_.clear();
}

TParam& TParams::Items(int index) const {
    if (index < 0 || index >= Count())
        throw rtl::EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return *items_[static_cast<std::size_t>(index)];
}

TParam* TParams::FindParam(const QString& name) const {
    for (const auto& p : items_)
        if (p->Name.compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam& TParams::ParamByName(const QString& name) const {
    if (TParam* p = FindParam(name))
        return *p;
    throw rtl::EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

void TParams::AssignValues(const TParams& source) {
    for (const auto& p : source.items_)
        if (TParam* mine = FindParam(p->Name)) {
            // Setting the type first means SetValue infers one only when the source is ftUnknown:
            // an integer value then makes this parameter ftInteger. Size and ParamType stay as
            // they were, and a null source value replaces the old one.
            mine->DataType = p->DataType;
            mine->SetValue(p->Value());
        }
}

} // namespace data
