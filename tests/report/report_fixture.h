// Fixtures of the projection report tests: a demo database with two prepared employees, the report data
// module bound to a form made of real controls, and readers of prepared pages, PDFs and PNGs.
#pragma once

#include "host/OVeloraOPR.Remote.h"
#include "platform/report/preparedreport.h"
#include "platform/rtl/component.h"
#include "platform/ui/scripteddialogs.h"
#include "report/AutomatizacionZetlina.h"
#include "report/DZetlina.h"
#include "report/UZetlina.h"
#include "tests/support/demo_server.h"
#include "tests/support/test_support.h"
#include "tests/support/zetlina_form.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace rpttest {

// The default closing text of the parameter form: eleven lines.
QStringList TextoFinalPorDefecto();

// A contract of the demo database.
struct Contrato {
    int empresa = 1;
    double empleado = 0;
    QString contrato;
    QString nombre;  // NOM_EMPL APE_EMPL, trimmed
    QString fecDeja; // yyyy-MM-dd of FEC_DEJA
};

// The form as the data module sees it, made of real controls, with this file's closing text.
using FormaPrueba = cztest::FormaZetlina;

// The demo database (12 contracts) with two contracts of company 1 prepared for the report:
// A has three vacation periods, five bases (1 to 5 million... see the .cpp), no seniority periods,
// earnings of 1,000,000 and 200,000 and one deduction of 150,000; B has no periods, bases, earnings
// or deductions. The data module reaches it through the server in process or over HTTP.
class ZetlinaRig {
public:
    explicit ZetlinaRig(bool http = false);
    ~ZetlinaRig();
    bool ready() const { return ready_; }
    vztest::ServerRig& server() { return *server_; }
    TDtmZetlina& dm() { return *dm_; }
    FormaPrueba& forma() { return *forma_; }
    const Contrato& a() const { return a_; }
    const Contrato& b() const { return b_; }

    // Opens the employee query with every contract.
    void AbrirEmpleados();
    // Opens the employee query filtered to these contracts, as the PDF run filters it.
    void Filtrar(const std::vector<Contrato>& contratos);
    rpt::PreparedReport Preparar(const std::vector<Contrato>& contratos);

    static constexpr double kBaseA[5] = {1200000.5, 800000.25, 450000, 300000, 49999.25};

private:
    std::unique_ptr<vztest::ServerRig> server_;
    std::unique_ptr<rtl::TComponent> owner_;
    SDCOMConnection* connection_ = nullptr;
    SClientDataSet* empresas_ = nullptr;
    TDtmZetlina* dm_ = nullptr;
    std::unique_ptr<FormaPrueba> forma_;
    Contrato a_, b_;
    bool ready_ = false;
};

// The module's own data module and form for a login to `rig` (user demo, company 1), created and
// freed as the module does, with the automation over the form.
class ModuloZetlina {
public:
    explicit ModuloZetlina(vztest::ServerRig& rig);
    ~ModuloZetlina();
    ModuloZetlina(const ModuloZetlina&) = delete;
    ModuloZetlina& operator=(const ModuloZetlina&) = delete;
    TFrmZetlina& forma() const;
    TAutomatizacionZetlina& automatizacion() const { return *automatizacion_; }

private:
    std::unique_ptr<TAutomatizacionZetlina> automatizacion_;
};

// A test of the module on a demo server: its own home folder (drive C), dialogs that only a script
// answers, the form and its automation, made by `Arrancar` and gone before the server.
template <typename Base = ::testing::Test>
class ConModulo : public Base {
protected:
    // The module on `rig`; false when the rig has no server to give (the caller skips; a server that
    // did not start has failed the test already).
    bool Arrancar(std::unique_ptr<vztest::ServerRig> rig) {
        rig_ = std::move(rig);
        if (!rig_->available())
            return false;
        if (!rig_->started()) {
            ADD_FAILURE() << rig_->log().toStdString();
            return false;
        }
        modulo_ = std::make_unique<ModuloZetlina>(*rig_);
        f_ = &modulo_->forma();
        a_ = &modulo_->automatizacion();
        return true;
    }
    void TearDown() override { modulo_.reset(); }

    cztest::ScratchDir home_;
    cztest::EnvGuard drive_{"VELORA_DRIVE_C", home_.path()};
    ui::ScriptedDialogs dialogs_;
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<ModuloZetlina> modulo_;
    TFrmZetlina* f_ = nullptr;
    TAutomatizacionZetlina* a_ = nullptr;
};

// While it lives, the details of the contracts `falla` picks are unreadable, as a prototype that is no
// number makes them, whenever their row of the employee query becomes current (also when a run reads
// them ahead of its events); the prototype is 1 for every other row.
class DetallesIlegibles {
public:
    DetallesIlegibles(TFrmZetlina& forma,
                      std::function<bool(double empleado, const QString& contrato)> falla);
    ~DetallesIlegibles();
    DetallesIlegibles(const DetallesIlegibles&) = delete;
    DetallesIlegibles& operator=(const DetallesIlegibles&) = delete;

private:
    TFrmZetlina& forma_;
    data::TDataSet::Event original_;
};

// ---- Prepared pages ----
struct Texto {
    int page;
    double x, y, w, h;
    QString text;
};
std::vector<Texto> Textos(const rpt::PreparedReport& report);
// The texts equal to `text`, in page order.
std::vector<Texto> Buscar(const rpt::PreparedReport& report, const QString& text);
// Page indexes of the page groups: the pages where "Registro:" prints.
std::vector<int> PaginasDeEmpleado(const rpt::PreparedReport& report);
// The page group of an employee (first page to the page before the next group).
std::vector<Texto> TextosDeEmpleado(const rpt::PreparedReport& report, double empleado);
// Vertical lines of a page at a given x (report pixels), as (top, length).
std::vector<std::pair<double, double>> LineasVerticales(const rpt::PreparedReport& report, int page,
                                                        double x);

// ---- Tools ----
QString Ejecutar(const QString& program, const QStringList& args);

// Compares two pictures pixel by pixel: a pixel differs when a channel differs by more than
// `threshold`; answers the share of differing pixels (1 when the sizes differ).
double Diferencia(const QImage& a, const QImage& b, int threshold);

} // namespace rpttest
