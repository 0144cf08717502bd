// The parameter form as the report data module sees it, made of real controls, for the benchmark.
#pragma once

#include "report/DZetlina.h"

#include <memory>

namespace rtl {
class TComponent;
}
namespace ui {
class TDBEdit;
}

namespace bench {

class BenchForm : public IFormaZetlina {
public:
    // The base concept and prototype edits are bound to the module's parameter record; the closing
    // text is the form's default of eleven lines.
    BenchForm(TDtmZetlina& dm, SDCOMConnection* connection, data::TDataSet* companies);
    ~BenchForm() override;
    ui::TEdit* DbEdtCOD_BASA() const override;
    ui::TEdit* DbEdtCOD_PBDE() const override;
    ui::TMemo* MmTextoFinal() const override { return memo_; }
    ui::TLabel* LblNroReg() const override { return label_; }
    QString getNomProg() const override { return QStringLiteral("VZetlina"); }
    QString CodiUsua() const override { return QStringLiteral("demo"); }
    SDCOMConnection* DCOMCnction() const override { return connection_; }
    data::TDataSet* CdsGnEmpre() const override { return companies_; }

private:
    std::unique_ptr<rtl::TComponent> owner_;
    ui::TDBEdit* basa_;
    ui::TDBEdit* pbde_;
    ui::TMemo* memo_;
    ui::TLabel* label_;
    SDCOMConnection* connection_;
    data::TDataSet* companies_;
};

} // namespace bench
