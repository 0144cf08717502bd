// FormaZetlina: the parameter form as the report data module sees it, made of real controls (the code
// edits bound to the module's parameter record, the closing text memo, the record count label).
#pragma once

#include "report/DZetlina.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace rtl {
class TComponent;
}
namespace ui {
class TDBEdit;
}

namespace cztest {

class FormaZetlina : public IFormaZetlina {
public:
    FormaZetlina(TDtmZetlina& dm, SDCOMConnection* connection, data::TDataSet* empresas,
                 const QStringList& textoFinal);
    ~FormaZetlina() override;
    FormaZetlina(const FormaZetlina&) = delete;
    FormaZetlina& operator=(const FormaZetlina&) = delete;

    ui::TEdit* DbEdtCOD_BASA() const override;
    ui::TEdit* DbEdtCOD_PBDE() const override;
    ui::TMemo* MmTextoFinal() const override { return memo_; }
    ui::TLabel* LblNroReg() const override { return label_; }
    QString getNomProg() const override { return QStringLiteral("VZetlina"); }
    QString CodiUsua() const override { return QStringLiteral("demo"); }
    SDCOMConnection* DCOMCnction() const override { return connection_; }
    data::TDataSet* CdsGnEmpre() const override { return empresas_; }

private:
    std::unique_ptr<rtl::TComponent> owner_;
    ui::TDBEdit* basa_;
    ui::TDBEdit* pbde_;
    ui::TMemo* memo_;
    ui::TLabel* label_;
    SDCOMConnection* connection_;
    data::TDataSet* empresas_;
};

} // namespace cztest
