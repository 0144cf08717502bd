// TDtmGnLibre: services through the application server: process-log clean-up, copy of an error
// list, error-report values and political-division names.
#include "library/UGnLibre.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace {

// Cap in characters on the message text that CopiarErrores stores in TXT_ERRO.
constexpr int kLongitudError = 1024;
const QString kNoExiste = QStringLiteral("NO EXISTE");

// Both sides of the user and program comparison are upper-cased and stripped of trailing blanks,
// so padding in a column does not hide a row. Callers list the values in the order in which the
// placeholders appear here.
const QString kBorrarDetalleLog = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
const QString kBorrarLog = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
    "UPPER(RTRIM(:PST_COD_PROG))) ");
// Unlike the two log statements, this one evens out letter case only and leaves trailing blanks in
// the comparison. PIN_RMT_IPRO receives the session number.
const QString kBorrarRegistro = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND       "
    " "
    "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Turns a null connection into an exception that carries the caller's prefix, so the code after it
// can work with a reference and needs no further test.
remote::Connection& RequerirConexion(remote::Connection* pConexion, const QString& pStPrefijo) {
    if (!pConexion)
        throw rtl::Exception(pStPrefijo +
                             QStringLiteral("falta la conexión con el servidor de aplicaciones"));
    return *pConexion;
}

// The code as the lookups compare it; an unassigned code counts as 0.
rtl::Variant Codigo(const rtl::Variant& pVaCodigo) {
    return pVaCodigo.isEmpty() ? rtl::Variant(0) : pVaCodigo;
}

} // namespace

// ---- Components ----

