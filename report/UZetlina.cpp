// TFrmZetlina: the parameter form of the projection report and its preview.
#include "report/UZetlina.h"

#include "framework/process/uTcvProcesoLocal.h"
#include "library/UGnLibre.h"
#include "platform/report/previewfeed.h"
#include "platform/report/previewwindow.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/rtl/format.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/variant.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/filedialog.h"
#include "util/DLLUFORM.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <type_traits>
#include <utility>

// Builds and drives the parameter form of the report. The constructor creates the controls in code
// and gives the data module an interface through which it reads the form; FormCreate then ties in
// the query and the runner, so the data module has to exist by then. Changing the company refills
// the defaults, and the accept button checks everything before it lays out a preview or starts the
// PDF run. The chosen codes live in CdsParametros, and the lookups share QryAuxiliar. Two flags
// mark a PDF run or a preview under way, for the code that can be entered meanwhile.
TDtmZetlina* DtmZetlina = nullptr;
TFrmZetlina* FrmZetlina = nullptr;

namespace {

const ui::TColor cColorGris = ui::Color(233, 233, 233);

// Makes a component that belongs to `owner`, named so that it can be found by that name. A null
// parent is accepted: the tab sheets are attached with SetPageControl instead.
template <typename T>
T* crear(rtl::TComponent* owner, ui::TControl* parent, const char* name) {
    T* c = new T(owner);
    c->Name = QString::fromLatin1(name);
    // Decided at compile time, so a component that is not a control, such as TVInfoAyuda, can go
    // through the same helper even though it has no SetParent.
    if constexpr (std::is_base_of_v<ui::TControl, T>) {
        if (parent)
            c->SetParent(parent);
    }
    return c;
}

ui::TLabel* etiqueta(rtl::TComponent* owner, ui::TControl* parent, const char* name, int left, int top,
                     const QString& caption) {
    auto* l = crear<ui::TLabel>(owner, parent, name);
    l->SetCaption(caption);
    l->SetLeft(left);
    l->SetTop(top);
    return l;
}

// The preview of the form with a button that returns to the parameters.
class PanelPreliminar : public QWidget {
public:
    // Empty: the pages come from a PreviewFeed.
    PanelPreliminar() : PanelPreliminar(rpt::PreparedReport()) {}
    // Takes a finished report. The default constructor delegates here with an empty one, so both
    // kinds of preview get the same layout and the same close button.
    explicit PanelPreliminar(const rpt::PreparedReport& reporte) {
        setObjectName(QStringLiteral("PanelPreliminar"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        Preview = new rpt::PreviewWindow(this);
        Preview->setReport(reporte);
        layout->addWidget(Preview, 1);
        auto* fila = new QHBoxLayout();
        fila->addStretch(1);
        auto* cerrar = new QPushButton(QStringLiteral("Cerrar vista previa"), this);
        cerrar->setObjectName(QStringLiteral("BtnCerrarPreliminar"));
        // Goes through QWidget::close rather than deleting the panel, so the button and a close
        // from code such as MostrarPreliminar's error path both reach closeEvent.
        QObject::connect(cerrar, &QPushButton::clicked, this, &QWidget::close);
        fila->addWidget(cerrar);
        layout->addLayout(fila);
    }
    rpt::PreviewWindow* Preview = nullptr;

protected:
    // The panel goes only on the next turn of the event loop; the preparation stops now.
    void closeEvent(QCloseEvent* event) override {
        Preview->close();
        QWidget::closeEvent(event);
    }
};

// One preview preparation at a time: the form's events run during it, and a second one would walk the
// same query under the first.
bool gPreliminarEnCurso = false;

// Declared here because the form's methods call it before its body, which stands in a later
// unnamed namespace block; both blocks are the same namespace within one source file.
void MostrarPanel(TFrmZetlina* forma, TDtmZetlina* dtm, PanelPreliminar* panel);

} // namespace

// Turns the text of a code edit into an integer or raises EConvertError naming the field. Blanks
// around the number are dropped, so " 12 " gives 12 and "-3" gives -3, while an empty text, a lone
// "-" and "0x10" are refused. The message quotes the text as it was typed, not the trimmed one.
// The lookups depend on this when they put the code into a statement.
int CodigoEnteroZetlina(const QString& pStTexto, const QString& pStCampo) {
    std::int32_t valor = 0;
    const QString texto = pStTexto.trimmed();
    // Only plain decimal digits (with an optional sign) count as a code.
    bool decimal = !texto.isEmpty();
    // Stops at the first character that does not fit. A sign counts only in position 0 and only
    // with something after it, so "+5" passes but "5+" and "+" do not.
    for (int i = 0; i < texto.size() && decimal; ++i)
        decimal =
            texto[i].isDigit() || (i == 0 && (texto[i] == u'-' || texto[i] == u'+') && texto.size() > 1);
    // The digit check comes first because a converter may accept other notations; the conversion
    // must then succeed too, so `valor` is returned only when it was really set.
    if (!decimal || !rtl::TryStrToInt(texto, valor))
        throw rtl::EConvertError(
            QStringLiteral("El código de %1 debe ser un número entero: '%2'").arg(pStCampo, pStTexto));
    return valor;
}

// ---- What the data module reads of the form -----------------------------------------------------

class TFrmZetlina::Enlace : public IFormaZetlina {
public:
    // Keeps a plain reference, so each accessor reads the form at the moment of the call and
    // nothing is copied. The object is therefore only usable while the form lives, which is why
    // the form's destructor detaches it from the data module.
    explicit Enlace(TFrmZetlina& forma) : f_(forma) {}
    ui::TEdit* DbEdtCOD_BASA() const override { return f_.DbEdtCOD_BASA; }
    ui::TEdit* DbEdtCOD_PBDE() const override { return f_.DbEdtCOD_PBDE; }
    ui::TMemo* MmTextoFinal() const override { return f_.MmTextoFinal; }
    ui::TLabel* LblNroReg() const override { return f_.LblNroReg; }
    QString getNomProg() const override { return f_.getNomProg(); }
    QString CodiUsua() const override { return f_.CodiUsua(); }
    SDCOMConnection* DCOMCnction() const override { return f_.TFrmFormaProcesos::DCOMCnction; }
    data::TDataSet* CdsGnEmpre() const override { return f_.TFrmFormaProcesos::CdsGnEmpre; }

private:
    TFrmZetlina& f_;
};

// ---- Construction -------------------------------------------------------------------------------

TFrmZetlina::TFrmZetlina(rtl::TComponent* AOwner) : TFrmFormaProcesos(AOwner) {
    Name = QStringLiteral("FrmZetlina");
    SetCaption(QStringLiteral("FrmZetlina - Reporte Proyeccion Liquidacion Definitiva"));
    ui::TFont fuente = Font();
    fuente.Name = QStringLiteral("MS Sans Serif");
    SetFont(fuente);
    SetClientWidth(805);
    SetClientHeight(623);
    // The three steps depend on this order: PrepararTabProgreso moves the labels and buttons made
    // by CrearComponentes into their frame, and OrdenarTabulacion needs all the controls in place
    // to chain them.
    CrearComponentes();
    PrepararTabProgreso();
    OrdenarTabulacion();

    // Taken from the global once. A null module is tolerated here, leaving the edits unbound, and
    // is refused later by FormCreate.
    dtm_ = DtmZetlina;
    forma_ = std::make_unique<Enlace>(*this);
    if (dtm_) {
        DbEdtCOD_BASA->SetDataSource(dtm_->DtsParametros);
        DbEdtCOD_PBDE->SetDataSource(dtm_->DtsParametros);
        dtm_->SetForma(forma_.get());
    }
}

// Detaches the form only if the global still holds the same module, which shows that dtm_ was not
// replaced, and only if the module still points at this form's own link. If another form has
// registered itself meanwhile, its registration stays untouched.
TFrmZetlina::~TFrmZetlina() {
    // The data module outlives the form; it must not read the form any more.
    if (dtm_ && DtmZetlina == dtm_ && dtm_->Forma() == forma_.get())
        dtm_->SetForma(nullptr);
    if (FrmZetlina == this)
        FrmZetlina = nullptr;
}

// Each list entry becomes one line of the memo: string pieces that follow each other without a
// comma are joined by the language into a single entry, so a missing or added comma changes the
// line breaks. The empty entry is the blank line between the two blocks. [FechaTerminacion] is
// left as literal text here.
QStringList TFrmZetlina::TextoFinalDefecto() {
    return {
        QStringLiteral("Nota: esta tabla contiene proyecciones de índole meramente informativa, toda vez que "
                       "está construída con datos que pueden variar dependiendo de la información que "
                       "reporten entes terceros y de la fecha en que los "),
        QStringLiteral("sistemas de información realicen el cálculo; no reemplaza un documento válido para "
                       "reclamaciones judiciales o administrativas, y sus cifras son una simulación de "
                       "devengos y deducciones a la fecha "),
        QStringLiteral("establecida de retiro."),
        QString(),
        QStringLiteral("A continuación se listan ciertas premisas tenidas en cuenta para esta simulación:"),
        QStringLiteral("1.Cálculo estimado a [FechaTerminacion]."),
        QStringLiteral("2. La liquidación contempla pagos de salarios y prestaciones sociales legales y "
                       "extralegales tales como: vacaciones en dinero, prima de vacaciones, prima de "
                       "antigüedad y prima semestral, prima de servicios, "),
        QStringLiteral("cesantías e intereses, no contempla los pagos de tiempo regular y subsidios."),
        QStringLiteral("3. Se contemplaron únicamente descuentos de ley, basados en las ganancias generadas, "
                       "tales como aportes a seguridad social y retención en la fuente."),
        QStringLiteral("4. No contemplan descuentos de terceros, préstamos, aportes voluntarios ni "
                       "recuperaciones de plan educacional, etc."),
        QStringLiteral(
            "5. Los contingentes de vacaciones y antigüedades aplicados dentro del cálculo, fueron "
            "tomados con base a lo disponible a la fecha de elaboración."),
    };
}

// Runs before dtm_ is assigned, so nothing in it may use the data module directly; the handlers
// below capture `this` and look at dtm_ only when they are called.
void TFrmZetlina::CrearComponentes() {
    ui::TControl* area = ScBFrm;

    LblCOD_BASA = etiqueta(this, area, "LblCOD_BASA", 21, 7,
                           QStringLiteral("Nombre Concepto Base del Salario Promedio"));
    DbEdtCOD_BASA = crear<ui::TDBEdit>(this, area, "DbEdtCOD_BASA");
    DbEdtCOD_BASA->SetBounds(19, 21, 50, 21);
    DbEdtCOD_BASA->SetDataField(QStringLiteral("COD_BASA"));
    DbEdtCOD_BASA->SetTabOrder(0);
    LblCOD_BASA->SetFocusControl(DbEdtCOD_BASA);
    EdtNOM_BASA = crear<ui::TEdit>(this, area, "EdtNOM_BASA");
    EdtNOM_BASA->SetBounds(75, 23, 250, 21);
    EdtNOM_BASA->SetEnabled(false);
    EdtNOM_BASA->SetColor(cColorGris);
    EdtNOM_BASA->SetTabOrder(1);
    VpfCOD_BASA = crear<TVPField>(this, area, "VpfCOD_BASA");
    VpfCOD_BASA->SetBounds(325, 20, 24, 21);
    VpfCOD_BASA->SetCaption(QStringLiteral("..."));
    VpfCOD_BASA->SetHint(QStringLiteral("Lista de Conceptos"));
    VpfCOD_BASA->Titulo = QStringLiteral(" Lista de Conceptos");
    VpfCOD_BASA->Titulos = rtl::TStringList({QStringLiteral("Codigo"), QStringLiteral("Descripción")});
    VpfCOD_BASA->Variables = rtl::TStringList({QStringLiteral("COD_CONC"), QStringLiteral("NOM_CONC")});
    VpfCOD_BASA->Destino = QStringLiteral("COD_BASA");
    VpfCOD_BASA->Tag = 0;

    LblCOD_PBDE = etiqueta(this, area, "LblCOD_PBDE", 21, 48,
                           QStringLiteral("Nombre Prototipo Base Deducciones de Ley"));
    DbEdtCOD_PBDE = crear<ui::TDBEdit>(this, area, "DbEdtCOD_PBDE");
    DbEdtCOD_PBDE->SetBounds(20, 63, 50, 21);
    DbEdtCOD_PBDE->SetDataField(QStringLiteral("COD_PBDE"));
    DbEdtCOD_PBDE->SetTabOrder(2);
    LblCOD_PBDE->SetFocusControl(DbEdtCOD_PBDE);
    EdtNOM_PBDE = crear<ui::TEdit>(this, area, "EdtNOM_PBDE");
    EdtNOM_PBDE->SetBounds(75, 63, 250, 21);
    EdtNOM_PBDE->SetEnabled(false);
    EdtNOM_PBDE->SetColor(cColorGris);
    EdtNOM_PBDE->SetTabOrder(3);
    VpfCOD_PBDE = crear<TVPField>(this, area, "VpfCOD_PBDE");
    VpfCOD_PBDE->SetBounds(325, 62, 24, 21);
    VpfCOD_PBDE->SetCaption(QStringLiteral("..."));
    VpfCOD_PBDE->SetHint(QStringLiteral("Lista de Prototipos"));
    VpfCOD_PBDE->Titulo = QStringLiteral(" Lista de Prototipos");
    VpfCOD_PBDE->Titulos = rtl::TStringList({QStringLiteral("Codigo"), QStringLiteral("Descripción")});
    VpfCOD_PBDE->Variables = rtl::TStringList({QStringLiteral("COD_PROT"), QStringLiteral("NOM_PROT")});
    VpfCOD_PBDE->Tag = 0;

    rgpTipRepo = crear<ui::TRadioGroup>(this, area, "rgpTipRepo");
    rgpTipRepo->SetBounds(367, 7, 185, 37);
    rgpTipRepo->SetCaption(QStringLiteral("  Tipo de Reporte  "));
    rgpTipRepo->SetColumns(2);
    // The order of the items is a contract: index 0 is the preview and index 1 the PDF, and both
    // rgpTipRepoClick and BitBtnAceptaClick go by the index, not by the text.
    rgpTipRepo->SetItems({QStringLiteral("Preliminar"), QStringLiteral("PDF")});
    rgpTipRepo->SetTabOrder(9);
    Label3 = etiqueta(this, area, "Label3", 368, 48, QStringLiteral("Ruta de PDF"));
    edtRuta = crear<ui::TEdit>(this, area, "edtRuta");
    edtRuta->SetBounds(368, 63, 345, 21);
    // The folder is not typed: in this form the text is set by cmbEmpresaChange with the default
    // folder and by btnRutaClick with the chosen one.
    edtRuta->SetReadOnly(true);
    edtRuta->SetColor(cColorGris);
    edtRuta->SetTabOrder(8);
    btnRuta = crear<ui::TSpeedButton>(this, area, "btnRuta");
    btnRuta->SetBounds(719, 62, 23, 22);
    btnRuta->SetCaption(QStringLiteral("..."));

    LblTextoReporte =
        etiqueta(this, area, "LblTextoReporte", 19, 87, QStringLiteral("Texto Final del Reporte"));
    MmTextoFinal = crear<ui::TMemo>(this, area, "MmTextoFinal");
    MmTextoFinal->SetBounds(20, 102, 725, 108);
    ui::TFont narrow;
    narrow.Name = QStringLiteral("Arial Narrow");
    narrow.Height = -9;
    MmTextoFinal->SetFont(narrow);
    MmTextoFinal->SetLines(TextoFinalDefecto());
    MmTextoFinal->SetTabOrder(4);

    PgeProceso = crear<ui::TPageControl>(this, area, "PgeProceso");
    PgeProceso->SetBounds(16, 216, 762, 226);
    PgeProceso->SetAnchors(ui::akLeft | ui::akTop | ui::akRight);
    PgeProceso->SetTabOrder(5);
    TbsRegistros = crear<ui::TTabSheet>(this, nullptr, "TbsRegistros");
    TbsRegistros->SetPageControl(PgeProceso);
    TbsRegistros->SetCaption(QStringLiteral("Empleados a Procesar"));
    LblNroReg = etiqueta(this, TbsRegistros, "LblNroReg", 12, 2, QStringLiteral("Nro. Registros ( 0 )"));
    DBGFrm = crear<TVeloraDBgrid>(this, TbsRegistros, "DBGFrm");
    DBGFrm->SetBounds(9, 16, 725, 181);
    DBGFrm->SetAnchors(ui::akLeft | ui::akTop | ui::akRight);
    DBGFrm->SetDataSource(DtsFrm);

    TbsProgreso = crear<ui::TTabSheet>(this, nullptr, "TbsProgreso");
    TbsProgreso->SetPageControl(PgeProceso);
    TbsProgreso->SetCaption(QStringLiteral("Estadísticas del Proceso"));
    // The places and captions of this tab's controls are provisional: PrepararTabProgreso sets
    // them again, moving most of them into GroupBox1, and AjustarTabProgreso fits them to the
    // tab's width. A change of layout made only here would be overwritten.
    lblSubProceso = etiqueta(this, TbsProgreso, "lblSubProceso", 12, 8, QString());
    Label1 = etiqueta(this, TbsProgreso, "Label1", 12, 32, QStringLiteral("Empleado:"));
    LblNomEmpl = etiqueta(this, TbsProgreso, "LblNomEmpl", 110, 32, QString());
    Label2 = etiqueta(this, TbsProgreso, "Label2", 12, 56, QStringLiteral("Tiempo transcurrido:"));
    LblEllapsed = etiqueta(this, TbsProgreso, "LblEllapsed", 110, 56, QString());
    LblItemActual = etiqueta(this, TbsProgreso, "LblItemActual", 12, 80, QString());
    GgePorProc = crear<ui::TGauge>(this, TbsProgreso, "GgePorProc");
    GgePorProc->SetBounds(12, 104, 725, 24);
    GgePorProc->SetAnchors(ui::akLeft | ui::akTop | ui::akRight);
    BitBtnActualizar = crear<ui::TBitBtn>(this, TbsProgreso, "BitBtnActualizar");
    BitBtnActualizar->SetCaption(QStringLiteral("Actualizar"));
    BitBtnActualizar->SetBounds(300, 140, 89, 33);
    BitBtn1 = crear<ui::TBitBtn>(this, TbsProgreso, "BitBtn1");
    BitBtn1->SetCaption(QStringLiteral("Cancelar"));
    BitBtn1->SetBounds(640, 140, 89, 33); // clear of the centred refresh button
    BitBtn1->SetAnchors(ui::akTop | ui::akRight);
    PgeProceso->SetActivePage(TbsRegistros);

    // Inherited buttons: only the run, query and errors buttons lie inside the panel.
    VSDBQbe1->SetBounds(120, 7, VSDBQbe1->Width(), 33);
    VSDBQbe1->Tag = 1;
    BitBtnCancela->SetBounds(354, 41, BitBtnCancela->Width(), BitBtnCancela->Height());
    BitBtnAyuda->SetBounds(375, 41, BitBtnAyuda->Width(), BitBtnAyuda->Height());
    BitBtnErrores = crear<ui::TBitBtn>(this, PnlOkCancel, "BitBtnErrores");
    BitBtnErrores->SetBounds(224, 8, 89, 33);
    BitBtnErrores->SetCaption(QStringLiteral("&Errores"));
    BitBtnErrores->SetEnabled(false);
    BitBtnErrores->SetTabOrder(3);

    NotasVelora->TituloForma = QStringLiteral("Reporte Proyeccion Liquidacion Definitiva");
    TFrmFormaProcesos::DCOMCnction->ServerName = QStringLiteral("VZetlina.VZetlinaDmr");
    // An empty GUID leaves the connection to work by the server name set just above.
    if (!gStServerGUID.isEmpty())
        TFrmFormaProcesos::DCOMCnction->ServerGUID = gStServerGUID;
    VpfCOD_BASA->Conexion = TFrmFormaProcesos::DCOMCnction;
    VpfCOD_PBDE->Conexion = TFrmFormaProcesos::DCOMCnction;

    VInfoAyuda1 = crear<TVInfoAyuda>(this, nullptr, "VInfoAyuda1");
    // Supplies the value of a key field on demand. An absent data module or an unknown field gives
    // an empty string instead of an error.
    VInfoAyuda1->ValorCampo = [this](const QString& campo) {
        data::TField* f = dtm_ ? dtm_->CdsParametros->FindField(campo) : nullptr;
        return f ? f->AsString() : QString();
    };

    // Events.
    VpfCOD_BASA->OnClick = [this](rtl::TComponent* s) { VpfCOD_BASAClick(s); };
    VpfCOD_PBDE->OnClick = [this](rtl::TComponent* s) { VpfCOD_PBDEClick(s); };
    VSDBQbe1->OnClick = [this](rtl::TComponent* s) { VSDBQbe1Click(s); };
    DbEdtCOD_BASA->OnChange = [this](rtl::TComponent* s) { DbEdtCOD_BASAChange(s); };
    DbEdtCOD_BASA->OnExit = [this](rtl::TComponent* s) { DbEdtCOD_BASAExit(s); };
    // Typing clears the name beside the code, and that is what makes the check on leaving the edit
    // look the new code up; see ValidarCOD_BASA.
    DbEdtCOD_BASA->OnKeyPress = [this](rtl::TComponent* s, QChar& k) { DbEdtCOD_BASAKeyPress(s, k); };
    DbEdtCOD_PBDE->OnChange = [this](rtl::TComponent* s) { DbEdtCOD_PBDEChange(s); };
    DbEdtCOD_PBDE->OnExit = [this](rtl::TComponent* s) { DbEdtCOD_PBDEExit(s); };
    DbEdtCOD_PBDE->OnKeyPress = [this](rtl::TComponent* s, QChar& k) { DbEdtCOD_PBDEKeyPress(s, k); };
    rgpTipRepo->OnClick = [this](rtl::TComponent* s) { rgpTipRepoClick(s); };
    // From the keyboard, F4 in a code edit opens its list, and in the folder edit the folder chooser
    // (the buttons beside them take no focus).
    const auto conF4 = [](ui::TControl* edit, std::function<void()> accion) {
        edit->OnKeyDown = [accion = std::move(accion)](rtl::TComponent*, int& key, ui::TShiftState shift) {
            // F1 plus three is F4. Any modifier leaves the key alone, so Alt+F4 keeps its usual
            // meaning.
            if (key == ui::VK_F1 + 3 && shift == 0) {
                // The key is marked as used before the action runs, since the action may open a
                // dialog or raise, and the key must not be handled further in either case.
                key = 0;
                accion();
            }
        };
    };
    conF4(DbEdtCOD_BASA, [this] { VpfCOD_BASAClick(VpfCOD_BASA); });
    conF4(DbEdtCOD_PBDE, [this] { VpfCOD_PBDEClick(VpfCOD_PBDE); });
    conF4(edtRuta, [this] {
        // The folder edit takes the key with either report type, so the action itself asks whether
        // the button is enabled; without this, F4 would open the chooser while the preview is
        // selected.
        if (btnRuta->Enabled())
            btnRutaClick(btnRuta);
    });
    DbEdtCOD_BASA->SetHint(QStringLiteral("F4: Lista de Conceptos"));
    DbEdtCOD_PBDE->SetHint(QStringLiteral("F4: Lista de Prototipos"));
    edtRuta->SetHint(QStringLiteral("F4: Seleccionar Directorio (con el tipo PDF)"));
    btnRuta->OnClick = [this](rtl::TComponent* s) { btnRutaClick(s); };
    BitBtnAcepta->OnClick = [this](rtl::TComponent* s) { BitBtnAceptaClick(s); };
    BitBtnErrores->OnClick = [this](rtl::TComponent* s) { BitBtnErroresClick(s); };
}

// ---- Handlers -----------------------------------------------------------------------------------

void TFrmZetlina::FormCreate(rtl::TComponent* Sender) {
    // Checked first because the lines below and most handlers use dtm_ without testing it.
    if (!dtm_)
        throw rtl::Exception(QStringLiteral("El módulo de datos del reporte no ha sido creado"));
    VSDBQbe1->SetDataset(dtm_->QryZetlina);
    // The selection keeps to the selected company: its employees print under its name and logo.
    VSDBQbe1->CampoFijo = QStringLiteral("COD_EMPR");
    // Evaluated when the query asks for it, not now, so it follows a later change of company. Code
    // 0 counts as no company selected and yields no fixed value.
    VSDBQbe1->ValorFijo = [this]() -> std::optional<int> {
        const int empresa = CodigoEmpresa();
        return empresa != 0 ? std::optional<int>(empresa) : std::nullopt;
    };
    DtsFrm->SetDataSet(dtm_->QryZetlina);
    gStNombProg = QStringLiteral("VZetlina");
    TFrmFormaProcesos::FormCreate(Sender);

    // Owned by the form. The callbacks are in place before IniciarProcesoPDF can use the runner:
    // OnBeforeProceso opens the progress tab, OnProcesar does the work and OnTerminate closes the
    // tab and reports. Until this point the pointer may not be set, which SolicitarCierre allows
    // for.
    gcvProcesoLocal = new TcvProcesoLocal(this);
    gcvProcesoLocal->Name = QStringLiteral("gcvProcesoLocal");
    gcvProcesoLocal->OnBeforeProceso = [this](rtl::TComponent* s) { OnBeforeProceso(s); };
    gcvProcesoLocal->OnProcesar = [this](rtl::TComponent* s) { OnProcesarLocal(s); };
    gcvProcesoLocal->OnTerminate = [this](rtl::TComponent* s, bool e, bool c) {
        OnTerminateProcesoLocal(s, e, c);
    };

    // The run's error report (the errors button) shows in this form's preview, as "Preliminar" does.
    if (TDtmGnLibre* libre = gcvProcesoLocal->gDtmLibre())
        libre->OnMostrarRptErrores = [this](rpt::Report& reporte) { MostrarReporte(reporte.Prepared()); };

    // The status line follows the run: the base form's bar mirrors the progress gauge.
    GgePorProc->OnChange = [this](rtl::TComponent*) { SeguirProgreso(); };

    EnabledTabProgreso(false);
    CvAsignarRptPreview({dtm_});
    if (!rtl::DirectoryExists(cStRutaDefecto))
        rtl::ForceDirectories(cStRutaDefecto); // a folder that cannot be made is reported by the PDF run
}

void TFrmZetlina::FormResize(rtl::TComponent* Sender) {
    TFrmFormaProcesos::FormResize(Sender);
    // The test on the controls lets a resize arrive before CrearComponentes has made them.
    // AjustarTabProgreso, called next, centres the button again by the tab's client width, and its
    // result is the one that stays once the frame exists.
    if (BitBtnActualizar && TbsProgreso)
        BitBtnActualizar->SetLeft((TbsProgreso->Width() - BitBtnActualizar->Width()) / 2);
    AjustarTabProgreso();
}

// Raises if the selection holds rows of other companies, listing their codes; an empty list
// passes. With company 5 selected and the list {3, 7}, the message names "3, 7" as foreign and 5
// as the selected one.
void TFrmZetlina::RechazarEmpresasAjenas(const QList<int>& pAjenas) {
    if (pAjenas.isEmpty())
        return;
    QStringList codigos;
    for (int e : pAjenas)
        codigos << QString::number(e);
    throw rtl::Exception(QStringLiteral("La selección incluye empleados de la empresa %1, que no es la "
                                        "empresa seleccionada (%2): elija esa empresa o repita la consulta.")
                             .arg(codigos.join(QStringLiteral(", ")))
                             .arg(static_cast<int>(ui::Application().Tag)));
}

int TFrmZetlina::CodigoEmpresa() const {
    return static_cast<int>(ui::Application().Tag);
}

// The base handler runs first and the company code is read after it. An error in the lookup below
// leaves through the catch, so the report type and the folder are then not reset.
void TFrmZetlina::cmbEmpresaChange(rtl::TComponent* Sender) {
    TFrmFormaProcesos::cmbEmpresaChange(Sender);
    const int empresa = CodigoEmpresa();
    dtm_->CdsParametros->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(empresa);

    AsignarInformacion();

    // The company's default base concept.
    QryAuxiliar->Close();
    QryAuxiliar->SQL.SetText(QStringLiteral("SELECT COD_CESD FROM NM_PARCO WHERE COD_EMPR = ") +
                             QString::number(empresa));
    QryAuxiliar->Open();
    try {
        if (!QryAuxiliar->IsEmpty()) {
            // ValidarCOD_BASA returns at once when a name is showing, so a name left from the
            // previous company would keep the new default code from being looked up.
            EdtNOM_BASA->Clear();
            dtm_->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))
                ->SetAsString(QryAuxiliar->FieldByName(QStringLiteral("COD_CESD"))->AsString());
            // This reuses QryAuxiliar and replaces its statement, so COD_CESD has to be read
            // before the call, and nothing of the NM_PARCO row may be used after it.
            ValidarCOD_BASA();
        }
    } catch (...) {
        QryAuxiliar->Close();
        throw;
    }
    QryAuxiliar->Close();

