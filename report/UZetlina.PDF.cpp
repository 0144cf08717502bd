// TFrmZetlina, the PDF batch run: the progress tab, the runner's callbacks, the outcome messages and the
// errors button.
#include "report/UZetlina.h"
#include "framework/process/batchtiming.h"
#include "framework/process/uTcvProcesoLocal.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/dialogs.h"
#include "util/uTcvHelpers.System.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The stages of the run in the batch timing summary.
const proc::BatchTiming::StageId kEtapaDetalle = proc::BatchTiming::Register("detail");
const proc::BatchTiming::StageId kEtapaFiltro = proc::BatchTiming::Register("filter");
const proc::BatchTiming::StageId kEtapaPreparar = proc::BatchTiming::Register("prepare");
const proc::BatchTiming::StageId kEtapaExportar = proc::BatchTiming::Register("export");
// The run waiting for the file writer to finish the file of the contract it reports.
const proc::BatchTiming::StageId kEtapaEspera = proc::BatchTiming::Register("wait");
// The file writer holding a finished file of a later contract until the run reaches that contract.
const proc::BatchTiming::StageId kEtapaRetenido = proc::BatchTiming::Register("held");

ui::TFont Negrita(const ui::TControl& control) {
    ui::TFont fuente = control.Font();
    fuente.Style |= ui::fsBold;
    return fuente;
}

void Ubicar(ui::TLabel* etiqueta, ui::TControl* padre, int left, int top, const QString& caption,
            bool negrita) {
    etiqueta->SetParent(padre);
    etiqueta->SetCaption(caption);
    etiqueta->SetLeft(left);
    etiqueta->SetTop(top);
    if (negrita)
        etiqueta->SetFont(Negrita(*etiqueta));
}

