// The preview window: toolbar, outline, find bar and page view, and the commands behind them.
#include "platform/report/previewwindow.h"

#include "platform/report/preparedio.h"
#include "platform/report/previewpageview.h"
#include "platform/report/previewprinter.h"
#include "platform/rtl/exceptions.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace rpt {

namespace {

// Shows the pages of a source and runs the commands on them: navigation, zoom, search, printing,
// saving and PDF export. setSource() replaces the pages and resets the search; while a preparation
// runs, pagesAdded() extends layout, outline and matches by what has come since. Print, save and
// export pass through whenComplete(), which holds them back until the preparation ends. Toolbar
// commands are filed by button in actions_, and updateState() brings them in line with the page
// count, the current page and the outline.
const QString kPreparedFilter = QStringLiteral("Reportes preparados (*.czrp);;Todos los archivos (*)");
const QString kPdfFilter = QStringLiteral("Archivos PDF (*.pdf)");
// The fit modes may go below the 50 % a user can type, so a whole page fits in a small window.
constexpr double kMinFitZoom = 0.1;
constexpr qint64 kOutlineRefreshMs = 1000;

// Adds the suffix only where there is none: "ventas" becomes "ventas.czrp", while "ventas.txt"
// stays.
QString withSuffix(const QString& name, const QString& suffix) {
    return QFileInfo(name).suffix().isEmpty() ? name + QLatin1Char('.') + suffix : name;
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent), dialogs_(PreviewDialogs::standard()) {
    setWindowTitle(QStringLiteral("Vista previa"));

    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("toolBar"));
    toolBar_->setIconSize(QSize(20, 20));

    addCommand(Button::Load, QStringLiteral("Abrir"), QStyle::SP_DialogOpenButton, [this] { loadReport(); });
    addCommand(Button::Save, QStringLiteral("Guardar"), QStyle::SP_DialogSaveButton,
               [this] { saveReport(); });
    addCommand(Button::Print, QStringLiteral("Imprimir"), QStyle::SP_ComputerIcon, [this] { print(); });
    addCommand(Button::PageSetup, QStringLiteral("Configurar página"), QStyle::SP_FileDialogDetailedView,
               [this] { pageSetup(); });
    addCommand(Button::Export, QStringLiteral("Exportar a PDF"), QStyle::SP_DriveFDIcon,
               [this] { exportToPdf(); });
    addCommand(Button::QuickExport, QStringLiteral("Exportación rápida a PDF"), QStyle::SP_DriveHDIcon,
               [this] { quickExportToPdf(); });
    toolBar_->addSeparator();
    addCommand(Button::Find, QStringLiteral("Buscar"), QStyle::SP_FileDialogContentsView,
               [this] { showFindBar(); });
    QAction* outlineAction =
        addCommand(Button::Outline, QStringLiteral("Índice"), QStyle::SP_FileDialogListView,
                   [this] { outline_->setVisible(action(Button::Outline)->isChecked()); });
    outlineAction->setCheckable(true);
    // setChecked() does not emit triggered, so the command does not run here, where outline_ does
    // not exist yet.
    outlineAction->setChecked(true);

    zoomBox_ = new QComboBox;
    zoomBox_->setObjectName(QStringLiteral("zoom"));
    zoomBox_->setEditable(true);
    zoomBox_->setInsertPolicy(QComboBox::NoInsert);
    zoomBox_->setToolTip(QStringLiteral("Zoom"));
    // The two fit modes must stay at indexes 0 and 1: updateZoomText() and zoomTextChosen()
    // address them by position.
    zoomBox_->addItem(QStringLiteral("Ancho de página"));
    zoomBox_->addItem(QStringLiteral("Página completa"));
    for (int percent : {50, 75, 100, 125, 150, 200, 300, 400}) {
        // updateZoomText() looks its text up in this list, so both must use the same format.
        zoomBox_->addItem(QStringLiteral("%1 %").arg(percent));
    }
    zoomBox_->setMinimumContentsLength(14);
    connect(zoomBox_, &QComboBox::textActivated, this, [this](const QString& text) { zoomTextChosen(text); });
    // A typed zoom that is no item of the list comes only through the edit.
    connect(zoomBox_->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { zoomTextChosen(zoomBox_->lineEdit()->text()); });
    zoomWidget_ = toolBar_->addWidget(zoomBox_);
    // Filed like a command, so that setButtons() can hide the box and updateState() can disable
    // it.
    actions_.emplace_back(Button::Zoom, zoomWidget_);
    toolBar_->addSeparator();

