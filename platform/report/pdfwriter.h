// PDF output of a prepared report through cairo: metadata, outline, embedded font subsets, JPEG pass-through.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/export.h"

#include <QString>
#include <functional>

namespace rpt {

struct CZ_EXPORT PdfOptions {
    QString author;
    QString subject;
    QString title;
    QString creator;
    bool outline = false; // write the report's outline entries as PDF bookmarks
    bool background = true;
    int firstPage = 0; // page range, from 0; lastPage -1 is the last page
    int lastPage = -1;
    // Called on the writing thread once the file is complete, before it takes the target's place:
    // false drops it (neither the file nor its temporary is left) and write answers false.
    std::function<bool()> beforeCommit;
};

class CZ_EXPORT PdfWriter {
public:
    // Writes the pages (or the range) to path, a native path or a Windows-style one. The file appears
    // complete or not at all; an existing file is replaced. rtl::EInOutError names the file on failure;
    // rtl::EArgumentOutOfRangeException when the range holds no page. False when beforeCommit dropped it.
    static bool write(const PreparedReport& report, const QString& path, const PdfOptions& options = {});
    // The same from a source, one page in memory at a time; the source must be complete.
    static bool write(const PageSource& pages, const QString& path, const PdfOptions& options = {});
};

} // namespace rpt