// The employee code for the runner's progress, which takes 32 bits: rounded, and held at the range
// ends for codes beyond it (the file name and the filter keep the full value).
std::int32_t CodigoProgreso(double pDoCodEmpl) {
    const double redondeado = std::round(pDoCodEmpl);
    if (!(redondeado > std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (!(redondeado < std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(redondeado);
}

// A contract number as part of a file name: trimmed; only ASCII letters, digits, "-", "_" and "."
// stay, anything else (separators, quotes, blanks, control characters) becomes "_"; never a hidden
// or empty name.
QString ContratoSeguro(const QString& pStNroCont) {
    QString texto = pStNroCont.trimmed();
    for (QChar& c : texto) {
        const char16_t u = c.unicode();
        const bool valido = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') ||
                            (u >= u'a' && u <= u'z') || u == u'-' || u == u'_' || u == u'.';
        if (!valido)
            c = u'_';
    }
    if (texto.isEmpty() || texto.startsWith(u'.'))
        texto.prepend(u'_');
    return texto;
}

// The file writer of a run: one thread that writes the files handed to it, in order, while the run
// prepares the next contract. Whatever is queued is run before the thread is joined (a held file once
// its run decided about it), so nothing of it outlives the run.
class EscritorPDF {
public:
    EscritorPDF() : hilo_([this] { Trabajar(); }) {}
    EscritorPDF(const EscritorPDF&) = delete;
    EscritorPDF& operator=(const EscritorPDF&) = delete;
    ~EscritorPDF() {
        {
            std::lock_guard lock(mutex_);
            fin_ = true;
        }
        aviso_.notify_all();
        hilo_.join();
    }

    // The answer of `trabajo`, or its exception, once the thread has run it.
    std::future<bool> Enviar(std::function<bool()> trabajo) {
        std::packaged_task<bool()> tarea(std::move(trabajo));
        std::future<bool> resultado = tarea.get_future();
        {
            std::lock_guard lock(mutex_);
            cola_.push_back(std::move(tarea));
        }
        aviso_.notify_one();
        return resultado;
    }

private:
    void Trabajar() {
        for (;;) {
            std::packaged_task<bool()> tarea;
            {
                std::unique_lock lock(mutex_);
                aviso_.wait(lock, [this] { return fin_ || !cola_.empty(); });
                if (cola_.empty())
                    return;
                tarea = std::move(cola_.front());
                cola_.pop_front();
            }
            tarea();
        }
    }

    std::mutex mutex_;
    std::condition_variable aviso_;
    std::deque<std::packaged_task<bool()>> cola_;
    bool fin_ = false;
    std::thread hilo_; // last: starts once the rest exists
};

// Whether a finished file takes its place: decided by the run when it reaches the file's contract (a
// cancellation or an error before it drops the file); the writer waits for the decision.
class CompuertaPDF {
public:
    void Decidir(bool pBoGuardar) {
        {
            std::lock_guard lock(mutex_);
            estado_ = pBoGuardar ? kGuardar : kDescartar;
        }
        aviso_.notify_all();
    }
    bool Esperar() {
        std::unique_lock lock(mutex_);
        aviso_.wait(lock, [this] { return estado_ != kPendiente; });
        return estado_ == kGuardar;
    }

private:
    enum Estado { kPendiente, kGuardar, kDescartar };
    std::mutex mutex_;
    std::condition_variable aviso_;
    Estado estado_ = kPendiente;
};

// A filter that asks nothing of the user while it writes can write on another thread.
bool ExportaSinPreguntar(const rpt::PdfExport& pFiltro) {
    return !(pFiltro.ShowDialog && pFiltro.OnShowDialog) && !(pFiltro.ShowProgress && pFiltro.OnProgress) &&
           !pFiltro.OverwritePrompt;
}

} // namespace

int TFrmZetlina::EscrituraParalela() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CZETLINA_PDF_ESCRITURA_PARALELA", &ok);
    return ok && n >= 0 ? std::min(n, 4) : 1;
}

QString TFrmZetlina::TextoCodigoEmpleado(double pDoCodEmpl) {
    // The invariant settings: no thousands separators, "." if there were decimals.
    return rtl::FloatToStr(static_cast<long double>(pDoCodEmpl), rtl::FormatSettings());
}

QString TFrmZetlina::FiltroContrato(const TContratoPDF& pContrato) {
    QString nroCont = pContrato.NroCont;
    nroCont.replace(QStringLiteral("'"), QStringLiteral("''"));
    return QStringLiteral("COD_EMPR = ") + QString::number(pContrato.CodEmpr) + QStringLiteral(" AND ") +
           QStringLiteral("COD_EMPL = ") + TextoCodigoEmpleado(pContrato.CodEmpl) + QStringLiteral(" AND ") +
           QStringLiteral("NRO_CONT = '") + nroCont + QStringLiteral("'");
}

QString TFrmZetlina::NombreArchivoContrato(const TContratoPDF& pContrato, bool pBoVariosContratos) {
    const QString codigo = TextoCodigoEmpleado(pContrato.CodEmpl);
    return pBoVariosContratos ? codigo + QStringLiteral("_") + ContratoSeguro(pContrato.NroCont) : codigo;
}

// ---- Progress tab -------------------------------------------------------------------------------

void TFrmZetlina::PrepararTabProgreso() {
    if (!GroupBox1) {
        GroupBox1 = new ui::TPanel(this);
        GroupBox1->Name = QStringLiteral("GroupBox1");
        GroupBox1->SetParent(TbsProgreso);
        GroupBox1->SetBevelOuter(ui::bvLowered);
    }
    Ubicar(lblSubProceso, TbsProgreso, 16, 24, QStringLiteral("Procesando..."), true);
    GroupBox1->SetBounds(16, 40, 721, 105);
    GroupBox1->SetAnchors(ui::akLeft | ui::akTop | ui::akRight);
    Ubicar(Label1, GroupBox1, 16, 24, QStringLiteral("Último Registro Procesado:"), true);
    Ubicar(LblNomEmpl, GroupBox1, 176, 24, QStringLiteral("Último Empleado"), false);
    Ubicar(Label2, GroupBox1, 16, 48, QStringLiteral("Tiempo Transcurrido:"), true);
    Ubicar(LblEllapsed, GroupBox1, 176, 48, QStringLiteral("Lapso"), false);
    Ubicar(LblItemActual, GroupBox1, 638, 24, QStringLiteral("0 de 0"), false);
    LblItemActual->SetAnchors(ui::akTop | ui::akRight);
    GgePorProc->SetParent(GroupBox1);
    GgePorProc->SetBounds(16, 72, 689, 14);
    GgePorProc->SetAnchors(ui::akLeft | ui::akTop | ui::akRight);
    BitBtnActualizar->SetCaption(QStringLiteral("Actualizar"));
    BitBtnActualizar->SetBounds(246, 147, 94, 29);
    BitBtn1->SetCaption(QStringLiteral("Cancelar"));
    BitBtn1->SetBounds(246, 180, 94, 29);
    BitBtn1->SetAnchors(ui::akLeft | ui::akTop);
    BitBtn1->SetVisible(false);
    BitBtnActualizar->OnClick = [this](rtl::TComponent* s) { BitBtnActualizarClick(s); };
    BitBtn1->OnClick = [this](rtl::TComponent* s) { BitBtn1Click(s); };
}

void TFrmZetlina::BitBtnActualizarClick(rtl::TComponent* /*Sender*/) {
    gcvProcesoLocal->ActualizarEstado();
}

void TFrmZetlina::BitBtn1Click(rtl::TComponent* /*Sender*/) {
    gcvProcesoLocal->SolicitarCancelacion();
}

// ---- The run ------------------------------------------------------------------------------------

void TFrmZetlina::IniciarProcesoPDF() {
    PrepararTabProgreso();
    EnabledTabProgreso(false);
    gDtHoraInic = rtl::Now();
    gcvProcesoLocal->Init()
        .setBarraProgreso(GgePorProc,
                          dtm_->SeleccionPorPartes() ? static_cast<int>(dtm_->Claves().size())
                                                     : dtm_->QryZetlina->RecordCount(),
                          LblNomEmpl, LblEllapsed, LblItemActual, lblSubProceso)
        .Procesar();
}

void TFrmZetlina::OnBeforeProceso(rtl::TComponent* /*Sender*/) {
    EnabledTabProgreso(true);
}

void TFrmZetlina::OnProcesarLocal(rtl::TComponent* /*Sender*/) {
    TDtmZetlina& d = *dtm_;
    SClientDataSet* qry = d.QryZetlina;
    data::TClientDataSet* claves = d.CdsZetlina;
    FInArchivosGenerados = 0;

    d.frxPDFExport1.ShowDialog = false;
    d.frxPDFExport1.ShowProgress = false;
    claves->EmptyDataSet();

    // The whole selection: its keys when it comes by parts, else read from the employee query
    // without reloading the details of every row on the way.
    std::vector<TDtmZetlina::TClave> leidas;
    const bool porPartes = d.SeleccionPorPartes();
    if (!porPartes) {
        auto despuesDesplazar = std::move(qry->AfterScroll);
        qry->AfterScroll = nullptr;
        // Nor does the grid follow every row: a layout pass each, seconds over a large selection.
        qry->DisableControls();
        try {
            qry->First();
            while (!qry->Eof()) {
                leidas.push_back(
                    {static_cast<std::int16_t>(qry->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger()),
                     qry->FieldByName(QStringLiteral("COD_EMPL"))->AsFloat(),
                     qry->FieldByName(QStringLiteral("NRO_CONT"))->AsString()});
                qry->Next();
            }
        } catch (...) {
            qry->EnableControls();
            qry->AfterScroll = std::move(despuesDesplazar);
            throw;
        }
        qry->EnableControls();
        qry->AfterScroll = std::move(despuesDesplazar);
    }
    const std::vector<TDtmZetlina::TClave>& seleccion = porPartes ? d.Claves() : leidas;

    // The contracts of the run with what their file names need; a path is made when its contract's
    // turn comes, so that the run does not hold one for every contract.
    struct Pendiente {
        std::int16_t CodEmpr = 0;
        bool Varios = false;         // the employee has several contracts in the selection
        std::int32_t Repeticion = 0; // the counter of a name that repeats (0: none)
        double CodEmpl = 0;
        QString NroCont;
    };
    // The folder as the user gave it (only a drive path is mapped); the file name is a plain name.
    const QString carpeta = rtl::UserPath(edtRuta->Text());
    const auto nombreDe = [](const TContratoPDF& c, bool varios, std::int32_t repeticion) {
        const QString base = NombreArchivoContrato(c, varios);
        return repeticion > 0 ? base + QStringLiteral("_") + QString::number(repeticion) : base;
    };
    const auto contratoDe = [&](const Pendiente& p) {
        TContratoPDF c;
        c.CodEmpr = p.CodEmpr;
        c.CodEmpl = p.CodEmpl;
        c.NroCont = p.NroCont;
        c.Archivo = rtl::JoinNative(carpeta, nombreDe(c, p.Varios, p.Repeticion) + QStringLiteral(".pdf"));
        return c;
    };
    // The keys of the contracts from `desde` to `hasta` in the run's key list.
    std::vector<Pendiente> contratos;
    const auto anotarClaves = [&](std::size_t desde, std::size_t hasta) {
        for (std::size_t j = desde; j < hasta; ++j)
            claves->AppendRecord({rtl::Variant(static_cast<std::int32_t>(contratos[j].CodEmpr)),
                                  rtl::Variant(contratos[j].CodEmpl), rtl::Variant(contratos[j].NroCont)});
    };
    {
        // File names: an employee with several contracts in the selection gets one file per contract;
        // a name that still repeats (two contract numbers made safe alike) gets a counter.
        QHash<QString, int> contratosPorEmpleado;
        for (const TDtmZetlina::TClave& k : seleccion)
            ++contratosPorEmpleado[TextoCodigoEmpleado(k.CodEmpl)];
        QSet<QString> usados;
        contratos.reserve(seleccion.size());
        for (const TDtmZetlina::TClave& k : seleccion) {
            Pendiente p;
            p.CodEmpr = k.CodEmpr;
            p.CodEmpl = k.CodEmpl;
            p.NroCont = k.NroCont;
            p.Varios = contratosPorEmpleado.value(TextoCodigoEmpleado(k.CodEmpl)) > 1;
            TContratoPDF c;
            c.CodEmpr = k.CodEmpr;
            c.CodEmpl = k.CodEmpl;
            c.NroCont = k.NroCont;
            QString nombre = nombreDe(c, p.Varios, 0);
            for (std::int32_t n = 2; usados.contains(nombre); ++n) {
                p.Repeticion = n;
                nombre = nombreDe(c, p.Varios, n);
            }
            usados.insert(nombre);
            if (!rtl::IsPlainFileName(nombre))
                throw rtl::Exception(QStringLiteral("El nombre de archivo '%1' no es válido").arg(nombre));
            c.Archivo = rtl::JoinNative(carpeta, nombre + QStringLiteral(".pdf"));
            if (!OnIncluirContrato || OnIncluirContrato(c))
                contratos.push_back(std::move(p));
        }
    }
    std::vector<TDtmZetlina::TClave>().swap(leidas);
    // By parts the run's key list holds the part being written, else the whole run.
    if (!porPartes)
        anotarClaves(0, contratos.size());

    // With stage timing on, the detail reloads of every move are charged to their own stage.
    data::TDataSet::Event despuesOriginal;
    const bool medir = proc::BatchTiming::Enabled() && static_cast<bool>(qry->AfterScroll);
    if (medir) {
        despuesOriginal = qry->AfterScroll;
        qry->AfterScroll = [despuesOriginal](data::TDataSet& ds) {
            proc::BatchTiming::Scope tiempo(kEtapaDetalle);
            despuesOriginal(ds);
        };
    }
    const auto restaurar = [&d, qry, medir, &despuesOriginal] {
        // What was read ahead and not used is not kept beyond the run.
        d.SetLecturaAnticipada({});
        if (d.QryNmPrvec->RemoteServer)
            d.QryNmPrvec->RemoteServer->DropReadAhead();
        if (medir)
            qry->AfterScroll = despuesOriginal;
        qry->SetFiltered(false);
        qry->SetFilter(QString());
        qry->First();
    };
    // By parts: the employee query holds the contracts of one part at a time, opened when the run
    // reaches the first of them (again at the next contract if the opening failed).
    const std::size_t tamanoParte = static_cast<std::size_t>(TDtmZetlina::TamanoParte());
    std::size_t finParte = 0, inicioParte = 0;
    const auto abrirParte = [&](std::size_t desde) {
        const std::size_t hasta = std::min(contratos.size(), desde + tamanoParte);
        std::vector<TDtmZetlina::TClave> parte;
        parte.reserve(hasta - desde);
        for (std::size_t j = desde; j < hasta; ++j)
            parte.push_back({contratos[j].CodEmpr, contratos[j].CodEmpl, contratos[j].NroCont});
        finParte = desde; // until it opens
        inicioParte = desde;
        claves->EmptyDataSet();
        anotarClaves(desde, hasta);
        claves->First();
        qry->SetFiltered(false);
        qry->SetFilter(QString());
        qry->Close();
        d.FiltrarClaves(parte);
        qry->Open();
        finParte = hasta;
    };
    // A contract on its way: its details and report prepared (ahead of its turn while files before it
    // are written), or the error that stopped them, raised where the contract's own steps raise it;
    // then its file handed to the writer.
    struct TTurno {
        std::size_t Indice = 0;
        std::optional<rpt::PreparedReport> Reporte;
        QString Titulo;
        std::exception_ptr Error;
        std::optional<std::future<bool>> Archivo;
        std::shared_ptr<CompuertaPDF> Compuerta;
    };
    const auto preparar = [&](std::size_t i) {
        TTurno t;
        t.Indice = i;
        try {
            const TContratoPDF c = contratoDe(contratos[i]);
            {
                proc::BatchTiming::Scope tiempo(kEtapaFiltro);
                if (porPartes && i >= finParte)
                    abrirParte(i);
                // Every few contracts, the next ones' details come with this one's.
                const std::size_t porPedido = static_cast<std::size_t>(TDtmZetlina::ContratosPorPedido());
                if (porPartes && porPedido > 1 && ((i - inicioParte) % porPedido == 0)) {
                    std::vector<TDtmZetlina::TClave> siguientes;
                    for (std::size_t j = i + 1; j < std::min(finParte, i + porPedido); ++j)
                        siguientes.push_back(
                            {contratos[j].CodEmpr, contratos[j].CodEmpl, contratos[j].NroCont});
                    d.SetLecturaAnticipada(std::move(siguientes));
                }
                qry->SetFiltered(false);
                qry->SetFilter(FiltroContrato(c));
                qry->SetFiltered(true);
                qry->First();
            }
            t.Titulo = d.TituloDocumento();
            proc::BatchTiming::Scope tiempo(kEtapaPreparar);
            t.Reporte = d.frxReporte->PrepareReport(true);
        } catch (...) {
            t.Error = std::current_exception();
        }
        return t;
    };
    // Files in flight at most: the one of the contract being reported and, from 2 on, files of the next
    // contracts, written ahead and held until the run reaches them.
    const std::size_t enVuelo = static_cast<std::size_t>(EscrituraParalela());
    // The writer thread lives as long as the loop, whichever way the loop ends.
    std::optional<EscritorPDF> escritor;
    if (enVuelo > 0 && ExportaSinPreguntar(d.frxPDFExport1))
        escritor.emplace();
    // The contracts from the one being reported on, in order; the next to prepare.
    std::deque<TTurno> turnos;
    std::size_t siguiente = 0;
    const auto enviar = [&](TTurno& t, bool pBoGuardar) {
        // The thread owns its copies of the filter (none of its callbacks, which belong to this thread
        // and are not called by a filter that asks nothing) and of the pages.
        rpt::PdfExport filtro = d.frxPDFExport1;
        filtro.FileName = contratoDe(contratos[t.Indice]).Archivo;
        filtro.Title = t.Titulo;
        filtro.OnShowDialog = nullptr;
        filtro.OnProgress = nullptr;
        filtro.OnConfirmOverwrite = nullptr;
        t.Compuerta = std::make_shared<CompuertaPDF>();
        if (pBoGuardar)
            t.Compuerta->Decidir(true);
        filtro.OnBeforeCommit = [compuerta = t.Compuerta] {
            proc::BatchTiming::Scope tiempo(kEtapaRetenido);
            return compuerta->Esperar();
        };
        t.Archivo = escritor->Enviar([filtro = std::move(filtro), reporte = std::move(*t.Reporte)]() mutable {
            proc::BatchTiming::Scope tiempo(kEtapaExportar);
            return filtro.Export(reporte);
        });
        t.Reporte.reset();
    };
    // Keeps the writer busy: the next contracts prepared, and written ahead while files are allowed in
    // flight, so that one is always prepared beyond those written.
    const auto adelantar = [&] {
        while (turnos.size() < enVuelo + 1 && siguiente < contratos.size())
            turnos.push_back(preparar(siguiente++));
        std::size_t enviados = 0;
        for (TTurno& t : turnos) {
            if (t.Archivo)
                ++enviados;
            else if (!t.Error && enviados < enVuelo) {
                enviar(t, false);
                ++enviados;
            }
        }
    };
    // Nothing the run did not reach is kept: files written ahead are dropped with their temporaries,
    // and the writer is done with them before the run goes on.
    const auto descartar = [&] {
        for (TTurno& t : turnos)
            if (t.Compuerta)
                t.Compuerta->Decidir(false);
        for (TTurno& t : turnos)
            if (t.Archivo) {
                try {
                    t.Archivo->get();
                } catch (...) {
                }
            }
        turnos.clear();
    };
    // Whichever way the loop is left, the writer is not joined with a file waiting for a decision.
    const auto alSalir = qScopeGuard([&] { descartar(); });
    try {
        if (!porPartes)
            qry->First();
        claves->First();
        const int total = static_cast<int>(contratos.size());
        for (std::size_t i = 0; i < contratos.size(); ++i) {
            const TContratoPDF c = contratoDe(contratos[i]);
            if (gcvProcesoLocal->SetProgreso(claves, CodigoProgreso(c.CodEmpl), QString(),
                                             QStringLiteral("Generando PDF"), total) == ecCancelado)
                break;
            if (OnContratoIniciado)
                OnContratoIniciado(c, static_cast<int>(i) + 1, total);
            try {
                if (turnos.empty()) {
                    siguiente = i + 1;
                    turnos.push_back(preparar(i));
                }
                TTurno& t = turnos.front();
                if (t.Error)
                    std::rethrow_exception(t.Error);
                d.frxPDFExport1.FileName = c.Archivo;
                d.frxPDFExport1.Title = t.Titulo;
                bool escrito = false;
                if (escritor) {
                    if (t.Archivo)
                        t.Compuerta->Decidir(true);
                    else
                        enviar(t, true);
                    adelantar();
                    proc::BatchTiming::Scope espera(kEtapaEspera);
                    escrito = t.Archivo->get();
                } else {
                    proc::BatchTiming::Scope exportar(kEtapaExportar);
                    escrito = d.frxPDFExport1.Export(*t.Reporte);
                }
                turnos.pop_front();
                if (!escrito)
                    throw rtl::Exception(QStringLiteral("No se escribió el archivo %1").arg(c.Archivo));
                proc::BatchTiming::AddFile();
                // The next contract, already prepared, goes to the writer now rather than after this
                // one is reported (its journal line is flushed to the disk first): the file waits under
                // its temporary name until the run reaches its contract, and is dropped if it does not.
                if (escritor && !turnos.empty() && !turnos.front().Archivo && !turnos.front().Error)
                    enviar(turnos.front(), false);
            } catch (const rtl::Exception& e) {
                if (!turnos.empty() && turnos.front().Indice == i)
                    turnos.pop_front();
                if (OnContratoFallido)
                    OnContratoFallido(c, e.Message());
                if (!SeguirTrasError)
                    throw;
                // Logged as the runner logs the error that ends a run, naming the contract.
                gcvProcesoLocal->GrabarError(
                    rtl::Variant(c.CodEmpl),
                    QStringLiteral("Error al ejecutar el proceso: empleado %1, contrato %2: %3")
                        .arg(TextoCodigoEmpleado(c.CodEmpl), c.NroCont.trimmed(), e.Message()));
                claves->Next();
                continue;
            }
            ++FInArchivosGenerados;
            if (OnContratoGenerado)
                OnContratoGenerado(c);
            claves->Next();
        }
    } catch (...) {
        // The selection is shown whole again; the first error is the one the runner records.
        descartar();
        escritor.reset();
        try {
            restaurar();
        } catch (...) {
        }
        throw;
    }
    descartar();
    escritor.reset();
    restaurar();
}

void TFrmZetlina::OnTerminateProcesoLocal(rtl::TComponent* /*Sender*/, bool pBoError, bool pBoCancelado) {
    const rtl::TDateTime fin = rtl::Now();
    EnabledTabProgreso(false);
    const QString titulo = NotasVelora->TituloForma;
    if (pBoCancelado) {
        if (pBoError)
            ui::ShowMessage(QStringLiteral("Proceso Cancelado.\rTiempo de Ejecución: ") +
                            gcvProcesoLocal->TimeEllapsed() + QStringLiteral("\r") +
                            gcvProcesoLocal->StError());
        else
            ui::ShowMessage(QStringLiteral("Proceso Cancelado."));
        return;
    }
    const QString lapso = TiempoTranscurrido(gDtHoraInic, fin, false);
    if (pBoError)
        ui::MessageBox(QStringLiteral("Proceso terminado con errores.\rTiempo de Ejecución: ") + lapso,
                       titulo, ui::MB_OK | ui::MB_ICONERROR);
    else
        ui::MessageBox(QStringLiteral("Proceso terminado Exitosamente\rTiempo de Ejecución: ") + lapso,
                       titulo, ui::MB_OK | ui::MB_ICONINFORMATION);
    // Only a run that wrote something says so.
    if (FInArchivosGenerados > 0)
        ui::MessageBox(QStringLiteral("Se ha generado el archivo en la ruta indicada."), titulo,
                       ui::MB_OK | ui::MB_ICONINFORMATION);
}

void TFrmZetlina::BitBtnErroresClick(rtl::TComponent* /*Sender*/) {
    gcvProcesoLocal->GenerarReporteErrores(TFrmFormaProcesos::CdsGnEmpre,
                                           QStringLiteral("Reporte de Errores"), QString());
}
