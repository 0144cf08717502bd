// TDtmGnLibre: components, error log (in-memory, direct and cached), connection set-up, SQL utilities,
// record numbers, flag log and sequenced file names.
#include "library/UGnLibre.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/rtl/format.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings file of the suite (VersionMSSQL and FechaServidor read the same file).
const QString kArchivoTextos = QStringLiteral("C:\\Velora\\Version\\Textos.ini");
// Environment variable with the target of DBGnLibre. The constructor reads it once, so a later
// change does not reach a module already created.
const char* const kVariableDestino = "CZETLINA_LIBRE_DB";
// Width of the TXT_ERRO field in the in-memory log, and the length at which GrabarLog cuts a line
// that starts a row. The two uses must agree with what the columns can hold.
constexpr int kLongitudLinea = 1024;
// Number of pending rows at which GrabarEnCache writes the batch. It bounds the rows normally held
// in memory between writes.
constexpr int kLoteCache = 50;

// Text wrappers removed from database messages, in this order.
const QStringList& PrefijosMensaje() {
    static const QStringList prefijos = {
        QStringLiteral("[Phys]"),
        QStringLiteral("[ODBC]"),
        QStringLiteral("[Microsoft]"),
        QStringLiteral("[SQL Server Native Client 10.0]"),
        QStringLiteral("[SQL Server Native Client 11.0]"),
        QStringLiteral("[SQL Server Native Client 12.0]"),
        QStringLiteral("[SQL Server]"),
        QStringLiteral("dbo."),
        QStringLiteral("[Firedac]"),
    };
    return prefijos;
}

// A null connection gives false, so callers can pass a query's Connection() without testing it.
// The driver name is compared without regard to case.
bool EsMSSQL(const db::Connection* pConexion) {
    return pConexion && rtl::UpperCase(pConexion->DriverName()) == QLatin1String("MSSQL");
}

// A name that may become statement text: ASCII letters, digits and '_', not starting with a digit.
bool EsIdentificador(const QString& pStNombre) {
    if (pStNombre.isEmpty())
        return false;
    // The test works on code units against ASCII ranges, so an accented letter, a blank, a quote
    // or a dot makes the name fail. A name qualified with a schema is therefore refused too.
    for (qsizetype i = 0; i < pStNombre.size(); ++i) {
        const char16_t c = pStNombre[i].unicode();
        const bool letra = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool digito = c >= u'0' && c <= u'9';
        if (!letra && !digito && c != u'_')
            return false;
        // GN_CORMT and T1 pass, 1T does not: a digit is refused in the first position alone.
        if (i == 0 && digito)
            return false;
    }
    return true;
}

// Opens a text file for appending (created with its folder when missing).
void AbrirParaAgregar(QFile& pArchivo, const QString& pStRuta) {
    // A file object still open on another path is closed first, because QFile cannot take a new
    // name while it is open.
    if (pArchivo.isOpen())
        pArchivo.close();
    const QString nativa = rtl::NativePath(pStRuta);
    rtl::ForceDirectories(QFileInfo(nativa).absolutePath());
    pArchivo.setFileName(nativa);
    if (!pArchivo.open(QIODevice::WriteOnly | QIODevice::Append))
        throw rtl::EInOutError(
            QStringLiteral("No se pudo abrir el archivo %1: %2").arg(pStRuta, pArchivo.errorString()));
}

// Writes one line (ended by CR LF) and flushes it, so a line written is a line kept.
void EscribirLinea(QFile& pArchivo, const QString& pStLinea, const QString& pStQueArchivo) {
    if (!pArchivo.isOpen())
        throw rtl::EInOutError(QStringLiteral("El archivo %1 no está abierto").arg(pStQueArchivo));
    // The length is compared in UTF-8 bytes, not characters: an accented letter takes two bytes,
    // so comparing with the size of the text would report false errors.
    const QByteArray bytes = (pStLinea + QStringLiteral("\r\n")).toUtf8();
    if (pArchivo.write(bytes) != bytes.size() || !pArchivo.flush())
        throw rtl::EInOutError(QStringLiteral("Error al escribir en el archivo %1: %2")
                                   .arg(pArchivo.fileName(), pArchivo.errorString()));
}

// Closing a file that is not open does nothing, so the closing methods and the destructor may call
// this more than once. The flush result, name and error text are taken before close(), which
// resets the error. The file is closed even when the flush failed, and the exception comes
// afterwards.
void CerrarArchivo(QFile& pArchivo) {
    if (!pArchivo.isOpen())
        return;
    const bool escrito = pArchivo.flush();
    const QString nombre = pArchivo.fileName();
    const QString error = pArchivo.errorString();
    pArchivo.close();
    if (!escrito)
        throw rtl::EInOutError(QStringLiteral("Error al cerrar el archivo %1: %2").arg(nombre, error));
}

// Assigns a value to a parameter by the parameter's declared type, else by the value's own type.
void AsignarParametro(data::TParam& pParam, const rtl::Variant& pVaValor) {
    // The declared type wins over the type of the value: the number 15 given to a string parameter
    // travels as the text "15", so the database compares like with like.
    switch (pParam.DataType) {
    case data::ftString:
    case data::ftFixedChar:
    case data::ftWideString:
    case data::ftFixedWideChar:
        pParam.SetAsString(pVaValor.toString());
        return;
    case data::ftSmallint:
        pParam.SetAsSmallInt(static_cast<std::int16_t>(pVaValor.toInt()));
        return;
    case data::ftInteger:
    case data::ftWord:
        pParam.SetAsInteger(pVaValor.toInt());
        return;
    case data::ftFloat:
    case data::ftCurrency:
        pParam.SetAsFloat(pVaValor.toDouble());
        return;
    case data::ftDate:
        pParam.SetAsDate(pVaValor.toDouble());
        return;
    case data::ftDateTime:
        pParam.SetAsDateTime(pVaValor.toDouble());
        return;
    default:
        break;
    }
    // Reached when the parameter has no declared type among those above. The value's own type then
    // decides, and kinds without a case here are handed over unchanged through SetValue.
    switch (pVaValor.type()) {
    case rtl::VarType::SmallInt:
        pParam.SetAsSmallInt(static_cast<std::int16_t>(pVaValor.toInt()));
        break;
    case rtl::VarType::Integer:
    case rtl::VarType::ShortInt:
    case rtl::VarType::Byte:
    case rtl::VarType::Word:
    case rtl::VarType::LongWord:
    case rtl::VarType::UInt64:
        pParam.SetAsInteger(pVaValor.toInt());
        break;
    case rtl::VarType::Single:
    case rtl::VarType::Double:
    case rtl::VarType::Currency:
        pParam.SetAsFloat(pVaValor.toDouble());
        break;
    case rtl::VarType::Date:
        pParam.SetAsDateTime(pVaValor.toDateTime());
        break;
    case rtl::VarType::OleStr:
    case rtl::VarType::String:
    case rtl::VarType::UString:
        pParam.SetAsString(pVaValor.toString());
        break;
    default:
        pParam.SetValue(pVaValor);
        break;
    }
}