SClientDataSet* TDtmGnLibre::CrearQryGnDloge() {
    auto* q = new SClientDataSet(this);
    q->Name = QStringLiteral("QryGnDloge");
    q->ProviderName = QStringLiteral("DtsPGnDloge");
    // The parameters get a type and a name but no value; whoever opens the dataset has to fill in
    // all three first.
    q->Params().CreateParam(data::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    q->Params().CreateParam(data::ftInteger, QStringLiteral("PIN_RMT_LOGP"));
    q->Params().CreateParam(data::ftString, QStringLiteral("PST_COD_PROG"));
    return q;
}

// The three texts are decoded as Latin-1, so a literal with accents in another encoding would
// arrive garbled. The dataset is returned closed, with its filter on but with no connection or
// provider assigned.
SClientDataSet* TDtmGnLibre::CrearQryDiviPol(const char* pStNombre, const char* pStSentencia,
                                             const char* pStFiltro) {
    auto* q = new SClientDataSet(this);
    q->Name = QString::fromLatin1(pStNombre);
    q->SQL.Add(QString::fromLatin1(pStSentencia));
    q->SetFilter(QString::fromLatin1(pStFiltro));
    q->SetFiltered(true);
    return q;
}

// ---- Process-log clean-up ----

void TDtmGnLibre::EjecutarSQLRemoto(remote::Connection* pDcomCnction,
                                    const std::vector<rtl::Variant>& pVaSentencia,
                                    const QString& pStPrefijo) {
    remote::Connection& conexion = RequerirConexion(pDcomCnction, pStPrefijo);
    // The call takes three positions: the array with the statement followed by its values, an
    // unused empty one, and a text that is read back as the error message after the call. The
    // vector must therefore outlive the call.
    std::vector<rtl::Variant> argumentos{rtl::Variant::arrayOf(pVaSentencia), rtl::Variant(),
                                         rtl::Variant(QString())};
    rtl::Variant resultado;
    try {
        resultado = conexion.AppServer().call(QStringLiteral("EjecutarSQL"), argumentos);
    } catch (const rtl::Exception& e) {
        // A server that cannot be reached fails the step like a failed statement.
        throw rtl::Exception(pStPrefijo + e.Message());
    }
    // A result of 1 means the statement failed, and the reason is in the third argument. The throw
    // stands outside the try block; inside it, the handler would put the prefix on the message
    // twice.
    if (resultado.isNumeric() && resultado.toInt() == 1)
        throw rtl::Exception(pStPrefijo + rtl::VarToStr(argumentos[2]));
}

void TDtmGnLibre::LimpiarLogErrores(remote::Connection* pDcomCnction, std::int16_t pSmCodEmpr,
                                    std::int32_t pInSessionID, const QString& pStCodUsua,
                                    const QString& pStCodProg) {
    const rtl::Variant empresa = rtl::Variant::fromSmallInt(pSmCodEmpr);
    const rtl::Variant sesion(pInSessionID);
    // User and program are normalised here as well as in the SQL, which removes leading blanks
    // too: " ana " is sent as "ANA".
    const rtl::Variant usuario(rtl::UpperCase(rtl::Trim(pStCodUsua)));
    const rtl::Variant programa(rtl::UpperCase(rtl::Trim(pStCodProg)));
    // The detail goes before its log header. If this call throws, the second is not made and the
    // header rows stay.
    EjecutarSQLRemoto(pDcomCnction, {rtl::Variant(kBorrarDetalleLog), empresa, sesion, usuario, programa},
                      QStringLiteral("Error al Borrar el Detalle del Log de Errores: "));
    EjecutarSQLRemoto(pDcomCnction, {rtl::Variant(kBorrarLog), empresa, sesion, usuario, programa},
                      QStringLiteral("Error al Borrar el Log de Errores: "));
}

void TDtmGnLibre::LimpiarRegistroProc(remote::Connection* pDcomCnction, std::int16_t pSmCodEmpr,
                                      std::int32_t pInSessionID, const QString& pStCodUsua,
                                      const QString& pStCodProg) {
    // User and program are sent just as received, without trimming; the statement itself evens out
    // the case.
    EjecutarSQLRemoto(pDcomCnction,
                      {rtl::Variant(kBorrarRegistro), rtl::Variant::fromSmallInt(pSmCodEmpr),
                       rtl::Variant(pInSessionID), rtl::Variant(pStCodUsua), rtl::Variant(pStCodProg)},
                      QStringLiteral("Error al Borrar el Registro del Proceso: "));
}

// ---- Error list and report values ----

void TDtmGnLibre::CopiarErrores(const QString& pStErrores) {
    // Drops the rows of an earlier list before the new XML is loaded.
    if (CdsRptErrorAux->Active())
        CdsRptErrorAux->EmptyDataSet();
    CdsRptErrorAux->LoadFromXML(pStErrores);
    // Looked up once, after the load; the same field object then gives the text of whichever row
    // the cursor is on.
    data::TField* texto = CdsRptErrorAux->FieldByName(QStringLiteral("TEX_EROR"));
    // The report dataset is created only when closed. If it is already open its rows are kept, so
    // successive calls add to the same list.
    if (!CdsRptErrores->Active())
        CdsRptErrores->CreateDataSet();
    for (CdsRptErrorAux->First(); !CdsRptErrorAux->Eof(); CdsRptErrorAux->Next()) {
        CdsRptErrores->Append();
        // A message of 1500 characters is stored as its first 1024.
        CdsRptErrores->FieldByName(QStringLiteral("TXT_ERRO"))
            ->SetAsString(texto->AsString().left(kLongitudError));
        CdsRptErrores->Post();
    }
}

// Answers the report's request for a value by exact, case-sensitive name. An unknown name leaves
// Value as it came. A title of exactly one blank selects the default text, while an empty title is
// passed on as it is.
void TDtmGnLibre::RptErroresGetValue(const QString& VarName, rtl::Variant& Value) {
    if (VarName == QLatin1String("gStCodUsua"))
        Value = rtl::Variant(gStCodUsua);
    else if (VarName == QLatin1String("gStNomProg"))
        Value = rtl::Variant(gStCodProg);
    else if (VarName == QLatin1String("gStTituloReporte"))
        Value = rtl::Variant(gStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores")
                                                                : gStTituloRpt);
    else if (VarName == QLatin1String("gStRptDefinicion"))
        Value = rtl::Variant(gStRptDefinicion);
}

// ---- Political divisions ----

void TDtmGnLibre::LocalQuerys(remote::Connection* DComConnection, const rtl::Variant& Pais,
                              const rtl::Variant& Dpto, const rtl::Variant& Mpio, const rtl::Variant& Loca,
                              QString& NomPais, QString& NomDpto, QString& NomMpio, QString& NomLoca) {
    // The connection matters only for datasets that are still closed; once they are open, later
    // calls search the loaded rows and ignore the argument.
    for (SClientDataSet* q : {QryPais, QryDpto, QryMpio, QryLoca}) {
        if (q->Active())
            continue; // loaded once per module
        q->SetRemoteServer(DComConnection);
        q->ProviderName = QStringLiteral("DtsPTemporal");
        q->Open();
    }
    auto nombre = [](SClientDataSet* q, const char* campos, std::vector<rtl::Variant> valores,
                     const char* campoNombre, QString& destino) {
        // One key column takes a bare value, several take an array in the same order as the column
        // list.
        const rtl::Variant llave =
            valores.size() == 1 ? valores.front() : rtl::Variant::arrayOf(std::move(valores));
        // The target is written only on a match, so each caller below supplies its own text for a
        // miss.
        if (q->Locate(QString::fromLatin1(campos), llave)) {
            destino = q->FieldByName(QString::fromLatin1(campoNombre))->AsString();
            return true;
        }
        return false;
    };
    if (!nombre(QryPais, "cod_pais", {Codigo(Pais)}, "nom_pais", NomPais))
        NomPais = kNoExiste;
    // The department name, like the locality name further down, is read from a column called
    // nom_mpio.
    if (!nombre(QryDpto, "cod_pais;cod_dpto", {Codigo(Pais), Codigo(Dpto)}, "nom_mpio", NomDpto))
        NomDpto = kNoExiste;
    if (!nombre(QryMpio, "cod_pais;cod_dpto;cod_mpio", {Codigo(Pais), Codigo(Dpto), Codigo(Mpio)}, "nom_mpio",
                NomMpio))
        NomMpio = kNoExiste;
    // A null locality leaves the name empty. Otherwise a code that is not found gives an empty
    // name if it is 0 or unassigned, and NO EXISTE if it is, say, 7 or "abc".
    NomLoca.clear();
    if (!Loca.isNull() &&
        !nombre(QryLoca, "cod_pais;cod_dpto;cod_mpio;cod_loca",
                {Codigo(Pais), Codigo(Dpto), Codigo(Mpio), Codigo(Loca)}, "nom_mpio", NomLoca)) {
        bool cero = false;
        try {
            cero = Codigo(Loca).toDouble() == 0.0;
        } catch (const rtl::Exception&) {
            cero = false; // a text that is no number is a code that does not exist
        }
        if (!cero)
            NomLoca = kNoExiste;
    }
}

// Has the server translate the codes and writes the returned names into the given fields, paired
// by position. Putting the dataset into edit mode and posting it are left to the caller.
void TDtmGnLibre::DiviPol(remote::Connection* DComConnection, data::TDataSet& pDataset,
                          const std::vector<rtl::Variant>& pVaValores, const QStringList& pStCampos) {
    remote::Connection& conexion = RequerirConexion(DComConnection, QString());
    std::vector<rtl::Variant> codigos;
    codigos.reserve(pVaValores.size());
    for (const rtl::Variant& v : pVaValores)
        codigos.push_back(v.isNull() ? rtl::Variant(0) : v);
    // Codes go in through the first position; names come back in the second and the error text in
    // the third.
    std::vector<rtl::Variant> argumentos{rtl::Variant::arrayOf(std::move(codigos)), rtl::Variant::arrayOf({}),
                                         rtl::Variant(QString())};
    const rtl::Variant resultado = conexion.AppServer().call(QStringLiteral("DiviPol"), argumentos);
    // Only a numeric 0 is success here, whereas EjecutarSQLRemoto fails only on 1.
    if (!resultado.isNumeric() || resultado.toInt() != 0)
        throw rtl::Exception(rtl::VarToStr(argumentos[2]));
    const rtl::Variant& textos = argumentos[1];
    // Every field is checked before the first one changes.
    std::vector<data::TField*> campos;
    for (const QString& nombre : pStCampos)
        campos.push_back(pDataset.FieldByName(nombre));
    // Too few names stop the copy before any field is touched: three fields and two names throw.
    // Surplus names are ignored.
    if (campos.size() > static_cast<std::size_t>(textos.arrayCount()))
        throw rtl::Exception(
            QStringLiteral("El servidor devolvió %1 nombres de división política y se pidieron %2")
                .arg(textos.arrayCount())
                .arg(campos.size()));
    // The index starts from the array's own lower bound, which need not be 0: with a bound of 1,
    // the first field takes element 1.
    for (std::size_t i = 0; i < campos.size(); ++i)
        campos[i]->SetAsString(rtl::VarToStr(textos.at(textos.arrayLowBound() + static_cast<int>(i))));
}
