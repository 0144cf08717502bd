// Fixtures of the projection report tests: demo data, the data module with its form, page readers.
#include "tests/report/report_fixture.h"

#include "host/OVGnProceOP.h"
#include "platform/report/pageitems.h"
#include "platform/ui/application.h"
#include "report/UZetlina.h"
#include "util/DLLUFORM.h"

#include "tests/support/test_support.h"
#include <QLineEdit>
#include <QSqlQuery>
#include <cmath>
#include <gtest/gtest.h>

namespace rpttest {

// Prepares two demo contracts with known detail rows, puts the report's data module and a test
// form on top of them, and reads prepared pages back as plain values for assertions. ZetlinaRig
// writes the rows by SQL first, then connects as a client, so that what the tests count comes
// through the server. A test then narrows the employee query with Filtrar or Preparar, and the
// page readers work on the resulting report. ModuloZetlina builds the real forms through global
// pointers instead, and DetallesIlegibles hooks the employee scroll to make chosen contracts fail.
// The default closing note holds the [FechaTerminacion] marker that the report replaces with the
// termination date.
QStringList TextoFinalPorDefecto() {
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

// ---- ZetlinaRig ----

namespace {

// Already quoted and comma-separated: one argument fills the three leading columns ACT_USUA,
// ACT_HORA and ACT_ESTA of the inserts below.
const char* kAudit = "'CZTEST', '2024-06-28 08:00:00.000', 'A'";

// The same text serves as an SQL WHERE condition and as the client filter in Filtrar, so it must
// stay valid in both. The employee code is a double printed with 'f' and no decimals, because the
// default format would turn 1012345678 into 1.01235e+09.
QString clave(const Contrato& c) {
    return QStringLiteral("COD_EMPR = %1 AND COD_EMPL = %2 AND NRO_CONT = '%3'")
        .arg(c.empresa)
        .arg(QString::number(c.empleado, 'f', 0), c.contrato);
}

// Clears the detail rows of one contract so that rows from the demo data or an earlier run cannot
// change the exact counts the tests expect. The NM_PRDEF row stays, since the rig only updates it.
void borrarDetalle(vztest::DemoTarget& t, const Contrato& c) {
    for (const char* tabla : {"NM_PRVEC", "NM_PRPAN", "NM_PRENO", "NM_BASES"})
        t.exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QLatin1String(tabla), clave(c)));
}

// Values for COD_EMPR, COD_EMPL and NRO_CONT in that order; an insert that uses them must list
// these columns together and in the same order.
QString valoresContrato(const Contrato& c) {
    return QStringLiteral("%1, %2, '%3'").arg(c.empresa).arg(QString::number(c.empleado, 'f', 0), c.contrato);
}

} // namespace

