// The dialogs the preview window opens, behind replaceable functions so tests and batch runs never block.
#pragma once

#include "platform/report/pdfwriter.h"
#include "platform/rtl/export.h"

#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace rpt {

struct CZ_EXPORT PreviewDialogs {
    enum class MessageKind { Information, Error };

    // A file name to read or to write; an empty text when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> openFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> saveFileName;
    std::function<void(QWidget* parent, MessageKind kind, const QString& text)> message;
    // The printer and the pages to print; printer arrives with the report's page layout. false cancels.
    std::function<bool(QWidget* parent, QPrinter& printer, int pageCount)> choosePrinter;
    // Page set-up on printer; false cancels.
    std::function<bool(QWidget* parent, QPrinter& printer)> pageSetup;
    // The page range and outline of a PDF export (pages from 0); false cancels.
    std::function<bool(QWidget* parent, PdfOptions& options, int pageCount, int currentPage)> pdfOptions;

    // Real modal dialogs: file dialogs, message boxes, the print and page set-up dialogs.
    static PreviewDialogs standard();
};

} // namespace rpt
