// TDtmZetlina: the projection report's datasets, their handlers and the report variables.
#include "report/DZetlina.h"

#include "db/zetlinastatements.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/ui/edit.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"
#include "report/DZetlinaScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <limits>

// The templates are compiled into this library; their resource is registered once, before the first read.
static bool RegistrarRecursos() {
    // Qt's Q_INIT_RESOURCE cannot be used inside a namespace, so this helper has to stay outside
    // the anonymous one below.
    Q_INIT_RESOURCE(report_templates);
    return true;
}

// The function-local static runs the registration on the first call and not again, however many
// data modules are constructed.
static void IniciarRecursosReporte() {
    static const bool registrado = RegistrarRecursos();
    (void)registrado;
}

namespace {

// A path inside the compiled resource: it resolves once IniciarRecursosReporte has run, which the
// constructor does before loading the template.
const QString kPlantilla = QStringLiteral(":/report/frxReporte.xml");

// Builds a field of class F and attaches it last, so the dataset receives it with its name, size
// and required flag already set.
template <typename F>
F* Campo(rtl::TComponent* owner, data::TDataSet* ds, const QString& name, const QString& label = QString(),
         bool required = false, int size = 0) {
    F* f = new F(owner);
    f->FieldName = name;
    // The dataset's name goes in front, so `ds` must be named before its fields are made:
    // "QryZetlina" and "COD_EMPR" give "QryZetlinaCOD_EMPR", which keeps the same column of two
    // datasets apart under one owner.
    f->Name = ds->Name + name;
    if (!label.isEmpty())
        f->SetDisplayLabel(label);
    f->Required = required;
    f->Size = size;
    f->SetDataSet(ds);
    return f;
}

// The string counterpart of Campo, kept separate because the constructor call also says whether
// the text has a fixed width.
data::TStringField* Texto(rtl::TComponent* owner, data::TDataSet* ds, const QString& name, int size,
                          bool fixed, const QString& label = QString(), bool required = false) {
    auto* f = new data::TStringField(owner, fixed);
    f->FieldName = name;
    f->Name = ds->Name + name;
    if (!label.isEmpty())
        f->SetDisplayLabel(label);
    f->Required = required;
    f->Size = size;
    f->SetDataSet(ds);
    return f;
}

// A persistent field of `ds` for a result field of the shared definitions.
data::TField* CampoDe(rtl::TComponent* owner, data::TDataSet* ds, const data::TFieldDef& def,
                      const QString& label = QString()) {
    // A definition of a type without a case here becomes a text field, so a new numeric or date
    // type in the shared definitions needs its own case. The size is passed on for text alone.
    switch (def.DataType) {
    case data::ftSmallint:
        return Campo<data::TSmallintField>(owner, ds, def.Name, label, def.Required);
    case data::ftFloat:
        return Campo<data::TFloatField>(owner, ds, def.Name, label, def.Required);
    case data::ftDateTime:
        return Campo<data::TDateTimeField>(owner, ds, def.Name, label, def.Required);
    default:
        return Texto(owner, ds, def.Name, def.Size, def.DataType == data::ftFixedChar, label, def.Required);
    }
}

// The persistent fields of a detail query and its parameters, as the shared definitions give them.
void Detalle(rtl::TComponent* owner, SClientDataSet& q, const QHash<QString, QString>& labels = {}) {
    // The lookup goes by provider name, so CrearConsulta must have set it first. A provider
    // without a shared definition stops the construction of the module here, before any query is
    // opened.
    const czdb::zetlina::Detail* d = czdb::zetlina::detail(q.ProviderName);
    if (!d)
        throw rtl::Exception(QStringLiteral("Proveedor sin sentencia: %1").arg(q.ProviderName));
    // These are the parameters that AbrirDetalle, QryZetlinaAfterScroll and PedidosAnticipados
    // later look up by name; a renamed one must be renamed there too.
    for (const czdb::zetlina::Param& p : d->params)
        q.Params().CreateParam(p.type, QLatin1String(p.name));
    // A field without an entry in `labels` gets an empty label, which CampoDe's helpers take as no
    // label to set.
    for (const data::TFieldDef& f : d->fields)
        CampoDe(owner, &q, f, labels.value(f.Name));
}

// The lines of a detail's statement.
QStringList LineasDetalle(const char* pStProveedor) {
    // An unknown provider gives an empty statement here without an error; Detalle raises for the
    // same name when the constructor calls it next.
    const czdb::zetlina::Detail* d = czdb::zetlina::detail(QLatin1String(pStProveedor));
    return d ? d->lines : QStringList();
}

// Follows the employee query: a scroll keeps the details' rows (their requests tell whether they
// still fit), anything else that shows the records anew (opening, closing, a filter applied,
// records changed) marks them stale, so that each run and each filtering reads the database again.
class VigiaEmpleados : public data::TDataLink {
public:
    // The queries are borrowed: the link keeps plain pointers and does not delete them, so they
    // must stay alive as long as it can be notified.
    explicit VigiaEmpleados(std::vector<SClientDataSet*> detalles) : detalles_(std::move(detalles)) {}

protected:
    void ActiveChanged() override { Olvidar(); }
    void DataSetChanged() override { Olvidar(); }
    void DataSetScrolled() override {}
    void RecordChanged(data::TField* /*field*/) override { Olvidar(); }

private:
    // Nothing is read at this point. The rows are only marked, and the next QryZetlinaAfterScroll
    // decides through OpenGroup what to fetch.
    void Olvidar() {
        for (SClientDataSet* q : detalles_)
            q->ForgetFetch();
    }
    std::vector<SClientDataSet*> detalles_;
};

// The flags are assigned, not added, so whatever the field had before is replaced.
void Llave(data::TField* f) {
    f->ProviderFlags = data::pfInUpdate | data::pfInWhere | data::pfInKey;
}

// A code typed by the user as a 16-bit parameter: the platform's integer conversion, and a code
// beyond 16 bits is refused instead of being cut into another code.
std::int16_t CodigoCorto(const QString& pStTexto) {
    // Read as 32 bits first so that an excess can be seen at all: 70000 cut to 16 bits would
    // become 4464, another code that may well exist. The limits -32768 and 32767 themselves are
    // accepted.
    const std::int32_t valor = rtl::StrToInt(pStTexto);
    if (valor < std::numeric_limits<std::int16_t>::min() || valor > std::numeric_limits<std::int16_t>::max())
        throw rtl::EConvertError(QStringLiteral("'%1' no es un código válido: está fuera del rango %2..%3")
                                     .arg(pStTexto)
                                     .arg(std::numeric_limits<std::int16_t>::min())
                                     .arg(std::numeric_limits<std::int16_t>::max()));
    return static_cast<std::int16_t>(valor);
}

// Key of contratosPorEmpleado_, used both to count and to look up. The bar keeps company 1 with
// employee 23 ("1|23") apart from company 12 with employee 3 ("12|3").
QString ClaveEmpleado(const rtl::Variant& pVaEmpresa, const rtl::Variant& pVaEmpleado) {
    return rtl::VarToStr(pVaEmpresa) + QLatin1Char('|') + rtl::VarToStr(pVaEmpleado);
}

} // namespace

