// The benchmark's parameter form: real edits, memo and label.
#include "bench/report/benchform.h"

#include "platform/rtl/component.h"
#include "platform/ui/dbedit.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"

namespace bench {

namespace {

QStringList closingText() {
    return {
        QStringLiteral(
            "Nota: esta tabla contiene proyecciones de índole meramente informativa, toda vez que está "
            "construída con datos que pueden variar dependiendo de la información que reporten entes "
            "terceros y de la fecha en que los "),
        QStringLiteral(
            "sistemas de información realicen el cálculo; no reemplaza un documento válido para "
            "reclamaciones judiciales o administrativas, y sus cifras son una simulación de ganancias y "
            "deducciones a la fecha "),
        QStringLiteral("establecida de retiro."),
        QString(),
        QStringLiteral("A continuación se listan ciertas premisas tenidas en cuenta para esta simulación:"),
        QStringLiteral("1.Cálculo estimado a [FechaTerminacion]."),
        QStringLiteral(
            "2. La liquidación contempla pagos de salarios y prestaciones sociales legales y extralegales "
            "tales como: vacaciones en dinero, prima de vacaciones, prima de antigüedad y prima semestral, "
            "prima de servicios, "),
        QStringLiteral("cesantías e intereses, no contempla los pagos de tiempo regular y subsidios."),
        QStringLiteral(
            "3. Se contemplaron únicamente descuentos de ley, basados en las ganancias generadas, tales "
            "como aportes a seguridad social y retención en la fuente."),
        QStringLiteral(
            "4. No contemplan descuentos de terceros, préstamos, aportes voluntarios ni recuperaciones de "
            "plan educacional, etc."),
        QStringLiteral(
            "5. Los contingentes de vacaciones y antigüedades aplicados dentro del cálculo, fueron tomados "
            "con base a lo disponible a la fecha de elaboración."),
    };
}

} // namespace

BenchForm::BenchForm(TDtmZetlina& dm, SDCOMConnection* connection, data::TDataSet* companies)
    : owner_(std::make_unique<rtl::TComponent>(nullptr)), connection_(connection), companies_(companies) {
    basa_ = new ui::TDBEdit(owner_.get());
    basa_->SetDataSource(dm.DtsParametros);
    basa_->SetDataField(QStringLiteral("COD_BASA"));
    pbde_ = new ui::TDBEdit(owner_.get());
    pbde_->SetDataSource(dm.DtsParametros);
    pbde_->SetDataField(QStringLiteral("COD_PBDE"));
    memo_ = new ui::TMemo(owner_.get());
    memo_->SetLines(closingText());
    label_ = new ui::TLabel(owner_.get());
    label_->SetCaption(QStringLiteral("Nro. Registros ( 0 )"));
}

BenchForm::~BenchForm() = default;

ui::TEdit* BenchForm::DbEdtCOD_BASA() const {
    return basa_;
}

ui::TEdit* BenchForm::DbEdtCOD_PBDE() const {
    return pbde_;
}

} // namespace bench
