// PdfExport: the PDF export filter of prepared reports, with its settings.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QString>
#include <functional>

namespace rpt {

// Settings marked "kept" are carried for templates and callers but change nothing in our renderer:
// cairo writes neither encryption (so no permissions), PDF/A, nor viewer preferences; images are
// always opaque; the file always goes through a temporary file in its folder.
class CZ_EXPORT PdfExport {
public:
    QString FileName;            // native or Windows-style path
    bool Background = true;      // the pages' background pictures
    bool AllowHTMLTags = true;   // off: formatting tags print as written
    int Quality = 95;            // JPEG quality of bitmaps converted for the file (1..100)
    bool Outline = false;        // the outline as PDF bookmarks
    bool Transparency = false;   // kept
    bool PrintOptimized = false; // kept
    bool DataOnly = false;       // kept
    bool PDFA = false;           // kept
    bool UseFileCache = true;    // kept
    // On, an existing file is replaced only when OnConfirmOverwrite answers true.
    bool OverwritePrompt = false;
    QString Author;
    QString Subject;
    QString Title;
    QString Creator;
    // Permissions (kept).
    bool PrintDocument = true, Modify = true, Copy = true, Annotate = true;
    // Viewer preferences (kept).
    bool HideToolbar = false, HideMenubar = false, HideWindowUI = false;
    bool FitWindow = false, CenterWindow = false, PrintScaling = false;
    // The filter's own options dialog and progress window: shown by the caller that installs them
    // (the preview), never by a batch that switches them off.
    bool ShowDialog = true;
    bool ShowProgress = true;
    // Called before the export when ShowDialog is on; answering false cancels it.
    std::function<bool(PdfExport&)> OnShowDialog;
    // Called with (pages written, pages) before and after the file is written when ShowProgress is on.
    std::function<void(int, int)> OnProgress;
    std::function<bool(const QString& fileName)> OnConfirmOverwrite;
    // Called on the exporting thread once the file is complete, before it replaces the target:
    // answering false drops it (no file, no temporary) and Export answers false.
    std::function<bool()> OnBeforeCommit;

    // Writes the report to FileName, complete or not at all. Answers false when the dialog or the
    // overwrite question cancelled it. rtl::EInOutError (Spanish, naming the file) on failure.
    bool Export(const PreparedReport& report);
    // The same from a source, a page at a time: a page store's pages are never all in memory.
    bool Export(const PageSource& pages);

    // The picture as it goes into the PDF: BMP and other non-JPEG pictures without transparency
    // become a JPEG of this quality, once per picture and quality in the process; others stay.
    static std::shared_ptr<const ImageRef> pdfImage(const std::shared_ptr<const ImageRef>& image,
                                                    int quality);
};

} // namespace rpt