    first_ = addCommand(Button::Navigator, QStringLiteral("Primera página"), QStyle::SP_MediaSkipBackward,
                        [this] { firstPage(); });
    prior_ = addCommand(Button::Navigator, QStringLiteral("Página anterior"), QStyle::SP_MediaSeekBackward,
                        [this] { priorPage(); });
    pageEdit_ = new QLineEdit;
    pageEdit_->setObjectName(QStringLiteral("pageNumber"));
    pageEdit_->setToolTip(QStringLiteral("Ir a la página"));
    pageEdit_->setAlignment(Qt::AlignRight);
    pageEdit_->setMaximumWidth(60);
    pageValidator_ = new QIntValidator(1, 1, pageEdit_);
    pageEdit_->setValidator(pageValidator_);
    // With the validator set, returnPressed comes only for a number in range. The user counts from
    // 1, goToPage() from 0.
    connect(pageEdit_, &QLineEdit::returnPressed, this, [this] { goToPage(pageEdit_->text().toInt() - 1); });
    pageTotal_ = new QLabel;
    navigatorWidgets_ = {toolBar_->addWidget(pageEdit_), toolBar_->addWidget(pageTotal_)};
    for (QAction* a : navigatorWidgets_) {
        actions_.emplace_back(Button::Navigator, a);
    }
    next_ = addCommand(Button::Navigator, QStringLiteral("Página siguiente"), QStyle::SP_MediaSeekForward,
                       [this] { nextPage(); });
    last_ = addCommand(Button::Navigator, QStringLiteral("Última página"), QStyle::SP_MediaSkipForward,
                       [this] { lastPage(); });

    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("findBar"));
    auto* findLayout = new QHBoxLayout(findBar_);
    findLayout->setContentsMargins(4, 2, 4, 2);
    findLayout->addWidget(new QLabel(QStringLiteral("Buscar:")));
    findEdit_ = new QLineEdit;
    findEdit_->setObjectName(QStringLiteral("findText"));
    findLayout->addWidget(findEdit_, 1);
    auto* findButton = new QToolButton;
    findButton->setText(QStringLiteral("Buscar siguiente"));
    findButton->setToolTip(QStringLiteral("Buscar siguiente"));
    findLayout->addWidget(findButton);
    auto* closeFind = new QToolButton;
    closeFind->setText(QStringLiteral("Cerrar"));
    closeFind->setToolTip(QStringLiteral("Cerrar la búsqueda"));
    findLayout->addWidget(closeFind);
    connect(findEdit_, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(findButton, &QToolButton::clicked, this, [this] { findNext(); });
    connect(closeFind, &QToolButton::clicked, this, [this] {
        findBar_->hide();
        // Dropping the match makes the next search start again from the page in view.
        setMatch(std::nullopt);
        view_->setFocus();
    });
    findBar_->hide();

    outline_ = new QTreeWidget;
    outline_->setObjectName(QStringLiteral("outline"));
    outline_->setHeaderHidden(true);
    outline_->setRootIsDecorated(false);
    // Rows of one height: the view need not measure every entry each time entries are added.
    outline_->setUniformRowHeights(true);
    // A click on the row that is already current changes no item, so this signal is needed to go
    // back to it; the one below covers the keyboard.
    connect(outline_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { goToOutlineEntry(item->data(0, Qt::UserRole).toInt()); });
    connect(outline_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // There is no item when the current row goes away.
        if (item) {
            goToOutlineEntry(item->data(0, Qt::UserRole).toInt());
        }
    });

    view_ = new PreviewPageView;
    view_->setObjectName(QStringLiteral("pageView"));
    connect(view_, &PreviewPageView::currentPageChanged, this, [this](int page) {
        updateState();
        emit currentPageChanged(page);
    });
    connect(view_, &PreviewPageView::viewportResized, this, [this] {
        // A fit zoom depends on the viewport's size; a percentage does not.
        if (zoomMode_ != ZoomMode::Percent) {
            applyZoom();
        }
    });

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->addWidget(outline_);
    splitter_->addWidget(view_);
    // Extra width goes to the page view; the outline keeps its own.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({180, 800});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar_);
    layout->addWidget(findBar_);
    layout->addWidget(splitter_, 1);
    // The view takes the keyboard focus and ignores the paging keys, which then reach
    // keyPressEvent() here.
    setFocusProxy(view_);

    // These calls use the toolbar, the outline and the view, so they come after all of them exist.
    fillOutline();
    updateState();
    updateZoomText();
}

