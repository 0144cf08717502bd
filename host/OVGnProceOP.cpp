// OVGnProceOP: the session variables of the host and the base form of process modules.
#include "host/OVGnProceOP.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"

#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <map>
#include <type_traits>

// Builds the base window of the process modules and holds the session values they share as
// globals. The constructor only lays out controls and data access; FormCreate then logs in,
// publishes the user and session id, fills the company selector and picks the first company. Each
// later choice goes to the application's Tag and gStCodiEmpr, where other code reads it. Reports
// follow a separate path: a map tells which form previews a data module's reports, and
// MostrarPreview lays the widget over the module's area. The client has to fill the connection
// globals before FormCreate runs.
QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
namespace {
rtl::TStringList gPackageParams;
// Which form each data module's reports preview in.
std::map<const rtl::TComponent*, TFrmFormaProcesos*>& previewForms() {
    // Created on first use, so it does not depend on the initialization order of other globals.
    // The module pointers serve only as keys: they are not owned and never dereferenced.
    static std::map<const rtl::TComponent*, TFrmFormaProcesos*> forms;
    return forms;
}
} // namespace
// Points to a static object, so it must not be deleted through this pointer.
rtl::TStringList* gSlParams = &gPackageParams;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStNombProg;
QString gStCodiUsua;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStCodiEmpr;
int gInSessionID = 0;
QString gStDriver;

// ---- TVImagen -----------------------------------------------------------------------------------

TVImagen::TVImagen(rtl::TComponent* owner) : ui::TControl(owner, new QLabel()) {
    Picture()->setAlignment(Qt::AlignCenter);
}

// The cast holds because the constructor hands a QLabel to the base class. The other methods still
// test the result for null.
QLabel* TVImagen::Picture() const {
    return static_cast<QLabel*>(Widget());
}

bool TVImagen::LoadFromBytes(const QByteArray& bytes) {
    QPixmap pixmap;
    if (bytes.isEmpty() || !pixmap.loadFromData(bytes)) {
        Clear();
        return false;
    }
    if (Picture()) {
        // Stretch is read only at this moment; changing it later has no effect until the next
        // load.
        Picture()->setScaledContents(Stretch);
        Picture()->setPixmap(pixmap);
    }
    return true;
}

void TVImagen::Clear() {
    if (Picture())
        Picture()->clear();
}

bool TVImagen::Empty() const {
    return !Picture() || Picture()->pixmap().isNull();
}

// ---- TFrmFormaProcesos --------------------------------------------------------------------------

namespace {

// Creates a component with its owner and name, and places it in a visual parent if it has one. The
// owner governs lifetime, the parent only position.
template <typename T>
T* make(rtl::TComponent* owner, ui::TControl* parent, const char* name) {
    T* c = new T(owner);
    c->Name = QString::fromLatin1(name);
    // Decided at compile time, so types that are not controls, such as SDCOMConnection, need no
    // SetParent; they are created with a null parent.
    if constexpr (std::is_base_of_v<ui::TControl, T>) {
        if (parent)
            c->SetParent(parent);
    }
    return c;
}

} // namespace

