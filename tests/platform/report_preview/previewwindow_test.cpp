// The preview window on the offscreen platform: pages, navigation, zoom, find, outline, files, PDF, print.
#include "platform/report/preparedio.h"
#include "platform/report/previewpageview.h"
#include "platform/report/previewwindow.h"
#include "tests/platform/report_preview/preview_fixtures.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace rpt;
using previewtest::ScriptedDialogs;

namespace {

class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        window.setDialogs(script.dialogs());
        window.resize(1000, 700);
        window.setReport(report);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QLineEdit* pageEdit() const { return window.findChild<QLineEdit*>(QStringLiteral("pageNumber")); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Sent where the keyboard is: the page view, which leaves page keys to the window.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(window.pageView(), &event);
    }
    // The window as it shows on screen; grabbing paints it, which renders the visible pages.
    QImage shown() { return window.grab().toImage(); }
    // Rectangle of a page in window coordinates.
    QRect pageOnWindow(int page) const {
        const QRect r = window.pageView()->pageRect(page);
        return QRect(window.pageView()->viewport()->mapTo(&window, r.topLeft()), r.size());
    }

    PreparedReport report = previewtest::sampleReport();
    ScriptedDialogs script;
    PreviewWindow window;
    cztest::ScratchDir dir;
};

TEST_F(Preview, ShowsPageOneAndNavigates) {
    EXPECT_EQ(window.pageCount(), 5);
    EXPECT_EQ(window.currentPage(), 0);
    EXPECT_EQ(pageEdit()->text(), QStringLiteral("1"));
    EXPECT_FALSE(window.action(PreviewWindow::Button::Navigator)->isEnabled()); // first page: no "first"

    std::vector<int> changes;
    QObject::connect(&window, &PreviewWindow::currentPageChanged, [&](int page) { changes.push_back(page); });
    window.nextPage();
    EXPECT_EQ(window.currentPage(), 1);
    window.lastPage();
    EXPECT_EQ(window.currentPage(), 4);
    window.nextPage(); // stays on the last page
    EXPECT_EQ(window.currentPage(), 4);
    EXPECT_EQ(pageEdit()->text(), QStringLiteral("5"));
    window.priorPage();
    EXPECT_EQ(window.currentPage(), 3);
    EXPECT_EQ(changes, (std::vector<int>{1, 4, 3}));

    // Go to a page by typing its number.
    pageEdit()->setText(QStringLiteral("3"));
    QTest::keyClick(pageEdit(), Qt::Key_Return);
    EXPECT_EQ(window.currentPage(), 2);
    // The page scrolled to the top of the view, and the page shown there is the page reported.
    EXPECT_EQ(window.pageView()->pageRect(2).top(), PreviewPageView::kGap);
    window.goToPage(99);
    EXPECT_EQ(window.currentPage(), 4);

    // Keys: Home, PageDown, End, PageUp.
    press(Qt::Key_Home);
    EXPECT_EQ(window.currentPage(), 0);
    press(Qt::Key_PageDown);
    press(Qt::Key_PageDown);
    EXPECT_EQ(window.currentPage(), 2);
    press(Qt::Key_End);
    EXPECT_EQ(window.currentPage(), 4);
    press(Qt::Key_PageUp);
    EXPECT_EQ(window.currentPage(), 3);

    // Scrolling by hand moves the current page with it.
    window.pageView()->verticalScrollBar()->setValue(window.pageView()->pageRect(1).top() +
                                                     window.pageView()->verticalScrollBar()->value());
    EXPECT_EQ(window.currentPage(), 1);
    EXPECT_EQ(pageEdit()->text(), QStringLiteral("2"));
}

TEST_F(Preview, GrabShowsThePageContent) {
    const QImage image = shown();
    const QRect page = pageOnWindow(0);
    ASSERT_TRUE(image.rect().contains(page.topLeft() + QPoint(600, 300)));
    const QRect title(page.left() + int(previewtest::kTitleX), page.top() + int(previewtest::kTitleY),
                      int(previewtest::kTitleW), int(previewtest::kTitleH));
    EXPECT_GT(previewtest::darkPixels(image, title), 200);
    // The sheet is light where nothing is printed, and the grey around it is no sheet.
    EXPECT_EQ(previewtest::darkPixels(image, QRect(page.left() + 300, page.top() + 250, 300, 100)), 0);
    EXPECT_EQ(QColor(image.pixel(page.left() + 400, page.top() + 300)).lightness() > 230, true);
    EXPECT_LT(QColor(image.pixel(page.left() - 6, page.top() + 300)).lightness(), 200);
    // Only the pages in view were rendered.
    const auto cached = window.pageView()->cache().pages();
    EXPECT_EQ(std::count(cached.begin(), cached.end(), 0), 1);
    EXPECT_EQ(std::count(cached.begin(), cached.end(), 4), 0);
    EXPECT_LE(cached.size(), 2u);
    window.lastPage();
    shown();
    EXPECT_TRUE(window.pageView()->cache().contains(4));
}