PreviewWindow::~PreviewWindow() = default;

// Several actions may share one button, as the four navigation commands do; setButtons() then
// shows or hides them together.
QAction* PreviewWindow::addCommand(Button button, const QString& tip, int icon, std::function<void()> run) {
    QAction* a = toolBar_->addAction(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)), tip);
    a->setToolTip(tip);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    actions_.emplace_back(button, a);
    return a;
}

// Gives the first action filed under the button, so for Navigator the one for the first page; null
// when there is none.
QAction* PreviewWindow::action(Button button) const {
    for (const auto& [b, a] : actions_) {
        if (b == button) {
            return a;
        }
    }
    return nullptr;
}

void PreviewWindow::setReport(const PreparedReport& report) {
    setSource(std::make_shared<ReportPages>(report));
}

// A null source stands for an empty report. The search state is cleared before the view changes,
// because matches hold page and item indexes of the old source.
void PreviewWindow::setSource(std::shared_ptr<const PageSource> pages) {
    source_ = pages ? std::move(pages) : std::make_shared<ReportPages>();
    query_.clear();
    matches_.clear();
    match_.reset();
    searched_ = 0;
    view_->setSource(source_);
    fillOutline();
    // The view is on page 0 by now, so a fit mode measures the new first page.
    applyZoom();
    view_->showPage(0);
    // The view emits no page change when its source is replaced, so the toolbar is refreshed here.
    updateState();
    emit reportChanged();
}

// A source that wraps a report hands that report back. Any other is rebuilt page by page, which
// asks the source for every page it has, so the cost grows with the page count.
PreparedReport PreviewWindow::report() const {
    if (const auto* pages = dynamic_cast<const ReportPages*>(source_.get())) {
        return pages->report();
    }
    ReportBuilder builder;
    for (int i = 0; i < source_->pageCount(); ++i) {
        builder.addPage(source_->page(i));
    }
    for (const OutlineEntry& entry : source_->outline()) {
        builder.addOutline(entry.title, entry.pageIndex, entry.y);
    }
    return builder.build();
}

void PreviewWindow::pagesAdded() {
    // Must be read before searched_ moves on below: it is 0 just until the first pages of a source
    // have been taken in.
    const bool first = view_->currentPage() == 0 && searched_ == 0;
    view_->pagesAdded();
    // The outline's view lays out all its rows again whenever rows are added: while pages come it gets
    // them once a second, so that cost stays a small share of the preparation.
    if (!preparing_ || source_->complete() || outline_->topLevelItemCount() == 0 ||
        outlineClock_.elapsed() >= kOutlineRefreshMs) {
        appendOutline();
    }
    // Searches only the new pages: with 5 searched and 8 present, indexes 5 to 7. Appending keeps
    // the matches in page order and matchIndex_ pointing at the same match.
    if (!query_.isEmpty() && searched_ < pageCount()) {
        const std::vector<TextMatch> more =
            PreviewSearch::findIn(*source_, query_, searched_, pageCount() - 1);
        matches_.insert(matches_.end(), more.begin(), more.end());
    }
    // Moves on without a query too; find() searches from page 0 for a new text, so nothing is
    // missed.
    searched_ = pageCount();
    if (first && zoomMode_ != ZoomMode::Percent) {
        applyZoom(); // the fit modes follow the first page, which was not there before
    }
    updateState();
    emit pageCountChanged(pageCount());
}