IFormaZetlina::~IFormaZetlina() = default;

// The order matters: the queries come first because the report and the watcher take their
// pointers. No connection is set here, so SetForma has to be called before the employee query is
// opened and scrolled.
TDtmZetlina::TDtmZetlina(rtl::TComponent* AOwner) : ui::TDataModule(AOwner) {
    Name = QStringLiteral("DtmZetlina");
    IniciarRecursosReporte();

    // Employee query and its persistent fields.
    QryZetlina =
        CrearConsulta(QStringLiteral("QryZetlina"), QStringLiteral("DtsPZetlina"), SentenciaZetlina());
    // Display labels by field name. They are matched against the shared definitions, so a label
    // whose name is not defined there has no effect.
    const QHash<QString, QString> etiquetas{
        {QStringLiteral("COD_EMPR"), QStringLiteral("Empresa")},
        {QStringLiteral("COD_EMPL"), QStringLiteral("Identificación Empleado")},
        {QStringLiteral("NRO_CONT"), QStringLiteral("Número Contrato")},
        {QStringLiteral("NOM_EMPL"), QStringLiteral("Nombres Empleado")},
        {QStringLiteral("APE_EMPL"), QStringLiteral("Apellidos Empleado")},
        {QStringLiteral("COD_MDEJ"), QStringLiteral("Motivo Retiro")},
        {QStringLiteral("FEC_DEJA"), QStringLiteral("Fecha Retiro")},
        {QStringLiteral("FEC_ANTI"), QStringLiteral("Fecha Antigüedad")},
        {QStringLiteral("FEC_INGR"), QStringLiteral("Fecha Contrato")},
        {QStringLiteral("SUE_BASI"), QStringLiteral("Sueldo básico")},
        {QStringLiteral("NOM_TNOM"), QStringLiteral("Tipo nómina")},
        {QStringLiteral("NOM_GPRO"), QStringLiteral("Régimen Laboral")},
        {QStringLiteral("COD_CCOS"), QStringLiteral("Código Centro de Costo")},
        {QStringLiteral("COD_CARG"), QStringLiteral("Código cargo")}};
    std::vector<data::TField*> campos;
    for (const data::TFieldDef& def : czdb::zetlina::employeeFields())
        campos.push_back(CampoDe(this, QryZetlina, def, etiquetas.value(def.Name)));
    // Finds a field just created by its column name. A column missing from the shared definitions
    // raises here, instead of leaving a null member to be used later.
    const auto campo = [&](const char* nombre) {
        for (data::TField* f : campos)
            if (f->FieldName == QLatin1String(nombre))
                return f;
        throw rtl::Exception(QStringLiteral("Falta el campo %1").arg(QLatin1String(nombre)));
    };
    // The member's class must be the one CampoDe picks for the column's type, since dynamic_cast
    // gives null for any other. Changing a type in the shared definitions therefore means changing
    // the member and its cast.
    QryZetlinaCOD_EMPR = dynamic_cast<data::TSmallintField*>(campo("COD_EMPR"));
    QryZetlinaCOD_EMPL = dynamic_cast<data::TFloatField*>(campo("COD_EMPL"));
    QryZetlinaNRO_CONT = dynamic_cast<data::TStringField*>(campo("NRO_CONT"));
    QryZetlinaNOM_EMPL = dynamic_cast<data::TStringField*>(campo("NOM_EMPL"));
    QryZetlinaAPE_EMPL = dynamic_cast<data::TStringField*>(campo("APE_EMPL"));
    QryZetlinaCOD_MDEJ = dynamic_cast<data::TStringField*>(campo("COD_MDEJ"));
    QryZetlinaFEC_DEJA = dynamic_cast<data::TDateTimeField*>(campo("FEC_DEJA"));
    QryZetlinaFEC_ANTI = dynamic_cast<data::TDateTimeField*>(campo("FEC_ANTI"));
    QryZetlinaFEC_INGR = dynamic_cast<data::TDateTimeField*>(campo("FEC_INGR"));
    QryZetlinaSUE_BASI = dynamic_cast<data::TFloatField*>(campo("SUE_BASI"));
    QryZetlinaNOM_TNOM = dynamic_cast<data::TStringField*>(campo("NOM_TNOM"));
    QryZetlinaNOM_GPRO = dynamic_cast<data::TStringField*>(campo("NOM_GPRO"));
    QryZetlinaCOD_CCOS = dynamic_cast<data::TSmallintField*>(campo("COD_CCOS"));
    QryZetlinaCOD_CARG = dynamic_cast<data::TStringField*>(campo("COD_CARG"));
    // These three columns together identify a contract, the same three that TClave holds; company
    // and employee alone may cover several contracts.
    Llave(QryZetlinaCOD_EMPR);
    Llave(QryZetlinaCOD_EMPL);
    Llave(QryZetlinaNRO_CONT);
    // The server's bounds of the employee code (both empty: the whole selection).
    QryZetlina->Params().CreateParam(data::ftFloat, QLatin1String(czdb::zetlina::kEmployeeFrom));
    QryZetlina->Params().CreateParam(data::ftFloat, QLatin1String(czdb::zetlina::kEmployeeTo));
    // Holds the JSON list written by FiltrarClaves. Null means no filter by keys, while an empty
    // list is a filter that lets no record through.
    QryZetlina->Params().CreateParam(data::ftMemo, QLatin1String(czdb::zetlina::kKeyList));
    // Loads the details of the row the cursor lands on. The handler raises when no form is
    // assigned, so moving this query requires SetForma first.
    QryZetlina->AfterScroll = [this](data::TDataSet& ds) { QryZetlinaAfterScroll(ds); };

    // The selection's keys: the same provider and statement, for the key columns only.
    QryClavesZetlina = new SClientDataSet(this);
    // Built without CrearConsulta because it must have neither the AfterOpen nor the AfterScroll
    // handler: reading the keys loads no details and discards none.
    QryClavesZetlina->Name = QStringLiteral("QryClavesZetlina");
    QryClavesZetlina->ProviderName = QryZetlina->ProviderName;
    QryClavesZetlina->Company = 0;
    QryClavesZetlina->SAuditFields = false;
    for (const data::TFieldDef& def : czdb::zetlina::employeeFields())
        if (def.Name == QLatin1String("COD_EMPR") || def.Name == QLatin1String("COD_EMPL") ||
            def.Name == QLatin1String("NRO_CONT"))
            CampoDe(this, QryClavesZetlina, def);
    QryClavesZetlina->Params().CreateParam(data::ftFloat, QLatin1String(czdb::zetlina::kEmployeeFrom));
    QryClavesZetlina->Params().CreateParam(data::ftFloat, QLatin1String(czdb::zetlina::kEmployeeTo));
    // Set to true by AbrirClaves before each opening. It is what sets this request apart from the
    // employee query's, whose command text is the same.
    QryClavesZetlina->Params().CreateParam(data::ftBoolean, QLatin1String(czdb::zetlina::kKeysOnly));

    // Parameter record and its data source; the record itself is inserted by DataModuleCreate.
    CdsParametros = new data::TClientDataSet(this);
    CdsParametros->Name = QStringLiteral("CdsParametros");
    CdsParametros->FieldDefs().Add(QStringLiteral("COD_EMPR"), data::ftSmallint);
    // The record stores both codes as 32-bit integers, but the detail queries take 16 bits.
    // CodigoCorto makes that conversion from the text of the edits, not from this record.
    CdsParametros->FieldDefs().Add(QStringLiteral("COD_BASA"), data::ftInteger);
    CdsParametros->FieldDefs().Add(QStringLiteral("COD_PBDE"), data::ftInteger);
    DtsParametros = new SDataSource(this);
    DtsParametros->Name = QStringLiteral("DtsParametros");
    DtsParametros->SetDataSet(CdsParametros);

    // Key list of the PDF run: active and empty from creation.
    CdsZetlina = new data::TClientDataSet(this);
    CdsZetlina->Name = QStringLiteral("CdsZetlina");
    CdsZetlina->FieldDefs().Add(QStringLiteral("COD_EMPR"), data::ftSmallint);
    CdsZetlina->FieldDefs().Add(QStringLiteral("COD_EMPL"), data::ftFloat);
    CdsZetlina->FieldDefs().Add(QStringLiteral("NRO_CONT"), data::ftString, 12);
    CdsZetlina->CreateDataSet();

    // Detail queries.
    QryNmPrvec =
        CrearConsulta(QStringLiteral("QryNmPrvec"), QStringLiteral("DtsPNmPrvec"), SentenciaNmPrvec());
    Detalle(this, *QryNmPrvec);
    QryNmPrpan =
        CrearConsulta(QStringLiteral("QryNmPrpan"), QStringLiteral("DtsPNmPrpan"), SentenciaNmPrpan());
    Detalle(this, *QryNmPrpan);
    QryNmBases =
        CrearConsulta(QStringLiteral("QryNmBases"), QStringLiteral("DtsPNmBases"), SentenciaNmBases());
    Detalle(this, *QryNmBases,
            {{QStringLiteral("COD_CONC"), QStringLiteral("Código concepto")},
             {QStringLiteral("NOM_CONC"), QStringLiteral("Nombre concepto")},
             {QStringLiteral("VAL_BASE"), QStringLiteral("Valor base")}});
    QryNmPrenoG =
        CrearConsulta(QStringLiteral("QryNmPrenoG"), QStringLiteral("DtsPNmPrenoG"), SentenciaNmPrenoG());
    Detalle(this, *QryNmPrenoG);
    QryNmPrenoD =
        CrearConsulta(QStringLiteral("QryNmPrenoD"), QStringLiteral("DtsPNmPrenoD"), SentenciaNmPrenoD());
    Detalle(this, *QryNmPrenoD);

    // The report, its datasets and script.
    frxReporte = std::make_unique<rpt::Report>();
    frxReporte->LoadFromResource(kPlantilla);
    RegistrarScriptZetlina(*frxReporte);
    // The report asks for its variables through this handler while it is prepared, so the values
    // are those of the contract current at that moment.
    frxReporte->OnGetValue = [this](const QString& name, rtl::Variant& value) {
        frxReporteGetValue(name, value);
    };
    frxReporte->AddDataSet(QStringLiteral("QryZetlina"), QryZetlina, CamposReporteZetlina());
    frxReporte->AddDataSet(QStringLiteral("QryNmBases"), QryNmBases);
    frxReporte->AddDataSet(QStringLiteral("QryNmPrvec"), QryNmPrvec);
    frxReporte->AddDataSet(QStringLiteral("QryNmPrpan"), QryNmPrpan);
    frxReporte->AddDataSet(QStringLiteral("QryNmPrenoG"), QryNmPrenoG);
    frxReporte->AddDataSet(QStringLiteral("QryNmPrenoD"), QryNmPrenoD);

    // What makes the details' rows stale, beyond their own requests.
    DtsVigia_ = new data::TDataSource(this);
    DtsVigia_->Name = QStringLiteral("DtsVigiaZetlina");
    DtsVigia_->SetDataSet(QryZetlina);
    // The five details are listed in several places that must agree: here, in SetForma, in
    // QryZetlinaAfterOpen and in the table of QryZetlinaAfterScroll. One left out here would keep
    // old rows after the employee query is filtered or its records change.
    vigia_ = std::make_unique<VigiaEmpleados>(
        std::vector<SClientDataSet*>{QryNmPrvec, QryNmPrpan, QryNmBases, QryNmPrenoG, QryNmPrenoD});
    // Connected last, once the link has its list of queries, because notifications may arrive from
    // this moment on.
    vigia_->SetDataSource(DtsVigia_);

    // The PDF export filter.
    frxPDFExport1.Background = true;
    frxPDFExport1.AllowHTMLTags = true;
    frxPDFExport1.Quality = 95;
    // No bookmarks in this filter's files. The automation's preview export uses a PdfExport of its
    // own with the outline turned on, so this setting does not reach it.
    frxPDFExport1.Outline = false;
    frxPDFExport1.Transparency = false;
    frxPDFExport1.PrintOptimized = false;
    frxPDFExport1.DataOnly = false;
    frxPDFExport1.PDFA = false;
    frxPDFExport1.UseFileCache = true;
    frxPDFExport1.OverwritePrompt = false;
    // The automation's preview export copies Author and Subject from this filter, so a change here
    // shows in those files too.
    frxPDFExport1.Author = QStringLiteral("FastReport");
    frxPDFExport1.Subject = QStringLiteral("FastReport PDF export");
    frxPDFExport1.PrintDocument = true;
    frxPDFExport1.Modify = true;
    frxPDFExport1.Copy = true;
    frxPDFExport1.Annotate = true;
    frxPDFExport1.HideToolbar = false;
    frxPDFExport1.HideMenubar = false;
    frxPDFExport1.HideWindowUI = false;
    frxPDFExport1.FitWindow = false;
    frxPDFExport1.CenterWindow = false;
    frxPDFExport1.PrintScaling = false;
    // The dialog and the progress window stay on for this filter; the automation, which has nobody
    // to answer them, turns both off on its own PdfExport objects.
    frxPDFExport1.ShowDialog = true;
    frxPDFExport1.ShowProgress = true;

    // Until OnCreate runs, CdsParametros has its field definitions but no record, so nothing can
    // be typed into it.
    OnCreate = [this](rtl::TComponent* sender) { DataModuleCreate(sender); };
    OnDestroy = [this](rtl::TComponent* sender) { DataModuleDestroy(sender); };
}