    // Back to the preview type and the default folder. The folder button is switched off
    // explicitly to match index 0, whether or not setting the index fires the click handler.
    rgpTipRepo->SetItemIndex(0);
    edtRuta->SetText(rtl::NativePath(cStRutaDefecto));
    btnRuta->SetEnabled(false);
}

void TFrmZetlina::AsignarInformacion() {
    const QString programa = QStringLiteral("\"VNmTprot\"");
    // The arguments work in both directions: after the call, slots 2 and 3 are read back as the
    // user type and the user code, and slot 4, passed empty, holds the answer. The program name is
    // sent twice in one comma-separated text, and two labels are given the result.
    std::vector<rtl::Variant> args{
        rtl::Variant::arrayOf({rtl::Variant(programa + QStringLiteral(",") + programa)}),
        rtl::Variant(gStCodiUsua + QStringLiteral(" ") + gStPassUsua + QStringLiteral(" ") + gStCodiEmpr +
                     gStTipoUsuario),
        rtl::Variant(gStTipoUsuario), rtl::Variant(gStCodiUsua), rtl::Variant()};
    TFrmFormaProcesos::DCOMCnction->AppServer().call(QStringLiteral("BuscarPathProgramaArreglo"), args);
    gStTipoUsuario = rtl::VarToStr(args[2]);
    gStCodiUsua = rtl::VarToStr(args[3]);

    const rtl::Variant& resultado = args[4];
    QString texto;
    // The answer may be an array, of which the first element counts, or a single value. An empty
    // array gives an empty text; the lower bound is asked for rather than taken to be 0.
    if (resultado.isArray()) {
        if (resultado.arrayCount() > 0)
            texto = rtl::VarToStr(resultado[resultado.arrayLowBound()]);
    } else {
        texto = rtl::VarToStr(resultado);
    }
    rtl::TStringList lista;
    lista.SetDelimitedText(texto, u',', u'"', true);
    std::vector<rtl::Variant> programas;
    for (const QString& p : lista.items())
        programas.emplace_back(p);
    VInfoAyuda1->AsignarEventosMouseDown({LblCOD_BASA, LblCOD_PBDE}, rtl::Variant::arrayOf(programas));
    VInfoAyuda1->CrearLlavesInformacion(QStringLiteral("COD_EMPR;COD_PROT"),
                                        QStringLiteral("COD_EMPR;COD_PBDE"), LblCOD_PBDE);
    // The concept label opens the same program, keyed by the chosen concept.
    VInfoAyuda1->CrearLlavesInformacion(QStringLiteral("COD_EMPR;COD_PROT"),
                                        QStringLiteral("COD_EMPR;COD_BASA"), LblCOD_BASA);
}

