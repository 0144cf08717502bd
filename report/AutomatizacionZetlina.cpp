// TAutomatizacionZetlina: the parameter form driven as a user would, without anyone to answer it.
#include "report/AutomatizacionZetlina.h"

#include "framework/process/uTcvProcesoLocal.h"
#include "host/OVeloraOPR.Controls.h"
#include "library/UGnLibre.h"
#include "platform/data/types.h"
#include "platform/report/pagesource.h"
#include "platform/report/pdfexport.h"
#include "platform/report/previewwindow.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/UZetlina.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>

namespace {

// The dialogs of one operation: confirmations answered Yes, everything shown recorded.
class Registro {
public:
    Registro() : alcance_(dialogos_) {}
    ui::ScriptedDialogs& Dialogos() { return dialogos_; }
    // The first error the form showed, raised.
    void Revisar() const {
        for (const ui::ScriptedDialogs::Call& c : dialogos_.Calls())
            if (c.kind == ui::ScriptedDialogs::kShowError)
                throw rtl::Exception(c.text);
    }
    QStringList Errores() const {
        QStringList out;
        for (const ui::ScriptedDialogs::Call& c : dialogos_.Calls())
            if (c.kind == ui::ScriptedDialogs::kShowError)
                out << c.text;
        return out;
    }
    QStringList Mensajes() const {
        QStringList out;
        for (const ui::ScriptedDialogs::Call& c : dialogos_.Calls())
            if (c.kind == ui::ScriptedDialogs::kMessageBox || c.kind == ui::ScriptedDialogs::kShowMessage)
                out << QString(c.text).replace(u'\r', u'\n');
        return out;
    }

private:
    ui::ScriptedDialogs dialogos_;
    ui::ScopedDialogs alcance_;
};

// A step of the form: what it raises or shows is the step's error.
template <typename F>
void Paso(F&& f) {
    Registro r;
    f();
    r.Revisar();
}

TClaveZetlina ClaveDe(const TFrmZetlina::TContratoPDF& c) {
    return {QString::number(c.CodEmpr), TFrmZetlina::TextoCodigoEmpleado(c.CodEmpl), c.NroCont};
}

// A code typed into its edit: the name beside it is cleared, as a key press does, then the edit is left.
void Teclear(TFrmZetlina& f, ui::TDBEdit* edit, ui::TEdit* nombre, const QString& campo,
             const QString& valor) {
    edit->SetFocus();
    f.Dtm()->CdsParametros->FieldByName(campo)->SetAsString(valor);
    edit->LineEdit()->setText(valor);
    nombre->Clear();
}

// Raised from inside the report's walk when the caller cancels: ends the preparation there.
struct Interrumpido {};

// The form's run hooks, cleared whatever way the run ends.
struct HooksLote {
    TFrmZetlina& f;
    ~HooksLote() {
        f.OnIncluirContrato = nullptr;
        f.OnContratoIniciado = nullptr;
        f.OnContratoGenerado = nullptr;
        f.OnContratoFallido = nullptr;
        f.SeguirTrasError = false;
    }
};

} // namespace

QString TAutomatizacionZetlina::FechaCriterio(const QString& pStValor, const QString& pStFormato) {
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!iso.match(pStValor.trimmed()).hasMatch())
        return pStValor;
    const QDate fecha = QDate::fromString(pStValor.trimmed(), Qt::ISODate);
    if (!fecha.isValid())
        throw rtl::EConvertError(QStringLiteral("La fecha '%1' no existe").arg(pStValor.trimmed()));
    return fecha.toString(pStFormato);
}

void TAutomatizacionZetlina::Empresa(int pInCodigo) {
    if (ui::Application().Tag == pInCodigo)
        return;
    const int indice = f_.cmbEmpresa->IndexOfCodigo(QString::number(pInCodigo));
    if (indice < 0)
        throw rtl::Exception(QStringLiteral("La empresa %1 no existe o el usuario %2 no tiene acceso a ella")
                                 .arg(pInCodigo)
                                 .arg(f_.CodiUsua()));
    Paso([&] { f_.cmbEmpresa->SeleccionarUsuario(indice); });
    if (ui::Application().Tag != pInCodigo)
        throw rtl::Exception(QStringLiteral("No se pudo elegir la empresa %1").arg(pInCodigo));
}