TEST_F(Preview, ZoomChangesTheRenderedSize) {
    shown();
    EXPECT_EQ(window.pageView()->cache().imageSize(0), QSize(816, 1056));
    EXPECT_EQ(pageOnWindow(0).size(), QSize(816, 1056));

    window.setZoom(2.0);
    shown();
    EXPECT_EQ(window.zoom(), 2.0);
    EXPECT_EQ(window.pageView()->cache().pages(), std::vector<int>{0}); // old scale dropped
    EXPECT_EQ(window.pageView()->cache().imageSize(0), QSize(1632, 2112));
    EXPECT_EQ(window.currentPage(), 0);

    struct Case {
        double asked, got;
    };
    for (const Case c : {Case{0.1, 0.5}, Case{9.0, 4.0}, Case{0.75, 0.75}}) {
        window.setZoom(c.asked);
        EXPECT_EQ(window.zoom(), c.got) << c.asked;
    }

    // Typed in the zoom box, with or without the sign; rubbish keeps the zoom.
    auto* box = window.findChild<QComboBox*>(QStringLiteral("zoom"));
    for (const auto& [typed, zoom] :
         {std::pair{"150", 1.5}, std::pair{"250 %", 2.5}, std::pair{"abc", 2.5}}) {
        box->setEditText(QString::fromLatin1(typed));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        EXPECT_DOUBLE_EQ(window.zoom(), zoom) << typed;
    }

    // Fit width follows the window's width; a whole page fits in the view.
    window.goToPage(2);
    window.setZoomMode(PreviewWindow::ZoomMode::FitWidth);
    QApplication::processEvents();
    const int room = window.pageView()->viewport()->width() - 2 * PreviewPageView::kGap;
    EXPECT_NEAR(pageOnWindow(2).width(), room, 1);
    EXPECT_EQ(window.currentPage(), 2);
    window.resize(700, 700);
    QApplication::processEvents();
    EXPECT_NEAR(pageOnWindow(2).width(), window.pageView()->viewport()->width() - 2 * PreviewPageView::kGap,
                1);
    window.setZoomMode(PreviewWindow::ZoomMode::WholePage);
    QApplication::processEvents();
    EXPECT_LE(pageOnWindow(2).height(),
              window.pageView()->viewport()->height() - 2 * PreviewPageView::kGap + 1);
    EXPECT_EQ(box->currentText(), QStringLiteral("Página completa"));
    EXPECT_EQ(window.currentPage(), 2);
}

