// Fuzz target: the read-only SELECT check on statement texts.
#include "server/sqlguard.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const vzserver::SelectCheck check = vzserver::checkReadOnlySelect(in.restText());
    if (!check.ok) {
        if (!check.tokens.empty() || check.reason.isEmpty()) {
            __builtin_trap();
        }
        return 0;
    }
    if (check.tokens.empty() || check.tokens.front().text != QLatin1String("SELECT")) {
        __builtin_trap();
    }
    // The statement that goes on to the database must pass the same check with the same tokens.
    const vzserver::SelectCheck again = vzserver::checkReadOnlySelect(check.statement);
    if (!again.ok || again.tokens.size() != check.tokens.size()) {
        __builtin_trap();
    }
    return 0;
}