// ReConsultar for any dataset with parameters (SQuery's Params() re-reads its statement first).
template <typename D>
void ReConsultarDataset(D& pDataset, const std::vector<rtl::Variant>& pVaParametros, bool pBoForzar) {
    data::TParams& params = pDataset.Params();
    const int cuantos = static_cast<int>(pVaParametros.size());
    // More values than parameters is an error, but fewer are accepted: the values fill the first
    // parameters and the remaining ones keep what they hold.
    if (cuantos > params.Count())
        throw rtl::EDatabaseError(
            QStringLiteral("La consulta %1 tiene %2 parámetros y se recibieron %3 valores")
                .arg(pDataset.Name)
                .arg(params.Count())
                .arg(cuantos));
    // Reopening is avoided when the dataset is open and the values given equal the current
    // parameters. A call without values asks for a refresh, so it reopens. For example, with
    // parameters (1, "A") a call with (1, "A") just goes back to the first record, and one with
    // (1, "B") runs the query again.
    bool reabrir = pBoForzar || !pDataset.Active() || cuantos == 0;
    for (int i = 0; i < cuantos && !reabrir; ++i) {
        const rtl::Variant& valor = pVaParametros[static_cast<std::size_t>(i)];
        if (valor.isEmptyOrNull()) {
            reabrir = true;
            break;
        }
        try {
            reabrir = valor != params[i].Value();
        } catch (const rtl::Exception&) {
            reabrir = true; // values that do not compare are different
        }
    }
    if (reabrir) {
        // The dataset is closed before its parameters change, so the records on view do not belong
        // to other parameter values.
        pDataset.Close();
        for (int i = 0; i < cuantos; ++i) {
            const rtl::Variant& valor = pVaParametros[static_cast<std::size_t>(i)];
            // A null value forces the reopening but is not assigned, so the parameter keeps its
            // earlier value. If it had none, the check below raises the error.
            if (!valor.isEmptyOrNull())
                AsignarParametro(params[i], valor);
        }
        // The check covers the whole parameter list, including those for which no value came. The
        // message counts from 1, so the parameter at index 0 is reported as number 1. At this
        // point the dataset is already closed and stays so when the exception leaves.
        for (int i = 0; i < params.Count(); ++i) {
            const data::TParam& p = params[i];
            if ((p.ParamType == data::ptInput || p.ParamType == data::ptInputOutput) && p.IsNull())
                throw rtl::Exception(
                    rtl::Format(QStringLiteral("No se ha asignado el parámetro %d de la consulta %s"),
                                {rtl::Variant(i + 1), rtl::Variant(pDataset.Name)}));
        }
        pDataset.Open();
    }
    // The caller finds the cursor on the first record whether or not the query ran again. An empty
    // dataset is left alone.
    if (pDataset.Active() && !pDataset.IsEmpty())
        pDataset.First();
}

// Some other process has the file open: the system's table of open files of every process the user
// may look at (/proc/<pid>/fd), compared by device and inode. With `pInFdSonda` this process counts
// too, all but that descriptor (the one the caller opened to look).
bool AbiertoPorOtroProceso(const struct stat& pArchivo, int pInFdSonda = -1) {
    // Without a probe descriptor this process is skipped completely, so its own open files do not
    // count. If /proc cannot be read the answer is false, as no holder can be shown.
    const pid_t propio = ::getpid();
    DIR* procesos = ::opendir("/proc");
    if (!procesos)
        return false;
    bool abierto = false;
    while (!abierto) {
        const dirent* p = ::readdir(procesos);
        if (!p)
            break;
        char* fin = nullptr;
        // /proc also holds entries that are not processes. strtol leaves fin on the first
        // character that is not a digit, so "1234" is accepted, while "self" gives 0 and is
        // skipped.
        const long pid = std::strtol(p->d_name, &fin, 10);
        if (pid <= 0 || *fin != '\0' || (pid == propio && pInFdSonda < 0))
            continue;
        const std::string carpeta = std::string("/proc/") + p->d_name + "/fd";
        DIR* descriptores = ::opendir(carpeta.c_str());
        if (!descriptores)
            continue; // another user's process, or one that just ended
        while (const dirent* d = ::readdir(descriptores)) {
            // Names starting with a dot are the directory's own entries. In this process the probe
            // descriptor is left out, as it points to the very file being examined and would make
            // the answer true each time.
            if (d->d_name[0] == '.' || (pid == propio && std::strtol(d->d_name, nullptr, 10) == pInFdSonda))
                continue;
            struct stat st {};
            // stat follows the descriptor's link to the open file itself, whatever its name now.
            if (::stat((carpeta + '/' + d->d_name).c_str(), &st) == 0 && st.st_dev == pArchivo.st_dev &&
                st.st_ino == pArchivo.st_ino) {
                abierto = true;
                break;
            }
        }
        ::closedir(descriptores);
    }
    ::closedir(procesos);
    return abierto;
}

// In use: the file cannot be opened for reading and writing, another holder keeps a lock on it, or any
// other process has it open, locked or not. A write lease is granted only while nobody else has the
// file open; where it cannot be asked for (a file of another owner, a file system without leases) the
// open files of the processes are looked at instead.
bool ArchivoOcupado(const QString& pStNativa) {
    const QFileInfo info(pStNativa);
    // Root opens read-only files too: the permission bits tell the read-only attribute.
    if (!(info.permissions() & QFileDevice::WriteOwner))
        return true;
    // Opening for both reading and writing is itself part of the test: a file that cannot be
    // opened this way counts as in use. O_CLOEXEC keeps the descriptor from passing to a program
    // started meanwhile.
    const int fd = ::open(QFile::encodeName(pStNativa).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    // LOCK_NB makes the call return at once instead of waiting for the holder. The lock is a test
    // and is released straight away. flock locks belong to the open file, so a lock taken through
    // another descriptor of this same process conflicts as well.
    bool ocupado = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!ocupado)
        ::flock(fd, LOCK_UN);
    if (!ocupado) {
        // Should another process open the file in the moment the lease is held, the system tells the
        // holder with a signal: SIGURG, ignored by default, instead of SIGIO, which would end it.
        ::fcntl(fd, F_SETSIG, SIGURG);
        // A granted lease proves that no other descriptor has the file open, and it is given back
        // immediately. EAGAIN means somebody has it open. Other errors say nothing about the
        // file's use and lead to the search through /proc. errno has to be read before another
        // system call changes it.
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        } else if (errno == EAGAIN) {
            ocupado = true;
        } else {
            struct stat st {};
            // The descriptor is passed as the probe so that this process is searched too without
            // counting the one opened here. That gives the same answer a lease would: another open
            // of the file in this process makes it busy.
            ocupado = ::fstat(fd, &st) == 0 && AbiertoPorOtroProceso(st, fd);
        }
    }
    ::close(fd);
    return ocupado;
}

} // namespace

// ---- Components ----