// Ending a preparation refreshes the toolbar, tells the listeners and then runs the commands that
// waited. A call that changes nothing does none of this.
void PreviewWindow::setPreparing(bool preparing) {
    if (preparing == preparing_) {
        return;
    }
    preparing_ = preparing;
    // A cancel from an earlier preparation must not stop the new one.
    if (preparing) {
        cancelled_ = false;
    }
    updateState();
    if (!preparing) {
        emit preparationFinished();
        // In the order they were asked for; a cancelled preparation drops them.
        std::vector<std::function<bool()>> commands;
        // The list is emptied before any command runs, so a command that queues another does not
        // alter the vector being walked.
        commands.swap(pending_);
        if (source_->complete()) {
            for (auto& command : commands) {
                command();
            }
        }
    }
}

// Sets a flag rather than stopping anything here. Waiting commands are dropped at once, even when
// no preparation is running.
void PreviewWindow::cancelPreparation() {
    if (preparing_) {
        cancelled_ = true;
    }
    pending_.clear();
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    // Nobody reads the pages of a closed window: they and their file go with the feed.
    if (preparing_) {
        cancelPreparation();
        // The feed also compares the window's source with its own store, so replacing the source
        // is a second sign for it to stop.
        setSource(nullptr);
    }
    QWidget::closeEvent(event);
}

// Runs the command now and gives its result, or queues it and returns false; a false from print()
// can therefore mean that it is still to come. After a cancelled preparation it runs at once on
// the pages there are.
bool PreviewWindow::whenComplete(std::function<bool()> command) {
    if (source_->complete() || !preparing_) {
        return command();
    }
    pending_.push_back(std::move(command));
    return false;
}

// Buttons are hidden, not removed, so a later call can bring them back. updateState() follows
// because the outline panel depends on its button too.
void PreviewWindow::setButtons(Buttons buttons) {
    buttons_ = buttons;
    for (const auto& [b, a] : actions_) {
        a->setVisible(enabled(b));
    }
    if (!enabled(Button::Find)) {
        findBar_->hide();
    }
    updateState();
}

void PreviewWindow::fillOutline() {
    // Clearing the rows would otherwise signal a change of item and scroll the view.
    const QSignalBlocker block(outline_);
    outline_->clear();
    appendOutline();
}

void PreviewWindow::appendOutline() {
    const QSignalBlocker block(outline_);
    outlineClock_.start();
    const auto& entries = source_->outline();
    QList<QTreeWidgetItem*> items;
    // The rows already shown tell where to go on: with 10 rows and 14 entries, entries 10 to 13
    // are added. This holds as long as a source only adds entries at the end.
    for (auto i = static_cast<std::size_t>(outline_->topLevelItemCount()); i < entries.size(); ++i) {
        auto* item = new QTreeWidgetItem(QStringList{entries[i].title});
        // The row keeps the entry's index, not its page, so goToOutlineEntry() can use the height
        // on the page as well.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        items.append(item);
    }
    if (!items.isEmpty()) {
        outline_->addTopLevelItems(items);
    }
}

// Brings the toolbar and the outline panel in line with the source, the view and the preparation;
// call it after any of them changes.
void PreviewWindow::updateState() {
    const int count = pageCount();
    const int page = currentPage();
    for (const auto& [b, a] : actions_) {
        // Opening a file makes sense without pages, and the outline button has its own rule below.
        if (b != Button::Load && b != Button::Outline) {
            a->setEnabled(count > 0);
        }
    }
    // The loop above has enabled these four along with the rest, so their narrower rules must come
    // after it.
    first_->setEnabled(count > 0 && page > 0);
    prior_->setEnabled(count > 0 && page > 0);
    next_->setEnabled(page + 1 < count);
    last_->setEnabled(page + 1 < count);
    // Keeps the range valid without pages, where it would otherwise run from 1 to 0.
    pageValidator_->setRange(1, std::max(1, count));
    pageEdit_->setText(count > 0 ? QString::number(page + 1) : QString());
    // A count still growing ends in an ellipsis.
    pageTotal_->setText(source_->complete() || !preparing_ ? QStringLiteral(" de %1 ").arg(count)
                                                           : QStringLiteral(" de %1… ").arg(count));
    // The panel shows when the button is offered, the source has entries and the button is
    // checked. The check survives a report without an outline, so the panel returns with the next
    // one that has entries.
    const bool outline = enabled(Button::Outline) && !source_->outline().empty();
    action(Button::Outline)->setEnabled(outline);
    outline_->setVisible(outline && action(Button::Outline)->isChecked());
}

