// TDBGrid: a grid over a data source. Every visible field is a column under its display label; the
// dataset's current record is the grid's current row and follows the cursor both ways. Rows are
// read on demand, so large datasets open at once.
#pragma once

#include "platform/rtl/export.h"
#include "platform/ui/control.h"

#include <QStringList>
#include <memory>
#include <vector>

class QTableView;

namespace data {
class TDataSource;
class TDataSet;
class TField;
} // namespace data

namespace ui {

class CZ_EXPORT TDBGrid : public TControl {
public:
    explicit TDBGrid(rtl::TComponent* owner);
    ~TDBGrid() override;

    data::TDataSource* DataSource() const;
    void SetDataSource(data::TDataSource* source);

    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    data::TField* ColumnField(int index) const; // nullptr when out of range
    QString ColumnTitle(int index) const;
    int RowCount() const;
    // The text the grid shows in a cell (rows from 0, in dataset order).
    QString CellText(int row, int column) const;
    int CurrentRow() const;         // -1 without a current record
    QColor RowColor(int row) const; // the background the grid paints for a row

    // Alternating row backgrounds and the background of the current row.
    void SetRowColors(TColor rowColorA, TColor rowColorB);
    void SetFocusColor(TColor color);
    TColor RowColorA() const { return rowColorA_; }
    TColor RowColorB() const { return rowColorB_; }
    TColor FocusColor() const { return focusColor_; }

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    void SetTitles(bool value);    // column titles shown
    void SetIndicator(bool value); // the row indicator column shown
    void SetRowLines(bool value);

    QTableView* View() const;

protected:
    bool ClicksFromMouse() const override { return false; }
    bool WidgetEvent(QObject* watched, QEvent* event) override;

private:
    class Link;
    class Model;
    friend class Link;
    friend class Model;
    void Rebuild();     // columns and rows from scratch
    void SyncCurrent(); // the grid's current row from the dataset's cursor
    void CurrentMoved(int row);
    void FillCache() const;

    std::unique_ptr<Link> link_;
    Model* model_ = nullptr;
    std::vector<data::TField*> columns_;
    TColor rowColorA_ = clWindow;
    TColor rowColorB_ = clWindow;
    TColor focusColor_ = clHighlight;
    bool readOnly_ = true;
    bool syncing_ = false;
    int shownRow_ = -1;
    // Texts of a filtered dataset, read by walking it once (its visible order is not the store's).
    mutable std::vector<QStringList> cache_;
    mutable bool cacheValid_ = false;
    mutable bool filling_ = false;
};

} // namespace ui