TDtmGnLibre::TDtmGnLibre(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
    // The components are created with this module as owner: it destroys them, and AsignarConsultas
    // finds the queries among its components.
    DBGnLibre = new SDatabase(this);
    DBGnLibre->Name = QStringLiteral("DBGnLibre");
    DBGnLibre->LoginPrompt = false;
    DBGnLibre->OwnMapRules = true;
    DBGnLibre->MapRules = {{sdtBCD, data::ftFloat},
                           {sdtFmtBCD, data::ftFloat},
                           {sdtDateTimeStamp, data::ftDateTime},
                           {sdtWideString, data::ftString}};
    DBGnLibre->STransac = false;
    DBGnLibre->SIsolationLevel = 0;
    // Set before the target is configured, so the session statements are already in place when the
    // connection first opens.
    DBGnLibre->AfterConnect = [this](db::Connection& c) { DBGnLibreAfterConnect(&c); };
    const QString destino = qEnvironmentVariable(kVariableDestino);
    if (!destino.trimmed().isEmpty()) {
        ConfigurarDBGnLibre(destino);
    } else {
        // No installation definition: the design-time driver, which cannot connect here.
        DBGnLibre->Params.SetValue(QStringLiteral("DriverID"), QStringLiteral("MSSQL"));
    }

    // Creates a query owned by the module but not yet connected. InicLog, InicLogCache and
    // InicBanderas give the queries their connection through AsignarConsultas.
    auto consulta = [this](const char* nombre) {
        auto* q = new SQuery(this);
        q->Name = QString::fromLatin1(nombre);
        return q;
    };
    QryGnProgr = consulta("QryGnProgr");
    QryGnProgr->SQL = QStringList{QStringLiteral("SELECT COD_PROG"), QStringLiteral("FROM GN_PROGR"),
                                  QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)")};
    // Counts the log rows of one company, process, user, program and thread. GrabarDirecto uses
    // the count to choose between starting a row and adding to an existing one. User and program
    // are compared in upper case and without trailing blanks, so columns padded to a fixed width
    // still match.
    QryGnDlogeCount = consulta("QryGnDlogeCount");
    QryGnDlogeCount->SQL = QStringList{QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO"),
                                       QStringLiteral("FROM GN_DLOGE"),
                                       QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
                                       QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
                                       QStringLiteral("  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)"),
                                       QStringLiteral("  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)"),
                                       QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")};
    QryGnDlogeIns = consulta("QryGnDlogeIns");
    QryUpdGnDloge = consulta("QryUpdGnDloge");
    QryInsGnDloge = consulta("QryInsGnDloge");

    // A plain db::Query and not an SQuery, which matters to AsignarConsultas: the flag log
    // re-points the SQuery components and leaves this one on the connection of the error log,
    // together with its pending rows. The condition 1 = 0 brings the columns without reading any
    // log row; the query serves for adding rows.
    QryInsGnDlogeCache = new db::Query(this);
    QryInsGnDlogeCache->Name = QStringLiteral("QryInsGnDlogeCache");
    QryInsGnDlogeCache->CachedUpdates = true;
    QryInsGnDlogeCache->SQL = QStringList{QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,"),
                                          QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA,"),
                                          QStringLiteral("COD_PROG, FEC_PROC, RMT_ERRO,"),
                                          QStringLiteral("RMT_THRD, TXT_ERRO"),
                                          QStringLiteral("FROM GN_DLOGE"),
                                          QStringLiteral("WHERE 1 = 0")};
    // RMT_ERRO starts as a value given by the database. InicLogCache sets it again according to
    // the driver, since on Oracle the module supplies it.
    QryInsGnDlogeCache->SetAutoGenerateValue(QStringLiteral("RMT_ERRO"), true);

    CdsRptErrores = new data::TClientDataSet(this);
    CdsRptErrores->Name = QStringLiteral("CdsRptErrores");
    CdsRptErrores->FieldDefs().Add(QStringLiteral("TXT_ERRO"), data::ftString, kLongitudLinea);
    CdsRptErrorAux = new data::TClientDataSet(this);
    CdsRptErrorAux->Name = QStringLiteral("CdsRptErrorAux");
    CdsRptErrorAux->FieldDefs().Add(QStringLiteral("TEX_EROR"), data::ftMemo);
}

TDtmGnLibre::~TDtmGnLibre() {
    // The watch goes first, so that closing the connection later in the destruction does not call
    // back into a module half destroyed. After that the pending rows are written, while the
    // queries still exist.
    VigilarConexionCache(nullptr);
    try {
        AplicarLogCache();
    } catch (const std::exception& e) {
        // Nothing may escape a destructor: the loss is at least told.
        qWarning("Error GrabarLog: %s", e.what());
    }
    // ApplyUpdates can leave rows pending without raising an exception, so the count is looked at
    // separately from the catch above.
    if (QryInsGnDlogeCache->Active() && QryInsGnDlogeCache->UpdatesPending())
        qWarning("Error GrabarLog: %d filas del log de errores no se pudieron grabar",
                 QryInsGnDlogeCache->ChangeCount());
    // This query has no owner and uses DBGnLibre, so it is released here, before the module's
    // components are destroyed.
    gQrTemporalB.reset();
    try {
        CerrarArchivo(gTxArcBand);
    } catch (...) {
    }
    try {
        CerrarArchivo(gTxArcErro);
    } catch (...) {
    }
}

// The connection is closed before it takes the new target, and is not opened again here. The next
// use that needs it opens it and so runs the AfterConnect statements.
void TDtmGnLibre::ConfigurarDBGnLibre(const QString& pStDestino) {
    // SERVER, DATABASE, USER_NAME, PASSWORD and DriverID come from the target (an empty entry is absent).
    DBGnLibre->Close();
    DBGnLibre->SetTarget(pStDestino);
}

// With pBoSoloSQuery the SQuery components alone change connection; otherwise the cached log query
// changes too, since SQuery derives from db::Query. Queries not owned by the module, such as
// gQrTemporalB, are not reached and get their connection where they are created.
void TDtmGnLibre::AsignarConsultas(db::Connection* pDataBase, bool pBoSoloSQuery) {
    for (int i = 0; i < ComponentCount(); ++i) {
        rtl::TComponent* c = Components(i);
        if (pBoSoloSQuery) {
            if (auto* q = dynamic_cast<SQuery*>(c))
                q->SetConnection(pDataBase);
        } else if (auto* q = dynamic_cast<db::Query*>(c)) {
            q->SetConnection(pDataBase);
        }
    }
}

// ---- Error log: shared parts and the in-memory channel ----

QString TDtmGnLibre::DepurarMensaje(const QString& pStMenErro) const {
    // Removes the wrappers wherever they appear, not just at the start, and without regard to
    // case. "[Microsoft][ODBC][SQL Server]Invalid object dbo.GN_DLOGE" becomes "Invalid object
    // GN_DLOGE".
    QString texto = pStMenErro;
    for (const QString& prefijo : PrefijosMensaje())
        texto = rtl::StringReplace(texto, prefijo, QString(), rtl::rfReplaceAll | rtl::rfIgnoreCase);
    return texto;
}

QString TDtmGnLibre::TextoCodigo(const rtl::Variant& pVaCodigo) {
    // A numeric code is written as a whole number, without decimals or separators: 547.0 gives
    // "547". Other codes keep their own text.
    if (EsNumero(pVaCodigo))
        return rtl::FormatFloat(QStringLiteral("0"), pVaCodigo.toLongDouble());
    return rtl::VarToStr(pVaCodigo);
}

// Starts the in-memory channel. It needs no connection: it clears the error mark and empties the
// lines of an earlier run, creating the dataset the first time.
void TDtmGnLibre::InicLog() {
    gBoCacheLogErrores = false;
    gBoIndErro = false;
    if (!CdsRptErrores->Active())
        CdsRptErrores->CreateDataSet();
    CdsRptErrores->EmptyDataSet();
}

void TDtmGnLibre::AgregarLineaCli(const QString& pStLinea) {
    // The dataset is created here as well, so a message recorded before InicLog is kept and does
    // not fail on a closed dataset.
    if (!CdsRptErrores->Active())
        CdsRptErrores->CreateDataSet();
    CdsRptErrores->Append();
    // The text is cut to the width of the field before it is assigned, so a long message loses its
    // end and is still recorded.
    CdsRptErrores->FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(pStLinea.left(kLongitudLinea));
    CdsRptErrores->Post();
}

void TDtmGnLibre::GrabarLogCli(const rtl::Variant& pVaCodigo, const QString& pStMenErro) {
    const QString mensaje = DepurarMensaje(pStMenErro);
    // The error mark is set before the line is stored, so the caller can see that there was an
    // error even if storing it fails.
    gBoIndErro = true;
    AgregarLineaCli(QStringLiteral("<b>") + TextoCodigo(pVaCodigo) + QStringLiteral("</b>  ") +
                    rtl::Trim(mensaje));
}

void TDtmGnLibre::GrabarLogQ2Cli(const QString& pStMenErro) {
    const QString mensaje = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    AgregarLineaCli(rtl::Trim(mensaje));
}

// ---- Error log: direct and cached database channels ----

QStringList TDtmGnLibre::SentenciaUpdGnDloge(const QString& pStDriverName) {
    // SQL Server and the other databases join text with different operators and line break
    // functions. On SQL Server the column is converted to NVARCHAR(MAX) first, because old text
    // column types do not accept the + operator. The WHERE uses the same five keys as
    // QryGnDlogeCount; if one changes, the other must change with it, or the count and the update
    // would speak of different rows.
    return {
        QStringLiteral(" UPDATE GN_DLOGE SET "),
        pStDriverName == QLatin1String("MSSQL")
            ? QStringLiteral(
                  " TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO ")
            : QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO "),
        QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR "),
        QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP "),
        QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) "),
        QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) "),
        QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD "),
    };
}

