// The report preview: pages at a zoom, navigation, find, outline, print, save, load and PDF export.
#pragma once

#include "platform/report/pagesource.h"
#include "platform/report/pdfwriter.h"
#include "platform/report/preparedreport.h"
#include "platform/report/previewdialogs.h"
#include "platform/report/previewsearch.h"
#include "platform/rtl/export.h"

#include <QElapsedTimer>
#include <QPageLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace rpt {

class PreviewPageView;

// Read-only: it shows a prepared report and never changes it. Works embedded in another widget or as
// a window of its own. Every dialog goes through dialogs(), which the owner may replace.
class CZ_EXPORT PreviewWindow : public QWidget {
    Q_OBJECT
public:
    enum class Button : unsigned {
        Print = 0x1,
        Load = 0x2,
        Save = 0x4,
        Export = 0x8,
        Zoom = 0x10,
        Find = 0x20,
        Outline = 0x40,
        PageSetup = 0x80,
        Navigator = 0x100,
        QuickExport = 0x200,
    };
    Q_DECLARE_FLAGS(Buttons, Button)
    static constexpr unsigned kAllButtons = 0x3FF;

    enum class ZoomMode { Percent, FitWidth, WholePage };
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 4.0;

    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    void setReport(const PreparedReport& report);
    // Pages that may still be coming (see PreviewFeed): shown from the first as soon as there is one.
    void setSource(std::shared_ptr<const PageSource> pages);
    const std::shared_ptr<const PageSource>& source() const { return source_; }
    // The pages shown, all in memory (a source still filling gives the pages so far).
    PreparedReport report() const;
    int pageCount() const { return source_->pageCount(); }

    // The source grew: lays out the new pages and adds their outline entries and matches of the search.
    void pagesAdded();
    // While pages are coming, print, save and PDF export wait for the last one and then run; the page
    // count shows as still growing. Turning it off runs what waited.
    void setPreparing(bool preparing);
    bool preparing() const { return preparing_; }
    // Asks whoever feeds the window to stop (the window closing asks too).
    void cancelPreparation();
    bool preparationCancelled() const { return cancelled_; }
    // A command waits for the end of the preparation.
    bool waiting() const { return !pending_.empty(); }

    // Buttons shown. A hidden command is off, its key included (Ctrl+F for find); the page keys
    // always work.
    void setButtons(Buttons buttons);
    Buttons buttons() const { return buttons_; }
    QAction* action(Button button) const;

    PreviewDialogs& dialogs() { return dialogs_; }
    void setDialogs(PreviewDialogs dialogs) { dialogs_ = std::move(dialogs); }
    // Author, subject, title of exported PDFs; the export dialog adds the page range and the outline.
    void setPdfOptions(const PdfOptions& options) { pdfOptions_ = options; }
    const PdfOptions& pdfOptions() const { return pdfOptions_; }

    // Pages from 0.
    int currentPage() const;
    void goToPage(int page);
    void firstPage();
    void priorPage();
    void nextPage();
    void lastPage();
    void goToOutlineEntry(int index);

    // Percent mode: factor clamped to 50-400 %. The fit modes follow the window's size.
    void setZoom(double factor);
    void setZoomMode(ZoomMode mode);
    ZoomMode zoomMode() const { return zoomMode_; }
    double zoom() const;

    // Moves to the next match of text after the current one, wrapping at the end, and highlights it.
    // false, with a message, when the report does not hold the text.
    bool find(const QString& text);
    bool findNext();
    const std::optional<TextMatch>& currentMatch() const { return match_; }
    void showFindBar();

    // The commands of the toolbar; true when carried out, false when cancelled or failed (the error is
    // shown through dialogs().message).
    bool print();
    bool pageSetup();
    bool saveReport();
    bool loadReport();
    bool exportToPdf();
    bool quickExportToPdf();

    PreviewPageView* pageView() const { return view_; }
    QTreeWidget* outlineView() const { return outline_; }

signals:
    void currentPageChanged(int page);
    void reportChanged();
    void pageCountChanged(int count);
    void preparationFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addCommand(Button button, const QString& tip, int icon, std::function<void()> run);
    void updateState();
    void applyZoom();
    void updateZoomText();
    void zoomTextChosen(const QString& text);
    void fillOutline();
    void showError(const QString& text);
    bool writePdf(const PdfOptions& options);
    void setMatch(const std::optional<TextMatch>& match);
    bool enabled(Button button) const { return buttons_.testFlag(button); }
    // Runs the command now when every page is there, or once they are (false then: not done yet).
    bool whenComplete(std::function<bool()> command);
    void appendOutline();
    bool printNow();
    bool saveNow();
    bool exportNow();

    std::shared_ptr<const PageSource> source_ = std::make_shared<ReportPages>();
    bool preparing_ = false;
    bool cancelled_ = false;
    std::vector<std::function<bool()>> pending_;
    int searched_ = 0;           // pages the matches cover
    QElapsedTimer outlineClock_; // since the outline's view last got entries
    Buttons buttons_ = Buttons(kAllButtons);
    PreviewDialogs dialogs_;
    PdfOptions pdfOptions_;
    ZoomMode zoomMode_ = ZoomMode::Percent;
    double zoomPercent_ = 1.0;
    std::optional<QPageLayout> pageLayout_; // chosen in page set-up
    QString query_;
    std::vector<TextMatch> matches_;
    std::optional<TextMatch> match_;
    std::size_t matchIndex_ = 0;

    QToolBar* toolBar_;
    PreviewPageView* view_;
    QTreeWidget* outline_;
    QSplitter* splitter_;
    QWidget* findBar_;
    QLineEdit* findEdit_;
    QComboBox* zoomBox_;
    QLineEdit* pageEdit_;
    QIntValidator* pageValidator_;
    QLabel* pageTotal_;
    std::vector<std::pair<Button, QAction*>> actions_;
    QAction* first_ = nullptr;
    QAction* prior_ = nullptr;
    QAction* next_ = nullptr;
    QAction* last_ = nullptr;
    std::vector<QAction*> navigatorWidgets_;
    QAction* zoomWidget_ = nullptr;
};

} // namespace rpt

Q_DECLARE_OPERATORS_FOR_FLAGS(rpt::PreviewWindow::Buttons)