TDtmZetlina::~TDtmZetlina() {
    try {
        // Called from this destructor while the members still exist: DataModuleDestroy works on
        // CdsParametros, which a base class destructor could no longer count on.
        DoDestroy();
    } catch (...) {
        // A destructor must not raise.
    }
}

// Common set-up of the employee query and the five details. The fields and parameters are added
// afterwards by the constructor.
SClientDataSet* TDtmZetlina::CrearConsulta(const QString& pStNombre, const QString& pStProveedor,
                                           const QStringList& pSlSql) {
    auto* q = new SClientDataSet(this);
    q->Name = pStNombre;
    q->ProviderName = pStProveedor;
    q->Company = 0;
    q->SAuditFields = false;
    q->SQL = pSlSql; // also the command text: the lines joined by CR LF, each line ended
    // All six queries share this handler, so opening any of them refreshes the record count; the
    // handler tells the employee query from the others by its address.
    q->AfterOpen = [this](data::TDataSet& ds) { QryZetlinaAfterOpen(ds); };
    return q;
}

// The form is borrowed and may be null. A null form leaves all seven queries without a connection
// and takes the company dataset out of the report.
void TDtmZetlina::SetForma(IFormaZetlina* pForma) {
    forma_ = pForma;
    SDCOMConnection* conexion = pForma ? pForma->DCOMCnction() : nullptr;
    for (SClientDataSet* q :
         {QryZetlina, QryClavesZetlina, QryNmPrvec, QryNmPrpan, QryNmBases, QryNmPrenoG, QryNmPrenoD})
        q->SetRemoteServer(conexion);
    // This dataset belongs to the form, not to the module. It is removed when the form goes or has
    // none, so that the report does not keep a pointer to it.
    if (pForma && pForma->CdsGnEmpre())
        frxReporte->AddDataSet(QStringLiteral("QryGnEmpre"), pForma->CdsGnEmpre());
    else
        frxReporte->RemoveDataSet(QStringLiteral("QryGnEmpre"));
}

