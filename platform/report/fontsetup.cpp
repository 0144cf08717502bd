// Loading the fontconfig aliases compiled into the library, and font resolution.
#include "platform/report/fontsetup.h"

#include "fontsconf_data.h"

#include <fontconfig/fontconfig.h>
#include <mutex>

namespace rpt {

void ensureReportFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        FcInit();
        FcConfig* config = FcConfigGetCurrent();
        // A failed parse leaves the system's own aliases in place, which still name Liberation for Arial.
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontsConf), FcTrue);
    });
}

QString resolvedFontFamily(const QString& family, bool bold) {
    ensureReportFonts();
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString resolved;
    FcChar8* matched = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
        resolved = QString::fromUtf8(reinterpret_cast<const char*>(matched));
    }
    if (match) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return resolved;
}

} // namespace rpt