// The two early returns leave before ready_ is set, which is why tests assert ready() before
// touching the data module or the form.
ZetlinaRig::ZetlinaRig(bool http) {
    server_ = std::make_unique<vztest::ServerRig>(false, http);
    if (!server_->available() || !server_->started())
        return;
    vztest::DemoTarget& t = server_->target();

    // The first two employees of company 1.
    {
        // The inner block destroys this query before the deletes and updates on the same target
        // begin.
        QSqlQuery q(t.open());
        EXPECT_TRUE(
            q.exec(QStringLiteral("SELECT P.COD_EMPL, P.NRO_CONT, E.NOM_EMPL, E.APE_EMPL FROM NM_PRDEF P, "
                                  "BI_EMPLE E WHERE P.COD_EMPR = 1 AND E.COD_EMPR = P.COD_EMPR AND "
                                  "E.COD_EMPL = P.COD_EMPL ORDER BY P.COD_EMPL, P.NRO_CONT")));
        std::vector<Contrato> found;
        while (q.next() && found.size() < 2) {
            Contrato c;
            c.empleado = q.value(0).toDouble();
            c.contrato = q.value(1).toString().trimmed();
            c.nombre = q.value(2).toString().trimmed() + QLatin1Char(' ') + q.value(3).toString().trimmed();
            // Rows come ordered by employee, so comparing with the last one kept is enough to skip
            // further contracts of the same person. Rows (10, c1), (10, c2), (20, c1) give 10 with
            // c1 and 20 with c1.
            if (found.empty() || found.back().empleado != c.empleado)
                found.push_back(c);
        }
        if (found.size() < 2) {
            ADD_FAILURE() << "the demo database has fewer than two employees in company 1";
            return;
        }
        a_ = found[0];
        b_ = found[1];
    }
    a_.fecDeja = QStringLiteral("2024-11-30");
    b_.fecDeja = QStringLiteral("2025-03-15");

    // A: three vacation periods, five bases, no seniority periods, two earnings, one deduction of the
    // prototype, and rows the queries must leave out (ordinary payroll, a deduction outside the prototype,
    // a base of process 'P' and one of another base concept).
    borrarDetalle(t, a_);
    // Midnight on purpose: the closing note then shows the date alone, 30/11/2024, while B's time
    // of 14:30 also appears in its text.
    t.exec(
        QStringLiteral("UPDATE NM_PRDEF SET FEC_DEJA = '2024-11-30 00:00:00.000' WHERE %1").arg(clave(a_)));
    // Start, end and paid days of each period. The days are text because they go unquoted into the
    // SQL as a number, 8.75 included.
    const char* periodos[3][3] = {{"2021-03-01", "2022-02-28", "15"},
                                  {"2022-03-01", "2023-02-28", "15"},
                                  {"2023-03-01", "2024-11-30", "8.75"}};
    for (int i = 0; i < 3; ++i)
        t.exec(QStringLiteral(
                   "INSERT INTO NM_PRVEC (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NRO_CONT, "
                   "SEC_EMPL, FEC_CAU1, FEC_CAU2, DIA_PAGD) VALUES (%1, %2, %3, '%4 00:00:00.000', "
                   "'%5 00:00:00.000', %6)")
                   .arg(QLatin1String(kAudit), valoresContrato(a_))
                   .arg(i + 1)
                   .arg(QLatin1String(periodos[i][0]), QLatin1String(periodos[i][1]),
                        QLatin1String(periodos[i][2])));
    // Adds one NM_BASES row for A. rmt takes a different number in each call, and conLiqu is what
    // the form's COD_BASA is matched with: 90 picks the five rows of the loop, 91 the single row
    // added last.
    auto base = [&](int rmt, int concepto, int conLiqu, const char* proceso, double valor) {
        t.exec(QStringLiteral(
                   "INSERT INTO NM_BASES (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_BASE, COD_EMPL, "
                   "NRO_CONT, FEC_LIQU, CON_LIQU, PRO_CESO, COD_CONC, FEC_BASE, VAL_BASE) VALUES (%1, 1, "
                   "%2, %3, %4, '2024-11-30 00:00:00.000', %5, '%6', %7, '2024-10-01 00:00:00.000', %8)")
                   .arg(QLatin1String(kAudit))
                   .arg(rmt)
                   .arg(QString::number(a_.empleado, 'f', 0),
                        QStringLiteral("'") + a_.contrato + QStringLiteral("'"))
                   .arg(conLiqu)
                   .arg(QLatin1String(proceso))
                   .arg(concepto)
                   .arg(valor, 0, 'f', 2));
    };
    for (int i = 0; i < 5; ++i)
        base(900001 + i, i + 1, 90, "C", kBaseA[i]);
    base(900010, 1, 90, "P", 5000000);
    base(900011, 1, 91, "C", 7000000);
    // Adds one NM_PRENO row for A. Of the five calls below, concepts 10 and 11 come back as
    // earnings and 50 as the deduction; 12 fails on its type N and 60 on the prototype, so neither
    // may appear in the detail queries.
    auto reno = [&](const char* tipo, int concepto, double valor) {
        t.exec(QStringLiteral(
                   "INSERT INTO NM_PRENO (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_EMPL, NRO_CONT, "
                   "TIP_NOMI, COD_CONC, VAL_ACUM) VALUES (%1, %2, '%3', %4, %5)")
                   .arg(QLatin1String(kAudit), valoresContrato(a_), QLatin1String(tipo))
                   .arg(concepto)
                   .arg(valor, 0, 'f', 2));
    };
    reno("D", 10, 1000000);
    reno("D", 11, 200000);
    reno("D", 50, 150000);
    reno("N", 12, 999999);
    reno("D", 60, 77777);

    // B: nothing at all, and a termination at 14:30.
    borrarDetalle(t, b_);
    t.exec(
        QStringLiteral("UPDATE NM_PRDEF SET FEC_DEJA = '2025-03-15 14:30:00.000' WHERE %1").arg(clave(b_)));

    // Owns the connection, the company dataset and the data module, which are kept here as raw
    // pointers and must not be deleted one by one.
    owner_ = std::make_unique<rtl::TComponent>(nullptr);
    connection_ = new SDCOMConnection(owner_.get());
    connection_->Protocol = server_->protocol();
    connection_->Server = server_->server();
    connection_->User = QStringLiteral("demo");
    connection_->Password = QStringLiteral("demo");
    empresas_ = new SClientDataSet(owner_.get());
    empresas_->Name = QStringLiteral("CdsGnEmpre");
    empresas_->ProviderName = QStringLiteral("DtsPGnEmpre");
    empresas_->SetRemoteServer(connection_);
    empresas_->Open();
    // The company dataset has to stand on company 1, the company of both contracts, before the
    // form receives it.
    EXPECT_TRUE(empresas_->Locate(QStringLiteral("COD_EMPR"), rtl::Variant(1)));

    dm_ = new TDtmZetlina(owner_.get());
    dm_->DoCreate();
    // The form takes the data module, the connection and the companies, so it is built after them
    // and the destructor releases it before them.
    forma_ = std::make_unique<FormaPrueba>(*dm_, connection_, empresas_, TextoFinalPorDefecto());
    dm_->SetForma(forma_.get());
    // These go through the parameter record, which feeds the form's code edits. Base concept 90
    // and prototype 1 match the rows inserted above; other values would change the detail counts.
    dm_->CdsParametros->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    dm_->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->SetAsInteger(90);
    dm_->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsInteger(1);
    ready_ = true;
}