void TAutomatizacionZetlina::Concepto(const QString& pStCodigo) {
    Paso([&] {
        Teclear(f_, f_.DbEdtCOD_BASA, f_.EdtNOM_BASA, QStringLiteral("COD_BASA"), pStCodigo);
        f_.DbEdtCOD_BASAExit(f_.DbEdtCOD_BASA);
    });
}

void TAutomatizacionZetlina::Prototipo(const QString& pStCodigo) {
    Paso([&] {
        Teclear(f_, f_.DbEdtCOD_PBDE, f_.EdtNOM_PBDE, QStringLiteral("COD_PBDE"), pStCodigo);
        f_.DbEdtCOD_PBDEExit(f_.DbEdtCOD_PBDE);
    });
}

void TAutomatizacionZetlina::TextoFinal(const QStringList& pLineas) {
    f_.MmTextoFinal->SetLines(pLineas);
    if (f_.MmTextoFinal->Text().trimmed().isEmpty())
        throw rtl::Exception(QStringLiteral("No se ha definido el texto final del reporte."));
}

void TAutomatizacionZetlina::RangoEmpleados(double pDesde, double pHasta) {
    f_.Dtm()->SetRangoEmpleados(rtl::Variant(pDesde), rtl::Variant(pHasta));
}

void TAutomatizacionZetlina::Criterios(const std::vector<TCriterioZetlina>& pCriterios) {
    // The selection stays within the chosen company unless a condition on it is given.
    std::vector<TCriterioZetlina> criterios = pCriterios;
    if (std::none_of(criterios.begin(), criterios.end(),
                     [](const TCriterioZetlina& c) { return c.Campo == QStringLiteral("COD_EMPR"); }))
        criterios.insert(criterios.begin(), {QStringLiteral("COD_EMPR"), QStringLiteral("="),
                                             QString::number(ui::Application().Tag)});

    // The automation reads the selection by its keys and the PDF run takes its records a part at a
    // time: the query by example's own opening brings none of them.
    TDtmZetlina& dm = *f_.Dtm();
    dm.SetSeleccionPorPartes(true);
    dm.FiltrarClaves({});

    TVSDBQbe* qbe = f_.VSDBQbe1;
    QString error, rango;
    bool abierto = false;
    // The dialog takes one criterion per field; the second bound of a range is added to the condition
    // the dialog builds (`rango` is then the whole condition, run after the dialog).
    const auto llenar = [&](TVQbeDialogo& d) {
        const std::vector<TQbeCriterio> filas = d.Criterios();
        std::vector<TQbeCriterio> todos;
        QSet<QString> vistos;
        bool hayRango = false;
        try {
            for (const TCriterioZetlina& c : criterios) {
                const int fila = d.RowOf(c.Campo);
                if (fila < 0)
                    throw rtl::Exception(QStringLiteral("Campo desconocido en --criteria: %1").arg(c.Campo));
                TQbeCriterio q = filas[static_cast<std::size_t>(fila)];
                q.Operador = QbeOperadorDeTexto(c.Operador);
                q.Valor = c.Valor;
                if (data::IsDateTimeType(q.Tipo)) {
                    try {
                        q.Valor = FechaCriterio(c.Valor, qbe->FormatoFecha);
                    } catch (const rtl::Exception& e) {
                        throw rtl::Exception(QStringLiteral("%1 (campo %2)").arg(e.Message(), c.Campo));
                    }
                }
                todos.push_back(q);
                if (vistos.contains(c.Campo)) {
                    hayRango = true;
                    continue;
                }
                vistos.insert(c.Campo);
                d.SetOperador(fila, q.Operador);
                d.SetValor(fila, q.Valor);
            }
            // Checked by the same builder the dialog uses, so that a bad value is reported here.
            const QString condicion = QbeCondiciones(todos, qbe->Opciones());
            if (hayRango)
                rango = condicion;
        } catch (const rtl::Exception& e) {
            error = e.Message();
            d.SetModalResult(ui::mrCancel);
            return;
        }
        d.Aceptar();
        if (d.ModalResult() != ui::mrOk)
            d.SetModalResult(ui::mrCancel);
    };
    qbe->OnDialogo = [&](TVQbeDialogo& d) {
        abierto = true;
        QTimer::singleShot(0, [&] { llenar(d); });
    };
    try {
        Paso([&] { qbe->Click(); });
    } catch (...) {
        qbe->OnDialogo = nullptr;
        throw;
    }
    qbe->OnDialogo = nullptr;
    if (!error.isEmpty())
        throw rtl::Exception(error);
    data::TDataSet* qry = f_.Dtm()->QryZetlina;
    // A range: the query reopened with both bounds, as the button does with the dialog's condition.
    if (!rango.isEmpty() && qry->Active())
        Paso([&] { qbe->Kquery(QbeUnir(rango, static_cast<int>(qbe->Tag))); });
    if (!abierto || !qry->Active())
        throw rtl::Exception(QStringLiteral("No se pudo abrir la consulta de empleados"));
    if (dm.AbrirClaves() == 0)
        throw rtl::Exception(QStringLiteral("No se han seleccionado datos para generar el reporte."));
    // The form finds the records of the first part where it looks for a selection.
    const std::vector<TDtmZetlina::TClave>& claves = dm.Claves();
    const std::vector<TDtmZetlina::TClave> primera(
        claves.begin(),
        claves.begin() + static_cast<std::ptrdiff_t>(
                             std::min(claves.size(), static_cast<std::size_t>(TDtmZetlina::TamanoParte()))));
    dm.FiltrarClaves(primera);
    qry->Close();
    qry->Open();
}

