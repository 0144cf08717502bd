// TField, its typed descendants and TFields.
#include "platform/data/field.h"

#include "platform/data/dataset.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"

#include <limits>

namespace data {

namespace {

// Gives typed access to one column of a dataset's current record, and creates and looks up the
// field objects. A field stores no value itself: the As... getters read through Value, the setters
// end in SetValue, and both delegate to the dataset, with column_ selecting the value to read.
// Convert maps a variant to the representation of a field type, using the range check here for the
// narrow integer types. A field has to join its dataset while that is closed, and without a
// dataset or a bound column it reads as null.
rtl::Variant CheckedInt(std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high)
        throw rtl::EDatabaseError(QStringLiteral("El valor %1 está fuera del rango del campo").arg(value));
    return rtl::Variant(value);
}

} // namespace

TField::TField(rtl::TComponent* owner, TFieldType type) : rtl::TComponent(owner), type_(type) {}

TField::~TField() {
    if (dataSet_)
        dataSet_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_)
        return;
    // Both datasets are checked before anything changes, so a refused move leaves the field where
    // it was. Passing nullptr to leave an open dataset is refused too.
    if ((dataSet_ && dataSet_->Active()) || (dataSet && dataSet->Active()))
        throw rtl::EDatabaseError(
            QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    // dataSet_ is not assigned in this method; RemoveField and AddField are relied on to keep the
    // pointer and the dataset's list in step.
    if (dataSet_)
        dataSet_->RemoveField(this);
    if (dataSet)
        dataSet->AddField(this);
}

// Searches the dataset's list on each call, so the result follows the current order of Fields. It
// is a different number from column_, which indexes the record's values.
int TField::Index() const {
    if (!dataSet_)
        return -1;
    const auto& items = dataSet_->Fields();
    for (int i = 0; i < items.Count(); ++i)
        if (items[i] == this)
            return i;
    return -1;
}

int TField::DisplayWidth() const {
    if (displayWidth_ > 0)
        return displayWidth_;
    switch (type_) {
    case ftSmallint:
    case ftWord:
        return 6;
    case ftLargeint:
        return 15;
    case ftBoolean:
        return 5;
    case ftDateTime:
        return 18;
    default:
        // A string type with Size 40 gets width 40; with Size 0 it falls back to 10, like the
        // remaining types.
        return IsStringType(type_) && Size > 0 ? Size : 10;
    }
}

bool TField::CanModify() const {
    return !ReadOnly && dataSet_ && (dataSet_->State() == dsEdit || dataSet_->State() == dsInsert);
}

bool TField::IsNull() const {
    // CurrentValue may return nullptr, so a missing dataset, an unbound column and an absent value
    // all count as null.
    const rtl::Variant* v = dataSet_ && column_ >= 0 ? dataSet_->CurrentValue(column_) : nullptr;
    return !v || v->isEmptyOrNull();
}

rtl::Variant TField::Value() const {
    const rtl::Variant* v = dataSet_ && column_ >= 0 ? dataSet_->CurrentValue(column_) : nullptr;
    // Empty variants are turned into Null here, which is why the getters below need to test only
    // isNull().
    if (!v || v->isEmptyOrNull())
        return rtl::Variant::null();
    return *v;
}

void TField::SetValue(const rtl::Variant& value) {
    if (!dataSet_)
        throw rtl::EDatabaseError(
            QStringLiteral("El campo '%1' no tiene conjunto de datos").arg(DisplayLabel()));
    dataSet_->SetFieldValue(*this, value);
}

