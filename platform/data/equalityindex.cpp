// EqualityIndex: buckets of store positions by a key that equal values always share.
#include "platform/data/equalityindex.h"

#include "platform/data/dataset.h"
#include "platform/data/filter.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace data {

namespace {

std::uint64_t Mix(std::uint64_t tag, std::uint64_t payload) {
    std::uint64_t h = payload ^ (tag * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return h;
}

std::optional<std::uint64_t> DoubleKey(double d) {
    if (std::isnan(d))
        return Mix('N', 0); // NaN compares equal to NaN
    // Integral values meet the integers (5.0 = 5); -0.0 lands on 0 here too.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return Mix('I', static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return Mix('D', bits);
}

// Numbers compare by value across their kinds: one key for every representation of a value.
// Kinds whose comparison the key cannot follow exactly get no key.
std::optional<std::uint64_t> NumberKey(const rtl::Variant& v) {
    using rtl::VarType;
    switch (v.type()) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Int64:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
        return Mix('I', static_cast<std::uint64_t>(v.toInt64()));
    case VarType::Boolean:
        return Mix('I', static_cast<std::uint64_t>(v.toBool() ? -1 : 0));
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
        return DoubleKey(v.toDouble());
    case VarType::Currency: {
        const std::int64_t scaled = v.toCurrency().scaled;
        if (scaled % 10000 == 0)
            return Mix('I', static_cast<std::uint64_t>(scaled / 10000));
        // Equal to a double only when the double holds this very value.
        const long double value = static_cast<long double>(scaled) / 10000.0L;
        const double d = static_cast<double>(value);
        if (static_cast<long double>(d) == value)
            return DoubleKey(d);
        return Mix('C', static_cast<std::uint64_t>(scaled));
    }
    default:
        return std::nullopt; // UInt64 beyond the signed range, texts, arrays
    }
}

std::uint64_t TextKey(const QString& s) {
    return Mix('S', static_cast<std::uint64_t>(qHash(s)));
}

} // namespace

EqualityIndex::EqualityIndex(const std::vector<std::shared_ptr<TRecordData>>& records, int column,
                             TFieldType type)
    : text_(FilterExpression::ComparesAsText(type)) {
    const auto c = static_cast<std::size_t>(column);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::vector<rtl::Variant>& values = records[i]->values;
        if (c >= values.size())
            continue; // no value: the comparison is unknown, never true
        const rtl::Variant& v = values[c];
        if (v.isEmptyOrNull())
            continue;
        std::optional<std::uint64_t> key;
        if (text_ ? v.isStr() : !v.isStr())
            key = text_ ? TextKey(v.rawString()) : NumberKey(v);
        if (key)
            buckets_[*key].push_back(static_cast<int>(i));
        else
            unclassified_.push_back(static_cast<int>(i));
    }
}

std::optional<std::vector<int>> EqualityIndex::Candidates(const rtl::Variant& literal) const {
    if (literal.isEmptyOrNull() || literal.isStr() != text_)
        return std::nullopt;
    const std::optional<std::uint64_t> key = text_ ? TextKey(literal.rawString()) : NumberKey(literal);
    if (!key)
        return std::nullopt;
    const auto it = buckets_.find(*key);
    std::vector<int> out;
    if (it == buckets_.end()) {
        out = unclassified_;
    } else if (unclassified_.empty()) {
        out = it->second;
    } else {
        out.reserve(it->second.size() + unclassified_.size());
        std::merge(it->second.begin(), it->second.end(), unclassified_.begin(), unclassified_.end(),
                   std::back_inserter(out));
    }
    return out;
}

} // namespace data