QStringList TDtmGnLibre::SentenciaInsGnDloge(const QString& pStDriverName) {
    // On Oracle RMT_ERRO is added at the end of both the column list and the VALUES list, so the
    // positions still correspond. Elsewhere the column is left out and PIN_RMT_ERRO does not
    // exist, which GrabarDirecto takes into account when it fills the parameters.
    const bool oracle = pStDriverName == QLatin1String("ORA");
    QStringList lineas{
        QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "),
        QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, "),
        QStringLiteral("                       COD_PROG, FEC_PROC, "),
        QStringLiteral("                       RMT_THRD, TXT_ERRO  "),
    };
    if (oracle)
        lineas << QStringLiteral(", RMT_ERRO ");
    lineas << QStringLiteral(") ") << QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, ")
           << QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, ")
           << QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, ")
           << QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  ");
    if (oracle)
        lineas << QStringLiteral(", :PIN_RMT_ERRO ");
    lineas << QStringLiteral(") ");
    return lineas;
}

QString TDtmGnLibre::CodigoPrograma(const QString& pStRutaEjecutable) {
    // Takes the file name without its folder and removes ".exe" in upper or lower case:
    // "GnNomin.EXE" gives "GnNomin". A name without that ending stays as it is.
    return rtl::StringReplace(rtl::ExtractFileName(pStRutaEjecutable), QStringLiteral(".exe"), QString(),
                              rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

void TDtmGnLibre::InicLog(const QString& pStNomProg, std::int16_t pSmCodigoEmpresa, std::int32_t pInSessionID,
                          SDatabase* pDataBase, const QString& pStCodUsua, rtl::TDateTime pDtFecProc,
                          const QString& /*pStSqlQbe*/, std::int32_t pInThreadID) {
    if (!pDataBase)
        throw rtl::EDatabaseError(
            QStringLiteral("Error al iniciar Log de Errores: no se indicó la conexión"));
    // Rows still cached from an earlier start would be lost when the cache query is re-pointed.
    AplicarLogCache();
    // The watch on the previous connection ends before the queries move to the new one. Otherwise
    // closing the old connection would try to write the rows of a cache that already works
    // elsewhere.
    VigilarConexionCache(nullptr);
    gBoCacheLogErrores = false;
    // A user already set, for example by an earlier start, is kept, and pStCodUsua is used when
    // there is none. The program code, in contrast, is replaced on each start.
    if (rtl::Trim(gStCodUsua).isEmpty())
        gStCodUsua = pStCodUsua;
    gStCodProg = pStNomProg;
    gSmCodigoEmpresa = pSmCodigoEmpresa;
    gBoIndErro = false;
    if (!CdsRptErrores->Active())
        CdsRptErrores->CreateDataSet();
    CdsRptErrores->EmptyDataSet();
    AsignarConsultas(pDataBase, false);

    // With a blank program name the name of the running executable is looked up in its place.
    QString codigo = gStCodProg;
    if (rtl::Trim(codigo).isEmpty())
        codigo = CodigoPrograma(QCoreApplication::applicationFilePath());
    const QString noEncontrado = QStringLiteral("Error al iniciar Log de Errores: El código de programa no "
                                                "ha sido encontrado en el maestro de programas.");
    if (rtl::Trim(codigo).isEmpty())
        throw rtl::Exception(noEncontrado);
    try {
        QryGnProgr->Close();
        QryGnProgr->ParamByName(QStringLiteral("PSTCODPROG")).SetAsString(codigo);
        QryGnProgr->Open();
        if (QryGnProgr->IsEmpty())
            throw rtl::Exception(noEncontrado);
        // The code is taken back from the table because the search ignores case: a program given
        // as "gnnomin" and registered as "GNNOMIN" is logged in the registered form.
        gStCodProg = rtl::Trim(QryGnProgr->FieldByName(QStringLiteral("COD_PROG"))->AsString());
        QryGnProgr->Close();
    } catch (...) {
        // The query is closed on failure too, so a later start does not find it open. The bare
        // throw keeps the original exception and its type.
        QryGnProgr->Close();
        throw;
    }

    gDtFecProc = pDtFecProc;
    gInRmtLogP = pInSessionID;
    gInRmtThrd = pInThreadID;
    // The statements depend on the driver, so they are built again on each start, after the
    // queries have their connection. The direct channel cannot write before this point.
    QryUpdGnDloge->SQL = SentenciaUpdGnDloge(pDataBase->DriverName());
    QryGnDlogeIns->SQL = SentenciaInsGnDloge(QryGnDlogeIns->Connection()->DriverName());
}

void TDtmGnLibre::InicLogCache(const QString& pStNomProg, std::int16_t pSmCodigoEmpresa,
                               std::int32_t pInSessionID, SDatabase* pDataBase, const QString& pStCodUsua,
                               rtl::TDateTime pDtFecProc, const QString& pStSqlQbe,
                               std::int32_t pInThreadID) {
    // The direct start does the shared work, including writing rows left from before and turning
    // the cache mode off. If it fails, the lines below do not run and the cache mode stays off.
    InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc, pStSqlQbe,
            pInThreadID);
    // On Oracle the module writes RMT_ERRO itself; elsewhere the database numbers it.
    const bool oracle = QryInsGnDlogeCache->Connection()->DriverName() == QLatin1String("ORA");
    // The query is closed so that its next opening, in GrabarEnCache, takes the new connection and
    // the new treatment of RMT_ERRO.
    QryInsGnDlogeCache->Close();
    QryInsGnDlogeCache->SetAutoGenerateValue(QStringLiteral("RMT_ERRO"), !oracle);
    gBoCacheLogErrores = true;
    VigilarConexionCache(QryInsGnDlogeCache->Connection());
}

// Keeps at most one watch registered. Moving to another connection removes the old watch first;
// null removes it and leaves none; the same connection again changes nothing, so InicLogCache may
// be called repeatedly without the rows being written several times on one close.
void TDtmGnLibre::VigilarConexionCache(db::Connection* pConexion) {
    if (gConexionCache && gConexionCache != pConexion)
        gConexionCache->RemoveBeforeClose(gInVigiaCache);
    if (!pConexion || gConexionCache == pConexion) {
        gConexionCache = pConexion;
        if (!pConexion)
            gInVigiaCache = 0;
        return;
    }
    gConexionCache = pConexion;
    // Rows in the cache need an open connection to be written, so the watch writes them just
    // before it closes.
    gInVigiaCache = pConexion->AddBeforeClose([this](db::Connection&, bool pBoDestruye) {
        // When the connection is being destroyed the pointer is forgotten at once; otherwise a
        // later call would try to remove the watch from an object that no longer exists.
        if (pBoDestruye) {
            gConexionCache = nullptr;
            gInVigiaCache = 0;
        }
        AplicarLogCache();
        // Rows can remain pending after a write without an exception, so they are counted and
        // reported here as an error instead of disappearing with the connection.
        db::Query& q = *QryInsGnDlogeCache;
        if (q.Active() && q.UpdatesPending())
            throw rtl::EDatabaseError(
                QStringLiteral("Error GrabarLog: %1 filas del log de errores no se pudieron grabar antes de "
                               "cerrar la conexión")
                    .arg(q.ChangeCount()));
    });
}

// Adds one row per message to the cache, unlike GrabarDirecto, which gathers the messages of a run
// in a single row. The query opens with the first message, and opens again after AplicarLogCache
// has closed it.
void TDtmGnLibre::GrabarEnCache(const QString& pStLinea) {
    db::Query& q = *QryInsGnDlogeCache;
    if (!q.Active())
        q.Open();
    const bool oracle = q.Connection() && q.Connection()->DriverName() == QLatin1String("ORA");
    q.Append();
    q.FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(gStCodUsua);
    // The time is that of the message and not that of the batch, which may be written much later.
    q.FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(rtl::Now());
    q.FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("A"));
    q.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(gSmCodigoEmpresa);
    q.FieldByName(QStringLiteral("RMT_LOGP"))->SetAsInteger(gInRmtLogP);
    q.FieldByName(QStringLiteral("COD_USUA"))->SetAsString(gStCodUsua);
    q.FieldByName(QStringLiteral("COD_PROG"))->SetAsString(gStCodProg);
    q.FieldByName(QStringLiteral("FEC_PROC"))->SetAsDateTime(gDtFecProc);
    if (oracle)
        q.FieldByName(QStringLiteral("RMT_ERRO"))->SetAsInteger(0);
    q.FieldByName(QStringLiteral("RMT_THRD"))->SetAsInteger(gInRmtThrd);
    q.FieldByName(QStringLiteral("TXT_ERRO"))->SetAsString(pStLinea);
    q.Post();
    // With a batch of 50, the fiftieth pending row triggers the write. If rows fail they remain
    // counted, so the next message reaches the limit again and retries them.
    if (q.ChangeCount() >= kLoteCache)
        AplicarLogCache();
}

