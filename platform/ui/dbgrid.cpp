// TDBGrid: a table model reading the dataset's records on demand, and the data link.
#include "platform/ui/dbgrid.h"

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/application.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

namespace ui {

namespace {

// The display text of a stored value, as the field shows its current value.
QString ValueText(const data::TField& field, const rtl::Variant& v) {
    // A null or empty value gives an empty string before its type is looked at, so the conversions
    // below always have a value to work on.
    if (v.isEmptyOrNull())
        return QString();
    const data::TFieldType type = field.DataType();
    if (type == data::ftBlob)
        return QStringLiteral("(BLOB)");
    // A DisplayFormat counts only for numbers and dates. A string field that has one falls through
    // to the plain text at the end.
    if (!field.DisplayFormat.isEmpty()) {
        if (data::IsIntegerType(type) || data::IsFloatType(type))
            return rtl::FormatFloat(field.DisplayFormat, v.toLongDouble());
        if (data::IsDateTimeType(type))
            return rtl::FormatDateTime(field.DisplayFormat, v.toDateTime());
    }
    if (type == data::ftCurrency)
        return rtl::FloatToStrF(v.toLongDouble(), rtl::FloatFormat::Currency, 15,
                                rtl::formatSettings().CurrencyDecimals);
    return v.toString();
}

} // namespace

// Sorts the dataset's notifications by cost: changes to the record set or the layout rebuild the
// columns, while cursor moves, value changes and edit-state changes only refresh the current row.
// The filling_ test keeps the grid's own walk in FillCache from triggering a rebuild.
class TDBGrid::Link : public data::TDataLink {
public:
    explicit Link(TDBGrid* grid) : grid_(grid) {}

protected:
    void ActiveChanged() override { grid_->Rebuild(); }
    void LayoutChanged() override { grid_->Rebuild(); }
    void DataSetChanged() override {
        if (!grid_->filling_)
            grid_->Rebuild();
    }
    void DataSetScrolled() override { grid_->SyncCurrent(); }
    void RecordChanged(data::TField*) override { grid_->SyncCurrent(); }
    void EditingChanged() override { grid_->SyncCurrent(); }

private:
    TDBGrid* grid_;
};

// Holds no data of its own: counts, texts and colours are asked of the grid on each call. After
// Detach the counts are 0 and the other answers are empty, so a view that outlives the grid can
// still query it.
class TDBGrid::Model : public QAbstractTableModel {
public:
    explicit Model(TDBGrid* grid) : grid_(grid) {}
    void Detach() { grid_ = nullptr; }
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    // Out-of-range rows are ignored, so SyncCurrent can pass -1 for "no row". The header is
    // announced too because the current-row mark is drawn there.
    void RowChanged(int row) {
        if (row >= 0 && row < rowCount() && columnCount() > 0) {
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
            emit headerDataChanged(Qt::Vertical, row, row);
        }
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() || !grid_ ? 0 : grid_->RowCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() || !grid_ ? 0 : grid_->ColumnCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!grid_ || !index.isValid())
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
            return grid_->CellText(index.row(), index.column());
        case Qt::BackgroundRole:
            return grid_->RowColor(index.row());
        case Qt::ForegroundRole:
            if (index.row() == grid_->CurrentRow())
                return ToQColor(clHighlightText);
            return QVariant();
        case Qt::TextAlignmentRole: {
            const data::TField* f = grid_->ColumnField(index.column());
            if (f && (data::IsIntegerType(f->DataType()) || data::IsFloatType(f->DataType())))
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
        default:
            return QVariant();
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (!grid_ || role != Qt::DisplayRole)
            return QVariant();
        if (orientation == Qt::Horizontal)
            return grid_->ColumnTitle(section);
        return section == grid_->CurrentRow() ? QStringLiteral("▶") : QString();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    TDBGrid* grid_;
};

TDBGrid::TDBGrid(rtl::TComponent* owner)
    : TControl(owner, new QTableView()), link_(std::make_unique<Link>(this)) {
    QTableView* view = View();
    view->resize(320, 120);
    // The model is parented to the view and dies with it, which is why the destructor touches it
    // only while the widget still exists.
    model_ = new Model(this);
    view->setModel(model_);
    model_->setParent(view);
    // Qt's selection stays off because the current row is shown through the model's background and
    // foreground colours.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(true);
    view->setWordWrap(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->verticalHeader()->setFixedWidth(14);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    WatchObject(view->viewport());
    // Must come after setModel, which gives the view a new selection model. The syncing_ test
    // separates the user's moves from those SyncCurrent makes itself, which would otherwise be
    // sent back to the dataset. CurrentMoved can throw, so it runs inside SafeCall.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, Context(),
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (!syncing_ && current.isValid())
                             SafeCall([this, row = current.row()] { CurrentMoved(row); });
                     });
}

TDBGrid::~TDBGrid() {
    // The base class deletes the view only after this body, so the model must drop its pointer to
    // the grid now.
    if (model_ && Widget())
        model_->Detach();
    link_.reset();
}

QTableView* TDBGrid::View() const {
    return static_cast<QTableView*>(Widget());
}

data::TDataSource* TDBGrid::DataSource() const {
    return link_->DataSource();
}

void TDBGrid::SetDataSource(data::TDataSource* source) {
    link_->SetDataSource(source);
    Rebuild();
}

data::TField* TDBGrid::ColumnField(int index) const {
    if (index < 0 || index >= ColumnCount())
        return nullptr;
    return columns_[static_cast<std::size_t>(index)];
}

QString TDBGrid::ColumnTitle(int index) const {
    const data::TField* f = ColumnField(index);
    return f ? f->DisplayLabel() : QString();
}

int TDBGrid::RowCount() const {
    return link_->Active() ? link_->DataSet()->RecordCount() : 0;
}

int TDBGrid::CurrentRow() const {
    if (!link_->Active())
        return -1;
    // RecNo counts from 1 and rows from 0: record 1 is row 0, and a RecNo of 0 gives -1, no
    // current row.
    const int recNo = link_->DataSet()->RecNo();
    return recNo > 0 ? recNo - 1 : -1;
}

// Reads the display texts of all records by moving the dataset's own cursor through them, then
// puts the cursor back. It is const because it runs from CellText while the view asks for data.
void TDBGrid::FillCache() const {
    cache_.clear();
    data::TDataSet* ds = link_->DataSet();
    if (ds->State() != data::dsBrowse)
        return; // walking would post the pending edit
    // Walk without running the dataset's scroll handlers or notifying the other controls twice.
    filling_ = true;
    const auto before = std::move(ds->BeforeScroll);
    const auto after = std::move(ds->AfterScroll);
    // A moved-from std::function has an unspecified state, so both handlers are cleared explicitly
    // before the walk.
    ds->BeforeScroll = nullptr;
    ds->AfterScroll = nullptr;
    const int recNo = ds->RecNo();
    ds->DisableControls();
    try {
        ds->First();
        while (!ds->Eof()) {
            QStringList row;
            for (const data::TField* f : columns_)
                row << f->DisplayText();
            cache_.push_back(row);
            ds->Next();
        }
        if (recNo > 0)
            ds->SetRecNo(recNo);
    } catch (...) {
        // Drops a half-filled cache. The error ends here so that the controls and handlers below
        // are restored in any case.
        cache_.clear();
    }
    // Comes before filling_ is cleared: a notification sent from here would otherwise reach
    // Rebuild and discard the new cache.
    ds->EnableControls();
    ds->BeforeScroll = before;
    ds->AfterScroll = after;
    filling_ = false;
}

// Picks the cheapest source that is right for the row: the field itself for the current record,
// the stored record when rows and storage match, otherwise the cache made by FillCache.
QString TDBGrid::CellText(int row, int column) const {
    const data::TField* f = ColumnField(column);
    if (!f || !link_->Active() || row < 0 || row >= RowCount())
        return QString();
    data::TDataSet* ds = link_->DataSet();
    if (row == CurrentRow())
        return f->DisplayText(); // the current record reads through the field (edit buffer included)
    // With no filter and equal counts, row n is taken as stored record n, so the value is read
    // without moving the cursor.
    if (!ds->Filtered() && ds->RecordCount() == ds->StoredRecordCount()) {
        const data::TRecordData& rec = ds->StoredRecord(row);
        // FieldNo counts from 1; a field numbered 0 gives -1 and shows an empty cell.
        const int column0 = f->FieldNo() - 1;
        if (column0 < 0 || column0 >= static_cast<int>(rec.values.size()))
            return QString();
        return ValueText(*f, rec.values[static_cast<std::size_t>(column0)]);
    }
    // The walk is made on the first request that needs it and not again until Rebuild clears
    // cacheValid_. The filling_ test stops a request made during the walk from starting another.
    if (!cacheValid_ && !filling_) {
        FillCache();
        cacheValid_ = true;
    }
    // The cache can be shorter than RowCount, for example after a failed walk, so both indexes are
    // checked.
    if (row < static_cast<int>(cache_.size()) && column < cache_[static_cast<std::size_t>(row)].size())
        return cache_[static_cast<std::size_t>(row)][column];
    return QString();
}

// The current row's colour wins over the alternating pair; otherwise rows 0, 2, 4 take the first
// colour and rows 1, 3, 5 the second.
QColor TDBGrid::RowColor(int row) const {
    if (row == CurrentRow())
        return ToQColor(focusColor_);
    return ToQColor(row % 2 == 0 ? rowColorA_ : rowColorB_);
}

void TDBGrid::SetRowColors(TColor rowColorA, TColor rowColorB) {
    rowColorA_ = rowColorA;
    rowColorB_ = rowColorB;
    Invalidate();
    if (View())
        View()->viewport()->update();
}

void TDBGrid::SetFocusColor(TColor color) {
    focusColor_ = color;
    if (View())
        View()->viewport()->update();
}

void TDBGrid::SetTitles(bool value) {
    if (View())
        View()->horizontalHeader()->setVisible(value);
}

void TDBGrid::SetIndicator(bool value) {
    if (View())
        View()->verticalHeader()->setVisible(value);
}

void TDBGrid::SetRowLines(bool value) {
    if (View())
        View()->setShowGrid(value);
}

// Collects the visible fields again and makes the view re-read everything. The columns must be in
// place before the model is reset, since the view then asks for the new counts. Does nothing
// during FillCache, which is iterating over columns_.
void TDBGrid::Rebuild() {
    if (filling_)
        return;
    columns_.clear();
    cache_.clear();
    cacheValid_ = false;
    if (link_->Active())
        for (data::TField* f : link_->DataSet()->Fields())
            if (f->Visible)
                columns_.push_back(f);
    shownRow_ = -1;
    if (!model_ || !View())
        return;
    syncing_ = true;
    model_->Reset();
    syncing_ = false;
    const int charWidth = View()->fontMetrics().averageCharWidth();
    for (int c = 0; c < ColumnCount(); ++c) {
        const data::TField* f = columns_[static_cast<std::size_t>(c)];
        const int title = View()->fontMetrics().horizontalAdvance(f->DisplayLabel()) + 12;
        // The wider of title and data wins, with the data capped at 40 characters. With 7-pixel
        // characters and a 52-pixel title, a DisplayWidth of 10 gives 78 pixels and one of 100
        // gives 288.
        View()->setColumnWidth(c, std::max(title, std::min(f->DisplayWidth(), 40) * charWidth + 8));
    }
    SyncCurrent();
}

bool TDBGrid::WidgetEvent(QObject* watched, QEvent* event) {
    // Moves made while hidden were not shown: take the current row now.
    if (event->type() == QEvent::Show && watched == Widget())
        SyncCurrent();
    return TControl::WidgetEvent(watched, event);
}

// Brings the view to the dataset's cursor, the opposite direction to CurrentMoved. syncing_ is set
// around the move so that the resulting signal is not taken for a user's move.
void TDBGrid::SyncCurrent() {
    if (!model_ || !View() || filling_)
        return;
    const int row = CurrentRow();
    const int previous = shownRow_;
    shownRow_ = row;
    syncing_ = true;
    // A hidden grid (another tab, a form not shown) lays nothing out for a move: with a large
    // dataset that pass costs more than the move. It takes the current row when it is shown.
    if (row >= 0 && ColumnCount() > 0 && View()->isVisible()) {
        // Keeps the user's column across record moves. No current index (-1) becomes column 0, and
        // a column past the end becomes the last one.
        const int column = std::max(0, View()->currentIndex().column());
        const QModelIndex index = model_->index(row, std::min(column, ColumnCount() - 1));
        View()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        View()->scrollTo(index);
    }
    syncing_ = false;
    // The old row must be redrawn to lose its highlight. The current row is announced even when it
    // did not change, because its values or edit state may have.
    if (previous != row)
        model_->RowChanged(previous);
    model_->RowChanged(row);
}

// Carries a user's move in the view over to the dataset: row 4 asks for record 5. When the cursor
// is already there, SetRecNo is skipped.
void TDBGrid::CurrentMoved(int row) {
    if (!link_->Active())
        return;
    data::TDataSet* ds = link_->DataSet();
    if (ds->RecNo() != row + 1) {
        try {
            ds->SetRecNo(row + 1);
        } catch (...) {
            SyncCurrent(); // the cursor could not move (a pending edit failed): show where it is
            throw;
        }
    }
    SyncCurrent();
}

} // namespace ui