int PreviewWindow::currentPage() const {
    return view_->currentPage();
}

void PreviewWindow::goToPage(int page) {
    if (pageCount() == 0) {
        return;
    }
    // The clamp lets the callers step past the ends: priorPage() on page 0 passes -1 and stays on
    // 0.
    view_->showPage(std::clamp(page, 0, pageCount() - 1));
    // The view signals only a change of page; on the same page this still puts the page number
    // back in the edit.
    updateState();
}

void PreviewWindow::firstPage() {
    goToPage(0);
}
void PreviewWindow::priorPage() {
    goToPage(currentPage() - 1);
}
void PreviewWindow::nextPage() {
    goToPage(currentPage() + 1);
}
void PreviewWindow::lastPage() {
    goToPage(pageCount() - 1);
}

void PreviewWindow::goToOutlineEntry(int index) {
    const auto& entries = source_->outline();
    if (index < 0 || index >= static_cast<int>(entries.size())) {
        return;
    }
    const OutlineEntry& entry = entries[static_cast<std::size_t>(index)];
    // The entry's height is in report pixels, which showPage() scales by the zoom.
    view_->showPage(entry.pageIndex, entry.y);
    updateState();
}

void PreviewWindow::setZoom(double factor) {
    zoomMode_ = ZoomMode::Percent;
    // The value is a factor, 1.5 for 150 %. NaN and infinity become 1.0 first, since a clamp does
    // not catch NaN.
    zoomPercent_ = std::clamp(std::isfinite(factor) ? factor : 1.0, kMinZoom, kMaxZoom);
    applyZoom();
}

void PreviewWindow::setZoomMode(ZoomMode mode) {
    zoomMode_ = mode;
    applyZoom();
}

double PreviewWindow::zoom() const {
    return view_->zoom();
}

// Turns the mode into a factor for the view. The fit modes measure the current page alone, so a
// larger page elsewhere may not fit, and they leave zoomPercent_ as it was.
void PreviewWindow::applyZoom() {
    double factor = zoomPercent_;
    if (zoomMode_ == ZoomMode::FitWidth) {
        factor = std::clamp(view_->fitWidthZoom(currentPage()), kMinFitZoom, kMaxZoom);
    } else if (zoomMode_ == ZoomMode::WholePage) {
        factor = std::clamp(view_->wholePageZoom(currentPage()), kMinFitZoom, kMaxZoom);
    }
    view_->setZoom(factor);
    updateZoomText();
}

void PreviewWindow::updateZoomText() {
    // Showing the zoom must not count as the user choosing one.
    const QSignalBlocker block(zoomBox_);
    if (zoomMode_ == ZoomMode::FitWidth) {
        zoomBox_->setCurrentIndex(0);
    } else if (zoomMode_ == ZoomMode::WholePage) {
        zoomBox_->setCurrentIndex(1);
    } else {
        // A factor of 1.25 gives "125 %", which is in the list; 1.1 gives "110 %", which goes into
        // the edit as text.
        const QString text = QStringLiteral("%1 %").arg(std::lround(zoomPercent_ * 100));
        const int index = zoomBox_->findText(text);
        if (index >= 0) {
            zoomBox_->setCurrentIndex(index);
        } else {
            zoomBox_->setEditText(text);
        }
    }
}