// The order matters: the data module first lets go of the form, then the form dies while the
// objects it was given still exist, and the owner frees those last. The test of dm_ covers a rig
// whose constructor returned early.
ZetlinaRig::~ZetlinaRig() {
    if (dm_)
        dm_->SetForma(nullptr);
    forma_.reset();
    owner_.reset();
}

// Works through the program's globals, so only one instance can exist at a time. The connection
// settings are filled in before the data module and the form are created, so anything that reads
// them during creation finds the test server.
ModuloZetlina::ModuloZetlina(vztest::ServerRig& rig) {
    gStProtocolo = rig.protocol();
    gStParSrv = rig.server();
    gStParUsu = "demo";
    gStParPas = "demo";
    gStParEmp = "1";
    DtmZetlina = ui::Application().CreateForm<TDtmZetlina>();
    FrmZetlina = ui::Application().CreateForm<TFrmZetlina>();
    automatizacion_ = std::make_unique<TAutomatizacionZetlina>(*FrmZetlina);
}

// Tears down in reverse: the automation object refers to the form and goes first, and the data
// module goes last. Captura may be null, which delete accepts. Each pointer is reset so that
// nothing later sees a destroyed object.
ModuloZetlina::~ModuloZetlina() {
    automatizacion_.reset();
    delete FrmZetlina;
    FrmZetlina = nullptr;
    delete Captura;
    Captura = nullptr;
    delete DtmZetlina;
    DtmZetlina = nullptr;
}

TFrmZetlina& ModuloZetlina::forma() const {
    return *FrmZetlina;
}

// Closing first forces a fresh fetch, and dropping the filter brings back the whole selection, 12
// employees in the demo data.
void ZetlinaRig::AbrirEmpleados() {
    dm_->QryZetlina->Close();
    dm_->QryZetlina->SetFiltered(false);
    dm_->QryZetlina->Open();
}

// Narrows the employee query on the client, without asking the server for employees again if it is
// already open. Rows keep the order of the query, not that of the list passed in. The filter stays
// on afterwards until SetFiltered(false) or AbrirEmpleados.
void ZetlinaRig::Filtrar(const std::vector<Contrato>& contratos) {
    QStringList partes;
    for (const Contrato& c : contratos)
        partes << QStringLiteral("(") + clave(c) + QStringLiteral(")");
    data::TDataSet& q = *dm_->QryZetlina;
    if (!q.Active())
        q.Open();
    // The filter is switched off while its text changes and on again afterwards, so even the same
    // text is applied anew and the details are read again. A conversion error from a bad code on
    // the form can leave this method as an exception.
    q.SetFiltered(false);
    q.SetFilter(partes.join(QStringLiteral(" OR ")));
    q.SetFiltered(true);
    q.First();
}

rpt::PreparedReport ZetlinaRig::Preparar(const std::vector<Contrato>& contratos) {
    Filtrar(contratos);
    return dm_->frxReporte->PrepareReport();
}

// ---- Prepared pages ----

std::vector<Texto> Textos(const rpt::PreparedReport& report) {
    // Pages count from 0, and texts keep the order of the items within each page; lines and other
    // items are skipped.
    std::vector<Texto> out;
    for (int p = 0; p < report.pageCount(); ++p)
        for (const rpt::PageItem& item : report.page(p).items())
            if (const auto* t = std::get_if<rpt::TextItem>(&item))
                out.push_back({p, t->box.x, t->box.y, t->box.w, t->box.h, t->text});
    return out;
}

std::vector<Texto> Buscar(const rpt::PreparedReport& report, const QString& text) {
    std::vector<Texto> out;
    // The whole text must be equal, including case and spaces; a text that merely contains the
    // words is not found.
    for (const Texto& t : Textos(report))
        if (t.text == text)
            out.push_back(t);
    return out;
}

