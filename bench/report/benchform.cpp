// The benchmark's parameter form: real edits, memo and label.
#include "bench/report/benchform.h"
#include "report/UZetlina.h"

#include "platform/rtl/component.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"

namespace bench {

// Builds the controls the report data module reads from its form: two edits bound to fields of the
// module's DtsParametros, a memo with the default closing text and a label showing a count of
// zero. The controls are created under owner_, and the class keeps plain pointers to them.
BenchForm::BenchForm(TDtmZetlina& dm, SDCOMConnection* connection, data::TDataSet* companies)
    : owner_(std::make_unique<rtl::TComponent>(nullptr)), connection_(connection), companies_(companies) {
    basa_ = new ui::TDBEdit(owner_.get());
    basa_->SetDataSource(dm.DtsParametros);
    basa_->SetDataField(QStringLiteral("COD_BASA"));
    pbde_ = new ui::TDBEdit(owner_.get());
    pbde_->SetDataSource(dm.DtsParametros);
    pbde_->SetDataField(QStringLiteral("COD_PBDE"));
    memo_ = new ui::TMemo(owner_.get());
    memo_->SetLines(TFrmZetlina::TextoFinalDefecto());
    label_ = new ui::TLabel(owner_.get());
    label_->SetCaption(QStringLiteral("Nro. Registros ( 0 )"));
}

BenchForm::~BenchForm() = default;

// Hands out the bound edit as a plain TEdit; the form keeps the control.
ui::TEdit* BenchForm::DbEdtCOD_BASA() const {
    return basa_;
}

ui::TEdit* BenchForm::DbEdtCOD_PBDE() const {
    return pbde_;
}

} // namespace bench