void TDtmGnLibre::GrabarDirecto(const QString& pStLineaNueva, const QString& pStLineaAgregada) {
    // With NOCOUNT on, SQL Server does not report how many rows a statement touched. It is turned
    // off before the log is written, and GrabarLogBD turns it on again afterwards.
    if (EsMSSQL(QryUpdGnDloge->Connection()))
        QryUpdGnDloge->Connection()->ExecSQL(QStringLiteral("SET NOCOUNT OFF"));
    try {
        // User and program are trimmed and put in upper case for searching, in line with the
        // conditions of the count and the update. The insert stores them as they were received.
        const QString usuario = rtl::UpperCase(rtl::Trim(gStCodUsua));
        const QString programa = rtl::UpperCase(rtl::Trim(gStCodProg));
        SQuery& cuenta = *QryGnDlogeCount;
        cuenta.Close();
        cuenta.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
        cuenta.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(gInRmtLogP);
        cuenta.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(usuario);
        cuenta.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(programa);
        cuenta.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
        cuenta.Open();
        const std::int32_t conteo = cuenta.FieldByName(QStringLiteral("CONTEO"))->AsInteger();
        cuenta.Close();
        // No row yet for these keys: the message starts one with pStLineaNueva. Otherwise
        // pStLineaAgregada is added to the existing text after a line break. Three messages in one
        // run thus give one insert and two updates on the same row.
        if (conteo <= 0) {
            SQuery& ins = *QryGnDlogeIns;
            ins.ParamByName(QStringLiteral("PST_ACT_USUA")).SetAsString(gStCodUsua);
            ins.ParamByName(QStringLiteral("PDT_ACT_HORA")).SetAsDateTime(rtl::Now());
            ins.ParamByName(QStringLiteral("PST_ACT_ESTA")).SetAsString(QStringLiteral("A"));
            ins.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
            ins.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(gInRmtLogP);
            ins.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(gStCodUsua);
            ins.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(gStCodProg);
            ins.ParamByName(QStringLiteral("PDT_FEC_PROC")).SetAsDateTime(gDtFecProc);
            // FindParam is used because the parameter is present in the Oracle statement alone;
            // ParamByName is kept for those that both forms contain.
            if (data::TParam* rmtErro = ins.Params().FindParam(QStringLiteral("PIN_RMT_ERRO")))
                rmtErro->SetAsInteger(0);
            ins.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
            ins.ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(pStLineaNueva);
            ins.ExecSQL();
        } else {
            SQuery& upd = *QryUpdGnDloge;
            upd.ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(pStLineaAgregada);
            upd.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
            upd.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(gInRmtLogP);
            upd.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(usuario);
            upd.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(programa);
            upd.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
            upd.ExecSQL();
        }
    } catch (rtl::Exception& e) {
        // The caught object itself is changed and thrown again, so callers see the prefix and
        // still receive the original exception type.
        e.setMessage(QStringLiteral("Error GrabarLog: ") + e.Message());
        throw;
    }
}

void TDtmGnLibre::GrabarLogBD(const QString& pStLineaNueva, const QString& pStLineaAgregada,
                              SQuery* pQryNoCount) {
    // Both channels pass through here so that NOCOUNT ends turned on whether the write succeeds or
    // fails. pQryNoCount lends its connection for that statement and is not executed itself.
    try {
        if (gBoCacheLogErrores)
            GrabarEnCache(pStLineaNueva);
        else
            GrabarDirecto(pStLineaNueva, pStLineaAgregada);
    } catch (...) {
        try {
            if (EsMSSQL(pQryNoCount->Connection()))
                pQryNoCount->Connection()->ExecSQL(QStringLiteral("SET NOCOUNT ON"));
        } catch (...) {
            // The first error is the one the caller needs to see.
        }
        // Throws the write error again. The inner try has already dealt with its own failure, so
        // that one does not take its place.
        throw;
    }
    if (EsMSSQL(pQryNoCount->Connection()))
        pQryNoCount->Connection()->ExecSQL(QStringLiteral("SET NOCOUNT ON"));
}