rtl::Variant TField::Convert(TFieldType type, const rtl::Variant& value, int size) {
    using rtl::Variant;
    if (value.isEmptyOrNull())
        return Variant::null();
    switch (type) {
    case ftSmallint:
        // The range is checked on the 64-bit value before the cast. 40000 therefore raises an
        // error, where the cast alone would wrap it to -25536.
        return Variant::fromSmallInt(
            static_cast<std::int16_t>(CheckedInt(value.toInt64(), std::numeric_limits<std::int16_t>::min(),
                                                 std::numeric_limits<std::int16_t>::max())
                                          .toInt64()));
    case ftInteger:
    case ftAutoInc:
        return Variant(value.toInt());
    case ftWord:
        // Same order as for ftSmallint: -1 is refused instead of becoming 65535.
        return Variant::fromWord(static_cast<std::uint16_t>(CheckedInt(value.toInt64(), 0, 65535).toInt64()));
    case ftLargeint:
        return Variant(value.toInt64());
    case ftFloat:
    case ftCurrency:
        return Variant(value.toDouble());
    case ftBoolean:
        return Variant(value.toBool());
    case ftDate:
        // ftDate and ftTime each keep one part of the value, so a time of day assigned to a date
        // column is dropped, while ftDateTime keeps both.
        return Variant::fromDate(rtl::DateOf(value.toDateTime()));
    case ftTime:
        return Variant::fromDate(rtl::TimeOf(value.toDateTime()));
    case ftDateTime:
        return Variant::fromDate(value.toDateTime());
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar: {
        QString text = value.isStr() ? value.rawString() : value.toString();
        // Longer text is cut silently, not refused: with size 5, "ABCDEFG" is stored as "ABCDE". A
        // size of 0 means no limit, and the memo and blob cases below ignore size altogether.
        if (size > 0 && text.size() > size)
            text.truncate(size);
        return Variant(text);
    }
    case ftMemo:
    case ftWideMemo:
        return Variant(value.isStr() ? value.rawString() : value.toString());
    case ftBlob:
        return Variant::fromAnsiString(value.isStr() ? value.rawString() : value.toString());
    case ftUnknown:
        break;
    }
    return value;
}

QString TField::AsString() const {
    const rtl::Variant v = Value();
    if (v.isNull())
        return QString();
    switch (type_) {
    case ftFloat:
    case ftCurrency:
        return rtl::FloatToStr(v.toDouble());
    case ftBoolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ftDate:
        return rtl::DateToStr(v.toDateTime());
    case ftTime:
        return rtl::TimeToStr(v.toDateTime());
    case ftDateTime:
        return rtl::DateTimeToStr(v.toDateTime());
    default:
        if (IsIntegerType(type_))
            return rtl::IntToStr(v.toInt64());
        return v.isStr() ? v.rawString() : v.toString();
    }
}

void TField::SetAsString(const QString& value) {
    // This test must precede the empty check: for text and blob types an empty string is stored as
    // a value, whereas for the other types it means Null.
    if (IsStringType(type_) || IsBlobType(type_)) {
        SetValue(rtl::Variant(value));
        return;
    }
    if (value.isEmpty()) {
        SetValue(rtl::Variant::null());
        return;
    }
    switch (type_) {
    case ftDate:
        SetValue(rtl::Variant::fromDate(rtl::StrToDate(value)));
        break;
    case ftTime:
        SetValue(rtl::Variant::fromDate(rtl::StrToTime(value)));
        break;
    case ftDateTime:
        SetValue(rtl::Variant::fromDate(rtl::StrToDateTime(value)));
        break;
    case ftBoolean:
        SetValue(rtl::Variant(rtl::StrToBool(value)));
        break;
    case ftFloat:
    case ftCurrency:
        SetValue(rtl::Variant(static_cast<double>(rtl::StrToFloat(value))));
        break;
    default:
        // Integer types are parsed at 64 bits whatever their width; fitting the number to the
        // column is left to SetValue.
        SetValue(rtl::Variant(rtl::StrToInt64(value)));
        break;
    }
}

// Null reads as 0, so callers that must tell a missing value from a real zero have to ask IsNull.
// The other numeric, boolean and date getters follow the same pattern.
std::int32_t TField::AsInteger() const {
    const rtl::Variant v = Value();
    return v.isNull() ? 0 : v.toInt();
}
void TField::SetAsInteger(std::int32_t value) {
    SetValue(rtl::Variant(value));
}
std::int64_t TField::AsLargeInt() const {
    const rtl::Variant v = Value();
    return v.isNull() ? 0 : v.toInt64();
}
void TField::SetAsLargeInt(std::int64_t value) {
    SetValue(rtl::Variant(value));
}
double TField::AsFloat() const {
    const rtl::Variant v = Value();
    return v.isNull() ? 0.0 : v.toDouble();
}
void TField::SetAsFloat(double value) {
    SetValue(rtl::Variant(value));
}
// Currency travels as a double in both directions, matching what Convert produces for ftCurrency.
double TField::AsCurrency() const {
    return AsFloat();
}
void TField::SetAsCurrency(double value) {
    SetValue(rtl::Variant(value));
}
bool TField::AsBoolean() const {
    const rtl::Variant v = Value();
    return v.isNull() ? false : v.toBool();
}
void TField::SetAsBoolean(bool value) {
    SetValue(rtl::Variant(value));
}
rtl::TDateTime TField::AsDateTime() const {
    const rtl::Variant v = Value();
    return v.isNull() ? 0.0 : v.toDateTime();
}
void TField::SetAsDateTime(rtl::TDateTime value) {
    SetValue(rtl::Variant::fromDate(value));
}