// Opens the list of concepts of the selected company. The chosen values come in the order of
// `Variables`, code and then name. Because the name is filled in here, ValidarCOD_BASA accepts the
// choice without another query; if only a code comes back, the name stays empty and the next check
// looks it up. A cancelled list changes nothing.
void TFrmZetlina::VpfCOD_BASAClick(rtl::TComponent* /*Sender*/) {
    VpfCOD_BASA->Consulta.Clear();
    VpfCOD_BASA->Consulta.Add(QStringLiteral("SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = ") +
                              QString::number(CodigoEmpresa()));
    if (MostrarCaptura(VpfCOD_BASA) && VpfCOD_BASA->Valores.Count() > 0) {
        dtm_->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->SetAsString(VpfCOD_BASA->Valores[0]);
        EdtNOM_BASA->SetText(VpfCOD_BASA->Valores.Count() > 1 ? VpfCOD_BASA->Valores[1] : QString());
    }
}

// Works as VpfCOD_BASAClick does, on the prototypes of the company, and likewise leaves the name
// filled so that ValidarCOD_PBDE has nothing more to ask.
void TFrmZetlina::VpfCOD_PBDEClick(rtl::TComponent* /*Sender*/) {
    VpfCOD_PBDE->Consulta.Clear();
    VpfCOD_PBDE->Consulta.Add(QStringLiteral("SELECT COD_PROT, NOM_PROT FROM NM_TPROT  WHERE COD_EMPR = ") +
                              QString::number(CodigoEmpresa()));
    if (MostrarCaptura(VpfCOD_PBDE) && VpfCOD_PBDE->Valores.Count() > 0) {
        dtm_->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsString(VpfCOD_PBDE->Valores[0]);
        EdtNOM_PBDE->SetText(VpfCOD_PBDE->Valores.Count() > 1 ? VpfCOD_PBDE->Valores[1] : QString());
    }
}