void TDtmGnLibre::GrabarLog(const rtl::Variant& pVaCodigo, const QString& pStMenErro) {
    const QString mensaje = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    // The code goes in bold before the message, as in the in-memory log: code 547 and the text
    // "Conflicto" give "<b>547</b>  Conflicto".
    const QString linea = QStringLiteral("<b>") + TextoCodigo(pVaCodigo) + QStringLiteral("</b>  ") + mensaje;
    // Cut when it starts a row; appended in full.
    GrabarLogBD(linea.left(kLongitudLinea), linea, QryInsGnDloge);
}

void TDtmGnLibre::GrabarLogQ2(const QString& pStMenErro) {
    const QString mensaje = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    // This form has no code and does not cut the text: the same message is used to start a row and
    // to add to one.
    GrabarLogBD(mensaje, mensaje, QryUpdGnDloge);
}

void TDtmGnLibre::AplicarLogCache() {
    db::Query& q = *QryInsGnDlogeCache;
    // Returning when nothing is pending makes the call cheap and repeatable, which the starts, the
    // watch and the destructor depend on.
    if (!q.Active() || !q.UpdatesPending())
        return;
    // ApplyUpdates returns the number of rows that failed. With 0 the changes are confirmed and
    // the query is closed. With failures it stays open, because closing it would lose the rows
    // that the next attempt or the final warning needs.
    if (q.ApplyUpdates(-1) == 0) {
        q.CommitUpdates();
        q.Close(); // the written rows need not stay in memory
    }
}

void TDtmGnLibre::AbrirArchivoErrores(const QString& pStArchivo) {
    AbrirParaAgregar(gTxArcErro, pStArchivo);
}

void TDtmGnLibre::CerrarArchivoErrores() {
    CerrarArchivo(gTxArcErro);
}

void TDtmGnLibre::GrabarTitulo(const QString& pStMenErro) {
    // Adds a blank after the text. The errors file must have been opened with AbrirArchivoErrores,
    // or EscribirLinea raises an error.
    EscribirLinea(gTxArcErro, rtl::Format(QStringLiteral("%s "), {rtl::Variant(pStMenErro)}),
                  QStringLiteral("de errores"));
}

void TDtmGnLibre::CerrarLog(rtl::TDateTime /*pDtHorInic*/, rtl::TDateTime& pDtHorFina) {
    // The caller receives the closing time through the parameter. The log itself is not touched:
    // cached rows are written by AplicarLogCache.
    pDtHorFina = rtl::Now();
}

// ---- Connection set-up and SQL utilities ----

QStringList TDtmGnLibre::SentenciasAlConectar(const QString& pStDriverName) {
    // Fixes the day-month-year order for the session, so that date texts such as 03/04/2020 are
    // read as 3 April whatever the server's default. Drivers other than these two get no
    // statement.
    const QString driver = rtl::UpperCase(pStDriverName);
    if (driver == QLatin1String("MSSQL"))
        return {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    if (driver == QLatin1String("ORA"))
        return {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    return {};
}

void TDtmGnLibre::DBGnLibreAfterConnect(rtl::TComponent* Sender) {
    // A sender that is not a connection, or a null one, is ignored. An error in one of the
    // statements leaves through here to whoever opened the connection.
    auto* conexion = dynamic_cast<db::Connection*>(Sender);
    if (!conexion)
        return;
    for (const QString& sentencia : SentenciasAlConectar(conexion->DriverName()))
        conexion->ExecSQL(sentencia);
}

std::int16_t TDtmGnLibre::VersionMSSQL() {
    const rtl::TIniFile ini(kArchivoTextos);
    // The value 65 is used in two cases: when the entry is absent, through the default of
    // ReadString, and when its text is not a number, through the failed conversion.
    std::int32_t version = 65;
    if (!rtl::TryStrToInt(
            ini.ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), QStringLiteral("65")),
            version))
        version = 65;
    return static_cast<std::int16_t>(version);
}

QString TDtmGnLibre::FechaServidor(rtl::TDateTime pDTFecha) {
    const rtl::TIniFile ini(kArchivoTextos);
    // The format has no default: a missing entry arrives as an empty text and raises an error,
    // since a date written in a guessed format could be read as another day.
    const QString formato =
        ini.ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), QString());
    if (formato.isEmpty())
        throw rtl::Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return rtl::FormatDateTime(formato, pDTFecha);
}

QString TDtmGnLibre::SentenciaWhere(const QString& pStSentencia) {
    // UpperCase changes only a-z, so positions in the upper-cased text are positions in the text.
    const QString mayusculas = rtl::UpperCase(pStSentencia);
    // Without WHERE the result is empty. For "SELECT A FROM T WHERE B = 1 ORDER BY A", inicio is
    // 16 and fin is 28, so the result is "WHERE B = 1 ", with its trailing blank. The search is
    // textual: it finds the first appearance of the word, even inside a name or a literal.
    const qsizetype inicio = mayusculas.indexOf(QLatin1String("WHERE"));
    if (inicio < 0)
        return QString();
    qsizetype fin = pStSentencia.size();
    const qsizetype agrupar = mayusculas.indexOf(QLatin1String("GROUP BY"));
    if (agrupar >= 0)
        fin = agrupar;
    const qsizetype ordenar = mayusculas.indexOf(QLatin1String("ORDER BY"));
    if (ordenar >= 0)
        fin = ordenar;
    // The word that ends the clause may stand before WHERE, for example in a subquery of the
    // column list. There is then no clause to cut and the length would be negative.
    if (fin <= inicio)
        return QString();
    return pStSentencia.mid(inicio, fin - inicio);
}

QString TDtmGnLibre::SentenciaWhere(SQuery& pQry) {
    return SentenciaWhere(pQry.SQL.Text());
}

void TDtmGnLibre::VerOrden(SQuery& pQuery, const QString& pStFiltro) {
    // Replaces the order of the query and opens it again. The text is cut at the first ORDER BY,
    // so repeated calls do not pile up clauses. A blank pStFiltro leaves the query without an
    // order. pStFiltro becomes part of the statement as it stands, so it must hold column names
    // and not user text.
    pQuery.Close();
    const QString texto = pQuery.SQL.Text();
    const qsizetype orden = rtl::UpperCase(texto).indexOf(QLatin1String("ORDER BY"));
    if (orden >= 0)
        pQuery.SQL.SetText(texto.left(orden));
    if (!rtl::Trim(pStFiltro).isEmpty())
        pQuery.SQL.Add(QStringLiteral(" ORDER BY ") + pStFiltro);
    pQuery.Open();
}

void TDtmGnLibre::ReConsultar(data::TClientDataSet& pDataset,
                              const std::vector<rtl::Variant>& pVaParametros) {
    ReConsultarDataset(pDataset, pVaParametros, false);
}

void TDtmGnLibre::ReConsultar(SQuery& pDataset, const std::vector<rtl::Variant>& pVaParametros) {
    ReConsultarDataset(pDataset, pVaParametros, false);
}

void TDtmGnLibre::ReConsultar(data::TClientDataSet& pDataset, const std::vector<rtl::Variant>& pVaParametros,
                              bool pBoForzar) {
    ReConsultarDataset(pDataset, pVaParametros, pBoForzar);
}

void TDtmGnLibre::ReConsultar(SQuery& pDataset, const std::vector<rtl::Variant>& pVaParametros,
                              bool pBoForzar) {
    ReConsultarDataset(pDataset, pVaParametros, pBoForzar);
}

