// Variant: storage, conversions, comparison and arrays of the runtime's tagged value.
#include "platform/rtl/variant.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace rtl {

namespace {

using Int128 = __int128;

// Stores a type tag with its content, which lies in a 64-bit slot for numbers, Booleans and dates,
// in str_ for texts or in array_ for arrays. Most numeric conversions and comparisons pass through
// number(), which yields a Number that is either an exact count of 1/10000 or a float. Conversions
// to Currency, date and Boolean parse texts on their own before falling back to it. Failed
// conversions raise cast or overflow errors that name both types. Copying duplicates arrays, so
// two variants never share elements through a copy.
constexpr long double Int64Limit = 9223372036854775808.0L; // 2^63

// A bound mistake (0..MaxInt) must fail as an array error, not exhaust the memory of the machine.
constexpr std::int64_t MaxArrayElements = std::int64_t{1} << 24;

[[noreturn]] void castError(VarType from, VarType to) {
    throw EVariantTypeCastError(QStringLiteral("No se puede convertir una variante de tipo (%1) al tipo (%2)")
                                    .arg(Variant::typeName(from), Variant::typeName(to)));
}

[[noreturn]] void overflowError(VarType from, VarType to) {
    throw EVariantOverflowError(
        QStringLiteral("Desbordamiento al convertir una variante de tipo (%1) al tipo (%2)")
            .arg(Variant::typeName(from), Variant::typeName(to)));
}

[[noreturn]] void notAnArray() {
    throw EVariantError(QStringLiteral("La variante no es un arreglo de variantes"));
}

[[noreturn]] void badBounds() {
    throw EVariantArrayCreateError(QStringLiteral("Límites no válidos para crear un arreglo de variantes"));
}

// These types are kept sign-extended in i64_, the ones in isUnsignedInt in u64_.
bool isSignedInt(VarType t) {
    return t == VarType::SmallInt || t == VarType::Integer || t == VarType::ShortInt || t == VarType::Int64;
}

bool isUnsignedInt(VarType t) {
    return t == VarType::Byte || t == VarType::Word || t == VarType::LongWord || t == VarType::UInt64;
}

// Integer quotient of a count of 1/10000, rounded half to even.
Int128 roundScaled(Int128 scaled) {
    Int128 q = scaled / 10000;
    // Division truncates toward zero, so the remainder has the sign of scaled and tells in which
    // direction to step.
    const Int128 r = scaled % 10000;
    const Int128 absR = r < 0 ? -r : r;
    // A tie moves only an odd quotient: 25000 (2.5) stays 2, 35000 (3.5) becomes 4 and -25000
    // stays -2.
    if (absR > 5000 || (absR == 5000 && q % 2 != 0))
        q += r < 0 ? -1 : 1;
    return q;
}

} // namespace

// Integral values, Booleans and Currency are held exactly in 1/10000; Single, Double and Date as floats.
struct Variant::Number {
    // Selects the valid field: scaled when true, value when false. A fresh Number is therefore an
    // exact zero.
    bool exact = true;
    Int128 scaled = 0;
    long double value = 0;

    long double toLongDouble() const {
        if (!exact)
            return value;
        // Whole amounts are divided as integers first, because scaled can need more digits than a
        // long double holds and would be rounded before the division.
        if (scaled % 10000 == 0) {
            const auto whole = scaled / 10000;
            return static_cast<long double>(whole);
        }
        return static_cast<long double>(scaled) / 10000.0L;
    }

    // Exactly when both are exact; otherwise as floats, NaN after every number.
    static int compare(const Number& a, const Number& b) {
        // Staying in integers keeps neighbouring large Int64 values and Currency amounts distinct.
        if (a.exact && b.exact)
            return a.scaled < b.scaled ? -1 : a.scaled > b.scaled ? 1 : 0;
        const long double x = a.toLongDouble();
        const long double y = b.toLongDouble();
        // Both < and > are false for NaN, so without this branch it would count as equal to every
        // number. Two NaNs are equal here, which keeps the order consistent.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) == std::isnan(y) ? 0 : std::isnan(x) ? 1 : -1;
        return x < y ? -1 : x > y ? 1 : 0;
    }
};

