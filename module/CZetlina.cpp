// CZetlina: the exported entry points, the module's lifecycle and the extra parameter text.
#include "module/CZetlina.h"

#include "framework/process/UEstProc.h"
#include "host/OVGnProceOP.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "report/AutomatizacionZetlina.h"
#include "report/DZetlina.h"
#include "report/UZetlina.h"
#include "util/DLLUFORM.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString cStServerName = QStringLiteral("VZetlina.VZetlinaDmr");
const QString cStServerNameNet = QStringLiteral("VZetlinaBD.VZetlina");
const QString cStServerGUIDDefecto = QStringLiteral("{6B1E3C52-9A47-4D0F-B2C8-3E5F7A91D204}");
const QString cStServerGUIDNetDefecto = QStringLiteral("{C4D8A1F3-2E6B-4F95-8A07-91B3E5D2C6F8}");
const QString cStPublicKeyTokenDefecto = QStringLiteral("3f8a2c61d94be075");

QString gStUltimoError;
// The list this module handed to the host last; replaced (and freed) by the next load.
rtl::TStringList* gSlParamsPropios = nullptr;

// The Qt application the module made for a client that has none (freed at VOpUnLoadDll).
QApplication* gAppPropia = nullptr;
int gArgcPropio = 1;
char gArgv0[] = "CZetlina";
char* gArgvPropio[] = {gArgv0, nullptr};

// Once the client asked to close during a run, the outcome messages of that run go to the error
// output instead of a window nobody is going to answer.
class DialogosAlCerrar : public ui::ScriptedDialogs {
public:
    void ShowMessage(const QString& text) override {
        std::fprintf(stderr, "CZetlina: %s\n", qPrintable(text));
        ui::ScriptedDialogs::ShowMessage(text);
    }
    int MessageBox(const QString& text, const QString& caption, unsigned flags) override {
        std::fprintf(stderr, "CZetlina: %s\n", qPrintable(text));
        return ui::ScriptedDialogs::MessageBox(text, caption, flags);
    }
    void ShowError(const QString& message) override {
        std::fprintf(stderr, "CZetlina: %s\n", qPrintable(message));
        ui::ScriptedDialogs::ShowError(message);
    }
    // Nothing new starts while closing: a question is answered No (or Cancel), a folder is not chosen.
    int MessageDlg(const QString& text, ui::TMsgDlgType /*type*/, ui::TMsgDlgButtons buttons) override {
        std::fprintf(stderr, "CZetlina: %s\n", qPrintable(text));
        return (buttons & ui::mbNo) ? ui::mrNo : ui::mrCancel;
    }
    std::optional<QString> PickFolder(const QString& /*title*/, const QString& /*startFolder*/) override {
        return std::nullopt;
    }
};
std::unique_ptr<DialogosAlCerrar> gDialogosCierre;
std::unique_ptr<ui::ScopedDialogs> gAlcanceCierre;

bool esBlanco(QChar c) {
    return c.isSpace();
}

QString desdeW(const char16_t* texto) {
    return texto ? QString::fromUtf16(texto) : QString();
}

// Errors are shown only where a window can show them: in a client's own Qt application. A client
// without one (or whose application the module made) reads them through VOpLastError.
bool puedeMostrar() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && gAppPropia == nullptr;
}

// Runs an entry point's work: an error is kept, shown by the application, and never leaves.
// A failed load is not shown: it answers 0 and the client shows VOpLastError once.
bool protegido(const std::function<void()>& trabajo, bool mostrar = true) {
    try {
        trabajo();
        return true;
    } catch (const rtl::EAbort&) {
        gStUltimoError = QStringLiteral("Operación cancelada");
    } catch (const std::exception& e) {
        const auto* rtlError = dynamic_cast<const rtl::Exception*>(&e);
        gStUltimoError = rtlError ? rtlError->Message() : QString::fromUtf8(e.what());
        if (mostrar && puedeMostrar()) {
            try {
                ui::Application().ShowException(e);
            } catch (...) {
            }
        }
    } catch (...) {
        gStUltimoError = QStringLiteral("Error desconocido en el módulo CZetlina");
        if (mostrar && puedeMostrar()) {
            try {
                ui::Application().ShowException(rtl::Exception(gStUltimoError));
            } catch (...) {
            }
        }
    }
    return false;
}