data::TDataSet* TDtmGnLibre::BuscarDataset(data::TDataSet* pDataset) {
    // The search is made when the owner's name contains an underscore; otherwise the dataset
    // received is the answer. It looks in the application for a component with the owner's name,
    // and in it for a dataset with the same name. Where a step finds nothing, the dataset received
    // is returned, so a null result means that null was passed.
    if (!pDataset || !pDataset->Owner() || !pDataset->Owner()->Name.contains(QLatin1Char('_')))
        return pDataset;
    rtl::TComponent* duenno = ui::Application().FindComponent(pDataset->Owner()->Name);
    if (!duenno)
        return pDataset;
    auto* encontrado = dynamic_cast<data::TDataSet*>(duenno->FindComponent(pDataset->Name));
    return encontrado ? encontrado : pDataset;
}

std::int32_t TDtmGnLibre::NumeroColumna(const ui::TDBGrid& Grilla, const QString& NomCampo) const {
    // Positions count from 0 and the field name must match in case as well. A column without a
    // field is passed over, and -1 says that no column shows the field.
    for (int i = 0; i < Grilla.ColumnCount(); ++i) {
        const data::TField* campo = Grilla.ColumnField(i);
        if (campo && campo->FieldName == NomCampo)
            return i;
    }
    return -1;
}

// ---- Record numbers ----

std::int32_t TDtmGnLibre::GenerarRMT(const rtl::Variant& pDataIn) {
    // pDataIn holds three elements in this order: company, table and column. InicBanderas builds
    // such a value for the flag log.
    const auto empresa = static_cast<std::int16_t>(pDataIn.at(0).toInt());
    const QString tabla = rtl::VarToStr(pDataIn.at(1));
    const QString columna = rtl::VarToStr(pDataIn.at(2));
    // Table and column are joined into the text of the MAX statement, where parameters cannot be
    // used, so they must be plain identifiers before anything is sent. The company and the table
    // name used as data do go as parameters.
    if (!EsIdentificador(tabla))
        throw rtl::EDatabaseError(
            QStringLiteral("GenerarRMT: el nombre de tabla \"%1\" no es un identificador válido").arg(tabla));
    if (!EsIdentificador(columna))
        throw rtl::EDatabaseError(
            QStringLiteral("GenerarRMT: el nombre de columna \"%1\" no es un identificador válido")
                .arg(columna));

    db::Connection& conexion = *DBGnLibre;
    conexion.Open();
    const bool postgres = conexion.Kind() == db::DriverKind::PostgreSQL;
    const bool sqlite = conexion.Kind() == db::DriverKind::SQLite;

    // Read and write the counter in one transaction that holds the counter's lock.
    for (int intento = 0;; ++intento) {
        // If the caller already has a transaction open, the number joins it: this method neither
        // confirms nor undoes it, and the counter's lock lasts until the caller ends it.
        const bool propia = !conexion.InTransaction();
        if (propia) {
            // On SQLite, BEGIN IMMEDIATE takes the write lock before the counter is read, so two
            // connections cannot both read the same maximum. Since this transaction is started by
            // statement, it is also ended by statement, with COMMIT or ROLLBACK.
            if (sqlite)
                conexion.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
            else
                conexion.StartTransaction();
        }
        // Errors while undoing are swallowed so that the exception which caused the undo is the
        // one that reaches the caller.
        auto deshacer = [&] {
            if (!propia)
                return;
            try {
                if (sqlite)
                    conexion.ExecSQL(QStringLiteral("ROLLBACK"));
                else
                    conexion.Rollback();
            } catch (...) {
            }
        };
        // Records that the failure came after choosing to create the counter row. FOR UPDATE
        // cannot lock a row that does not exist, so two connections may both decide to insert it.
        bool insertando = false;
        try {
            SQuery q(nullptr);
            q.SetConnection(&conexion);
            q.SQL.SetText(
                QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT  WHERE (COD_EMPR = :P_COD_EMPR) AND  "
                               "(UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ") +
                (postgres ? QStringLiteral(" FOR UPDATE") : QString()));
            q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
            q.ParamByName(QStringLiteral("P_NOM_TABL")).SetAsString(tabla);
            q.Open();
            const bool hayContador = !q.IsEmpty();
            const rtl::Variant maximo =
                hayContador ? q.FieldByName(QStringLiteral("RMT_MAXI"))->Value() : rtl::Variant::null();
            // The query is closed before its statement changes; the same object serves for the
            // reads and the write.
            q.Close();

            q.SQL.SetText(QStringLiteral(" SELECT MAX (") + columna + QStringLiteral(") AS SECUENCIAL ") +
                          QStringLiteral(" FROM ") + tabla +
                          QStringLiteral(" WHERE (COD_EMPR = :P_COD_EMPR) "));
            q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
            q.Open();
            const std::int32_t secuencial = q.FieldByName(QStringLiteral("SECUENCIAL"))->AsInteger();
            q.Close();

            // The counter is checked against the real maximum of the table, so rows loaded without
            // using it do not cause repeated numbers. With the counter at 7 and a maximum of 12
            // the result is 13; with the counter at 20 and the same maximum it is 21; without a
            // counter row it is 13 and the row is created.
            std::int32_t siguiente = 0;
            if (hayContador) {
                // A counter with no value is set, not duplicated.
                const std::int32_t contador = maximo.isEmptyOrNull() ? 0 : maximo.toInt();
                siguiente = std::max(contador, secuencial) + 1;
                q.SQL.SetText(QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = "
                                             ":P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) "));
            } else {
                siguiente = secuencial + 1;
                q.SQL.SetText(QStringLiteral(
                    " INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) "));
                insertando = true;
            }
            q.ParamByName(QStringLiteral("P_COD_EMPR")).SetAsSmallInt(empresa);
            q.ParamByName(QStringLiteral("P_NOM_TABL")).SetAsString(tabla);
            q.ParamByName(QStringLiteral("P_RMT_MAXI")).SetAsInteger(siguiente);
            q.ExecSQL();
            // The number is returned after its own transaction is confirmed, so another connection
            // that was waiting for the lock continues from the new value.
            if (propia) {
                if (sqlite)
                    conexion.ExecSQL(QStringLiteral("COMMIT"));
                else
                    conexion.Commit();
            }
            return siguiente;
        } catch (...) {
            deshacer();
            // Another connection created the counter row first: read it again, once.
            if (insertando && propia && postgres && intento == 0)
                continue;
            throw;
        }
    }
}

// ---- Flag log ----

void TDtmGnLibre::InicBanderas(const QString& pStArchivoBanderas, SDatabase* pDataBase,
                               const QString& pStCodUsua, rtl::TDateTime pDtFecProc) {
    rtl::ForceDirectories(rtl::ExtractFileDir(pStArchivoBanderas));
    // Moves the SQuery components to the given connection, leaving the cached error log where it
    // was. The flags themselves are written through DBGnLibre, as set just below.
    AsignarConsultas(pDataBase, true);
    // The query is fully prepared before it replaces the previous one, so a failure in between
    // leaves gQrTemporalB as it was.
    auto temporal = std::make_unique<SQuery>(nullptr);
    temporal->Name = QStringLiteral("gQrTemporalB");
    temporal->SetConnection(DBGnLibre);
    gQrTemporalB = std::move(temporal);
    if (gStCodProg.isEmpty())
        gStCodProg = CodigoPrograma(QCoreApplication::applicationFilePath());
    if (gStCodUsua.isEmpty())
        gStCodUsua = pStCodUsua;
    gDtFecProc = pDtFecProc;
    // The request for GenerarRMT is built once here, with the company known at this moment. If the
    // company changes, the flag log must be started again for the numbers to follow it.
    gDataIB = rtl::Variant::arrayOf(
        {rtl::Variant::fromSmallInt(gSmCodigoEmpresa), rtl::Variant("GN_DLOGF"), rtl::Variant("RMT_FLAG")});
    // The mark is true just while the file is known to be open: it is lowered before the attempt,
    // so if opening fails CerrarBanderas will not try to close the file.
    gBoBanderasAbierto = false;
    AbrirParaAgregar(gTxArcBand, pStArchivoBanderas);
    gBoBanderasAbierto = true;
}