// Only the parameters change. Rows already read stay until the query is opened again, and
// AbrirClaves copies the same bounds to the key query.
void TDtmZetlina::SetRangoEmpleados(const rtl::Variant& pDesde, const rtl::Variant& pHasta) {
    for (const auto& [nombre, valor] :
         {std::pair{czdb::zetlina::kEmployeeFrom, &pDesde}, std::pair{czdb::zetlina::kEmployeeTo, &pHasta}}) {
        data::TParam& p = QryZetlina->ParamByName(QLatin1String(nombre));
        // Each bound is handled on its own, and an empty one is cleared so that the value of an
        // earlier call does not remain.
        if (valor->isEmptyOrNull())
            p.Clear();
        else
            p.SetAsFloat(valor->toDouble());
    }
}

// Reads the keys of the whole selection into claves_ and returns how many there are; Criterios
// takes 0 as nothing selected. The key list of the employee query is not copied, so a part being
// shown there does not narrow the result.
int TDtmZetlina::AbrirClaves() {
    QryClavesZetlina->Close();
    // Swapping with a new vector gives back the memory of the previous selection, which clear()
    // would keep reserved.
    std::vector<TClave>().swap(claves_);
    variosContratos_.clear();
    // Stays false until the keys are complete. If the opening raises, the count and the index text
    // fall back on the employee query instead of using an empty list.
    hayClaves_ = false;
    // Taken again on each call, so that the keys follow the conditions the employee query has now.
    QryClavesZetlina->CommandText = QryZetlina->CommandText;
    for (const char* nombre : {czdb::zetlina::kEmployeeFrom, czdb::zetlina::kEmployeeTo}) {
        const data::TParam& origen = QryZetlina->ParamByName(QLatin1String(nombre));
        data::TParam& p = QryClavesZetlina->ParamByName(QLatin1String(nombre));
        if (origen.IsNull())
            p.Clear();
        else
            p.SetAsFloat(origen.AsFloat());
    }
    QryClavesZetlina->ParamByName(QLatin1String(czdb::zetlina::kKeysOnly)).SetAsBoolean(true);
    QryClavesZetlina->Open();
    // Read from the records themselves: nothing follows this dataset's cursor.
    const int empresa = QryClavesZetlina->FieldByName(QStringLiteral("COD_EMPR"))->FieldNo() - 1;
    // FieldNo counts from 1 and the stored values from 0, hence the subtraction: the third field
    // is read at index 2.
    const int empleado = QryClavesZetlina->FieldByName(QStringLiteral("COD_EMPL"))->FieldNo() - 1;
    const int contrato = QryClavesZetlina->FieldByName(QStringLiteral("NRO_CONT"))->FieldNo() - 1;
    claves_.reserve(static_cast<std::size_t>(QryClavesZetlina->RecordCount()));
    // Walks the stored records, which can include some that are not live; those are skipped.
    // RecordCount above only sizes the reservation, so a difference between the two counts does no
    // harm.
    for (int i = 0; i < QryClavesZetlina->StoredRecordCount(); ++i) {
        const data::TRecordData& r = QryClavesZetlina->StoredRecord(i);
        if (!r.live)
            continue;
        const auto valor = [&r](int n) { return r.values.at(static_cast<std::size_t>(n)); };
        claves_.push_back({static_cast<std::int16_t>(valor(empresa).toInt()), valor(empleado).toDouble(),
                           valor(contrato).toString()});
    }
    // The records are not needed any more: the run holds the records of one part at a time.
    QryClavesZetlina->Close();
    // Set before MostrarNroRegistros below, which shows the number of keys only when this is true.
    hayClaves_ = true;
    std::vector<std::pair<std::int16_t, double>> empleados;
    empleados.reserve(claves_.size());
    for (const TClave& c : claves_)
        empleados.emplace_back(c.CodEmpr, c.CodEmpl);
    // Sorting brings equal employees together and leaves variosContratos_ sorted too, as the
    // binary search of ContratoEnIndice needs.
    std::sort(empleados.begin(), empleados.end());
    // Keeps each employee with two or more contracts once. For (1,10), (1,10), (1,10), (1,20): the
    // second entry adds (1,10), the third is already the last one added, and the fourth differs
    // from its neighbour, so the result is just (1,10).
    for (std::size_t i = 1; i < empleados.size(); ++i)
        if (empleados[i] == empleados[i - 1] &&
            (variosContratos_.empty() || variosContratos_.back() != empleados[i]))
            variosContratos_.push_back(empleados[i]);
    MostrarNroRegistros();
    return static_cast<int>(claves_.size());
}