// Resolves the code to its name, using the name edit as the mark of a code already resolved: if it
// has text, no query is made. Any code that sets the field without going through a key press must
// therefore clear or fill the name itself. An empty code passes, because whether it is mandatory
// is decided by the button that needs it.
void TFrmZetlina::ValidarCOD_BASA() {
    DbEdtCOD_BASA->UpdateRecord(); // a code still being typed counts
    const QString codigo = dtm_->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->AsString();
    if (codigo.isEmpty() || !EdtNOM_BASA->Text().isEmpty())
        return;
    // Only the integer read back enters the statement, never the typed text.
    const int valor = CodigoEnteroZetlina(codigo, QStringLiteral("concepto base del salario promedio"));
    QryAuxiliar->Close();
    QryAuxiliar->SQL.SetText(QStringLiteral("SELECT NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = ") +
                             QString::number(CodigoEmpresa()) + QStringLiteral("    AND COD_CONC = ") +
                             QString::number(valor));
    QryAuxiliar->Open();
    // The name is still empty when this raises, so the next check asks again instead of taking the
    // rejected code as resolved.
    if (QryAuxiliar->IsEmpty())
        throw rtl::Exception(QStringLiteral("Concepto base del salario promedio inválido."));
    EdtNOM_BASA->SetText(QryAuxiliar->FieldByName(QStringLiteral("NOM_CONC"))->AsString());
}

