// Helpers on field types.
#include "platform/data/types.h"

namespace data {

// Sorts field types into text, blob, integer, float and date-time groups that do not overlap;
// ftUnknown and ftBoolean belong to none.
bool IsStringType(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftFixedWideChar;
}

// Memo types count as blobs, so IsStringType is false for them.
bool IsBlobType(TFieldType type) {
    return type == ftMemo || type == ftWideMemo || type == ftBlob;
}

bool IsIntegerType(TFieldType type) {
    return type == ftSmallint || type == ftInteger || type == ftLargeint || type == ftWord ||
           type == ftAutoInc;
}

bool IsFloatType(TFieldType type) {
    return type == ftFloat || type == ftCurrency;
}

bool IsDateTimeType(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime;
}

} // namespace data