// Writes the keys as compact JSON, one array per contract: company 1, employee 1020 and contract
// "3" give [[1,1020,"3"]]. An empty vector gives [], which is not null and selects no record. The
// query has to be closed and opened by the caller for the new list to count.
void TDtmZetlina::FiltrarClaves(const std::vector<TClave>& pClaves) {
    QJsonArray lista;
    for (const TClave& c : pClaves)
        lista.append(QJsonArray{static_cast<int>(c.CodEmpr), c.CodEmpl, c.NroCont});
    QryZetlina->ParamByName(QLatin1String(czdb::zetlina::kKeyList))
        .SetAsString(QString::fromUtf8(QJsonDocument(lista).toJson(QJsonDocument::Compact)));
}

// Null lifts the filter, unlike FiltrarClaves with an empty vector. This too takes effect at the
// next opening.
void TDtmZetlina::SinFiltroClaves() {
    QryZetlina->ParamByName(QLatin1String(czdb::zetlina::kKeyList)).Clear();
}

// True also for an empty key list, since that is a filter as well.
bool TDtmZetlina::FiltradoPorClaves() const {
    return !QryZetlina->ParamByName(QLatin1String(czdb::zetlina::kKeyList)).IsNull();
}

// Only the mode changes: the keys and the key list stay as they are. To go back to the whole
// selection the caller also needs SinFiltroClaves and a new opening, as Preliminar does.
void TDtmZetlina::SetSeleccionPorPartes(bool pBoPorPartes) {
    porPartes_ = pBoPorPartes;
}