// The counterpart of ValidarCOD_BASA for the prototype, with the same rules: a pending edit is
// written first, an empty code or a name already showing ends the check, and a code unknown in the
// selected company raises.
void TFrmZetlina::ValidarCOD_PBDE() {
    DbEdtCOD_PBDE->UpdateRecord();
    const QString codigo = dtm_->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->AsString();
    if (codigo.isEmpty() || !EdtNOM_PBDE->Text().isEmpty())
        return;
    const int valor = CodigoEnteroZetlina(codigo, QStringLiteral("prototipo base deducciones de ley"));
    QryAuxiliar->Close();
    QryAuxiliar->SQL.SetText(QStringLiteral("SELECT NOM_PROT FROM NM_TPROT  WHERE COD_EMPR = ") +
                             QString::number(CodigoEmpresa()) + QStringLiteral("    AND COD_PROT = ") +
                             QString::number(valor));
    QryAuxiliar->Open();
    if (QryAuxiliar->IsEmpty())
        throw rtl::Exception(QStringLiteral("Prototipo base deducciones de ley inválido."));
    EdtNOM_PBDE->SetText(QryAuxiliar->FieldByName(QStringLiteral("NOM_PROT"))->AsString());
}

void TFrmZetlina::DbEdtCOD_BASAChange(rtl::TComponent* /*Sender*/) {}