// Does not contact the server; the connection is opened in FormCreate.
TFrmFormaProcesos::TFrmFormaProcesos(rtl::TComponent* owner) : ui::TForm(owner) {
    Name = QStringLiteral("FrmFormaProcesos");
    SetClientWidth(805);
    SetClientHeight(623);

    // Header: the company selector and the notes on the left, the logo on the right.
    Panel2 = make<ui::TPanel>(this, this, "Panel2");
    Panel2->SetHeight(61);
    Panel2->SetAlign(ui::alTop);
    GridPanel1 = make<ui::TPanel>(this, Panel2, "GridPanel1");
    GridPanel1->SetBevelOuter(ui::bvNone);
    GridPanel1->SetAlign(ui::alClient);
    PnlVelora = make<ui::TPanel>(this, GridPanel1, "PnlVelora");
    PnlVelora->SetBevelOuter(ui::bvNone);
    PnlVelora->SetWidth(185);
    PnlVelora->SetAlign(ui::alRight);
    ImgVelora = make<TVImagen>(this, PnlVelora, "ImgVelora");
    ImgVelora->SetBounds(2, 1, 181, 57);
    ImgVelora->SetHint(QStringLiteral("Acerca de Velora"));
    PnlMenu = make<ui::TPanel>(this, GridPanel1, "PnlMenu");
    PnlMenu->SetBevelOuter(ui::bvNone);
    PnlMenu->SetAlign(ui::alClient);
    cmbEmpresa = make<TVsCmbCodigo>(this, PnlMenu, "cmbEmpresa");
    cmbEmpresa->SetBounds(8, 18, 360, 24);
    cmbEmpresa->SetHint(QStringLiteral("Empresa"));
    // Goes through the virtual method, so a derived form's override is the one that runs.
    cmbEmpresa->OnChange = [this](rtl::TComponent* sender) { cmbEmpresaChange(sender); };
    NotasVelora = make<TVNotas>(this, PnlMenu, "NotasVelora");
    // The left edge is 8 past the selector's right edge: 8 + 360 + 8 = 376.
    NotasVelora->SetBounds(376, 18, 24, 24);

    // Status line.
    Panel3 = make<ui::TPanel>(this, this, "Panel3");
    Panel3->SetHeight(22);
    Panel3->SetAlign(ui::alBottom);
    ProgressBar1 = make<ui::TGauge>(this, Panel3, "ProgressBar1");
    ProgressBar1->SetWidth(200);
    ProgressBar1->SetAlign(ui::alLeft);
    ProgressBar1->SetForeColor(ui::clNavy);
    PnlStatus = make<ui::TPanel>(this, Panel3, "PnlStatus");
    PnlStatus->SetBevelOuter(ui::bvLowered);
    PnlStatus->SetAlign(ui::alClient);

    // The module's area, with the run, query, cancel and help buttons.
    PnlFrmPrncpal = make<ui::TPanel>(this, this, "PnlFrmPrncpal");
    PnlFrmPrncpal->SetBevelOuter(ui::bvNone);
    PnlFrmPrncpal->SetAlign(ui::alClient);
    ScBFrm = make<ui::TScrollBox>(this, PnlFrmPrncpal, "ScBFrm");
    ScBFrm->SetAlign(ui::alClient);
    PnlOkCancel = make<ui::TPanel>(this, ScBFrm, "PnlOkCancel");
    PnlOkCancel->SetBounds(160, 448, 329, 48);
    BitBtnAcepta = make<ui::TBitBtn>(this, PnlOkCancel, "BitBtnAcepta");
    BitBtnAcepta->SetCaption(QStringLiteral("&Aceptar"));
    BitBtnAcepta->SetBounds(25, 7, 89, 33);
    VSDBQbe1 = make<TVSDBQbe>(this, PnlOkCancel, "VSDBQbe1");
    VSDBQbe1->SetBounds(120, 7, 89, 33);
    BitBtnCancela = make<ui::TBitBtn>(this, PnlOkCancel, "BitBtnCancela");
    BitBtnCancela->SetCaption(QStringLiteral("&Cancelar"));
    BitBtnCancela->SetBounds(232, 7, 89, 33);
    // By default this closes the form and does not ask a runner to cancel; a module that wants
    // that has to assign its own handler.
    BitBtnCancela->OnClick = [this](rtl::TComponent*) { Close(); };
    BitBtnAyuda = make<ui::TBitBtn>(this, PnlOkCancel, "BitBtnAyuda");
    BitBtnAyuda->SetCaption(QStringLiteral("Ay&uda"));
    // Same place as BitBtnCancela, which is why it starts hidden; a form that shows it must move
    // or hide the other.
    BitBtnAyuda->SetBounds(232, 7, 89, 33);
    BitBtnAyuda->Hide();

    // Data access.
    DCOMCnction = make<SDCOMConnection>(this, nullptr, "DCOMCnction");
    DtsFrm = make<SDataSource>(this, nullptr, "DtsFrm");
    CdsGnEmpre = make<SClientDataSet>(this, nullptr, "CdsGnEmpre");
    // Both client data sets work through DCOMCnction, so that connection has to be configured
    // before they open.
    CdsGnEmpre->SetRemoteServer(DCOMCnction);
    CdsGnEmpre->ProviderName = QStringLiteral("DtsPGnEmpre");
    QryAuxiliar = make<SClientDataSet>(this, nullptr, "QryAuxiliar");
    QryAuxiliar->SetRemoteServer(DCOMCnction);
    QryAuxiliar->ProviderName = QStringLiteral("DtsPTemporal");
    QryAuxiliar->Company = 0;
    QryAuxiliar->SAuditFields = false;

    // The lambdas run after construction, so the calls reach a derived form's overrides; calling
    // FormCreate directly in this constructor would run the base version.
    OnCreate = [this](rtl::TComponent* sender) { FormCreate(sender); };
    OnResize = [this](rtl::TComponent* sender) { FormResize(sender); };
}