Currency Currency::fromDouble(long double value) {
    // 0.03125 gives 312.5 and is stored as 312, the even neighbour.
    const long double r = std::nearbyint(value * 10000.0L); // the default rounding mode: half to even
    // The lower limit fits into 64 bits but 2^63 does not, hence the uneven comparison. NaN and
    // infinities are rejected as well, before the cast, which would be undefined for them.
    if (!std::isfinite(r) || r < -Int64Limit || r >= Int64Limit)
        throw EOverflow(
            QStringLiteral("Desbordamiento al convertir %1 a moneda").arg(static_cast<double>(value)));
    return Currency{static_cast<std::int64_t>(r)};
}

// --- construction and storage ---

Variant::Variant(const Variant& other) {
    copyFrom(other);
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_), str_(std::move(other.str_)), array_(std::move(other.array_)) {
    std::memcpy(&u64_, &other.u64_, sizeof u64_);
    // The source must lose its tag: an Array tag with array_ moved away would make at() follow a
    // null pointer.
    other.type_ = VarType::Empty;
    other.str_.clear();
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        // The copy is complete before anything here changes, so this variant also keeps its value
        // if copying throws.
        Variant copy(other); // other may live inside this variant's array
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        Variant taken(std::move(other)); // taken before this variant's array (which may hold other) is freed
        // The old content ends up in taken and is freed when that goes out of scope, after all
        // members have been set.
        std::swap(type_, taken.type_);
        std::swap(u64_, taken.u64_);
        std::swap(str_, taken.str_);
        std::swap(array_, taken.array_);
    }
    return *this;
}

Variant::~Variant() = default;

void Variant::clear() {
    type_ = VarType::Empty;
    i64_ = 0;
    str_.clear();
    array_.reset();
}

// Elements are copied by their own copy constructor, so nested arrays are duplicated too. Sharing
// the pointer instead would let a write through one variant show up in the other.
void Variant::copyFrom(const Variant& other) {
    type_ = other.type_;
    std::memcpy(&u64_, &other.u64_, sizeof u64_);
    str_ = other.str_;
    array_ = other.array_ ? std::make_shared<ArrayData>(*other.array_) : nullptr;
}

Variant::Variant(bool value) : type_(VarType::Boolean) {
    bool_ = value;
}
// The value is widened to 64 bits, so every signed type can be read from i64_ whatever its
// declared width.
Variant::Variant(int value) : type_(VarType::Integer) {
    i64_ = value;
}
Variant::Variant(std::int64_t value) : type_(VarType::Int64) {
    i64_ = value;
}
Variant::Variant(double value) : type_(VarType::Double) {
    dbl_ = value;
}
Variant::Variant(const QString& value) : type_(VarType::UString), str_(value) {}
Variant::Variant(const char* utf8) : type_(VarType::UString), str_(QString::fromUtf8(utf8)) {}
Variant::Variant(const char16_t* utf16)
    : type_(VarType::UString), str_(utf16 ? QString::fromUtf16(utf16) : QString()) {}
// The slot holds the count of 1/10000, so 12.5 is stored as 125000; number() relies on this scale.
Variant::Variant(Currency value) : type_(VarType::Currency) {
    i64_ = value.scaled;
}

Variant Variant::null() {
    Variant v;
    v.type_ = VarType::Null;
    return v;
}

// Stores the value as a Double and then changes only the tag. The numeric paths read both alike,
// but text output and comparison with texts depend on the tag.
Variant Variant::fromDate(TDateTime value) {
    Variant v(value);
    v.type_ = VarType::Date;
    return v;
}

Variant Variant::fromSmallInt(std::int16_t value) {
    Variant v(static_cast<int>(value));
    v.type_ = VarType::SmallInt;
    return v;
}

Variant Variant::fromShortInt(std::int8_t value) {
    Variant v(static_cast<int>(value));
    v.type_ = VarType::ShortInt;
    return v;
}

