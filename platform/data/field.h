// TField, its typed descendants and TFields: the columns of a dataset's current record.
#pragma once

#include "platform/data/types.h"
#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace data {

class TDataSet;

// A field reads and writes one column of its dataset's current record (the edit buffer while the
// dataset edits or inserts). Values are kept in the field type's own variant type: SmallInt,
// Integer, Int64, Word, Double (float and currency), Boolean, Date, UString (texts and memos) and
// String holding one character per byte (blobs). Null is a null variant.
class CZ_EXPORT TField : public rtl::TComponent {
public:
    TField(rtl::TComponent* owner, TFieldType type);
    ~TField() override; // leaves its dataset

    // Attaches the field to a closed dataset (appended to its Fields), or detaches it (nullptr).
    void SetDataSet(TDataSet* dataSet);
    TDataSet* DataSet() const { return dataSet_; }
    TFieldType DataType() const { return type_; }
    int FieldNo() const { return column_ + 1; } // 1-based column while bound, 0 otherwise
    int Index() const;                          // position in the dataset's Fields, -1 unbound

    QString FieldName;
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    TProviderFlags ProviderFlags = pfInUpdate | pfInWhere;
    // Numbers: a FormatFloat pattern; dates and times: a FormatDateTime pattern.
    QString DisplayFormat;
    QString EditFormat;

    QString DisplayLabel() const { return displayLabel_.isEmpty() ? FieldName : displayLabel_; }
    void SetDisplayLabel(const QString& label) { displayLabel_ = label; }
    int DisplayWidth() const;
    void SetDisplayWidth(int width) { displayWidth_ = width; }

    // OnValidate runs before a new value is stored (raise to refuse it), OnChange after.
    std::function<void(TField&)> OnValidate;
    std::function<void(TField&)> OnChange;

    bool IsNull() const;
    void Clear() { SetValue(rtl::Variant::null()); }
    bool IsBlob() const { return IsBlobType(type_); }
    bool CanModify() const;

    // Reads give Null (Value) or the neutral value (As...) when the field is null or its dataset
    // has no current record. Writes outside edit or insert mode raise EDatabaseError.
    rtl::Variant Value() const;
    void SetValue(const rtl::Variant& value); // converted to the field's type
    rtl::Variant AsVariant() const { return Value(); }
    void SetAsVariant(const rtl::Variant& value) { SetValue(value); }
    QString AsString() const;
    void SetAsString(const QString& value); // the empty text clears non-text fields
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    double AsCurrency() const;
    void SetAsCurrency(double value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    rtl::TDateTime AsDateTime() const;
    void SetAsDateTime(rtl::TDateTime value);
    QByteArray AsBytes() const; // blobs: the bytes; texts: UTF-8
    void SetBytes(const QByteArray& bytes);

    QString DisplayText() const;   // DisplayFormat applied; the empty text for null
    rtl::Variant OldValue() const; // the value before the pending change log entry or edit

    // Converts a value to the variant type this field type stores (Null stays Null); texts are cut
    // to `size` characters when size > 0. Raises the runtime's conversion errors.
    static rtl::Variant Convert(TFieldType type, const rtl::Variant& value, int size = 0);

private:
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;
    TFieldType type_;
    int column_ = -1; // index into the record's values while bound
    QString displayLabel_;
    int displayWidth_ = 0;
};

class CZ_EXPORT TIntegerField : public TField {
public:
    explicit TIntegerField(rtl::TComponent* owner) : TField(owner, ftInteger) {}

protected:
    TIntegerField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}
};
class CZ_EXPORT TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(rtl::TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};
class CZ_EXPORT TWordField : public TIntegerField {
public:
    explicit TWordField(rtl::TComponent* owner) : TIntegerField(owner, ftWord) {}
};
class CZ_EXPORT TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(rtl::TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};
class CZ_EXPORT TLargeintField : public TField {
public:
    explicit TLargeintField(rtl::TComponent* owner) : TField(owner, ftLargeint) {}
};
class CZ_EXPORT TFloatField : public TField {
public:
    explicit TFloatField(rtl::TComponent* owner) : TField(owner, ftFloat) {}

protected:
    TFloatField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}
};
class CZ_EXPORT TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(rtl::TComponent* owner) : TFloatField(owner, ftCurrency) {}
};
class CZ_EXPORT TBooleanField : public TField {
public:
    explicit TBooleanField(rtl::TComponent* owner) : TField(owner, ftBoolean) {}
};
class CZ_EXPORT TDateTimeField : public TField {
public:
    explicit TDateTimeField(rtl::TComponent* owner) : TField(owner, ftDateTime) {}

protected:
    TDateTimeField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}
};
class CZ_EXPORT TDateField : public TDateTimeField {
public:
    explicit TDateField(rtl::TComponent* owner) : TDateTimeField(owner, ftDate) {}
};
class CZ_EXPORT TTimeField : public TDateTimeField {
public:
    explicit TTimeField(rtl::TComponent* owner) : TDateTimeField(owner, ftTime) {}
};
// Text field; FixedChar marks a fixed-length column (ftFixedChar). Values are kept unpadded.
class CZ_EXPORT TStringField : public TField {
public:
    explicit TStringField(rtl::TComponent* owner, bool fixedChar = false)
        : TField(owner, fixedChar ? ftFixedChar : ftString) {}
    bool FixedChar() const { return DataType() == ftFixedChar || DataType() == ftFixedWideChar; }

protected:
    TStringField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}
};
class CZ_EXPORT TWideStringField : public TStringField {
public:
    explicit TWideStringField(rtl::TComponent* owner, bool fixedChar = false)
        : TStringField(owner, fixedChar ? ftFixedWideChar : ftWideString) {}
};
class CZ_EXPORT TBlobField : public TField {
public:
    explicit TBlobField(rtl::TComponent* owner) : TField(owner, ftBlob) {}

protected:
    TBlobField(rtl::TComponent* owner, TFieldType type) : TField(owner, type) {}
};
class CZ_EXPORT TMemoField : public TBlobField {
public:
    explicit TMemoField(rtl::TComponent* owner) : TBlobField(owner, ftMemo) {}

protected:
    TMemoField(rtl::TComponent* owner, TFieldType type) : TBlobField(owner, type) {}
};
class CZ_EXPORT TWideMemoField : public TMemoField {
public:
    explicit TWideMemoField(rtl::TComponent* owner) : TMemoField(owner, ftWideMemo) {}
};

// Creates the field class that matches a field type (EDatabaseError for ftUnknown).
CZ_EXPORT TField* CreateField(rtl::TComponent* owner, TFieldType type);

// The fields of a dataset, in column order of the dataset's Fields (not owned).
class CZ_EXPORT TFields {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TField* operator[](int index) const; // EListError when out of range
    TField* Fields(int index) const { return (*this)[index]; }
    TField* FindField(const QString& name) const;   // by FieldName ignoring case; nullptr if absent
    TField* FieldByName(const QString& name) const; // EDatabaseError "Campo '%1' no encontrado"
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend class TDataSet;
    std::vector<TField*> items_;
};

} // namespace data