TFrmFormaProcesos::~TFrmFormaProcesos() {
    // The form's widgets go after this; a preview deleted with them must not reach the form.
    QObject::disconnect(previewConnection_);
    // Searches the whole map for this form instead of relying on previewModules_, so
    // FormaPreviewDe cannot return a destroyed form.
    auto& forms = previewForms();
    for (auto it = forms.begin(); it != forms.end();)
        it = it->second == this ? forms.erase(it) : std::next(it);
}

void TFrmFormaProcesos::FormCreate(rtl::TComponent* /*sender*/) {
    // The session values must be stored before UseSessionValues takes them, and both steps must
    // precede Open. A server GUID or name replaces the connection's own only when it is not empty.
    SDCOMConnection::SetSessionValues({gStProtocolo, gStParSrv, gStParUsu, gStParPas});
    DCOMCnction->UseSessionValues();
    if (!gStServerGUID.isEmpty())
        DCOMCnction->ServerGUID = gStServerGUID;
    if (!gStServerName.isEmpty())
        DCOMCnction->ServerName = gStServerName;
    DCOMCnction->Open();
    // Read after Open because the login determines them; the user code may differ in spelling from
    // the one typed.
    gInSessionID = DCOMCnction->SessionID();
    gStCodiUsua = DCOMCnction->UserCode();
    gStPassUsua = gStParPas;

    LlenarEmpresas();
    // Raises for a company that is invalid or not granted, leaving the selector without a choice.
    // With no granted company and none requested it gives -1, and the Tag stays as it was.
    const int index = IndiceEmpresaSesion();
    cmbEmpresa->SetItemIndex(index);
    if (index >= 0) {
        // A failing company change of the derived form is shown; the form is still created.
        ui::SafeCall([this] { cmbEmpresaChange(cmbEmpresa); });
    }
}

// Items and Codigos are filled in step, so one index serves both the visible text and the code.
void TFrmFormaProcesos::LlenarEmpresas() {
    CdsGnEmpre->Close();
    CdsGnEmpre->Open();
    cmbEmpresa->Items.Clear();
    cmbEmpresa->Codigos.Clear();
    for (CdsGnEmpre->First(); !CdsGnEmpre->Eof(); CdsGnEmpre->Next()) {
        const QString code = CdsGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsString();
        const QString name = CdsGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString().trimmed();
        // A COD_EMPR of 3 with the name "Norte  " is shown as "3 - Norte", while Codigos keeps
        // plain "3".
        cmbEmpresa->Items.Add(code + QStringLiteral(" - ") + name);
        cmbEmpresa->Codigos.Add(code);
    }
    cmbEmpresa->SetItemIndex(-1);
    cmbEmpresa->Refrescar();
    // The loop leaves the data set at its end; this returns it to a real record.
    CdsGnEmpre->First();
}

int TFrmFormaProcesos::IndiceEmpresaSesion() const {
    const QString pedida = gStParEmp.trimmed();
    if (pedida.isEmpty())
        return cmbEmpresa->Items.Count() > 0 ? 0 : -1;
    bool numero = false;
    // Converting to a number and back normalizes the text: "007" becomes 7 and is searched as "7",
    // while "12a" is rejected as not being a code.
    const int codigo = pedida.toInt(&numero);
    if (!numero)
        throw rtl::Exception(QStringLiteral("La empresa «%1» no es un código de empresa").arg(pedida));
    const int index = cmbEmpresa->IndexOfCodigo(QString::number(codigo));
    if (index < 0)
        throw rtl::Exception(
            QStringLiteral("El usuario %1 no tiene acceso a la empresa %2").arg(gStCodiUsua).arg(codigo));
    return index;
}

