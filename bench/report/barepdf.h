// The bare cost: a prepared report drawn item by item straight onto a cairo PDF surface.
#pragma once

#include "platform/report/preparedreport.h"

#include <QString>

namespace bench {

struct BareOptions {
    QString author;
    QString subject;
    int quality = 95;          // the export filter's picture quality, for the same pictures
    bool shareLayouts = false; // false: every text shaped afresh, as a plain pango and cairo program would
};

// Writes the pages to path with PageRenderer's item painters and the pictures the export filter embeds
// (the same JPEG background and logo), without the engine's filter, temporary file or outline.
// Throws std::runtime_error when cairo fails.
void writeBarePdf(const rpt::PreparedReport& report, const QString& path, const BareOptions& options);

} // namespace bench