// Whether an X display named like ":0" or ":0.0" answers on its local socket (other forms are
// taken as they are).
bool displayX11Responde(const QString& display) {
    static const QRegularExpression local(QStringLiteral("^(unix)?:(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch m = local.match(display);
    if (!m.hasMatch())
        return true;
    const QByteArray ruta = QByteArrayLiteral("/tmp/.X11-unix/X") + m.captured(2).toLatin1();
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::memcpy(dir.sun_path, ruta.constData(), std::min<std::size_t>(ruta.size(), sizeof(dir.sun_path) - 1));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof(dir)) == 0;
    ::close(s);
    return ok;
}

// Qt aborts the process when its platform cannot start: check first what can be checked.
QString motivoSinPantalla() {
    const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM").section(u':', 0, 0).trimmed();
    if (plataforma == QLatin1String("offscreen") || plataforma == QLatin1String("minimal") ||
        plataforma == QLatin1String("vnc") || plataforma == QLatin1String("eglfs") ||
        plataforma == QLatin1String("linuxfb"))
        return QString();
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString display = qEnvironmentVariable("DISPLAY");
    if (plataforma.startsWith(QLatin1String("wayland")))
        return wayland.isEmpty() ? QStringLiteral("WAYLAND_DISPLAY no está definida") : QString();
    if (display.isEmpty())
        return QStringLiteral("no hay pantalla: DISPLAY no está definida (o QT_QPA_PLATFORM=offscreen)");
    if (!displayX11Responde(display))
        return QStringLiteral("la pantalla %1 no responde").arg(display);
    return QString();
}

// A client without a Qt application (a plain C program of the W family) gets one made by the module,
// with Qt's own texts in Spanish.
void asegurarAplicacion() {
    QCoreApplication* actual = QCoreApplication::instance();
    if (actual) {
        if (!qobject_cast<QApplication*>(actual))
            throw rtl::Exception(QStringLiteral(
                "El cliente tiene una aplicación Qt sin ventanas (QCoreApplication o QGuiApplication): el "
                "formulario del módulo necesita una QApplication"));
        return;
    }
    const QString motivo = motivoSinPantalla();
    if (!motivo.isEmpty())
        throw rtl::Exception(QStringLiteral("No se puede abrir el formulario del módulo: ") + motivo);
    gAppPropia = new QApplication(gArgcPropio, gArgvPropio);
    auto* traductor = new QTranslator(gAppPropia);
    if (traductor->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(traductor);
}

void liberarAplicacionPropia() {
    if (!gAppPropia)
        return;
    // What was left for the event loop goes now, while the module's code is loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete gAppPropia;
    gAppPropia = nullptr;
}

// The module's own zero-terminated copies of the identity texts.
struct CopiaW {
    std::u16string texto;
    void asignar(const QString& valor) {
        const std::u16string nuevo(reinterpret_cast<const char16_t*>(valor.utf16()), valor.size());
        if (nuevo != texto)
            texto = nuevo; // the address stays the same while the value does
    }
};
CopiaW gCopiaGuidNet, gCopiaNameNet, gCopiaToken;

// The automation of the loaded form (made on first use, freed with the form).
std::unique_ptr<TAutomatizacionZetlina> gAutomatizacion;

void liberarObjetos() {
    gAutomatizacion.reset();
    if (FrmZetlina) {
        TFrmZetlina* forma = FrmZetlina;
        try {
            forma->Close();
        } catch (...) {
            delete forma;
            FrmZetlina = nullptr;
            throw;
        }
        delete forma;
        FrmZetlina = nullptr;
    }
    if (Captura) {
        delete Captura;
        Captura = nullptr;
    }
    if (DtmZetlina) {
        delete DtmZetlina;
        DtmZetlina = nullptr;
    }
    // The status display lives until the module goes; its exit routine must not outlive the library.
    LiberarEstadoProceso();
    gAlcanceCierre.reset();
    gDialogosCierre.reset();
}

std::uintptr_t cargar(const QString& protocolo, const QString& alias, const QString& servidor,
                      const QString& usuario, const QString& clave, const QString& empresa,
                      const QString& parametros, const QString& versionFecha) {
    std::uintptr_t ventana = 0;
    const bool ok = protegido(
        [&] {
            if (FrmZetlina || DtmZetlina)
                throw rtl::Exception(QStringLiteral(
                    "El módulo CZetlina ya está cargado: llame a VOpUnLoadDll antes de cargarlo de nuevo"));
            gStUltimoError.clear();
            asegurarAplicacion();
            gStParSrv = servidor;
            gStParUsu = usuario;
            gStParPas = clave;
            gStParEmp = empresa;
            gStParHpv = parametros;
            gStAliasCnx = alias;
            if (!gStParHpv.trimmed().isEmpty()) {
                const TParametrosHpv p = AnalizarParametrosHpv(gStParHpv);
                auto* lista = new rtl::TStringList(p.Valores);
                if (gSlParamsPropios && gSlParams == gSlParamsPropios)
                    delete gSlParamsPropios;
                gSlParamsPropios = lista;
                gSlParams = lista;
                gStParHpv = p.Condicion;
            }
            gStProtocolo = protocolo;
            const TIdentidadServidor id = IdentidadServidor();
            gStServerGUID = id.ServerGUID;
            gStServerName = id.ServerName;
            gStServerGUIDNet = id.ServerGUIDNet;
            gStServerNameNet = id.ServerNameNet;
            gStPublicKeyToken = id.PublicKeyToken;
            const TVersionFecha vf = SepararVersionFecha(versionFecha);
            gStVersionCliente = vf.Version;
            gStFechaCliente = vf.Fecha;

            // Created in order; a failure frees what was already made, so a later load starts clean.
            try {
                DtmZetlina = ui::Application().CreateForm<TDtmZetlina>();
                FrmZetlina = ui::Application().CreateForm<TFrmZetlina>();
                Captura = ui::Application().CreateForm<TCaptura>();
            } catch (...) {
                try {
                    liberarObjetos();
                } catch (...) {
                }
                throw;
            }
            ventana = FrmZetlina->Handle();
        },
        false);
    if (!ok && !FrmZetlina)
        liberarAplicacionPropia();
    return ok ? ventana : 0;
}

TFrmZetlina& forma() {
    if (!FrmZetlina)
        throw rtl::Exception(QStringLiteral("El módulo CZetlina no está cargado (falta VOpLoadDll)"));
    return *FrmZetlina;
}

QString ajuste(const char* variable, const QString& defecto, bool (*valido)(const QString&)) {
    const QString valor = qEnvironmentVariable(variable).trimmed();
    return !valor.isEmpty() && valido(valor) ? valor : defecto;
}

} // namespace

// ---- Plain routines -----------------------------------------------------------------------------

TParametrosHpv AnalizarParametrosHpv(const QString& pStTexto) {
    TParametrosHpv r;
    QString texto = pStTexto.trimmed();
    while (!texto.isEmpty()) {
        QString valor;
        qsizetype resto = 0;
        if (texto[0] == u'"') {
            const qsizetype cierre = texto.indexOf(u'"', 1);
            if (cierre < 0) {
                valor = texto.mid(1).trimmed();
                resto = texto.size();
            } else {
                valor = texto.mid(1, cierre - 1).trimmed();
                resto = cierre + 1;
            }
        } else {
            qsizetype fin = 0;
            while (fin < texto.size() && !esBlanco(texto[fin]))
                ++fin;
            valor = texto.left(fin);
            valor.remove(u'"');
            resto = fin;
        }
        r.Valores.append(valor);
        texto = texto.mid(resto).trimmed();
    }
    // Backwards, so the fragment that stood first is the one kept.
    for (qsizetype i = r.Valores.size() - 1; i >= 0; --i) {
        if (r.Valores[i].toUpper().startsWith(QLatin1String("AND"))) {
            r.Condicion = r.Valores[i];
            r.Valores.removeAt(i);
        }
    }
    return r;
}

TVersionFecha SepararVersionFecha(const QString& pStTexto) {
    TVersionFecha r;
    const qsizetype corte = pStTexto.indexOf(u';');
    if (corte < 0) {
        r.Version = pStTexto;
        return r;
    }
    r.Version = pStTexto.left(corte);
    const qsizetype fin = pStTexto.indexOf(u';', corte + 1);
    r.Fecha = fin < 0 ? pStTexto.mid(corte + 1) : pStTexto.mid(corte + 1, fin - corte - 1);
    return r;
}

bool EsGuidValido(const QString& pStTexto) {
    static const QRegularExpression guid(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return guid.match(pStTexto).hasMatch();
}

bool EsTokenValido(const QString& pStTexto) {
    static const QRegularExpression token(QStringLiteral("^[0-9a-f]{16}$"));
    return token.match(pStTexto).hasMatch();
}

TIdentidadServidor IdentidadServidor() {
    TIdentidadServidor id;
    id.ServerGUID = ajuste("CZETLINA_SERVER_GUID", cStServerGUIDDefecto, EsGuidValido);
    id.ServerName = cStServerName;
    id.ServerGUIDNet = ajuste("CZETLINA_SERVER_GUID_NET", cStServerGUIDNetDefecto, EsGuidValido);
    id.ServerNameNet = cStServerNameNet;
    id.PublicKeyToken = ajuste("CZETLINA_PUBLIC_KEY_TOKEN", cStPublicKeyTokenDefecto, EsTokenValido);
    return id;
}

// ---- Entry points -------------------------------------------------------------------------------

extern "C" {

std::uintptr_t VOpLoadDll(std::int32_t /*pInSinUso*/, const QString& pStProtocolo, const QString& pStAlias,
                          const QString& pStServidor, const QString& pStUsuario, const QString& pStClave,
                          const QString& pStEmpresa, const QString& pStParametros,
                          const QString& pStVersionFecha) {
    return cargar(pStProtocolo, pStAlias, pStServidor, pStUsuario, pStClave, pStEmpresa, pStParametros,
                  pStVersionFecha);
}

std::uintptr_t VOpLoadDllW(std::int32_t /*pInSinUso*/, const char16_t* pStProtocolo, const char16_t* pStAlias,
                           const char16_t* pStServidor, const char16_t* pStUsuario, const char16_t* pStClave,
                           const char16_t* pStEmpresa, const char16_t* pStParametros,
                           const char16_t* pStVersionFecha) {
    return cargar(desdeW(pStProtocolo), desdeW(pStAlias), desdeW(pStServidor), desdeW(pStUsuario),
                  desdeW(pStClave), desdeW(pStEmpresa), desdeW(pStParametros), desdeW(pStVersionFecha));
}

void VOpUnLoadDll() {
    const bool liberado = protegido([] {
        if (ui::HandlerDepth() > 0)
            throw rtl::Exception(QStringLiteral(
                "VOpUnLoadDll durante un evento del módulo: pregunte antes a VOpSolicitarCierre"));
        liberarObjetos();
    });
    if (liberado)
        liberarAplicacionPropia();
}

std::int32_t VOpSolicitarCierre() {
    if (ui::HandlerDepth() == 0)
        return 1;
    protegido([] {
        if (FrmZetlina)
            FrmZetlina->SolicitarCierre();
        if (!gDialogosCierre) {
            gDialogosCierre = std::make_unique<DialogosAlCerrar>();
            gAlcanceCierre = std::make_unique<ui::ScopedDialogs>(*gDialogosCierre);
        }
    });
    return 0;
}

QString getServerGuidNet() {
    QString r;
    protegido([&] { r = IdentidadServidor().ServerGUIDNet; });
    return r;
}

QString getServerNameNet() {
    return cStServerNameNet;
}

QString getServerPublicT() {
    QString r;
    protegido([&] { r = IdentidadServidor().PublicKeyToken; });
    return r;
}

void getServerGuidNetW(const char16_t** pSalida) {
    protegido([&] {
        gCopiaGuidNet.asignar(IdentidadServidor().ServerGUIDNet);
        if (pSalida)
            *pSalida = gCopiaGuidNet.texto.c_str();
    });
}

void getServerNameNetW(const char16_t** pSalida) {
    protegido([&] {
        gCopiaNameNet.asignar(cStServerNameNet);
        if (pSalida)
            *pSalida = gCopiaNameNet.texto.c_str();
    });
}

void getServerPublicTW(const char16_t** pSalida) {
    protegido([&] {
        gCopiaToken.asignar(IdentidadServidor().PublicKeyToken);
        if (pSalida)
            *pSalida = gCopiaToken.texto.c_str();
    });
}

void CambiarAltura(std::int32_t pInAlto) {
    protegido([&] { forma().CambiarAltura(pInAlto); });
}

void CambiarTamano(std::int32_t pInAncho, std::int32_t pInAlto) {
    protegido([&] { forma().CambiarTamano(pInAncho, pInAlto); });
}

void CambiarTamanoW(const QString& pStAncho, const QString& pStAlto) {
    protegido([&] {
        // Both are converted before the form is touched, so a bad text leaves the size.
        const std::int32_t ancho = rtl::StrToInt(pStAncho);
        const std::int32_t alto = rtl::StrToInt(pStAlto);
        forma().CambiarTamano(ancho, alto);
    });
}

IAutomatizacionZetlina* VOpAutomatizacion() {
    if (!FrmZetlina)
        return nullptr;
    if (!gAutomatizacion)
        gAutomatizacion = std::make_unique<TAutomatizacionZetlina>(*FrmZetlina);
    return gAutomatizacion.get();
}

QString VOpLastError() {
    return gStUltimoError;
}

std::int32_t VOpLastErrorW(char16_t* pBuffer, std::int32_t pInSize) {
    const auto largo = static_cast<std::int32_t>(gStUltimoError.size());
    if (pBuffer && pInSize > 0) {
        const std::int32_t n = std::min(largo, pInSize - 1);
        std::memcpy(pBuffer, gStUltimoError.utf16(), static_cast<std::size_t>(n) * sizeof(char16_t));
        pBuffer[n] = u'\0';
    }
    return largo;
}

} // extern "C"
