// TDtmGnLibre: the error report RptErrores of a process run (its template, datasets and preparation).
#include "library/UGnLibre.h"

#include "platform/rtl/exceptions.h"

// The templates are compiled into this library; their resource is registered once, before the first read.
static bool RegistrarRecursos() {
    // The macro declares a function where it is expanded, so it has to stand outside any
    // namespace; this file-scope function gives it that place.
    Q_INIT_RESOURCE(library_templates);
    return true;
}

static void IniciarRecursosLibreria() {
    static const bool registrado = RegistrarRecursos();
    (void)registrado;
}

std::unique_ptr<rpt::Report> TDtmGnLibre::CrearRptErrores() {
    IniciarRecursosLibreria();
    auto reporte = std::make_unique<rpt::Report>();
    reporte->LoadFromResource(QStringLiteral(":/library/RptErrores.xml"));
    // This runs while the module is still being constructed, as the initializer of RptErrores, so
    // the handler only captures the pointer here and is called later.
    reporte->OnGetValue = [this](const QString& name, rtl::Variant& value) {
        RptErroresGetValue(name, value);
    };
    return reporte;
}

void TDtmGnLibre::GenerarRptError(std::int32_t pInSessionID, SClientDataSet* pQryGnEmpre,
                                  bool /*pBoCliente*/) {
    if (!pQryGnEmpre)
        throw rtl::Exception(QStringLiteral("GenerarRptError: falta el conjunto de datos de la empresa"));
    RptErrores->AddDataSet(QStringLiteral("CdsRptErrores"), CdsRptErrores, {QStringLiteral("TXT_ERRO")});
    RptErrores->AddDataSet(QStringLiteral("QryGnDloge"), QryGnDloge);
    RptErrores->AddDataSet(QStringLiteral("QryGnEmpre"), pQryGnEmpre,
                           {QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"),
                            QStringLiteral("PAI_EMPR"), QStringLiteral("BMP_REPO")});

    // The log rows are fetched through the same server as the company dataset, which is why a null
    // pQryGnEmpre is refused first.
    QryGnDloge->SetRemoteServer(pQryGnEmpre->RemoteServer);
    // Closing first makes the Open below fetch the rows of this company and session instead of
    // keeping those of an earlier run.
    QryGnDloge->Close();
    QryGnDloge->ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge->ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(pInSessionID);
    QryGnDloge->Open();

    RptErrores->PrepareReport(true);
    if (OnMostrarRptErrores)
        OnMostrarRptErrores(*RptErrores);
}
