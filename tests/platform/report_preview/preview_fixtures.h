// Fixtures of the preview tests: a prepared report of several pages, scripted dialogs, page pixels.
#pragma once

#include "platform/report/preparedreport.h"
#include "platform/report/previewdialogs.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

namespace previewtest {

// Five letter pages of three employees (1001 on pages 1-2, 1002 on page 3, 1003 on pages 4-5), one
// outline entry each; every page has a background picture, a logo, a frame, a line and a title
// "Empleado <code> hoja <n>". Page 3 holds "Cesantías consolidadas", page 4 "<b>Neto</b> estimado".
rpt::PreparedReport sampleReport();
// Where the title sits on every page, in report pixels.
inline constexpr double kTitleX = 60, kTitleY = 140, kTitleW = 500, kTitleH = 30;

// The page rendered at 96 dpi as an RGB32 image.
QImage renderPage(const rpt::PreparedPage& page);
// Pixels darker than mid grey in the rectangle.
int darkPixels(const QImage& image, const QRect& rect);

// Dialogs that answer from these fields and record what was asked.
struct ScriptedDialogs {
    QString fileName;   // answer of both file dialogs
    bool accept = true; // answer of the printer, page set-up and PDF options dialogs
    std::function<void(QPrinter&)> setUpPrinter;
    std::function<void(rpt::PdfOptions&)> setUpPdf;
    QStringList captions; // of the file dialogs
    QStringList messages;
    QList<rpt::PreviewDialogs::MessageKind> kinds;

    rpt::PreviewDialogs dialogs();
};

// Runs a program and returns its standard output; fails the test when it does not exit with 0.
QString run(const QString& program, const QStringList& args);

} // namespace previewtest
