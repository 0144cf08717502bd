// EqualityIndex: the records of one column grouped by value, for filters of the form FIELD = value.
#pragma once

#include "platform/data/types.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace data {

struct TRecordData;

// Narrowing a large dataset to one key (a contract among thousands) should not test every record.
// The index answers with the store positions of the records that may equal a literal: every
// record the filter's comparison accepts is among them (different values may share a bucket, and
// values the index cannot classify are always included), so the filter still tests each candidate
// and its result is exactly that of a full scan.
class CZ_EXPORT EqualityIndex {
public:
    // Groups `records` (the dataset's store) by their value in `column`, of field type `type`.
    EqualityIndex(const std::vector<std::shared_ptr<TRecordData>>& records, int column, TFieldType type);

    // Store positions, ascending, of the records that may equal `literal` under the filter's
    // case-sensitive comparison; nothing when the literal cannot be looked up (the caller scans).
    std::optional<std::vector<int>> Candidates(const rtl::Variant& literal) const;

private:
    bool text_;
    std::unordered_map<std::uint64_t, std::vector<int>> buckets_;
    std::vector<int> unclassified_; // values compared by conversion: candidates for every literal
};

} // namespace data
