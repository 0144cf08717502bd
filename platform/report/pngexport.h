// PngExport: every page of a prepared report as a PNG file at a chosen resolution.
#pragma once

#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>

namespace rpt {

class CZ_EXPORT PngExport {
public:
    // A one-page report goes to FileName itself; page n of a longer one to "<name>_<n>.png" beside it.
    QString FileName;
    double Resolution = 96.0; // dots per inch
    bool Background = true;

    // The files written, in page order; rtl::EInOutError on failure.
    QStringList Export(const PreparedReport& report);
};

} // namespace rpt