TEST_F(Preview, FindMovesToTheTextAndWraps) {
    EXPECT_TRUE(window.find(QStringLiteral("cesantías")));
    EXPECT_EQ(window.currentPage(), 2);
    ASSERT_TRUE(window.currentMatch().has_value());
    EXPECT_EQ(window.currentMatch()->box.y, 700);
    // The match is in view and highlighted: orange frame pixels around its box.
    const QImage image = shown();
    const QRect page = pageOnWindow(2);
    ASSERT_TRUE(image.rect().contains(page.topLeft() + QPoint(60, 724)));
    const QColor frame = image.pixelColor(page.left() + 200, page.top() + 700);
    EXPECT_GT(frame.red(), 200);
    EXPECT_LT(frame.blue(), 80);

    // Formatting tags do not hide text; "hoja" is on every page, so the search walks on and wraps.
    EXPECT_TRUE(window.find(QStringLiteral("Neto estimado")));
    EXPECT_EQ(window.currentPage(), 3);
    std::vector<int> pages;
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(window.find(QStringLiteral("hoja")));
        pages.push_back(window.currentPage());
    }
    EXPECT_EQ(pages, (std::vector<int>{3, 4, 0, 1, 2, 3}));
    EXPECT_TRUE(script.messages.isEmpty());

    EXPECT_FALSE(window.find(QStringLiteral("inexistente")));
    ASSERT_EQ(script.messages.size(), 1);
    EXPECT_TRUE(script.messages[0].contains(QStringLiteral("no encontrado")))
        << script.messages[0].toStdString();
    EXPECT_TRUE(script.messages[0].contains(QStringLiteral("inexistente")));
    EXPECT_FALSE(window.currentMatch().has_value());
    EXPECT_EQ(window.currentPage(), 3);

    // Ctrl+F opens the find bar; Enter in it finds.
    press(Qt::Key_F, Qt::ControlModifier);
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("findText"));
    ASSERT_TRUE(window.findChild<QWidget*>(QStringLiteral("findBar"))->isVisible());
    edit->setText(QStringLiteral("1002"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(window.currentPage(), 2);
}

TEST_F(Preview, OutlineListsTheEntriesAndJumps) {
    QTreeWidget* outline = window.outlineView();
    ASSERT_TRUE(outline->isVisible());
    ASSERT_EQ(outline->topLevelItemCount(), 3);
    EXPECT_EQ(outline->topLevelItem(1)->text(0), QStringLiteral("1002 Luis Gómez"));
    outline->setCurrentItem(outline->topLevelItem(1));
    EXPECT_EQ(window.currentPage(), 2);
    // The third entry is 300 px down its page: that point comes to the top of the view.
    outline->setCurrentItem(outline->topLevelItem(2));
    EXPECT_EQ(window.currentPage(), 3);
    EXPECT_EQ(window.pageView()->pageRect(3).top(), PreviewPageView::kGap - 300);
    // Clicking the current entry again jumps back to it.
    window.goToPage(0);
    const QRect row = outline->visualItemRect(outline->topLevelItem(2));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(window.currentPage(), 3);

    // Without entries the panel stays hidden.
    ReportBuilder plain;
    plain.addPage(report.pages()[0]);
    window.setReport(plain.build());
    EXPECT_FALSE(outline->isVisible());
}

TEST_F(Preview, ButtonsFollowTheOptionsAndSpeakSpanish) {
    using B = PreviewWindow::Button;
    const std::pair<B, const char*> tips[] = {
        {B::Print, "Imprimir"},
        {B::Load, "Abrir"},
        {B::Save, "Guardar"},
        {B::Export, "Exportar a PDF"},
        {B::Find, "Buscar"},
        {B::Navigator, "Primera página"},
        {B::PageSetup, "Configurar página"},
        {B::QuickExport, "Exportación rápida a PDF"},
        {B::Outline, "Índice"},
    };
    for (const auto& [button, tip] : tips) {
        EXPECT_EQ(window.action(button)->toolTip(), QString::fromUtf8(tip));
        EXPECT_TRUE(window.action(button)->isVisible());
    }
    window.setButtons(PreviewWindow::Buttons(PreviewWindow::kAllButtons) & ~PreviewWindow::Buttons(B::Find) &
                      ~PreviewWindow::Buttons(B::Print) & ~PreviewWindow::Buttons(B::Zoom));
    QApplication::processEvents(); // the toolbar lays its widgets out on the event loop
    EXPECT_FALSE(window.action(B::Find)->isVisible());
    EXPECT_FALSE(window.action(B::Print)->isVisible());
    EXPECT_FALSE(window.findChild<QComboBox*>(QStringLiteral("zoom"))->isVisible());
    EXPECT_TRUE(window.action(B::Save)->isVisible());
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("findBar"))->isVisible());
    EXPECT_FALSE(window.find(QStringLiteral("hoja")));
    window.setButtons(PreviewWindow::Buttons(B::Save));
    QApplication::processEvents();
    EXPECT_FALSE(window.outlineView()->isVisible());
    EXPECT_FALSE(pageEdit()->isVisible());
}