void PreviewWindow::zoomTextChosen(const QString& text) {
    if (text == zoomBox_->itemText(0)) {
        setZoomMode(ZoomMode::FitWidth);
        return;
    }
    if (text == zoomBox_->itemText(1)) {
        setZoomMode(ZoomMode::WholePage);
        return;
    }
    QString number = text;
    // Accepts a percent sign and a decimal comma: "87,5 %" is read as 87.5 and sets 0.875, which
    // the box then shows as "88 %".
    number.remove(QLatin1Char('%')).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double percent = number.trimmed().toDouble(&ok);
    if (ok && std::isfinite(percent)) {
        setZoom(percent / 100.0);
    } else {
        // Text that is no number is replaced by the zoom in force.
        updateZoomText();
    }
}

bool PreviewWindow::find(const QString& text) {
    if (!enabled(Button::Find) || text.isEmpty()) {
        return false;
    }
    // The same text with a match on show moves to the next match; another text, or no match,
    // starts a new search.
    if (text != query_ || !match_) {
        query_ = text;
        // Marks the pages this search covers, so pagesAdded() goes on from there. The query stays
        // set even when nothing is found, so pages that come later are still searched.
        searched_ = pageCount();
        matches_ = PreviewSearch::findIn(*source_, text, 0, searched_ - 1);
        if (matches_.empty()) {
            setMatch(std::nullopt);
            if (dialogs_.message) {
                dialogs_.message(
                    this, PreviewDialogs::MessageKind::Information,
                    source_->complete() || !preparing_
                        ? QStringLiteral("Texto \"%1\" no encontrado.").arg(text)
                        : QStringLiteral("Texto \"%1\" no encontrado en las páginas preparadas hasta "
                                         "ahora.")
                              .arg(text));
            }
            return false;
        }
        // A new search starts on the page in view.
        const int page = currentPage();
        const auto from = std::find_if(matches_.begin(), matches_.end(),
                                       [page](const TextMatch& m) { return m.page >= page; });
        // With matches on pages 1, 4 and 9 and page 5 in view, the one on page 9 is taken; from
        // page 10 the search wraps to the first.
        matchIndex_ = from == matches_.end() ? 0 : static_cast<std::size_t>(from - matches_.begin());
    } else {
        // Wraps from the last match to the first. A match on show means that matches_ is not
        // empty, so the division holds.
        matchIndex_ = (matchIndex_ + 1) % matches_.size();
    }
    setMatch(matches_[matchIndex_]);
    return true;
}

bool PreviewWindow::findNext() {
    // An empty edit repeats the last query.
    const QString text = findEdit_->text().isEmpty() ? query_ : findEdit_->text();
    return find(text);
}

// Without a match only the highlight and match_ go; the query stays, so findNext() can still
// repeat it.
void PreviewWindow::setMatch(const std::optional<TextMatch>& match) {
    match_ = match;
    if (!match) {
        view_->clearHighlight();
        return;
    }
    // Some room above the match, so the line before it shows too.
    view_->showPage(match->page, std::max(0.0, match->box.y - 24));
    view_->setHighlight(match->page, match->box);
    updateState();
}