int TFrmFormaProcesos::EmpresaSeleccionada() const {
    // An empty or non-numeric code converts to 0.
    return cmbEmpresa->Codigo().toInt();
}

void TFrmFormaProcesos::cmbEmpresaChange(rtl::TComponent* /*sender*/) {
    const QString code = cmbEmpresa->Codigo();
    // Without a selection the previous company remains in force in the Tag and gStCodiEmpr.
    if (code.isEmpty())
        return;
    ui::Application().Tag = code.toInt();
    gStCodiEmpr = code;
    // Must precede MostrarLogo, which takes the image from the current record.
    if (CdsGnEmpre->Active())
        CdsGnEmpre->Locate(QStringLiteral("COD_EMPR"), rtl::Variant(code.toInt()));
    MostrarLogo();
}

void TFrmFormaProcesos::MostrarLogo() {
    // FindField's result is tested for null, so a data set without this column simply shows no
    // logo.
    data::TField* logo = CdsGnEmpre->Active() ? CdsGnEmpre->FindField(QStringLiteral("BMP_REPO")) : nullptr;
    if (logo && !logo->IsNull())
        ImgVelora->LoadFromBytes(logo->AsBytes());
    else
        ImgVelora->Clear();
}

void TFrmFormaProcesos::FormResize(rtl::TComponent* /*sender*/) {
    // The panels are laid out first, because AjustarPreview copies the size of PnlFrmPrncpal.
    Realign();
    AjustarPreview();
}

void TFrmFormaProcesos::CambiarTamano(int pInAncho, int pInAlto) {
    // Negative sizes become 0: a width of -5 is applied as 0.
    SetBounds(Left(), Top(), std::max(0, pInAncho), std::max(0, pInAlto));
}

void TFrmFormaProcesos::CambiarAltura(int pInAlto) {
    SetHeight(std::max(0, pInAlto));
}

// Replaces the earlier list instead of adding to it; an empty vector withdraws all of this form's
// modules. Null entries are skipped.
void TFrmFormaProcesos::CvAsignarRptPreview(const std::vector<rtl::TComponent*>& componentes) {
    auto& forms = previewForms();
    for (rtl::TComponent* c : previewModules_)
        if (auto it = forms.find(c); it != forms.end() && it->second == this)
            forms.erase(it);
    previewModules_.clear();
    for (rtl::TComponent* c : componentes) {
        if (!c)
            continue;
        previewModules_.push_back(c);
        forms[c] = this;
    }
}

TFrmFormaProcesos* TFrmFormaProcesos::FormaPreviewDe(const rtl::TComponent* modulo) {
    auto& forms = previewForms();
    // Uses find, because operator[] would insert an empty entry for each unknown module.
    auto it = forms.find(modulo);
    return it == forms.end() ? nullptr : it->second;
}

void TFrmFormaProcesos::MostrarPreview(QWidget* preview) {
    if (preview_ && preview_ != preview) {
        // Disconnected before deletion: deleteLater acts afterwards, and the old widget's signal
        // must not bring ScBFrm back over the new preview.
        QObject::disconnect(previewConnection_);
        preview_->deleteLater();
    }
    preview_ = preview;
    if (!preview) {
        ScBFrm->Show();
        return;
    }
    QWidget* area = PnlFrmPrncpal->ClientWidget();
    preview->setParent(area);
    // Closing the preview deletes it, so closing and deleting both end in the destroyed signal
    // handled below.
    preview->setAttribute(Qt::WA_DeleteOnClose, true);
    // Showing the same widget again would otherwise leave two connections.
    QObject::disconnect(previewConnection_);
    previewConnection_ = QObject::connect(preview, &QObject::destroyed, area, [this, preview] {
        // The QPointer may already be null when destroyed arrives, hence the first test. If
        // another preview has taken the place, the signal is ignored. The captured pointer is only
        // compared, never dereferenced.
        if (!preview_ || preview_.data() == preview) {
            preview_ = nullptr;
            ScBFrm->Show();
        }
    });
    ScBFrm->Hide();
    AjustarPreview();
    preview->show();
    preview->raise();
}

void TFrmFormaProcesos::AjustarPreview() {
    if (preview_)
        preview_->setGeometry(PnlFrmPrncpal->ClientRect());
}