void TFrmZetlina::DbEdtCOD_BASAExit(rtl::TComponent* /*Sender*/) {
    ValidarCOD_BASA();
}

void TFrmZetlina::DbEdtCOD_BASAKeyPress(rtl::TComponent* /*Sender*/, QChar& /*Key*/) {
    EdtNOM_BASA->Clear();
}

void TFrmZetlina::DbEdtCOD_PBDEChange(rtl::TComponent* /*Sender*/) {}

void TFrmZetlina::DbEdtCOD_PBDEExit(rtl::TComponent* /*Sender*/) {
    ValidarCOD_PBDE();
}

void TFrmZetlina::DbEdtCOD_PBDEKeyPress(rtl::TComponent* /*Sender*/, QChar& /*Key*/) {
    EdtNOM_PBDE->Clear();
}

void TFrmZetlina::VSDBQbe1Click(rtl::TComponent* /*Sender*/) {
    // Moving the focus to the grid first means that an edit still being typed in is left before
    // its text is examined.
    DBGFrm->SetFocus();
    if (DbEdtCOD_PBDE->Text().trimmed().isEmpty())
        throw rtl::Exception(QStringLiteral("El prototipo base deducciones de ley es un dato obligatorio."));
    ValidarCOD_PBDE();
}

// The folder matters only to the PDF type, so the button follows index 1; with no type chosen the
// index is not 1 either and it stays off.
void TFrmZetlina::rgpTipRepoClick(rtl::TComponent* /*Sender*/) {
    btnRuta->SetEnabled(rgpTipRepo->ItemIndex() == 1);
}