// Contracts per part: 256 unless the variable holds a whole number above zero, which is then
// capped at kMaxKeys. So 40 gives 40, while 0, -5 or plain text give 256.
int TDtmZetlina::TamanoParte() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CZETLINA_PDF_PARTE", &ok);
    return ok && n > 0 ? std::min(n, czdb::zetlina::kMaxKeys) : 256;
}

// Contracts asked for ahead: 4 by default, otherwise the variable's value up to 12. For example 20
// gives 12 and 0 gives 4.
int TDtmZetlina::ContratosPorPedido() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CZETLINA_PDF_ANTICIPO", &ok);
    return ok && n > 0 ? std::min(n, 12) : 4;
}

// Builds the detail requests of the contracts in siguientes_, one per contract and detail: two
// contracts and five details make ten. It reads the stored rows without moving the cursor, because
// a move would fire AfterScroll and load details in the middle of this.
std::vector<remote::FetchRequest>
TDtmZetlina::PedidosAnticipados(const std::vector<remote::RemoteDataSet*>& pDetalles) const {
    std::vector<remote::FetchRequest> out;
    if (siguientes_.empty() || !QryZetlina->Active())
        return out;
    const auto columna = [](data::TField* f) { return static_cast<std::size_t>(f->FieldNo() - 1); };
    const std::size_t empresa = columna(QryZetlinaCOD_EMPR), empleado = columna(QryZetlinaCOD_EMPL),
                      contrato = columna(QryZetlinaNRO_CONT), fecDeja = columna(QryZetlinaFEC_DEJA);
    // The values as the fields give them to PrepararDetalle when the contract is the current one.
    const auto texto = [](const rtl::Variant& v) {
        return v.isNull() ? QString() : v.isStr() ? v.rawString() : v.toString();
    };
    // The search is linear over the rows held and ends at the first live one whose three key
    // values match.
    for (const TClave& c : siguientes_) {
        const data::TRecordData* registro = nullptr;
        for (int i = 0; i < QryZetlina->StoredRecordCount() && !registro; ++i) {
            const data::TRecordData& r = QryZetlina->StoredRecord(i);
            if (r.live && r.values.at(empresa).toInt() == c.CodEmpr &&
                r.values.at(empleado).toDouble() == c.CodEmpl && texto(r.values.at(contrato)) == c.NroCont)
                registro = &r;
        }
        // A contract that is not among the rows held is not asked for ahead; its details are
        // fetched when it becomes the current one.
        if (!registro)
            continue;
        const rtl::Variant& fecha = registro->values.at(fecDeja);
        for (remote::RemoteDataSet* q : pDetalles) {
            // Parameters not replaced below, such as PCOD_BASA and PCOD_PROT, stay as the query's
            // own request has them. That is why PrepararDetalle must have run for every detail
            // passed in.
            remote::FetchRequest r = q->MakeRequest();
            r.params.ParamByName(QStringLiteral("PCOD_EMPR"))
                .SetAsSmallInt(static_cast<std::int16_t>(registro->values.at(empresa).toInt()));
            r.params.ParamByName(QStringLiteral("PCOD_EMPL"))
                .SetAsFloat(registro->values.at(empleado).toDouble());
            r.params.ParamByName(QStringLiteral("PNRO_CONT"))
                .SetAsString(texto(registro->values.at(contrato)));
            // Not every detail has this parameter, so it is searched for instead of required. A
            // missing date goes as 0.0, which has to equal what the field gives in
            // QryZetlinaAfterScroll, or the row read ahead would not fit the later request.
            if (data::TParam* p = r.params.FindParam(QStringLiteral("PFEC_DEJA")))
                p->SetAsDateTime(fecha.isNull() ? 0.0 : fecha.toDateTime());
            out.push_back(std::move(r));
        }
    }
    return out;
}

void TDtmZetlina::DataModuleCreate(rtl::TComponent* /*Sender*/) {
    CdsParametros->CreateDataSet();
    // The record stays in insertion and is not posted here, so the form and the automation can
    // write its fields directly.
    CdsParametros->Insert();
}

void TDtmZetlina::DataModuleDestroy(rtl::TComponent* /*Sender*/) {
    // The dataset is active only if DataModuleCreate ran. The pending insertion is dropped before
    // closing, so it is not stored.
    if (CdsParametros->Active()) {
        CdsParametros->Cancel();
        CdsParametros->Close();
    }
}

void TDtmZetlina::QryZetlinaAfterOpen(data::TDataSet& DataSet) {
    if (&DataSet == QryZetlina) {
        // Makes ContratoEnIndice count the contracts per employee again from the new rows.
        contratosContados_ = false;
        // The employees were read again: so are the details of the next contract, even the same one.
        for (SClientDataSet* q : {QryNmPrvec, QryNmPrpan, QryNmBases, QryNmPrenoG, QryNmPrenoD})
            q->ForgetFetch();
    }
    MostrarNroRegistros();
}

// With 1000 keys and parts of 256, the label shows 1000 during the whole run. A missing form or
// label is accepted and nothing is shown.
void TDtmZetlina::MostrarNroRegistros() {
    // By parts, the employee query holds a part: the count is the selection's.
    const int n = porPartes_ && hayClaves_ ? static_cast<int>(claves_.size()) : QryZetlina->RecordCount();
    if (forma_ && forma_->LblNroReg())
        forma_->LblNroReg()->SetCaption(QStringLiteral("Nro. Registros ( ") + rtl::IntToStr(n) +
                                        QStringLiteral(")"));
}