// Also the base for Byte, Word and LongWord, which only change the tag. These must go through
// u64_, since number() and toString() read them from there.
Variant Variant::fromUInt64(std::uint64_t value) {
    Variant v;
    v.type_ = VarType::UInt64;
    v.u64_ = value;
    return v;
}

Variant Variant::fromByte(std::uint8_t value) {
    Variant v = fromUInt64(value);
    v.type_ = VarType::Byte;
    return v;
}

Variant Variant::fromWord(std::uint16_t value) {
    Variant v = fromUInt64(value);
    v.type_ = VarType::Word;
    return v;
}

Variant Variant::fromLongWord(std::uint32_t value) {
    Variant v = fromUInt64(value);
    v.type_ = VarType::LongWord;
    return v;
}

Variant Variant::fromSingle(float value) {
    Variant v;
    v.type_ = VarType::Single;
    v.sgl_ = value;
    return v;
}

Variant Variant::fromOleStr(const QString& value) {
    Variant v(value);
    v.type_ = VarType::OleStr;
    return v;
}

Variant Variant::fromAnsiString(const QString& value) {
    Variant v(value);
    v.type_ = VarType::String;
    return v;
}

// Both bounds are inclusive: 1 to 3 gives three elements, and a high bound one below the low one
// gives an empty array. Anything lower is refused.
Variant Variant::createArray(int low, int high) {
    // Computed in 64 bits, because the distance between two int bounds can exceed an int.
    const std::int64_t count = static_cast<std::int64_t>(high) - low + 1;
    if (count < 0 || count > MaxArrayElements)
        badBounds();
    Variant v;
    try {
        auto data = std::make_shared<ArrayData>();
        data->low = low;
        data->items.resize(static_cast<std::size_t>(count));
        v.array_ = std::move(data);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as the same array error as bad bounds, so callers
        // handle one kind of failure.
        badBounds();
    } catch (const std::length_error&) {
        badBounds();
    }
    v.type_ = VarType::Array;
    return v;
}

