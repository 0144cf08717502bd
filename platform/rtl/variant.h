// Variant: the tagged value of the runtime (empty, null, numbers, currency, date, Boolean, text,
// arrays of variants with bounds) with the conversions and comparisons the module relies on.
#pragma once

#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace rtl {

struct FormatSettings;

// Variant type codes, numbered as the platform numbers them.
enum class VarType : std::uint16_t {
    Empty = 0,
    Null = 1,
    SmallInt = 2, // 16-bit signed
    Integer = 3,  // 32-bit signed
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    OleStr = 8, // text (OLE-compatible); held as QString like UString
    Boolean = 11,
    ShortInt = 16, // 8-bit signed
    Byte = 17,     // 8-bit unsigned
    Word = 18,     // 16-bit unsigned
    LongWord = 19, // 32-bit unsigned
    Int64 = 20,
    UInt64 = 21,
    String = 0x100,  // single-byte text; held as QString
    UString = 0x102, // Unicode text (the default text type)
    Array = 0x2000,  // array of variants
};

// Currency: a fixed-point number with four decimals, held as an integer count of 1/10000.
struct CZ_EXPORT Currency {
    std::int64_t scaled = 0;
    static Currency fromDouble(long double value); // rounds half to even at the fourth decimal
    long double toLongDouble() const { return static_cast<long double>(scaled) / 10000.0L; }
    double toDouble() const { return static_cast<double>(scaled) / 10000.0; }
    friend bool operator==(const Currency&, const Currency&) = default;
};

class CZ_EXPORT Variant {
public:
    Variant() = default; // Empty (unassigned)
    Variant(const Variant&);
    Variant(Variant&&) noexcept;
    Variant& operator=(const Variant&);
    Variant& operator=(Variant&&) noexcept;
    ~Variant();

    Variant(bool value);
    Variant(int value);          // Integer
    Variant(std::int64_t value); // Int64
    Variant(double value);       // Double
    Variant(const QString& value);
    Variant(const char* utf8);      // UString
    Variant(const char16_t* utf16); // UString
    Variant(Currency value);

    static Variant null();
    static Variant fromDate(TDateTime value);
    static Variant fromSmallInt(std::int16_t value);
    static Variant fromShortInt(std::int8_t value);
    static Variant fromByte(std::uint8_t value);
    static Variant fromWord(std::uint16_t value);
    static Variant fromLongWord(std::uint32_t value);
    static Variant fromUInt64(std::uint64_t value);
    static Variant fromSingle(float value);
    static Variant fromOleStr(const QString& value);
    static Variant fromAnsiString(const QString& value);
    // An array of variants with bounds low..high (high = low - 1: no elements), every element Empty.
    // Raises EVariantArrayCreateError when high < low - 1.
    static Variant createArray(int low, int high);
    // An array with bounds 0..n-1 holding the given values.
    static Variant arrayOf(std::vector<Variant> values);

    VarType type() const { return type_; }
    bool isEmpty() const { return type_ == VarType::Empty; }
    bool isNull() const { return type_ == VarType::Null; }
    bool isClear() const { return type_ == VarType::Empty; } // "cleared": unassigned
    bool isEmptyOrNull() const { return isEmpty() || isNull(); }
    bool isArray() const { return type_ == VarType::Array; }
    bool isOrdinal() const; // the integer types and Boolean
    bool isFloat() const;   // Single, Double, Currency
    bool isNumeric() const; // ordinal or float (not Date)
    bool isStr() const;     // OleStr, String, UString
    bool isDate() const { return type_ == VarType::Date; }
    // Name of the type as the conversion messages show it ("Double", "UnicodeString", ...).
    static QString typeName(VarType type);

    // Conversions. Empty gives 0, false or the empty text; Null raises EVariantTypeCastError
    // (use VarToStr for Null-as-empty text); texts are read with the regional settings and raise
    // EVariantTypeCastError when they do not read; arrays raise EVariantTypeCastError.
    // Booleans convert to -1 (true) and 0 as numbers, to "True"/"False" as text.
    QString toString() const;
    std::int32_t toInt() const; // rounds floats half to even; EVariantOverflowError when out of range
    std::int64_t toInt64() const;
    double toDouble() const;
    long double toLongDouble() const;
    Currency toCurrency() const;
    TDateTime toDateTime() const; // numbers as days; texts as dates (StrToDateTime)
    bool toBool() const; // non-zero numbers are true; texts read "true"/"false" (any case) or a number
    // The same conversions with explicit settings.
    QString toString(const FormatSettings& fs) const;
    double toDouble(const FormatSettings& fs) const;
    TDateTime toDateTime(const FormatSettings& fs) const;

    // Raw access for a known type (no conversion); behaviour is unspecified for another type.
    const QString& rawString() const;

    // Arrays (one dimension). Bounds raise EVariantError on a non-array.
    int arrayDimCount() const { return isArray() ? 1 : 0; }
    int arrayLowBound() const;
    int arrayHighBound() const;
    int arrayCount() const { return isArray() ? arrayHighBound() - arrayLowBound() + 1 : 0; }
    // Element at index (within bounds, else EVariantBadIndexError).
    const Variant& at(int index) const;
    Variant& at(int index);
    Variant& operator[](int index) { return at(index); }
    const Variant& operator[](int index) const { return at(index); }
    // Resize keeping the low bound and the elements that still fit (VarArrayRedim).
    void arrayRedim(int high);

    // Comparison as the platform compares variants: numbers (and dates, Booleans) numerically, texts
    // as texts (case-sensitive), a text against a number by converting the text to a number.
    // Empty equals Empty and sorts before everything; Null equals Null and sorts after Empty but
    // before any value. Arrays raise EVariantError.
    int compare(const Variant& other) const; // <0, 0, >0
    friend bool operator==(const Variant& a, const Variant& b) { return a.compare(b) == 0; }
    friend bool operator!=(const Variant& a, const Variant& b) { return a.compare(b) != 0; }
    friend bool operator<(const Variant& a, const Variant& b) { return a.compare(b) < 0; }
    friend bool operator>(const Variant& a, const Variant& b) { return a.compare(b) > 0; }
    friend bool operator<=(const Variant& a, const Variant& b) { return a.compare(b) <= 0; }
    friend bool operator>=(const Variant& a, const Variant& b) { return a.compare(b) >= 0; }

    // Same type and same value (no conversion), for tests and change detection.
    bool identical(const Variant& other) const;

private:
    struct ArrayData {
        int low = 0;
        std::vector<Variant> items;
    };
    void clear();
    void copyFrom(const Variant& other);
    // The value as an exact fixed-point or a float number, for conversions and comparison.
    struct Number;
    Number number(VarType target, const FormatSettings& fs) const;

    VarType type_ = VarType::Empty;
    union {
        std::int64_t i64_ = 0;
        std::uint64_t u64_;
        double dbl_;
        float sgl_;
        bool bool_;
    };
    QString str_;
    std::shared_ptr<ArrayData> array_; // never shared: copying a variant copies its elements
};

// Text of a variant with Null and Empty as the empty text (VarToStr).
CZ_EXPORT QString VarToStr(const Variant& value);
// Text of a variant, or `ifNull` for Null and Empty.
CZ_EXPORT QString VarToStrDef(const Variant& value, const QString& ifNull);

} // namespace rtl