void TFrmZetlina::btnRutaClick(rtl::TComponent* /*Sender*/) {
    // Held by a unique_ptr although the form is its owner, so the dialog goes at the end of each
    // call, on a cancellation as well, instead of piling up until the form closes.
    std::unique_ptr<ui::TFileOpenDialog> dialogo(new ui::TFileOpenDialog(this));
    dialogo->Options = ui::fdoPickFolders;
    dialogo->Title = QStringLiteral("Seleccionar Directorio");
    if (rtl::DirectoryExists(cStRutaDefecto))
        dialogo->DefaultFolder = rtl::NativePath(cStRutaDefecto);
    // Cancelling is reported as an error and leaves the folder edit as it was.
    if (!dialogo->Execute())
        throw rtl::Exception(QStringLiteral("No ha seleccionado un directorio válido"));
    edtRuta->SetText(dialogo->FileName);
}

// The checks go from the parameters to the selection and raise at the first that fails, so the
// confirmation is asked only for a report that can be started. Any index other than 0 or 1, such
// as no type selected, ends without doing anything.
void TFrmZetlina::BitBtnAceptaClick(rtl::TComponent* /*Sender*/) {
    if (DbEdtCOD_BASA->Text().trimmed().isEmpty())
        throw rtl::Exception(QStringLiteral("El concepto base del salario promedio es un dato obligatorio."));
    ValidarCOD_BASA();
    if (MmTextoFinal->Text().trimmed().isEmpty())
        throw rtl::Exception(QStringLiteral("No se ha definido el texto final del reporte."));
    if (!dtm_->QryZetlina->Active() || dtm_->QryZetlina->IsEmpty())
        throw rtl::Exception(QStringLiteral("No se han seleccionado datos para generar el reporte."));
    RechazarEmpresasAjenas(EmpresasAjenas());
    if (ui::MessageDlg(QStringLiteral("¿Generar Reporte de Proyección de liquidación?"), ui::mtConfirmation,
                       ui::mbYesNo) != ui::mrYes)
        return;
    switch (rgpTipRepo->ItemIndex()) {
    case 0:
        MostrarPreliminar();
        break;
    case 1: {
        // Sets the flag for as long as IniciarProcesoPDF is running and clears it on every way
        // out, an exception included. SeguirProgreso writes the status line only while it is set,
        // and SolicitarCierre asks for a cancellation only then; left set, both would act as if a
        // run were still going.
        struct EnCurso {
            bool& bandera;
            explicit EnCurso(bool& b) : bandera(b) { bandera = true; }
            ~EnCurso() { bandera = false; }
        } enCurso(FBoProcesoEnCurso);
        IniciarProcesoPDF();
        break;
    }
    default:
        break;
    }
}

// The preview shows page 1 as soon as it is laid out and the rest as they come; the pages wait in a
// temporary file, not in memory.
void TFrmZetlina::MostrarPreliminar() {
    // A second request made while pages are being laid out is dropped silently; the guard object
    // below clears the flag even if the report fails.
    if (gPreliminarEnCurso)
        return;
    struct EnCurso {
        EnCurso() { gPreliminarEnCurso = true; }
        ~EnCurso() { gPreliminarEnCurso = false; }
    } enCurso;
    dtm_->QryZetlina->First();
    // The PDF run turns both options off in this same shared filter, so they are turned on again
    // here for a file exported from the preview.
    dtm_->frxPDFExport1.ShowDialog = true;
    dtm_->frxPDFExport1.ShowProgress = true;
    auto* panel = new PanelPreliminar();
    // The panel is shown before the report is run, which is what lets the pages appear as they are
    // made. It also means the user can close it during the run, hence the QPointer: it becomes
    // null when the panel is destroyed, and the error path tests it before closing.
    MostrarPanel(this, dtm_, panel);
    QPointer<PanelPreliminar> vivo(panel);
    try {
        rpt::PreviewFeed::run(*dtm_->frxReporte, *panel->Preview);
    } catch (...) {
        // A report that fails shows its error and no preview.
        if (vivo)
            vivo->close();
        // Passed on after the panel is closed, so the caller still learns why the report failed.
        throw;
    }
}

// For a report already prepared, such as the runner's error report: no feed and no repositioning
// of the employee query, so it does not take part in the one-at-a-time rule of MostrarPreliminar.
void TFrmZetlina::MostrarReporte(const rpt::PreparedReport& reporte) {
    MostrarPanel(this, dtm_, new PanelPreliminar(reporte));
}

namespace {

void MostrarPanel(TFrmZetlina* forma, TDtmZetlina* dtm, PanelPreliminar* panel) {
    // The preview goes to the form registered for this data module, or to this form when there is
    // none.
    TFrmFormaProcesos* destino = TFrmFormaProcesos::FormaPreviewDe(dtm);
    if (!destino)
        destino = forma;
    // The current options are read, changed in three places and written back, so the other
    // settings of the preview keep their values.
    rpt::PdfOptions opciones = panel->Preview->pdfOptions();
    opciones.title = TDtmZetlina::TituloReporte();
    opciones.author = dtm->frxPDFExport1.Author;
    opciones.subject = dtm->frxPDFExport1.Subject;
    panel->Preview->setPdfOptions(opciones);
    destino->MostrarPreview(panel);
}

} // namespace

IFormaZetlina* TFrmZetlina::Forma() const {
    return forma_.get();
}

rpt::PreviewWindow* TFrmZetlina::PreviewActual() const {
    // The preview on show may be of another kind, or there may be none; the cast gives null in
    // both cases, so callers must test the result.
    auto* panel = dynamic_cast<PanelPreliminar*>(Preview());
    return panel ? panel->Preview : nullptr;
}

// IniciarProcesoPDF, BitBtnErroresClick and the runner's callbacks: UZetlina.PDF.cpp.

// ---- Public operations --------------------------------------------------------------------------