// Each employee's part of the report is recognised by its "Registro:" label, so the result holds
// one starting page per employee, in ascending order.
std::vector<int> PaginasDeEmpleado(const rpt::PreparedReport& report) {
    std::vector<int> out;
    for (const Texto& t : Buscar(report, QStringLiteral("Registro:")))
        out.push_back(t.page);
    return out;
}

std::vector<Texto> TextosDeEmpleado(const rpt::PreparedReport& report, double empleado) {
    const std::vector<int> inicios = PaginasDeEmpleado(report);
    const QString codigo = QString::number(empleado, 'f', 0);
    for (std::size_t i = 0; i < inicios.size(); ++i) {
        const int desde = inicios[i];
        // The end is exclusive: the next employee's first page, or the page count for the last
        // one. With starts 0 and 2 in a report of 5 pages, the groups are pages 0 to 1 and 2 to 4.
        const int hasta = i + 1 < inicios.size() ? inicios[i + 1] : report.pageCount();
        std::vector<Texto> grupo;
        bool suyo = false;
        for (const Texto& t : Textos(report)) {
            if (t.page < desde || t.page >= hasta)
                continue;
            grupo.push_back(t);
            // The code counts only on the group's first page and as a complete text, so the same
            // digits on a later page do not claim the group. If no group matches, the result is
            // empty.
            suyo = suyo || (t.text == codigo && t.page == desde);
        }
        if (suyo)
            return grupo;
    }
    return {};
}

std::vector<std::pair<double, double>> LineasVerticales(const rpt::PreparedReport& report, int page,
                                                        double x) {
    std::vector<std::pair<double, double>> out;
    for (const rpt::PageItem& item : report.page(page).items())
        if (const auto* l = std::get_if<rpt::LineItem>(&item))
            if (std::abs(l->x1 - x) < 0.01 && std::abs(l->x2 - x) < 0.01)
                out.emplace_back(std::min(l->y1, l->y2), std::abs(l->y2 - l->y1));
    return out;
}

// ---- Tools ----

QString Ejecutar(const QString& program, const QStringList& args) {
    const cztest::ProgramRun r = cztest::RunProgram(program, args);
    if (r.exitCode != 0) {
        // A non-fatal failure: the test goes on with a null string, so callers should expect no
        // output to work with.
        ADD_FAILURE() << program.toStdString() << " failed: " << r.err.toStdString();
        return QString();
    }
    return QString::fromUtf8(r.out);
}

// Returns the share of differing pixels, from 0 to 1; images of different size count as wholly
// different. With 50 differing pixels in 100 by 100 the result is 0.005.
double Diferencia(const QImage& a, const QImage& b, int threshold) {
    if (a.size() != b.size())
        return 1.0;
    // Converting both to 32-bit pixels is what allows the scan lines to be read as QRgb below,
    // whatever format the images came in.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    long long distintos = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // The largest difference among the three channels decides, and it must exceed the
            // threshold. Greens of 20 and 28 with equal red and blue give 8, which counts at
            // threshold 7 but not at 8.
            const int d =
                std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                          std::abs(qBlue(p[col]) - qBlue(q[col]))});
            if (d > threshold)
                ++distintos;
        }
    }
    return static_cast<double>(distintos) / (static_cast<double>(x.width()) * x.height());
}

DetallesIlegibles::DetallesIlegibles(TFrmZetlina& forma,
                                     std::function<bool(double empleado, const QString& contrato)> falla)
    : forma_(forma), original_(forma.Dtm()->QryZetlina->AfterScroll) {
    // Replaces the scroll handler with one that writes the prototype code before calling the
    // original, since the original opens the details with the form's codes. For a contract chosen
    // by falla the edit gets "x", which is not a number; the others get "1" again, so one failure
    // does not spill over to the next contract.
    forma.Dtm()->QryZetlina->AfterScroll = [&forma, falla = std::move(falla),
                                            original = original_](data::TDataSet& ds) {
        // An empty employee query has no row to ask falla about, so the edit is left as it is and
        // only the original handler runs.
        if (!ds.IsEmpty())
            forma.DbEdtCOD_PBDE->LineEdit()->setText(
                falla(ds.FieldByName("COD_EMPL")->AsFloat(), ds.FieldByName("NRO_CONT")->AsString()) ? "x"
                                                                                                     : "1");
        if (original)
            original(ds);
    };
}

// Puts the saved handler back, so the form must outlive this object, and nested instances must end
// in reverse order of creation.
DetallesIlegibles::~DetallesIlegibles() {
    forma_.Dtm()->QryZetlina->AfterScroll = original_;
}

} // namespace rpttest