void TDtmGnLibre::GenerarBandera(const QString& pStMenBand) {
    // The line goes to the file first, so the flag is kept there even if the insert into the
    // database fails.
    EscribirLinea(gTxArcBand, pStMenBand, QStringLiteral("de banderas"));
    if (!gQrTemporalB)
        throw rtl::EDatabaseError(
            QStringLiteral("GenerarBandera: el registro de banderas no ha sido iniciado"));
    SQuery& q = *gQrTemporalB;
    q.Close();
    q.SQL.SetText(QStringLiteral(
        "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, "
        "COD_USUA, "
        "COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG )               VALUES(:PSTACT_USUA, "
        ":PDTACT_HORA,                      :PSTACT_ESTA, :PSMCOD_EMPR,                      :PINRMT_LOGP,   "
        " "
        "                                :PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, "
        ":PINRMT_FLAG,                      :PSTTXT_FLAG ) "));
    q.ParamByName(QStringLiteral("PSTACT_USUA")).SetAsString(gStCodUsua);
    q.ParamByName(QStringLiteral("PDTACT_HORA")).SetAsDateTime(rtl::Now());
    q.ParamByName(QStringLiteral("PSTACT_ESTA")).SetAsString(QStringLiteral("A"));
    q.ParamByName(QStringLiteral("PSMCOD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
    q.ParamByName(QStringLiteral("PINRMT_LOGP")).SetAsInteger(gInRmtLogP);
    q.ParamByName(QStringLiteral("PSTCOD_USUA")).SetAsString(gStCodUsua);
    q.ParamByName(QStringLiteral("PSTCOD_PROG")).SetAsString(gStCodProg);
    q.ParamByName(QStringLiteral("PDTFEC_PROC")).SetAsDateTime(gDtFecProc);
    q.ParamByName(QStringLiteral("PSTTXT_FLAG")).SetAsString(pStMenBand);
    // The number is asked for after the other values are set and just before the insert. Outside a
    // transaction GenerarRMT confirms it by itself, so if the insert fails that number is skipped
    // and not used again.
    q.ParamByName(QStringLiteral("PINRMT_FLAG")).SetAsInteger(GenerarRMT(gDataIB));
    q.ExecSQL();
}

void TDtmGnLibre::CerrarBanderas(rtl::TDateTime /*pDtHorInic*/, rtl::TDateTime /*pDtHorFina*/) {
    if (gBoBanderasAbierto) {
        // Lowered before closing, so that if CerrarArchivo raises an error a second call does not
        // repeat it. Without an open file the call still releases the query.
        gBoBanderasAbierto = false;
        gQrTemporalB.reset();
        CerrarArchivo(gTxArcBand);
        return;
    }
    gQrTemporalB.reset();
}

// ---- Sequenced file names ----

QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist) {
    // The number goes between the name and the extension, with at least three digits: "Datos.txt"
    // gives "Datos_001.txt", then "Datos_002.txt", and after 999 "Datos_1000.txt". The folder is
    // kept, and a name without an extension receives the number at its end.
    const QString carpeta = rtl::ExtractFilePath(pStFileName);
    const QString nombre = rtl::ExtractFileName(pStFileName);
    const QString extension = rtl::ExtractFileExt(nombre);
    const QString base = nombre.left(nombre.size() - extension.size());
    auto candidato = [&](int n) {
        return rtl::Format(QStringLiteral("%s%s_%s%s"),
                           {rtl::Variant(carpeta), rtl::Variant(base),
                            rtl::Variant(rtl::Format(QStringLiteral("%.3d"), {rtl::Variant(n)})),
                            rtl::Variant(extension)});
    };
    // The counter is 16-bit: 32767 is the last candidate.
    constexpr int kUltimo = 32767;
    int n = 1;
    QString actual = candidato(n);
    if (!rtl::FileExists(actual))
        return actual;
    for (;;) {
        // With pBoUseExist an existing file is good if nobody is using it, so the first such
        // number is returned. Without it, the search goes on to the first name that does not
        // exist.
        if (pBoUseExist && !ArchivoenUso(actual))
            return actual;
        // The limit is tested after the last candidate has had its chance to be reused and before
        // the number grows beyond it.
        if (n >= kUltimo)
            throw rtl::EInOutError(
                QStringLiteral(
                    "No queda un nombre de archivo disponible para %1: existen los %2 nombres numerados")
                    .arg(pStFileName)
                    .arg(kUltimo));
        actual = candidato(++n);
        if (!rtl::FileExists(actual))
            return actual;
    }
}

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                          QString& pStArchivoError) {
    QRandomGenerator azar(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    // Each of the 100 numbers is tried at most once, in random order.
    std::vector<int> pendientes(100);
    for (int i = 0; i < 100; ++i)
        pendientes[static_cast<std::size_t>(i)] = i;
    while (!pendientes.empty()) {
        // Draws a position in the list of remaining numbers, not a number, and then removes it.
        // The list shrinks by one on each turn, so the loop ends after 100 attempts at the latest
        // without repeating a name.
        const auto elegido = static_cast<std::size_t>(azar.bounded(static_cast<int>(pendientes.size())));
        const int numero = pendientes[elegido];
        pendientes.erase(pendientes.begin() + static_cast<std::ptrdiff_t>(elegido));
        const QString nombre =
            pStFileName + rtl::FormatFloat(QStringLiteral("00#"), numero) + QStringLiteral(".") + pStFileExt;
        // A name that does not exist is accepted at once, and an existing one when it is not in
        // use. The result goes out through pStArchivoError, which keeps its earlier value if the
        // search ends in an exception.
        if (!rtl::FileExists(nombre) || !ArchivoOcupado(rtl::NativePath(nombre))) {
            pStArchivoError = nombre;
            return;
        }
    }
    throw rtl::EInOutError(
        QStringLiteral(
            "No queda un nombre de archivo disponible para %1: los 100 nombres existen y están en uso")
            .arg(pStFileName));
}

bool TDtmGnLibre::AbiertoEnOtroProceso(const QString& pStFileName) {
    struct stat st {};
    // A path that cannot be examined, for example because the file does not exist, gives false.
    // The file's device and inode are compared, not its name, so a holder that opened it through
    // another path or a link is found as well. Files opened by this process do not count here.
    if (::stat(QFile::encodeName(rtl::NativePath(pStFileName)).constData(), &st) != 0)
        return false;
    return AbiertoPorOtroProceso(st);
}

bool TDtmGnLibre::ArchivoenUso(const QString& pStFileName) {
    // The existence test must come first: ArchivoOcupado answers true for a file it cannot open,
    // so a missing file would otherwise be reported as in use.
    if (!rtl::FileExists(pStFileName))
        return false;
    return ArchivoOcupado(rtl::NativePath(pStFileName));
}