QByteArray TField::AsBytes() const {
    const rtl::Variant v = Value();
    if (v.isNull())
        return QByteArray();
    // Blob text holds one character per byte, and Latin-1 maps U+0000 to U+00FF straight onto
    // bytes 0 to 255. Byte E9 is kept as U+00E9 and comes back as E9; UTF-8 would give the two
    // bytes C3 A9.
    if (type_ == ftBlob)
        return v.rawString().toLatin1();
    return AsString().toUtf8();
}

// Mirrors AsBytes and must use the same encodings for blobs to survive a round trip. Other types
// pass through SetAsString, so empty input clears a number or date.
void TField::SetBytes(const QByteArray& bytes) {
    if (type_ == ftBlob)
        SetValue(rtl::Variant::fromAnsiString(QString::fromLatin1(bytes)));
    else
        SetAsString(QString::fromUtf8(bytes));
}

QString TField::DisplayText() const {
    const rtl::Variant v = Value();
    if (v.isNull())
        return QString();
    if (type_ == ftBlob)
        return QStringLiteral("(BLOB)");
    // A pattern applies only to numbers and dates. For other types it is ignored and control falls
    // through to the plain text.
    if (!DisplayFormat.isEmpty()) {
        if (IsIntegerType(type_) || IsFloatType(type_))
            return rtl::FormatFloat(DisplayFormat, v.toLongDouble());
        if (IsDateTimeType(type_))
            return rtl::FormatDateTime(DisplayFormat, v.toDateTime());
    }
    // Currency without a DisplayFormat takes its number of decimals from the global format
    // settings, so the display can differ from AsString.
    if (type_ == ftCurrency)
        return rtl::FloatToStrF(v.toLongDouble(), rtl::FloatFormat::Currency, 15,
                                rtl::formatSettings().CurrencyDecimals);
    return AsString();
}

rtl::Variant TField::OldValue() const {
    if (!dataSet_ || column_ < 0)
        return rtl::Variant::null();
    return dataSet_->FieldOldValue(column_);
}

// The new field has only its type set and belongs to no dataset yet. The caller fills in FieldName
// and Size and then attaches it with SetDataSet.
TField* CreateField(rtl::TComponent* owner, TFieldType type) {
    switch (type) {
    case ftSmallint:
        return new TSmallintField(owner);
    case ftInteger:
        return new TIntegerField(owner);
    case ftWord:
        return new TWordField(owner);
    case ftAutoInc:
        return new TAutoIncField(owner);
    case ftLargeint:
        return new TLargeintField(owner);
    case ftFloat:
        return new TFloatField(owner);
    case ftCurrency:
        return new TCurrencyField(owner);
    case ftBoolean:
        return new TBooleanField(owner);
    case ftDate:
        return new TDateField(owner);
    case ftTime:
        return new TTimeField(owner);
    case ftDateTime:
        return new TDateTimeField(owner);
    case ftString:
        return new TStringField(owner);
    case ftFixedChar:
        // Fixed-length types share the class of their variable-length counterpart; the flag
        // selects the data type that FixedChar() tests.
        return new TStringField(owner, true);
    case ftWideString:
        return new TWideStringField(owner);
    case ftFixedWideChar:
        return new TWideStringField(owner, true);
    case ftMemo:
        return new TMemoField(owner);
    case ftWideMemo:
        return new TWideMemoField(owner);
    case ftBlob:
        return new TBlobField(owner);
    case ftUnknown:
        break;
    }
    // Reached for ftUnknown and for a value that matches no case, so the function never returns
    // nullptr.
    throw rtl::EDatabaseError(QStringLiteral("Tipo de campo desconocido"));
}

TField* TFields::operator[](int index) const {
    // Checked while the index is still signed, since the cast below would turn -1 into a huge
    // position.
    if (index < 0 || index >= Count())
        throw rtl::EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return items_[static_cast<std::size_t>(index)];
}

// Linear search in list order: if two names differ only in case, the first one wins. Code that
// loops over many records does better to keep the returned pointer.
TField* TFields::FindField(const QString& name) const {
    for (TField* f : items_)
        if (f->FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

// For fields that must exist: callers may use the result without a null check, whereas FindField
// suits optional ones.
TField* TFields::FieldByName(const QString& name) const {
    if (TField* f = FindField(name))
        return f;
    throw rtl::EDatabaseError(QStringLiteral("Campo '%1' no encontrado").arg(name));
}

} // namespace data
