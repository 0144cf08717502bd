// FormaZetlina: real edits, memo and label owned by the stand-in form.
#include "tests/support/zetlina_form.h"

#include "platform/rtl/component.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"

namespace cztest {

// The edits, memo and label are created with owner_ as their owner, which frees them with the
// form, so the raw pointers are never deleted here. connection_ and empresas_ are borrowed and
// must outlive the form.
FormaZetlina::FormaZetlina(TDtmZetlina& dm, SDCOMConnection* connection, data::TDataSet* empresas,
                           const QStringList& textoFinal)
    : owner_(std::make_unique<rtl::TComponent>(nullptr)), connection_(connection), empresas_(empresas) {
    basa_ = new ui::TDBEdit(owner_.get());
    basa_->SetDataSource(dm.DtsParametros);
    basa_->SetDataField(QStringLiteral("COD_BASA"));
    pbde_ = new ui::TDBEdit(owner_.get());
    pbde_->SetDataSource(dm.DtsParametros);
    pbde_->SetDataField(QStringLiteral("COD_PBDE"));
    memo_ = new ui::TMemo(owner_.get());
    memo_->SetLines(textoFinal);
    label_ = new ui::TLabel(owner_.get());
    label_->SetCaption(QStringLiteral("Nro. Registros ( 0 )"));
}

// Defined here because unique_ptr needs the complete TComponent to delete it; the header has just
// a forward declaration.
FormaZetlina::~FormaZetlina() = default;

// Kept out of the header: converting TDBEdit* to TEdit* needs the complete class.
ui::TEdit* FormaZetlina::DbEdtCOD_BASA() const {
    return basa_;
}

ui::TEdit* FormaZetlina::DbEdtCOD_PBDE() const {
    return pbde_;
}

} // namespace cztest