TEST_F(Preview, SaveThenLoadShowsTheSamePages) {
    script.fileName = dir.file(QStringLiteral("guardado")); // the suffix is added
    ASSERT_TRUE(window.saveReport());
    EXPECT_EQ(script.captions.last(), QStringLiteral("Guardar reporte preparado"));
    const QString saved = dir.file(QStringLiteral("guardado.czrp"));
    ASSERT_TRUE(QFile::exists(saved));

    ScriptedDialogs other;
    PreviewWindow second;
    second.setDialogs(other.dialogs());
    other.fileName = saved;
    ASSERT_TRUE(second.loadReport());
    ASSERT_EQ(second.pageCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(previewtest::renderPage(second.report().page(i)), previewtest::renderPage(report.page(i)));
    }
    EXPECT_EQ(second.outlineView()->topLevelItemCount(), 3);

    // A broken file is reported and the report shown stays.
    QFile broken(dir.file(QStringLiteral("roto.czrp")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(PreparedIO::toBytes(report).left(300));
    broken.close();
    other.fileName = broken.fileName();
    EXPECT_FALSE(second.loadReport());
    ASSERT_EQ(other.messages.size(), 1);
    EXPECT_EQ(other.messages[0],
              QStringLiteral("Archivo de reporte preparado inválido: %1").arg(broken.fileName()));
    EXPECT_EQ(other.kinds[0], PreviewDialogs::MessageKind::Error);
    EXPECT_EQ(second.pageCount(), 5);
    // Cancelling the file dialog does nothing.
    other.fileName.clear();
    EXPECT_FALSE(second.loadReport());
    EXPECT_EQ(other.messages.size(), 1);
}

TEST_F(Preview, QuickExportWritesThePdfWithTheCallersMetadata) {
    PdfOptions options;
    options.author = QStringLiteral("Nómina");
    options.subject = QStringLiteral("Proyección de liquidación");
    window.setPdfOptions(options);
    script.fileName = dir.file(QStringLiteral("rapido.pdf"));
    ASSERT_TRUE(window.quickExportToPdf());
    const QString text =
        previewtest::run(QStringLiteral("pdftotext"), {script.fileName, QStringLiteral("-")});
    for (const char* expected :
         {"Empleado 1001 hoja 1", "Cesantías consolidadas", "Neto estimado", "Empleado 1003 hoja 5"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    }
    const QString info = previewtest::run(QStringLiteral("pdfinfo"), {script.fileName});
    EXPECT_TRUE(info.contains(QStringLiteral("Pages:           5")));
    EXPECT_TRUE(info.contains(QStringLiteral("Nómina")));
    EXPECT_TRUE(info.contains(QStringLiteral("Proyección de liquidación")));

    // The export dialog's choice: the current page only.
    window.goToPage(2);
    script.setUpPdf = [](PdfOptions& o) { o.firstPage = o.lastPage = 2; };
    script.fileName = dir.file(QStringLiteral("pagina.pdf"));
    ASSERT_TRUE(window.exportToPdf());
    EXPECT_TRUE(previewtest::run(QStringLiteral("pdfinfo"), {script.fileName})
                    .contains(QStringLiteral("Pages:           1")));
    EXPECT_TRUE(previewtest::run(QStringLiteral("pdftotext"), {script.fileName, QStringLiteral("-")})
                    .contains(QStringLiteral("Cesantías")));

    // A folder that does not exist: the error is shown, nothing is written.
    script.fileName = dir.file(QStringLiteral("no/existe.pdf"));
    EXPECT_FALSE(window.quickExportToPdf());
    ASSERT_EQ(script.messages.size(), 1);
    EXPECT_TRUE(script.messages[0].contains(QStringLiteral("existe.pdf")));
}

TEST_F(Preview, PrintsEveryPageOrTheRangeAtThePrintersResolution) {
    const QString out = dir.file(QStringLiteral("impreso.pdf"));
    script.setUpPrinter = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        printer.setResolution(150);
    };
    ASSERT_TRUE(window.print());
    EXPECT_TRUE(
        previewtest::run(QStringLiteral("pdfinfo"), {out}).contains(QStringLiteral("Pages:           5")));
    // The printed sheet carries the title where the page has it: 8.5 x 11 in at 50 dpi is 425 x 550.
    previewtest::run(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-f"), QStringLiteral("1"),
                      QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), out,
                      dir.file(QStringLiteral("hoja"))});
    const QImage sheet(dir.file(QStringLiteral("hoja-1.png")));
    ASSERT_EQ(sheet.size(), QSize(816, 1056));
    const QRect title{int(previewtest::kTitleX), int(previewtest::kTitleY), int(previewtest::kTitleW),
                      int(previewtest::kTitleH)};
    const int printed = previewtest::darkPixels(sheet, title);
    EXPECT_NEAR(printed, previewtest::darkPixels(previewtest::renderPage(report.page(0)), title),
                printed / 5.0 + 20);
    EXPECT_EQ(previewtest::darkPixels(sheet, QRect(300, 250, 300, 100)), 0);

    script.setUpPrinter = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        printer.setResolution(72);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
    };
    ASSERT_TRUE(window.print());
    const QString text = previewtest::run(QStringLiteral("pdfinfo"), {out});
    EXPECT_TRUE(text.contains(QStringLiteral("Pages:           2"))) << text.toStdString();

    // Cancelled in the dialog: nothing printed.
    QFile::remove(out);
    script.accept = false;
    EXPECT_FALSE(window.print());
    EXPECT_FALSE(QFile::exists(out));
}

} // namespace