Variant Variant::arrayOf(std::vector<Variant> values) {
    // Bounds and indexes are ints, so a larger vector could not be addressed. MaxArrayElements is
    // not applied here, as the elements already exist.
    if (values.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        badBounds();
    Variant v;
    v.type_ = VarType::Array;
    v.array_ = std::make_shared<ArrayData>();
    v.array_->items = std::move(values);
    return v;
}

// --- classification ---

bool Variant::isOrdinal() const {
    return isSignedInt(type_) || isUnsignedInt(type_) || type_ == VarType::Boolean;
}

// Currency counts as a float here although number() keeps it exact. Date is left out, which makes
// isNumeric() false for dates even though they convert to numbers.
bool Variant::isFloat() const {
    return type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Currency;
}

bool Variant::isNumeric() const {
    return isOrdinal() || isFloat();
}

bool Variant::isStr() const {
    return type_ == VarType::OleStr || type_ == VarType::String || type_ == VarType::UString;
}

QString Variant::typeName(VarType type) {
    switch (type) {
    case VarType::Empty:
        return QStringLiteral("Empty");
    case VarType::Null:
        return QStringLiteral("Null");
    case VarType::SmallInt:
        return QStringLiteral("Smallint");
    case VarType::Integer:
        return QStringLiteral("Integer");
    case VarType::Single:
        return QStringLiteral("Single");
    case VarType::Double:
        return QStringLiteral("Double");
    case VarType::Currency:
        return QStringLiteral("Currency");
    case VarType::Date:
        return QStringLiteral("Date");
    case VarType::OleStr:
        return QStringLiteral("OleStr");
    case VarType::Boolean:
        return QStringLiteral("Boolean");
    case VarType::ShortInt:
        return QStringLiteral("ShortInt");
    case VarType::Byte:
        return QStringLiteral("Byte");
    case VarType::Word:
        return QStringLiteral("Word");
    case VarType::LongWord:
        return QStringLiteral("LongWord");
    case VarType::Int64:
        return QStringLiteral("Int64");
    case VarType::UInt64:
        return QStringLiteral("UInt64");
    case VarType::String:
        return QStringLiteral("String");
    case VarType::UString:
        return QStringLiteral("UnicodeString");
    case VarType::Array:
        return QStringLiteral("Array");
    }
    // Reached only by a tag value outside the enumeration.
    return QStringLiteral("Unknown");
}

// --- conversions ---

Variant::Number Variant::number(VarType target, const FormatSettings& fs) const {
    // The target type serves the error message alone and has no influence on the result.
    Number n;
    switch (type_) {
    case VarType::Empty:
        // Empty converts to zero, unlike Null, which ends in the cast error below.
        return n;
    case VarType::Boolean:
        // True is -1 as a number, so toInt() on a true Boolean gives -1.
        n.scaled = bool_ ? -10000 : 0;
        return n;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Int64:
        // The product needs 128 bits: the largest Int64 times 10000 is far beyond 64.
        n.scaled = static_cast<Int128>(i64_) * 10000;
        return n;
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::UInt64:
        n.scaled = static_cast<Int128>(u64_) * 10000;
        return n;
    case VarType::Currency:
        n.scaled = i64_;
        return n;
    case VarType::Single:
        n.exact = false;
        n.value = sgl_;
        return n;
    case VarType::Double:
    case VarType::Date:
        n.exact = false;
        n.value = dbl_;
        return n;
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString: {
        std::int64_t i = 0;
        // The integer reading comes first so that long whole numbers in texts stay exact; only
        // what it rejects is parsed as a float, by the given settings.
        if (TryStrToInt64(str_, i)) {
            n.scaled = static_cast<Int128>(i) * 10000;
            return n;
        }
        long double f = 0;
        if (TryStrToFloat(str_, f, fs)) {
            n.exact = false;
            n.value = f;
            return n;
        }
        break;
    }
    case VarType::Null:
    case VarType::Array:
        break;
    }
    castError(type_, target);
}

QString Variant::toString() const {
    return toString(formatSettings());
}

// Null and arrays have no text form and raise the cast error; VarToStr and VarToStrDef catch Null
// beforehand.
QString Variant::toString(const FormatSettings& fs) const {
    switch (type_) {
    case VarType::Empty:
        return QString();
    case VarType::Boolean:
        return bool_ ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Int64:
        return QString::number(static_cast<qlonglong>(i64_));
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::UInt64:
        return QString::number(static_cast<qulonglong>(u64_));
    case VarType::Single:
        return FloatToStr(static_cast<long double>(sgl_), fs);
    case VarType::Double:
        return FloatToStr(static_cast<long double>(dbl_), fs);
    case VarType::Currency:
        return CurrToStr(Currency{i64_}, fs);
    case VarType::Date:
        return DateTimeToStr(dbl_, fs);
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString:
        return str_;
    case VarType::Null:
    case VarType::Array:
        break;
    }
    castError(type_, VarType::UString);
}

// Rounds instead of truncating, with ties to even on both paths: 2.5 gives 2 and 3.5 gives 4.
std::int64_t Variant::toInt64() const {
    const Number n = number(VarType::Int64, formatSettings());
    if (n.exact) {
        const Int128 i = roundScaled(n.scaled);
        // Checked while still in 128 bits, because a UInt64 above the Int64 range gets this far
        // and would change its value in the cast.
        if (i < std::numeric_limits<std::int64_t>::min() || i > std::numeric_limits<std::int64_t>::max())
            overflowError(type_, VarType::Int64);
        return static_cast<std::int64_t>(i);
    }
    const long double r = std::nearbyint(n.value); // half to even
    // NaN and infinities end here too and are reported as overflow, not as a failed cast.
    if (!std::isfinite(r) || r < -Int64Limit || r >= Int64Limit)
        overflowError(type_, VarType::Int64);
    return static_cast<std::int64_t>(r);
}

// Narrows the result of toInt64(), whose errors are raised anew so that the message names Integer
// as the target instead of Int64.
std::int32_t Variant::toInt() const {
    std::int64_t v = 0;
    try {
        v = toInt64();
    } catch (const EVariantOverflowError&) {
        overflowError(type_, VarType::Integer);
    } catch (const EVariantTypeCastError&) {
        castError(type_, VarType::Integer);
    }
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        overflowError(type_, VarType::Integer);
    return static_cast<std::int32_t>(v);
}

long double Variant::toLongDouble() const {
    return number(VarType::Double, formatSettings()).toLongDouble();
}

double Variant::toDouble() const {
    return toDouble(formatSettings());
}

double Variant::toDouble(const FormatSettings& fs) const {
    const long double v = number(VarType::Double, fs).toLongDouble();
    // Only finite values beyond the double range are an error; infinities and NaN pass through
    // unchanged.
    if (std::isfinite(v) && std::fabs(v) > static_cast<long double>(DBL_MAX))
        overflowError(type_, VarType::Double);
    return static_cast<double>(v);
}

Currency Variant::toCurrency() const {
    // Texts go straight to the currency parser and do not take the detour through a float in
    // number().
    if (isStr()) {
        Currency c;
        if (!TryStrToCurr(str_, c, formatSettings()))
            castError(type_, VarType::Currency);
        return c;
    }
    const Number n = number(VarType::Currency, formatSettings());
    if (n.exact) {
        // The exact form already counts 1/10000, so only the range is left to check. An Int64 of
        // 10^15 becomes 10^19, above the limit of about 9.22 * 10^18, and overflows.
        if (n.scaled < std::numeric_limits<std::int64_t>::min() ||
            n.scaled > std::numeric_limits<std::int64_t>::max())
            overflowError(type_, VarType::Currency);
        return Currency{static_cast<std::int64_t>(n.scaled)};
    }
    try {
        // The plain EOverflow is turned into the variant error, which names the source and target
        // types.
        return Currency::fromDouble(n.value);
    } catch (const EOverflow&) {
        overflowError(type_, VarType::Currency);
    }
}

TDateTime Variant::toDateTime() const {
    return toDateTime(formatSettings());
}

TDateTime Variant::toDateTime(const FormatSettings& fs) const {
    if (isStr()) {
        TDateTime d = 0;
        if (!TryStrToDateTime(str_, d, fs))
            castError(type_, VarType::Date);
        return d;
    }
    // Numbers are taken as the date value itself, and Empty gives 0.
    const long double v = number(VarType::Date, fs).toLongDouble();
    if (std::isfinite(v) && std::fabs(v) > static_cast<long double>(DBL_MAX))
        overflowError(type_, VarType::Date);
    return static_cast<TDateTime>(v);
}

// A text is tried as a Boolean word first and then as a number, where anything but zero is true; a
// text that is neither raises the cast error.
bool Variant::toBool() const {
    if (isStr()) {
        bool b = false;
        if (TryStrToBool(str_, b))
            return b;
        long double f = 0;
        if (TryStrToFloat(str_, f, formatSettings()))
            return f != 0;
        castError(type_, VarType::Boolean);
    }
    const Number n = number(VarType::Boolean, formatSettings());
    return n.exact ? n.scaled != 0 : n.value != 0;
}

const QString& Variant::rawString() const {
    return str_;
}

// --- arrays ---

int Variant::arrayLowBound() const {
    if (!isArray())
        notAnArray();
    return array_->low;
}

int Variant::arrayHighBound() const {
    if (!isArray())
        notAnArray();
    // An empty array gives the low bound minus one, so a loop from low to high runs zero times.
    return static_cast<int>(static_cast<std::int64_t>(array_->low) +
                            static_cast<std::int64_t>(array_->items.size()) - 1);
}

const Variant& Variant::at(int index) const {
    if (!isArray())
        notAnArray();
    // Indexes count from the low bound: with low 1, index 3 is offset 2. The 64-bit difference
    // cannot overflow for extreme bounds.
    const std::int64_t offset = static_cast<std::int64_t>(index) - array_->low;
    if (offset < 0 || offset >= static_cast<std::int64_t>(array_->items.size()))
        throw EVariantBadIndexError(QStringLiteral("Índice de arreglo de variantes fuera de los límites"));
    return array_->items[static_cast<std::size_t>(offset)];
}

Variant& Variant::at(int index) {
    // Casting const away is allowed because this overload runs only on a non-const variant; the
    // checks stay in one place.
    return const_cast<Variant&>(std::as_const(*this).at(index));
}

// Moves the high bound only; the low bound and the elements still in range are kept, and those
// beyond it are dropped. References obtained from at() may be invalid afterwards, since the vector
// can reallocate.
void Variant::arrayRedim(int high) {
    if (!isArray())
        notAnArray();
    const std::int64_t count = static_cast<std::int64_t>(high) - array_->low + 1;
    if (count < 0 || count > MaxArrayElements)
        badBounds();
    try {
        array_->items.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        badBounds();
    } catch (const std::length_error&) {
        badBounds();
    }
}

// --- comparison ---

int Variant::compare(const Variant& other) const {
    if (isArray() || other.isArray())
        throw EVariantError(QStringLiteral("No se puede comparar una variante de tipo arreglo"));
    // Empty sorts before Null and Null before every value, with equal ranks giving 0. An Empty
    // variant is thus less than Integer 0, although it converts to zero.
    const int rankA = isEmpty() ? 0 : isNull() ? 1 : 2;
    const int rankB = other.isEmpty() ? 0 : other.isNull() ? 1 : 2;
    if (rankA < 2 || rankB < 2)
        return rankA < rankB ? -1 : rankA > rankB ? 1 : 0;
    if (isStr() && other.isStr()) {
        const int c = QString::compare(str_, other.str_, Qt::CaseSensitive);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (isStr() || other.isStr()) {
        // The text takes the kind of the other side: a date, a Boolean or a number.
        const Variant& text = isStr() ? *this : other;
        const Variant& value = isStr() ? other : *this;
        Number t;
        if (value.isDate()) {
            t.exact = false;
            t.value = text.toDateTime();
        } else if (value.type() == VarType::Boolean) {
            // Uses the same -1 for true as number(), so a text read as true equals a true Boolean.
            t.scaled = text.toBool() ? -10000 : 0;
        } else {
            // A text that is no number raises the cast error here, so comparing it with a numeric
            // variant throws instead of giving an order.
            t = text.number(value.type(), formatSettings());
        }
        const int c = Number::compare(t, value.number(VarType::Double, formatSettings()));
        // The comparison had the text on the left, so the sign is turned when the text was the
        // other operand.
        return isStr() ? c : -c;
    }
    const FormatSettings& fs = formatSettings();
    return Number::compare(number(VarType::Double, fs), other.number(VarType::Double, fs));
}

// Stricter than compare(): the tags must match, so Integer 1 and Int64 1 compare as equal but are
// not identical. It converts nothing and also accepts arrays, which compare() refuses.
bool Variant::identical(const Variant& other) const {
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case VarType::Empty:
    case VarType::Null:
        return true;
    case VarType::Boolean:
        return bool_ == other.bool_;
    case VarType::Single:
        // NaN is identical to NaN here, which == alone would deny.
        return sgl_ == other.sgl_ || (std::isnan(sgl_) && std::isnan(other.sgl_));
    case VarType::Double:
    case VarType::Date:
        return dbl_ == other.dbl_ || (std::isnan(dbl_) && std::isnan(other.dbl_));
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString:
        return str_ == other.str_;
    case VarType::Array: {
        if (array_->low != other.array_->low || array_->items.size() != other.array_->items.size())
            return false;
        for (std::size_t i = 0; i < array_->items.size(); ++i) {
            // Recurses into nested arrays, so element types must match at every depth.
            if (!array_->items[i].identical(other.array_->items[i]))
                return false;
        }
        return true;
    }
    default:
        return u64_ == other.u64_; // the integer types and Currency use the whole 64 bits
    }
}

QString VarToStr(const Variant& value) {
    // Null has to be caught before toString(), which would raise a cast error for it.
    return value.isEmptyOrNull() ? QString() : value.toString();
}

// The default replaces Empty as well as Null; an empty text is a value and is returned as it is.
QString VarToStrDef(const Variant& value, const QString& ifNull) {
    return value.isEmptyOrNull() ? ifNull : value.toString();
}

} // namespace rtl