std::vector<TClaveZetlina> TAutomatizacionZetlina::Seleccion() const {
    std::vector<TClaveZetlina> out;
    if (f_.Dtm()->SeleccionPorPartes()) {
        for (const TDtmZetlina::TClave& k : f_.Dtm()->Claves())
            out.push_back(
                {QString::number(k.CodEmpr), TFrmZetlina::TextoCodigoEmpleado(k.CodEmpl), k.NroCont});
        return out;
    }
    data::TDataSet* q = f_.Dtm()->QryZetlina;
    if (!q->Active())
        return out;
    auto despues = std::move(q->AfterScroll);
    q->AfterScroll = nullptr;
    // The form's grid would follow every row (a layout pass each, seconds over a large selection).
    q->DisableControls();
    const auto restaurar = [&] {
        q->EnableControls();
        q->AfterScroll = std::move(despues);
    };
    try {
        for (q->First(); !q->Eof(); q->Next()) {
            TFrmZetlina::TContratoPDF c;
            c.CodEmpr = static_cast<std::int16_t>(q->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger());
            c.CodEmpl = q->FieldByName(QStringLiteral("COD_EMPL"))->AsFloat();
            c.NroCont = q->FieldByName(QStringLiteral("NRO_CONT"))->AsString();
            out.push_back(ClaveDe(c));
        }
    } catch (...) {
        restaurar();
        throw;
    }
    restaurar();
    q->First();
    return out;
}

TSesionZetlina TAutomatizacionZetlina::Sesion() const {
    const SDCOMConnection* c = f_.TFrmFormaProcesos::DCOMCnction;
    if (!c)
        return {};
    return {c->Token(), c->SessionID(), c->UserCode()};
}