void TFrmZetlina::OrdenarTabulacion() {
    // The keyboard walks the form in the order of the parameters, then the buttons of the panel.
    std::vector<QWidget*> cadena{DbEdtCOD_BASA->LineEdit(), EdtNOM_BASA->LineEdit(),
                                 DbEdtCOD_PBDE->LineEdit(), EdtNOM_PBDE->LineEdit(), MmTextoFinal->Editor()};
    // Takes only the children that the Tab key can reach: a widget with Qt::ClickFocus alone is
    // left out, one with Qt::StrongFocus is included. The search sees what exists now, so controls
    // added to the tabs later are not in the chain.
    for (QWidget* w : PgeProceso->Widget()->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            cadena.push_back(w);
    cadena.push_back(edtRuta->LineEdit());
    for (QRadioButton* r : rgpTipRepo->Widget()->findChildren<QRadioButton*>())
        cadena.push_back(r);
    cadena.push_back(BitBtnAcepta->PushButton());
    cadena.push_back(VSDBQbe1->PushButton());
    cadena.push_back(BitBtnErrores->PushButton());
    // Links each widget to the one before it. A null entry drops both pairs it belongs to, so the
    // chain is broken at that point rather than bridged.
    for (std::size_t i = 1; i < cadena.size(); ++i)
        if (cadena[i - 1] && cadena[i])
            QWidget::setTabOrder(cadena[i - 1], cadena[i]);
}

void TFrmZetlina::SeguirProgreso() {
    if (!ProgressBar1 || !GgePorProc)
        return;
    // The limits go before the position, so that the position is set against the new range and not
    // the one of an earlier run.
    ProgressBar1->SetMinValue(GgePorProc->MinValue());
    ProgressBar1->SetMaxValue(GgePorProc->MaxValue());
    ProgressBar1->SetProgress(GgePorProc->Progress());
    // Outside a PDF run the gauge may still change, but the status text is then left alone. At
    // position 3 of 20 it reads "Procesando 3 de 20", followed by a colon and the employee's
    // caption if there is one.
    if (PnlStatus && FBoProcesoEnCurso) {
        const QString empleado = LblNomEmpl ? LblNomEmpl->Caption().trimmed() : QString();
        const QString item = QString::number(GgePorProc->Progress()) + QStringLiteral(" de ") +
                             QString::number(GgePorProc->MaxValue());
        PnlStatus->SetCaption(QStringLiteral("Procesando ") + item +
                              (empleado.isEmpty() ? QString() : QStringLiteral(": ") + empleado));
    }
}

// Lists, once each and in ascending order, the companies in the loaded rows that differ from the
// selected one. A null company counts as 0: with company 5 selected, rows 5, 7, 7 and null give
// {0, 7}. A closed query or one without the column gives an empty list, and that test must stay
// ahead of the loop, where the column number becomes an unsigned index.
QList<int> TFrmZetlina::EmpresasAjenas() const {
    QList<int> ajenas;
    data::TDataSet& q = *dtm_->QryZetlina;
    const int columna = q.FieldDefs().IndexOf(QStringLiteral("COD_EMPR"));
    if (!q.Active() || columna < 0)
        return ajenas;
    // Read from the records themselves: moving the cursor would reopen the detail queries.
    for (int i = 0; i < q.StoredRecordCount(); ++i) {
        const rtl::Variant& v = q.StoredRecord(i).values[static_cast<std::size_t>(columna)];
        const int empresa = v.isNull() ? 0 : v.toInt();
        if (empresa != CodigoEmpresa() && !ajenas.contains(empresa))
            ajenas << empresa;
    }
    std::sort(ajenas.begin(), ajenas.end());
    return ajenas;
}

// Only asks for the cancellation and returns without waiting: the run looks for it when it reports
// progress before each contract, so the contract in hand is finished first.
void TFrmZetlina::SolicitarCierre() {
    if (FBoProcesoEnCurso && gcvProcesoLocal)
        gcvProcesoLocal->SolicitarCancelacion();
}

void TFrmZetlina::AjustarTabProgreso() {
    if (!TbsProgreso || !GroupBox1)
        return;
    // A tab not yet laid out could give a negative width; it is taken as 0. The frame then gets
    // what is left between two margins but at least 200: a width of 753 with a left margin of 16
    // gives 753 - 32 = 721.
    const int ancho = std::max(TbsProgreso->ClientWidth(), 0);
    // The frame keeps the same margin to both edges of the tab, whatever the tab's size.
    GroupBox1->SetWidth(std::max(ancho - 2 * GroupBox1->Left(), 200));
    // A value starts after its caption, however wide the caption's font draws it.
    const int separacion = 8;
    // A value is only pushed to the right, so the columns set by PrepararTabProgreso hold while
    // the captions fit. With the value at 176, a caption at 16 that is 150 wide ends at 174 with
    // its gap and moves nothing; one 170 wide pushes the value to 194.
    for (auto [rotulo, valor] : {std::pair{Label1, LblNomEmpl}, std::pair{Label2, LblEllapsed}}) {
        if (!rotulo || !valor)
            continue;
        const int desde = rotulo->Left() + rotulo->Width() + separacion;
        if (valor->Left() < desde)
            valor->SetLeft(desde);
    }
    if (LblItemActual && LblNomEmpl) {
        // The employee's name is cut before the position rather than running under it.
        const int libre = LblItemActual->Left() - separacion - LblNomEmpl->Left();
        // Automatic sizing has to be off first, or the label would grow back to its text. With the
        // position label at 638 and the name at 176, the name gets 638 - 8 - 176 = 454; if the two
        // overlap, the width is 0 and not negative. This comes after the loop above because that
        // may have moved the name.
        LblNomEmpl->SetAutoSize(false);
        LblNomEmpl->SetWidth(std::max(libre, 0));
    }
    // Both buttons are centred in the tab, replacing the fixed left positions they were created
    // with; for a width of 753 and a button of 94, integer division gives 329.
    if (BitBtnActualizar)
        BitBtnActualizar->SetLeft((ancho - BitBtnActualizar->Width()) / 2);
    if (BitBtn1)
        BitBtn1->SetLeft((ancho - BitBtn1->Width()) / 2);
}

// Switches the whole form between choosing and running. The true state comes from OnBeforeProceso;
// the false one is set when the form is created, just before a run starts and when it ends. While
// running, the query button, the accept button and the grid are disabled, so the selection cannot
// be changed from them under the run.
void TFrmZetlina::EnabledTabProgreso(bool pEnabled) {
    if (pEnabled)
        AjustarTabProgreso();
    if (PnlStatus)
        PnlStatus->SetCaption(pEnabled ? QStringLiteral("Procesando...") : QString());
    if (!pEnabled && ProgressBar1)
        ProgressBar1->SetProgress(ProgressBar1->MinValue());
    // The tab is made visible before it is made the active page; on the way back the progress tab
    // is hidden and the employee list becomes active.
    TbsProgreso->SetTabVisible(pEnabled);
    PgeProceso->SetActivePage(pEnabled ? TbsProgreso : TbsRegistros);
    BitBtnErrores->SetEnabled(pEnabled);
    VSDBQbe1->SetEnabled(!pEnabled);
    BitBtnAcepta->SetEnabled(!pEnabled);
    DBGFrm->SetEnabled(!pEnabled);
}

QString TFrmZetlina::CodiUsua() const {
    return gStCodiUsua;
}

QString TFrmZetlina::getNomProg() const {
    return gStNombProg;
}
