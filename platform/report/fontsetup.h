// The fonts of the reports: the project's fontconfig aliases, loaded once into the process's configuration.
#pragma once

#include "platform/rtl/export.h"

#include <QString>

namespace rpt {

// Loads the aliases ("Arial" is Liberation Sans, ...) into fontconfig's current configuration, once.
// Every text routine of the library calls it first.
CZ_EXPORT void ensureReportFonts();

// The family of the font file a family name resolves to in the reports, e.g. "Liberation Sans" for
// "Arial".
CZ_EXPORT QString resolvedFontFamily(const QString& family, bool bold = false);

} // namespace rpt