TResultadoLoteZetlina TAutomatizacionZetlina::CorrerLote(const QString& pStCarpeta,
                                                         const TEventosLoteZetlina& pEventos) {
    if (!QDir().mkpath(pStCarpeta))
        throw rtl::Exception(QStringLiteral("No se pudo crear la carpeta %1").arg(pStCarpeta));
    cancelar_ = false;
    TDtmZetlina& dm = *f_.Dtm();
    if (dm.SeleccionPorPartes()) {
        // The form sees one part of the selection: the companies of the whole of it are checked here.
        QList<int> ajenas;
        for (const TDtmZetlina::TClave& k : dm.Claves())
            if (k.CodEmpr != static_cast<int>(ui::Application().Tag) && !ajenas.contains(k.CodEmpr))
                ajenas << k.CodEmpr;
        std::sort(ajenas.begin(), ajenas.end());
        TFrmZetlina::RechazarEmpresasAjenas(ajenas);
    }
    Registro registro;
    f_.rgpTipRepo->SetItemIndex(1);
    f_.rgpTipRepoClick(f_.rgpTipRepo);
    registro.Dialogos().AnswerFolder(pStCarpeta);
    f_.btnRutaClick(f_.btnRuta);

    TcvProcesoLocal* corredor = f_.gcvProcesoLocal;
    const auto cancelarSiSePidio = [&] {
        if ((cancelar_ || (pEventos.Cancelado && pEventos.Cancelado())) && !corredor->ProcesoCancelado())
            corredor->SolicitarCancelacion();
    };
    HooksLote hooks{f_};
    f_.SeguirTrasError = pEventos.SeguirTrasError;
    f_.OnIncluirContrato = [&](const TFrmZetlina::TContratoPDF& c) {
        return !pEventos.Incluir || pEventos.Incluir(ClaveDe(c));
    };
    f_.OnContratoIniciado = [&](const TFrmZetlina::TContratoPDF& c, int posicion, int total) {
        cancelarSiSePidio();
        if (pEventos.Iniciado)
            pEventos.Iniciado(ClaveDe(c), posicion, total);
    };
    f_.OnContratoGenerado = [&](const TFrmZetlina::TContratoPDF& c) {
        if (pEventos.Generado)
            pEventos.Generado(ClaveDe(c), c.Archivo);
        cancelarSiSePidio();
    };
    bool fallo = false;
    f_.OnContratoFallido = [&](const TFrmZetlina::TContratoPDF& c, const QString& m) {
        fallo = true;
        if (pEventos.Fallido)
            pEventos.Fallido(ClaveDe(c), m);
    };

    data::TClientDataSet* log = corredor->gDtmLibre()->CdsRptErrores;
    const int erroresAntes = log->Active() ? log->RecordCount() : 0;
    ui::SafeCall([this] { f_.BitBtnAceptaClick(f_.BitBtnAcepta); });
    if (corredor->HoraInicio() == 0)
        registro.Revisar(); // the run did not start: the form's checks said why

    TResultadoLoteZetlina r;
    r.Cancelado = corredor->ProcesoCancelado();
    r.Error = corredor->HayError() || corredor->Resultado() == 1 || fallo;
    r.Archivos = f_.ArchivosGenerados();
    r.Mensajes = registro.Mensajes();
    // An error outside a contract (a call of the runner itself on a failing server) reaches only the
    // runner's error lines; its own text ("Verifique el Log") points at a log the caller may not reach.
    if (r.Error && !fallo) {
        if (log->Active()) {
            int fila = 0;
            for (log->First(); !log->Eof(); log->Next())
                if (fila++ >= erroresAntes) {
                    QString l = log->FieldByName(QStringLiteral("TXT_ERRO"))->AsString();
                    l.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
                    if (!l.trimmed().isEmpty())
                        r.Errores << l.trimmed();
                }
        }
        if (r.Errores.isEmpty())
            r.Errores << corredor->StError();
    }
    r.Errores << registro.Errores();
    return r;
}

void TAutomatizacionZetlina::ReporteErrores(const QString& pStArchivo) {
    Registro registro;
    f_.BitBtnErroresClick(f_.BitBtnErrores);
    registro.Revisar();
    rpt::PdfExport pdf;
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.FileName = pStArchivo;
    if (!pdf.Export(f_.gcvProcesoLocal->gDtmLibre()->RptErrores->Prepared()))
        throw rtl::Exception(QStringLiteral("No se escribió el archivo %1").arg(pStArchivo));
}