// Opens nothing, in spite of its name: it gives the query the three keys of the current employee
// row. The opening is left to OpenGroup, which handles the details together.
void TDtmZetlina::AbrirDetalle(SClientDataSet& pQry) {
    pQry.ParamByName(QStringLiteral("PCOD_EMPR"))
        .SetAsSmallInt(static_cast<std::int16_t>(QryZetlinaCOD_EMPR->AsInteger()));
    pQry.ParamByName(QStringLiteral("PCOD_EMPL")).SetAsFloat(QryZetlinaCOD_EMPL->AsFloat());
    pQry.ParamByName(QStringLiteral("PNRO_CONT")).SetAsString(QryZetlinaNRO_CONT->AsString());
}

// Sets the three common keys and then the detail's own parameters, when it has any; an empty
// function means the keys are enough.
void TDtmZetlina::PrepararDetalle(SClientDataSet& pQry,
                                  const std::function<void(SClientDataSet&)>& pParametros) {
    try {
        AbrirDetalle(pQry);
        if (pParametros)
            pParametros(pQry);
    } catch (...) {
        // A parameter that does not convert leaves its query closed, not on the last contract's rows.
        pQry.Close();
        // Passed on so that QryZetlinaAfterScroll can stop its loop and the caller learns which
        // value failed.
        throw;
    }
}

void TDtmZetlina::QryZetlinaAfterScroll(data::TDataSet& /*DataSet*/) {
    if (!forma_)
        throw rtl::Exception(QStringLiteral("El módulo de datos del reporte no tiene formulario asignado"));

    // The filter's first row and the report's walk land on the same contract several times: a detail
    // whose request is unchanged keeps its rows and starts again at its first one (see
    // VigiaEmpleados for what makes them stale). The details that must fetch do so in one request.
    const std::pair<SClientDataSet*, std::function<void(SClientDataSet&)>> detalles[] = {
        {QryNmPrvec, {}},
        {QryNmPrpan, {}},
        {QryNmBases,
         [this](SClientDataSet& q) {
             q.ParamByName(QStringLiteral("PFEC_DEJA")).SetAsDateTime(QryZetlinaFEC_DEJA->AsDateTime());
             // The code comes from the text in the edit at this moment, so a value that is not a
             // valid code raises here, on the move to the row.
             q.ParamByName(QStringLiteral("PCOD_BASA"))
                 .SetAsSmallInt(CodigoCorto(forma_->DbEdtCOD_BASA()->Text()));
         }},
        {QryNmPrenoG, {}},
        {QryNmPrenoD,
         [this](SClientDataSet& q) {
             q.ParamByName(QStringLiteral("PCOD_PROT"))
                 .SetAsSmallInt(CodigoCorto(forma_->DbEdtCOD_PBDE()->Text()));
         }},
    };
    // Holds the details whose parameters are all set. If the code for QryNmBases fails, it
    // contains QryNmPrvec and QryNmPrpan: those two open, QryNmBases is closed, and the last two
    // are not touched.
    std::vector<remote::RemoteDataSet*> listos;
    try {
        for (const auto& [q, parametros] : detalles) {
            PrepararDetalle(*q, parametros);
            listos.push_back(q);
        }
    } catch (...) {
        // The details before the one that failed open as they would one by one.
        remote::RemoteDataSet::OpenGroup(listos);
        throw;
    }
    // Computed after the loop because the requests ahead start from the parameters just set on
    // each detail.
    const std::vector<remote::FetchRequest> adelante = PedidosAnticipados(listos);
    const bool leidos = remote::RemoteDataSet::OpenGroup(listos, adelante) > 0;
    // Sent along with a request that went to the server; kept for the next one otherwise.
    if (leidos)
        siguientes_.clear();

    // The count shown is the one a detail's opening shows; kept rows show it all the same.
    if (!leidos)
        MostrarNroRegistros();
}

// A name without a branch leaves Value as it came. The texts taken from the form are empty when
// there is no form, so the report can still be prepared without one.
void TDtmZetlina::frxReporteGetValue(const QString& VarName, rtl::Variant& Value) {
    if (VarName == QLatin1String("gStNomProg")) {
        Value = forma_ ? forma_->getNomProg() : QString();
    } else if (VarName == QLatin1String("gStCodUsua")) {
        Value = forma_ ? forma_->CodiUsua() : QString();
    } else if (VarName == QLatin1String("gStNotaFinal")) {
        const QString texto = forma_ && forma_->MmTextoFinal() ? forma_->MmTextoFinal()->Text() : QString();
        // A contract without a termination date leaves the placeholder's place empty.
        const QString fecha =
            QryZetlinaFEC_DEJA->IsNull() ? QString() : rtl::DateTimeToStr(QryZetlinaFEC_DEJA->AsDateTime());
        // Every occurrence is replaced, in any letter case, so "[fechaterminacion]" in the typed
        // text works too.
        Value = rtl::StringReplace(texto, QStringLiteral("[FechaTerminacion]"), fecha,
                                   rtl::rfReplaceAll | rtl::rfIgnoreCase);
    } else if (VarName == QLatin1String("gStContratoIndice")) {
        Value = ContratoEnIndice();
    } else if (VarName == QLatin1String("CantidadNmPrvec")) {
        // The larger of the two counts, so that neither list is cut short: 3 rows in QryNmPrvec
        // and 5 in QryNmBases give 5, and rows in just one of them still count.
        Value = std::max(QryNmPrvec->RecordCount(), QryNmBases->RecordCount());
    } else if (VarName == QLatin1String("CantidadNmPrpan")) {
        Value = QryNmPrpan->RecordCount();
    } else if (VarName == QLatin1String("CantidadNmPreno")) {
        // As above, for the pair QryNmPrenoG and QryNmPrenoD.
        Value = std::max(QryNmPrenoG->RecordCount(), QryNmPrenoD->RecordCount());
    } else if (VarName == QLatin1String("SalarioPromedio")) {
        // The value is the sum of VAL_BASE over the rows of the current contract: 1000 and 500
        // give 1500. A closed or empty query gives 0.
        long double suma = 0;
        if (QryNmBases->Active()) {
            data::TField* valor = QryNmBases->FieldByName(QStringLiteral("VAL_BASE"));
            // Starts from the first row because the cursor may be anywhere; the walk uses the
            // query's own cursor and leaves it at the end.
            QryNmBases->First();
            while (!QryNmBases->Eof()) {
                suma += valor->AsFloat();
                QryNmBases->Next();
            }
        }
        Value = static_cast<double>(suma);
    }
}

