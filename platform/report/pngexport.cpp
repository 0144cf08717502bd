// The PNG export filter.
#include "platform/report/pngexport.h"

#include "platform/report/pngwriter.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

namespace rpt {

// Writes each page to its own PNG through PngWriter, one after another, so a failure part way
// throws and leaves the earlier pages' files in place.
QStringList PngExport::Export(const PreparedReport& report) {
    if (report.pageCount() == 0) {
        throw rtl::EInOutError(
            QStringLiteral("No se escribió \"%1\": el reporte no tiene páginas.").arg(FileName));
    }
    QStringList files;
    const QString native = rtl::NativePath(FileName);
    for (int i = 0; i < report.pageCount(); ++i) {
        QString path = native;
        if (report.pageCount() > 1) {
            const qsizetype dot = native.lastIndexOf(QLatin1Char('.'));
            const qsizetype slash = native.lastIndexOf(QLatin1Char('/'));
            // A dot counts as an extension only after the last slash: "a.b/rep" gives
            // "a.b/rep_1.png", while "a/rep.png" gives "a/rep_1.png".
            const QString stem = dot > slash ? native.left(dot) : native;
            const QString ext = dot > slash ? native.mid(dot) : QStringLiteral(".png");
            path = QStringLiteral("%1_%2%3").arg(stem).arg(i + 1).arg(ext);
        }
        PngWriter::write(report.page(i), path, Resolution, Background);
        files << path;
    }
    return files;
}

} // namespace rpt