TResultadoPreliminarZetlina TAutomatizacionZetlina::Preliminar(const QString& pStArchivo,
                                                               const TEventosPreliminarZetlina& pEventos) {
    cancelar_ = false;
    const auto cancelado = [&] { return cancelar_ || (pEventos.Cancelado && pEventos.Cancelado()); };
    TResultadoPreliminarZetlina r;
    f_.rgpTipRepo->SetItemIndex(0);
    f_.rgpTipRepoClick(f_.rgpTipRepo);
    data::TDataSet* qry = f_.Dtm()->QryZetlina;
    // The preview walks the whole selection in one report: the employee query is opened whole.
    if (f_.Dtm()->SeleccionPorPartes()) {
        f_.Dtm()->SetSeleccionPorPartes(false);
        f_.Dtm()->SinFiltroClaves();
        if (qry->Active()) {
            qry->Close();
            qry->Open();
        }
    }
    // The report walks the selection: every move is the next employee, and the moment to stop.
    data::TDataSet::Event despues = qry->AfterScroll;
    qry->AfterScroll = [&](data::TDataSet& ds) {
        if (cancelado())
            throw Interrumpido{};
        if (despues)
            despues(ds);
        if (pEventos.Empleado)
            pEventos.Empleado(
                {ds.FieldByName(QStringLiteral("COD_EMPR"))->AsString(),
                 TFrmZetlina::TextoCodigoEmpleado(ds.FieldByName(QStringLiteral("COD_EMPL"))->AsFloat()),
                 ds.FieldByName(QStringLiteral("NRO_CONT"))->AsString()});
    };
    {
        Registro registro;
        try {
            ui::SafeCall([&] {
                try {
                    f_.BitBtnAceptaClick(f_.BitBtnAcepta);
                } catch (const Interrumpido&) {
                    r.Cancelado = true;
                }
            });
        } catch (...) {
            qry->AfterScroll = despues;
            throw;
        }
        qry->AfterScroll = despues;
        if (r.Cancelado || cancelado()) {
            r.Cancelado = true;
            return r;
        }
        registro.Revisar();
    }
    // The preview's pages wait in its page store: the PDF takes them one at a time from there.
    const std::shared_ptr<const rpt::PageSource> reporte =
        f_.PreviewActual() ? f_.PreviewActual()->source()
                           : std::make_shared<rpt::ReportPages>(f_.Dtm()->frxReporte->Prepared());

    // Written under a temporary name of the folder and renamed only when whole and not cancelled.
    const QFileInfo destino(pStArchivo);
    QString temporal;
    {
        QTemporaryFile reserva(destino.absolutePath() + QStringLiteral("/.") + destino.fileName() +
                               QStringLiteral(".XXXXXX"));
        reserva.setAutoRemove(false);
        if (!reserva.open())
            throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2")
                                       .arg(pStArchivo, rtl::FileErrorReason(errno)));
        temporal = reserva.fileName();
    }
    const auto quitar = [&temporal] { QFile::remove(temporal); };
    rpt::PdfExport pdf;
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.Outline = true; // one bookmark per employee
    pdf.Title = TDtmZetlina::TituloReporte();
    pdf.Author = f_.Dtm()->frxPDFExport1.Author;
    pdf.Subject = f_.Dtm()->frxPDFExport1.Subject;
    pdf.FileName = temporal;
    try {
        pdf.Export(*reporte);
    } catch (...) {
        quitar();
        throw;
    }
    if (cancelado()) {
        quitar();
        r.Cancelado = true;
        return r;
    }
    if (!rtl::RenameFile(temporal, destino.absoluteFilePath())) {
        const int error = errno;
        quitar();
        throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2")
                                   .arg(pStArchivo, rtl::FileErrorReason(error)));
    }
    r.Empleados = static_cast<int>(reporte->outline().size());
    r.Paginas = reporte->pageCount();
    return r;
}

void TAutomatizacionZetlina::SolicitarCancelacion() {
    cancelar_ = true;
    if (f_.ProcesoEnCurso())
        f_.SolicitarCierre();
}
