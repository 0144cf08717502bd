// TDBNavigator: a row of tool buttons on a data link.
#include "platform/ui/dbnavigator.h"

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

#include <QToolButton>

namespace ui {

// Ten tool buttons drive the dataset behind a data link. The link's notifications all end in
// UpdateButtons, which works out from the dataset's state which buttons are enabled. A click goes
// to BtnClick, which calls the dataset, refreshes the buttons and then runs OnClick. One number
// from 0 to 9 serves as TNavigateBtn value, index into buttons_ and bit of the visible set, so the
// glyph, hint and enabled tables must keep the order of the enum.
class TDBNavigator::Link : public data::TDataLink {
public:
    explicit Link(TDBNavigator* nav) : nav_(nav) {}

protected:
    void ActiveChanged() override { nav_->UpdateButtons(); }
    void EditingChanged() override { nav_->UpdateButtons(); }
    void DataSetChanged() override { nav_->UpdateButtons(); }

private:
    TDBNavigator* nav_;
};

TDBNavigator::TDBNavigator(rtl::TComponent* owner)
    : TControl(owner, new QWidget()), link_(std::make_unique<Link>(this)) {
    static const char* const glyphs[] = {"|◀", "◀", "▶", "▶|", "+", "−", "▲", "✓", "✗", "⟳"};
    static const char* const hints[] = {"Primero", "Anterior", "Siguiente", "Último",   "Insertar",
                                        "Borrar",  "Editar",   "Grabar",    "Cancelar", "Refrescar"};
    Widget()->resize(240, 25);
    for (int i = 0; i < 10; ++i) {
        auto* b = new QToolButton(Widget());
        b->setText(QString::fromUtf8(glyphs[i]));
        b->setToolTip(QString::fromUtf8(hints[i]));
        b->setFocusPolicy(Qt::NoFocus);
        QObject::connect(b, &QToolButton::clicked, Context(),
                         [this, i] { SafeCall([this, i] { BtnClick(static_cast<TNavigateBtn>(i)); }); });
        buttons_[static_cast<std::size_t>(i)] = b;
    }
    // Both calls use the entries of buttons_ without a null check, so they come after the loop has
    // created all ten.
    Arrange();
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
    // The link holds a raw pointer to the navigator and calls back into it, so it goes first,
    // while the other members still exist.
    link_.reset();
}

data::TDataSource* TDBNavigator::DataSource() const {
    return link_->DataSource();
}

void TDBNavigator::SetDataSource(data::TDataSource* source) {
    link_->SetDataSource(source);
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet buttons) {
    visible_ = buttons;
    Arrange();
}

void TDBNavigator::SetFlat(bool value) {
    flat_ = value;
    for (QToolButton* b : buttons_)
        if (b && Widget())
            b->setAutoRaise(value);
}

QToolButton* TDBNavigator::Button(TNavigateBtn button) const {
    // The buttons are children of the widget and die with it; without a widget the stored pointers
    // must not be handed out.
    return Widget() ? buttons_[static_cast<std::size_t>(button)] : nullptr;
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const {
    const QToolButton* b = Button(button);
    return b && b->isEnabled();
}

void TDBNavigator::Arrange() {
    if (!Widget())
        return;
    int count = 0;
    for (int i = 0; i < 10; ++i)
        if (visible_ & (1u << i))
            ++count;
    // The visible buttons share the width equally: 240 pixels give ten buttons 24 each, while
    // seven get 34 and leave 2 pixels free at the right. An empty set would otherwise divide by
    // zero.
    const int width = count > 0 ? Widget()->width() / count : 0;
    int x = 0;
    for (int i = 0; i < 10; ++i) {
        QToolButton* b = buttons_[static_cast<std::size_t>(i)];
        const bool shown = visible_ & (1u << i);
        b->setVisible(shown);
        if (shown) {
            b->setGeometry(x, 0, width, Widget()->height());
            x += width;
        }
    }
}

void TDBNavigator::Resized() {
    Arrange();
    TControl::Resized();
}

void TDBNavigator::UpdateButtons() {
    if (!Widget())
        return;
    const bool active = link_->Active();
    data::TDataSet* ds = active ? link_->DataSet() : nullptr;
    const bool editing = active && link_->Editing();
    const bool browse = active && !editing;
    // Testing !active first keeps the null ds from being dereferenced here and in the next two
    // lines.
    const bool empty = !active || ds->IsEmpty();
    const bool atStart = !active || ds->Bof() || ds->RecNo() <= 1;
    const bool atEnd = !active || ds->Eof() || ds->RecNo() >= ds->RecordCount();
    // Browsing and editing exclude each other: during an edit only Post and Cancel are enabled. On
    // record 5 of 5, Next and Last are off while First and Prior stay on.
    const bool enabled[10] = {
        browse && !atStart, browse && !atStart, browse && !atEnd, browse && !atEnd, browse,
        browse && !empty,   browse && !empty,   editing,          editing,          browse};
    for (int i = 0; i < 10; ++i)
        buttons_[static_cast<std::size_t>(i)]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    // Called from code, this doesn't look at the enabled state. Without an active dataset, or when
    // the user declines a deletion, OnClick still runs; an exception from the dataset skips both
    // the refresh and OnClick.
    if (link_->Active()) {
        data::TDataSet* ds = link_->DataSet();
        switch (button) {
        case nbFirst:
            ds->First();
            break;
        case nbPrior:
            ds->Prior();
            break;
        case nbNext:
            ds->Next();
            break;
        case nbLast:
            ds->Last();
            break;
        case nbInsert:
            ds->Insert();
            break;
        case nbDelete:
            if (!ConfirmDelete ||
                MessageDlg(QStringLiteral("¿Borrar el registro?"), mtConfirmation, mbOKCancel) == mrOk)
                ds->Delete();
            break;
        case nbEdit:
            ds->Edit();
            break;
        case nbPost:
            ds->Post();
            break;
        case nbCancel:
            ds->Cancel();
            break;
        case nbRefresh:
            // The datasets have no refresh of their own: post or cancel the pending edit.
            ds->CheckBrowseMode();
            break;
        }
    }
    UpdateButtons();
    if (OnClick)
        OnClick(this, button);
}

} // namespace ui
