// Fuzz target: the filter-expression parser and evaluator, directly and through a client dataset
// (SetFilter, SetFiltered, navigation). Input: an options byte, then the filter text.
#include "platform/data/clientdataset.h"
#include "platform/data/filter.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

#include <memory>
#include <vector>

namespace {

using data::TFieldType;

// Sends one filter text down two paths: straight through FilterExpression over in-memory rows, and
// through a client dataset built from the same columns and rows. Columns and row values are paired
// by position, so a value's place in its row is its column's index on both paths. The dataset
// outlives a single input, so each run has to clear the previous filter before setting its own. An
// rtl::Exception while building or matching is an accepted outcome; traps are kept for a wrong
// filtered state or navigation that disagrees with itself.
struct Column {
    const char* name;
    TFieldType type;
    int size;
};

const Column kColumns[] = {
    {"ID", data::ftInteger, 0},       {"NOMBRE", data::ftString, 20}, {"MONTO", data::ftFloat, 0},
    {"SALDO", data::ftCurrency, 0},   {"FECHA", data::ftDate, 0},     {"ACTIVO", data::ftBoolean, 0},
    {"NOTA", data::ftWideString, 30}, {"HORA", data::ftDateTime, 0},  {"GRANDE", data::ftLargeint, 0},
};

// Each row needs one value per entry of kColumns, in that order, so a new column means a new value
// in every row. The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
std::vector<std::vector<rtl::Variant>> rows() {
    const rtl::Variant null = rtl::Variant::null();
    return {
        {1, "ERROR", 10.5, rtl::Currency::fromDouble(1.25),
         rtl::Variant::fromDate(rtl::EncodeDate(2020, 1, 31)), true, "primera",
         rtl::Variant::fromDate(45000.75), static_cast<std::int64_t>(1) << 40},
        {2, "aviso", -3.0, rtl::Currency::fromDouble(0),
         rtl::Variant::fromDate(rtl::EncodeDate(1999, 12, 31)), false, null, null,
         static_cast<std::int64_t>(-5)},
        {3, "O'Brien", 0.0, null, null, null, QStringLiteral("ñandú"), rtl::Variant::fromDate(0.0), null},
        {null, null, null, null, null, null, null, null, null},
        {2147483647, "", 1e300, rtl::Currency::fromDouble(-922337203685.0),
         rtl::Variant::fromDate(rtl::EncodeDate(9999, 12, 31)), true, "", null, static_cast<std::int64_t>(0)},
    };
}

data::TClientDataSet& dataset() {
    // Built on the first call only; filter and cursor state carry over from one input to the next.
    static data::TClientDataSet* ds = [] {
        auto* d = new data::TClientDataSet(nullptr);
        for (const Column& c : kColumns) {
            d->FieldDefs().Add(QString::fromLatin1(c.name), c.type, c.size);
        }
        d->CreateDataSet();
        for (const auto& r : rows()) {
            d->AppendRecord(r);
        }
        return d;
    }();
    return *ds;
}

void direct(const QString& text, bool caseInsensitive) {
    static const std::vector<std::vector<rtl::Variant>> values = rows();
    auto resolve = [](const QString& name) -> std::optional<data::FilterExpression::Column> {
        for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
            // "monto" matches MONTO and gives index 2 with ftFloat, the same index its value has
            // in each row.
            if (name.compare(QString::fromLatin1(kColumns[i].name), Qt::CaseInsensitive) == 0) {
                return data::FilterExpression::Column{i, kColumns[i].type};
            }
        }
        return std::nullopt;
    };
    try {
        data::FilterExpression expr(text, resolve, caseInsensitive);
        for (const auto& r : values) {
            expr.Matches(r);
        }
    } catch (const rtl::Exception&) {
    }
}

void throughDataSet(const QString& text, unsigned options) {
    data::TClientDataSet& ds = dataset();
    // Switched off first, so that the Filtered() check in the handler speaks of this input's
    // filter and not the last one's.
    ds.SetFiltered(false);
    ds.SetFilterOptions(options & 1u);
    try {
        ds.SetFilter(text);
        ds.SetFiltered(true);
    } catch (const rtl::Exception&) {
        if (ds.Filtered()) {
            __builtin_trap(); // a filter that does not build must leave the dataset unfiltered
        }
    }
    // The records seen going forward, backward and by count must agree.
    int forward = 0;
    // The walks stand outside any try, so an exception thrown while moving ends the run as a
    // failure.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ds.Fields()[0]->AsString();
        ++forward;
    }
    int backward = 0;
    for (ds.Last(); !ds.Bof(); ds.Prior()) {
        ++backward;
    }
    if (forward != ds.RecordCount() || backward != forward) {
        __builtin_trap();
    }
    if (options & 2u) {
        // The options come from one byte, so the record number is 1 to 16 and may pass the last
        // row, and the move is -128 to 127. With 50, bit 1 is set, the record is 4 and the move is
        // -78.
        ds.SetRecNo(1 + static_cast<int>(options >> 4));
        ds.MoveBy(static_cast<int>(options) - 128);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    unsigned options = in.byte();
    QString text = in.restText();
    direct(text, (options & 1u) != 0);
    throughDataSet(text, options);
    return 0;
}
