// Enumerations shared by the dataset layer: field types, dataset states, options and flags.
#pragma once

#include "platform/rtl/export.h"

#include <cstdint>

namespace data {

enum TFieldType {
    ftUnknown,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftWord,
    ftFloat,
    ftCurrency,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftString,
    ftFixedChar,
    ftWideString,
    ftFixedWideChar,
    ftMemo,
    ftWideMemo,
    ftBlob,
    ftAutoInc,
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Change-log status of a stored record.
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned; // a set of TLocateOption bits

enum TFilterOption : unsigned { foCaseInsensitive = 1 };
using TFilterOptions = unsigned; // a set of TFilterOption bits

enum TProviderFlag : unsigned { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = unsigned; // a set of TProviderFlag bits

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// Notifications from a dataset to its data sources and their links.
enum TDataEvent {
    deFieldChange,    // a field of the current record changed (info: the field)
    deRecordChange,   // the current record changed as a whole
    deDataSetChange,  // the content or position changed in a way that needs a full refresh
    deDataSetScroll,  // the current record moved
    deLayoutChange,   // fields were added, removed or rearranged
    deUpdateRecord,   // controls must write their pending values (before Post)
    deUpdateState,    // the dataset's State changed
    deCheckBrowseMode // the dataset is about to leave edit or insert mode
};

// Helpers on field types.
CZ_EXPORT bool IsStringType(TFieldType type);   // the four text types
CZ_EXPORT bool IsBlobType(TFieldType type);     // memo, wide memo, blob
CZ_EXPORT bool IsIntegerType(TFieldType type);  // smallint, integer, largeint, word, autoinc
CZ_EXPORT bool IsFloatType(TFieldType type);    // float, currency
CZ_EXPORT bool IsDateTimeType(TFieldType type); // date, time, datetime

} // namespace data
