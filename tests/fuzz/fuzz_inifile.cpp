// Fuzz target: the INI reader (TIniFile::fromText) and every read on what it parsed.
#include "platform/rtl/inifile.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    rtl::TIniFile ini = rtl::TIniFile::fromText(in.restText());
    for (const QString& section : ini.ReadSections()) {
        if (!ini.SectionExists(section)) {
            __builtin_trap(); // a listed section must be found again
        }
        for (const QString& key : ini.ReadSection(section)) {
            if (!ini.ValueExists(section, key)) {
                __builtin_trap();
            }
            ini.ReadString(section, key, QString());
            ini.ReadInteger(section, key, 0);
            ini.ReadBool(section, key, false);
        }
    }
    ini.ReadString(QString(), QString(), QString());
    return 0;
}