void PreviewWindow::showFindBar() {
    if (!enabled(Button::Find)) {
        return;
    }
    findBar_->show();
    findEdit_->setFocus();
    findEdit_->selectAll();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        showFindBar();
        return;
    }
    switch (event->key()) {
    case Qt::Key_PageUp:
        priorPage();
        return;
    case Qt::Key_PageDown:
        nextPage();
        return;
    case Qt::Key_Home:
        firstPage();
        return;
    case Qt::Key_End:
        lastPage();
        return;
    case Qt::Key_Escape:
        // Escape belongs to the find bar only while it shows; otherwise it goes on to the base
        // class.
        if (findBar_->isVisible()) {
            findBar_->hide();
            setMatch(std::nullopt);
            view_->setFocus();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::showError(const QString& text) {
    if (dialogs_.message) {
        dialogs_.message(this, PreviewDialogs::MessageKind::Error, text);
    }
}

bool PreviewWindow::print() {
    return whenComplete([this] { return printNow(); });
}

bool PreviewWindow::printNow() {
    if (pageCount() == 0 || !dialogs_.choosePrinter) {
        return false;
    }
    QPrinter printer(QPrinter::HighResolution);
    // The layout from page set-up wins; without one the first page's own size is offered.
    printer.setPageLayout(pageLayout_ ? *pageLayout_ : PreviewPrinter::pageLayout(*source_->page(0)));
    // Read back from the printer, which may have adapted the layout, so the comparison below sees
    // only what the dialog changed.
    const QPageLayout offered = printer.pageLayout();
    if (!dialogs_.choosePrinter(this, printer, pageCount())) {
        return false;
    }
    // Pages keep their own sizes unless the user chose the paper, here or in page set-up.
    const bool followPages = !pageLayout_ && printer.pageLayout().isEquivalentTo(offered);
    try {
        PreviewPrinter::print(*source_, printer, currentPage(), followPages);
        return true;
    } catch (const rtl::Exception& e) {
        showError(e.Message());
        return false;
    }
}

// Needs just the first page, so it does not wait for a preparation to end.
bool PreviewWindow::pageSetup() {
    if (pageCount() == 0 || !dialogs_.pageSetup) {
        return false;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(pageLayout_ ? *pageLayout_ : PreviewPrinter::pageLayout(*source_->page(0)));
    if (!dialogs_.pageSetup(this, printer)) {
        return false;
    }
    // Kept when another report is shown; from then on printing uses this paper for every page
    // instead of each page's own size.
    pageLayout_ = printer.pageLayout();
    return true;
}

bool PreviewWindow::saveReport() {
    return whenComplete([this] { return saveNow(); });
}

// Without pages or without a file dialog nothing happens, and an empty name means the user
// cancelled; these cases return false without a message.
bool PreviewWindow::saveNow() {
    if (pageCount() == 0 || !dialogs_.saveFileName) {
        return false;
    }
    const QString name =
        dialogs_.saveFileName(this, QStringLiteral("Guardar reporte preparado"), kPreparedFilter);
    if (name.isEmpty()) {
        return false;
    }
    try {
        PreparedIO::save(*source_, withSuffix(name, QStringLiteral("czrp")));
        return true;
    } catch (const rtl::Exception& e) {
        showError(e.Message());
        return false;
    }
}

bool PreviewWindow::loadReport() {
    if (!dialogs_.openFileName) {
        return false;
    }
    const QString name =
        dialogs_.openFileName(this, QStringLiteral("Abrir reporte preparado"), kPreparedFilter);
    if (name.isEmpty()) {
        return false;
    }
    try {
        // The file is read before the source is replaced, so a failed load leaves the current
        // pages shown. If a preparation is running, its feed finds another source in the window
        // and stops.
        setReport(PreparedIO::load(name));
        return true;
    } catch (const rtl::Exception& e) {
        showError(e.Message());
        return false;
    }
}

bool PreviewWindow::exportToPdf() {
    return whenComplete([this] { return exportNow(); });
}

bool PreviewWindow::exportNow() {
    if (pageCount() == 0 || !dialogs_.pdfOptions) {
        return false;
    }
    // The dialog edits a copy, so its choices hold for this export and the quick export keeps
    // using pdfOptions_.
    PdfOptions options = pdfOptions_;
    if (!dialogs_.pdfOptions(this, options, pageCount(), currentPage())) {
        return false;
    }
    return writePdf(options);
}

bool PreviewWindow::quickExportToPdf() {
    // pdfOptions_ is read when the command runs, so a change made while it waits still counts.
    return whenComplete([this] { return writePdf(pdfOptions_); });
}

// Both exports end here; they differ only in where the options come from.
bool PreviewWindow::writePdf(const PdfOptions& options) {
    if (pageCount() == 0 || !dialogs_.saveFileName) {
        return false;
    }
    const QString name = dialogs_.saveFileName(this, QStringLiteral("Exportar a PDF"), kPdfFilter);
    if (name.isEmpty()) {
        return false;
    }
    try {
        PdfWriter::write(*source_, withSuffix(name, QStringLiteral("pdf")), options);
        return true;
    } catch (const rtl::Exception& e) {
        showError(e.Message());
        return false;
    }
}

} // namespace rpt
