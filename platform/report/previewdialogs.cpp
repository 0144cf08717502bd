// The standard dialogs of the preview window.
#include "platform/report/previewdialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace rpt {

namespace {

// Supplies the preview with a set of callable dialogs: Qt's own for files, messages, printer and
// page setup, and one built here for PDF options. standard() puts them into a PreviewDialogs,
// through which the caller runs them. A cancelled file dialog gives an empty name and the other
// choices give false; askPdfOptions changes options only after OK.
bool askPdfOptions(QWidget* parent, PdfOptions& options, int pageCount, int currentPage) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Exportar a PDF"));
    auto* all = new QRadioButton(QStringLiteral("Todas las páginas"));
    auto* current = new QRadioButton(QStringLiteral("Página actual"));
    auto* range = new QRadioButton(QStringLiteral("Páginas:"));
    auto* from = new QSpinBox;
    auto* to = new QSpinBox;
    // The boxes count pages from 1; the lower bound of 1 keeps the range valid when there are no
    // pages.
    from->setRange(1, std::max(1, pageCount));
    to->setRange(1, std::max(1, pageCount));
    from->setValue(1);
    to->setValue(std::max(1, pageCount));
    all->setChecked(true);
    auto* outline = new QCheckBox(QStringLiteral("Incluir el índice"));
    outline->setChecked(options.outline);

    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(range);
    rangeRow->addWidget(from);
    rangeRow->addWidget(new QLabel(QStringLiteral("a")));
    rangeRow->addWidget(to);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The widgets were created without a parent. Adding them to this layout makes them children of
    // the dialog, which deletes them and, as their common parent, makes the radio buttons exclude
    // each other.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(all);
    layout->addWidget(current);
    layout->addLayout(rangeRow);
    layout->addWidget(outline);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    if (current->isChecked()) {
        // Used as it comes, so currentPage must count from 0 like the indexes made from the boxes
        // below.
        options.firstPage = options.lastPage = currentPage;
    } else if (range->isChecked()) {
        // The ends may be given in either order: 7 to 3 yields firstPage 2 and lastPage 6.
        options.firstPage = std::min(from->value(), to->value()) - 1;
        options.lastPage = std::max(from->value(), to->value()) - 1;
    } else {
        // Set explicitly, so that a range left in options from before does not survive the choice
        // of all pages.
        options.firstPage = 0;
        options.lastPage = -1;
    }
    options.outline = outline->isChecked();
    return true;
}

} // namespace

PreviewDialogs PreviewDialogs::standard() {
    PreviewDialogs d;
    d.openFileName = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    d.saveFileName = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
    d.message = [](QWidget* parent, MessageKind kind, const QString& text) {
        if (kind == MessageKind::Error) {
            QMessageBox::critical(parent, QStringLiteral("Error"), text);
        } else {
            QMessageBox::information(parent, QStringLiteral("Información"), text);
        }
    };
    d.choosePrinter = [](QWidget* parent, QPrinter& printer, int pageCount) {
        // The dialog works on the caller's printer, so the accepted settings are found there;
        // printing itself is left to the caller.
        QPrintDialog dialog(&printer, parent);
        dialog.setMinMax(1, std::max(1, pageCount));
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
        return dialog.exec() == QDialog::Accepted;
    };
    d.pageSetup = [](QWidget* parent, QPrinter& printer) {
        QPageSetupDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    d.pdfOptions = askPdfOptions;
    return d;
}

} // namespace rpt