// Fixed title without employee data: the preview's PDF carries it as it is, and TituloDocumento
// builds on it.
QString TDtmZetlina::TituloReporte() {
    return QStringLiteral("Reporte Proyeccion Liquidacion Definitiva");
}

QString TDtmZetlina::TituloDocumento() const {
    // Without a current row there is no employee to name, so the plain title is used.
    if (!QryZetlina->Active() || QryZetlina->IsEmpty())
        return TituloReporte();
    // Gives, for employee 1020, "Reporte Proyeccion Liquidacion Definitiva - 1020 NOMBRE
    // APELLIDO". The names are trimmed so that padding from the database does not reach the title.
    return TituloReporte() + QStringLiteral(" - ") + rtl::VarToStr(QryZetlinaCOD_EMPL->Value()) +
           QLatin1Char(' ') + QryZetlinaNOM_EMPL->AsString().trimmed() + QLatin1Char(' ') +
           QryZetlinaAPE_EMPL->AsString().trimmed();
}

// Text that tells apart the index entries of an employee with several contracts, for example "
// (contrato 2)". It is empty for an employee with a single contract and when there is no current
// row.
QString TDtmZetlina::ContratoEnIndice() {
    if (!QryZetlina->Active() || QryZetlina->IsEmpty())
        return QString();
    if (porPartes_ && hayClaves_) {
        // The employee query holds a part of the selection: the keys count the whole of it.
        const std::pair<std::int16_t, double> empleado{
            static_cast<std::int16_t>(QryZetlinaCOD_EMPR->AsInteger()), QryZetlinaCOD_EMPL->AsFloat()};
        // The pair must have the same types and order as the entries AbrirClaves stored. Counting
        // the rows held instead would miss an employee whose contracts fall in different parts.
        if (!std::binary_search(variosContratos_.begin(), variosContratos_.end(), empleado))
            return QString();
        return QStringLiteral(" (contrato ") + QryZetlinaNRO_CONT->AsString().trimmed() + QLatin1Char(')');
    }
    // Counted on first use and kept until the employee query is opened again, so the stored rows
    // are not walked for each contract of the report.
    if (!contratosContados_) {
        // The stored rows are the whole selection, whatever filter narrows the cursor; reading them
        // does not move it, so the details are not reloaded.
        contratosPorEmpleado_.clear();
        // A field not bound to a column has number 0 and gives -1 here, which the check in the
        // loop leaves out.
        const int empresa = QryZetlinaCOD_EMPR->FieldNo() - 1;
        const int empleado = QryZetlinaCOD_EMPL->FieldNo() - 1;
        for (int i = 0; i < QryZetlina->StoredRecordCount(); ++i) {
            const data::TRecordData& r = QryZetlina->StoredRecord(i);
            if (r.live && empresa >= 0 && empleado >= 0)
                ++contratosPorEmpleado_[ClaveEmpleado(r.values.at(static_cast<std::size_t>(empresa)),
                                                      r.values.at(static_cast<std::size_t>(empleado)))];
        }
        contratosContados_ = true;
    }
    // An employee not found counts as 0 and gets no text, the same as one with a single contract.
    if (contratosPorEmpleado_.value(ClaveEmpleado(QryZetlinaCOD_EMPR->Value(), QryZetlinaCOD_EMPL->Value())) <
        2)
        return QString();
    return QStringLiteral(" (contrato ") + QryZetlinaNRO_CONT->AsString().trimmed() + QLatin1Char(')');
}

// The statement comes from the same shared definitions as the fields and parameters, so a column
// added there reaches both.
QStringList TDtmZetlina::SentenciaZetlina() {
    return czdb::zetlina::employeeLines();
}

// The provider name here, and in the four functions below, must be the one the constructor gives
// to CrearConsulta for that query; otherwise the statement and the fields would come from
// different definitions.
QStringList TDtmZetlina::SentenciaNmPrvec() {
    return LineasDetalle("DtsPNmPrvec");
}

QStringList TDtmZetlina::SentenciaNmPrpan() {
    return LineasDetalle("DtsPNmPrpan");
}

QStringList TDtmZetlina::SentenciaNmBases() {
    return LineasDetalle("DtsPNmBases");
}

QStringList TDtmZetlina::SentenciaNmPrenoG() {
    return LineasDetalle("DtsPNmPrenoG");
}

QStringList TDtmZetlina::SentenciaNmPrenoD() {
    return LineasDetalle("DtsPNmPrenoD");
}

// The employee columns offered to the report. COD_CCOS and COD_CARG have fields in the query but
// are not in this list, so a template that needs them requires adding them here.
QStringList TDtmZetlina::CamposReporteZetlina() {
    return {QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"), QStringLiteral("NRO_CONT"),
            QStringLiteral("NOM_EMPL"), QStringLiteral("APE_EMPL"), QStringLiteral("COD_MDEJ"),
            QStringLiteral("FEC_DEJA"), QStringLiteral("FEC_ANTI"), QStringLiteral("FEC_INGR"),
            QStringLiteral("SUE_BASI"), QStringLiteral("NOM_TNOM"), QStringLiteral("NOM_GPRO")};
}
