// Fuzz target: Format, FormatFloat and FormatDateTime with random patterns and values.
// Input: pattern NUL arg NUL arg ...; each argument is a type letter and its text:
// i (Integer), l (Int64), d (Double), c (Currency), t (date), b (boolean), s (text), n (null).
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/variant.h"
#include "tests/fuzz/fuzz_input.h"

#include <cmath>
#include <vector>

namespace {

// Turns the input into a pattern and up to four variants, then formats them under English and
// Colombian settings. Format gets the variants, while FormatFloat and FormatDateTime get the one
// double that argument() leaves behind as it parses. Results are dropped: the target looks for
// crashes and for exceptions other than rtl::Exception.
rtl::Variant argument(const QString& text, double& number) {
    if (text.isEmpty()) {
        return rtl::Variant();
    }
    QString body = text.mid(1);
    bool ok = false;
    double d = body.toDouble(&ok);
    // The number is taken whatever the type letter, and text that does not parse keeps the earlier
    // one: "d2.5" then "sabc" leaves 2.5, but "s7" would make it 7.
    if (ok) {
        number = d;
    }
    switch (text.at(0).unicode()) {
    case 'i':
        return rtl::Variant(body.toInt());
    case 'l':
        return rtl::Variant(static_cast<std::int64_t>(body.toLongLong()));
    case 'd':
        return rtl::Variant(d);
    case 'c':
        // Infinities, NaN and sizes from 9.2e14 up stay doubles, so fromDouble never sees them:
        // "c1e15" becomes a Double.
        if (std::isfinite(d) && std::fabs(d) < 9.2e14) {
            return rtl::Variant(rtl::Currency::fromDouble(d));
        }
        return rtl::Variant(d);
    case 't':
        return rtl::Variant::fromDate(d);
    case 'b':
        return rtl::Variant(body == QLatin1String("1"));
    case 'n':
        return rtl::Variant::null();
    default:
        return rtl::Variant(body);
    }
}

void run(const QString& pattern, const std::vector<rtl::Variant>& a, double number,
         const rtl::FormatSettings& fs) {
    const rtl::Variant none{};
    // Absent arguments refer to none, so the vector is not read past its end.
    const rtl::Variant& a0 = a.size() > 0 ? a[0] : none;
    const rtl::Variant& a1 = a.size() > 1 ? a[1] : none;
    const rtl::Variant& a2 = a.size() > 2 ? a[2] : none;
    const rtl::Variant& a3 = a.size() > 3 ? a[3] : none;
    try {
        // A braced list has its length fixed in the source, hence one case per count.
        switch (a.size()) {
        case 0:
            rtl::Format(pattern, {}, fs);
            break;
        case 1:
            rtl::Format(pattern, {a0}, fs);
            break;
        case 2:
            rtl::Format(pattern, {a0, a1}, fs);
            break;
        case 3:
            rtl::Format(pattern, {a0, a1, a2}, fs);
            break;
        default:
            rtl::Format(pattern, {a0, a1, a2, a3}, fs);
            break;
        }
    } catch (const rtl::Exception&) {
    }
    // Each formatter has its own try, so a pattern refused by one still reaches the others.
    try {
        rtl::FormatFloat(pattern, number, fs);
    } catch (const rtl::Exception&) {
    }
    try {
        rtl::FormatDateTime(pattern, number, fs);
    } catch (const rtl::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const rtl::FormatSettings english = rtl::FormatSettings::english();
    static const rtl::FormatSettings colombia = rtl::FormatSettings::colombia();
    fuzz::FuzzInput in(data, size);
    QString pattern = in.text(512);
    std::vector<rtl::Variant> args;
    double number = 0;
    // Every pass consumes at least one byte, even for an empty argument, so the loop ends. A run
    // of 70 bytes without a zero splits into 64 and 6, and the 65th byte is then read as a type
    // letter.
    while (in.remaining() > 0 && args.size() < 4) {
        args.push_back(argument(in.text(64), number));
    }
    run(pattern, args, number, english);
    run(pattern, args, number, colombia);
    return 0;
}
