// Company logos for the demo data: the company's initials drawn as a small PNG.
#pragma once

#include "platform/rtl/export.h"

#include <QByteArray>
#include <QColor>
#include <QString>

namespace czdb {

// A 150 x 54 PNG with the initials (A-Z; other characters are left blank) in white on the colour.
// Drawn from a built-in dot font, so it needs no font files and is the same on every machine.
CZ_EXPORT QByteArray initialsLogo(const QString& initials, const QColor& background);

} // namespace czdb
