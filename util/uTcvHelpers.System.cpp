// Utility routines: date-time stamps, elapsed time, variant tests, text filling, product folders,
// path clean-up and writing or opening text files.
#include "util/uTcvHelpers.System.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/rtl/format.h"
#include "platform/rtl/shell.h"
#include "platform/rtl/strings.h"

#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Prefixing a zero and keeping the last two characters pads without a branch: 7 becomes "07", and
// 14 goes through "014" back to "14". A value above 99 would lose its leading digits, so the year
// does not go through here.
QString dosDigitos(std::uint16_t valor) {
    return (QStringLiteral("0") + QString::number(valor)).right(2);
}

const QChar barra = QLatin1Char('\\');

} // namespace

// With both ConFecha and ConHora false the result is empty. The milliseconds are decoded because
// DecodeDateTime hands them back, but they are not part of the stamp.
QString TextoFechaHora(rtl::TDateTime Momento, bool ConSeparadores, bool ConFecha, bool ConHora) {
    std::uint16_t anio, mes, dia, hora, minuto, segundo, mseg;
    rtl::DecodeDateTime(Momento, anio, mes, dia, hora, minuto, segundo, mseg);
    QString texto;
    if (ConFecha) {
        texto += QString::number(anio);
        if (ConSeparadores)
            texto += QLatin1Char('-');
        texto += dosDigitos(mes);
        if (ConSeparadores)
            texto += QLatin1Char('-');
        texto += dosDigitos(dia);
    }
    if (ConHora) {
        // The blank only divides date from time, so a stamp of the time alone starts directly with
        // the hour.
        if (!texto.isEmpty() && ConSeparadores)
            texto += QLatin1Char(' ');
        texto += dosDigitos(hora);
        if (ConSeparadores)
            texto += QLatin1Char(':');
        texto += dosDigitos(minuto);
        if (ConSeparadores)
            texto += QLatin1Char(':');
        texto += dosDigitos(segundo);
    }
    return texto;
}

// Callers that want just the text come through here; the numeric parts are computed and dropped.
QString TiempoTranscurrido(rtl::TDateTime Inicio, rtl::TDateTime Fin, bool ConMilisegundos) {
    std::uint16_t h, m, s, ms;
    return TiempoTranscurridoPartes(Inicio, Fin, ConMilisegundos, h, m, s, ms);
}

QString TiempoTranscurridoPartes(rtl::TDateTime Inicio, rtl::TDateTime Fin, bool ConMilisegundos,
                                 std::uint16_t& Horas, std::uint16_t& Minutos, std::uint16_t& Segundos,
                                 std::uint16_t& Milisegundos) {
    // The outputs are cleared before the early return, so equal moments give zeros along with the
    // empty text.
    Horas = Minutos = Segundos = Milisegundos = 0;
    const double diferencia = Fin - Inicio;
    if (diferencia == 0)
        return QString();
    // Whole days are dropped: only the time of day of the difference is shown.
    const long long total = std::llabs(std::llround(diferencia * static_cast<double>(rtl::MSecsPerDay)));
    // A difference of 1.5 days is 129,600,000 ms; the remainder after whole days is 43,200,000 ms,
    // shown as 12:00:00. The absolute value was taken before this, so swapping Inicio and Fin
    // gives the same result, and rounding to whole milliseconds absorbs the noise of the
    // floating-point subtraction.
    long long resto = total % rtl::MSecsPerDay;
    Horas = static_cast<std::uint16_t>(resto / 3'600'000);
    resto %= 3'600'000;
    Minutos = static_cast<std::uint16_t>(resto / 60'000);
    resto %= 60'000;
    Segundos = static_cast<std::uint16_t>(resto / 1000);
    Milisegundos = static_cast<std::uint16_t>(resto % 1000);

    QString texto = QString::number(Horas) + QLatin1Char(':') + RellenarCeros(QString::number(Minutos), 2) +
                    QLatin1Char(':') + RellenarCeros(QString::number(Segundos), 2);
    if (ConMilisegundos)
        texto += QLatin1Char(':') + RellenarCeros(QString::number(Milisegundos), 2);
    return texto;
}

// A text already at or over Ancho comes back unchanged, which lets the hours, minutes and seconds
// share the same simple call without risk of losing digits.
QString RellenarCeros(const QString& Texto, int Ancho) {
    const int faltan = Ancho - static_cast<int>(Texto.size());
    return faltan > 0 ? QString(faltan, QLatin1Char('0')) + Texto : Texto;
}

bool EsVacioONulo(const rtl::Variant& Valor) {
    return Valor.isEmptyOrNull();
}

// The count follows from the upper bound: bounds 0..4 give 5, and the 0..-1 array that
// TcvParametros builds for an empty list gives 0.
int CantidadElementos(const rtl::Variant& Valor) {
    if (!Valor.isArray())
        return 0;
    // An array whose bounds lie below 0 has no elements counted from 0.
    return std::max(0, Valor.arrayHighBound() + 1);
}

bool EsArregloConDatos(const rtl::Variant& Valor) {
    return CantidadElementos(Valor) > 0;
}

// CopiarRegistro tests its excluded field names here, so an exclusion matches whatever its case or
// surrounding blanks. An empty list matches nothing.
bool TextoEnLista(const QString& Texto, const QStringList& Lista) {
    const QString buscado = rtl::Trim(Texto);
    for (const QString& elemento : Lista)
        if (rtl::SameText(rtl::Trim(elemento), buscado))
            return true;
    return false;
}

QString AjustarDerecha(const QString& Texto, int Ancho, QChar Relleno) {
    // The guard matters for negative widths: QString::right returns the whole text for a negative
    // count, not an empty one.
    if (Ancho <= 0)
        return QString();
    // Ancho fill characters go in front and the last Ancho characters are kept, which pads and
    // cuts in one step: "42" in 5 with "0" passes through "0000042" to "00042", while "123456" in
    // 4 gives "3456".
    return (QString(Ancho, Relleno) + Texto).right(Ancho);
}

QString TruncarTexto(const QString& Texto, int Maximo) {
    // Below 3 there is no room for the "..." the cut text must end in.
    if (Maximo < 3)
        throw rtl::EArgumentException(
            QStringLiteral("TruncarTexto: el máximo debe ser de al menos 3 caracteres (se recibió %1)")
                .arg(Maximo));
    // The limit was checked before the length, so a Maximo under 3 raises even for a text that
    // would have fitted.
    if (Texto.size() <= Maximo)
        return Texto;
    // The three dots count towards the limit: "abcdefgh" with Maximo 6 gives "abc...", and with
    // Maximo 3 only "..." remains.
    return Texto.left(Maximo - 3) + QStringLiteral("...");
}

QString CarpetaEspecial(int Carpeta, bool Crear) {
    QString carpeta;
    switch (Carpeta) {
    case CSIDL_LOCAL_APPDATA:
        carpeta = rtl::LocalAppDataFolder();
        break;
    case CSIDL_APPDATA:
        carpeta = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        break;
    case CSIDL_PERSONAL:
        carpeta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case CSIDL_DESKTOP:
        carpeta = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case CSIDL_PROFILE:
        carpeta = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        break;
    default:
        return QString();
    }
    // The outcome of ForceDirectories is not looked at, so a returned path is no proof that the
    // folder exists.
    if (Crear && !carpeta.isEmpty())
        rtl::ForceDirectories(carpeta);
    return carpeta;
}

QString RutaCarpetaEspecial(int Carpeta, const QString& Relativa, bool CrearCarpeta) {
    // Creation is left for later, when Relativa has been added and the complete folder part is
    // known.
    QString ruta = CarpetaEspecial(Carpeta, false);
    // Without a folder there is no path: appending to an empty text would make "\\..." a network path.
    if (ruta.isEmpty())
        return QString();
    // Relativa may begin with its own backslash, as the product paths do; the doubled one this
    // produces is collapsed by NormalizarRuta just below.
    if (!Relativa.isEmpty())
        ruta = rtl::IncludeTrailingPathDelimiter(ruta) + Relativa;
    ruta = NormalizarRuta(ruta);
    if (CrearCarpeta) {
        // Whatever follows the last delimiter counts as a file name and is not created:
        // "Wrk\datos.txt" creates Wrk, and so does "Wrk\", but a plain "Wrk" creates only the
        // folder above it.
        const QString carpeta = rtl::ExtractFilePath(ruta);
        try {
            if (!carpeta.isEmpty() && !rtl::DirectoryExists(carpeta))
                rtl::ForceDirectories(carpeta);
        } catch (const std::exception&) {
            // The path is returned all the same; the caller's write reports the problem.
        }
    }
    return ruta;
}

QString RutaDatosLocales(const QString& Relativa, bool CrearCarpeta) {
    return RutaCarpetaEspecial(CSIDL_LOCAL_APPDATA, Relativa, CrearCarpeta);
}

QString RutaDatosProducto(const QString& Sufijo, bool CrearCarpeta) {
    // Sufijo is joined after a closing backslash, so one that starts with a backslash doubles it;
    // the normalisation further down the call chain removes the extra one.
    return RutaDatosLocales(QStringLiteral("\\CorvaneSoft\\Velora\\") + Sufijo, CrearCarpeta);
}

// Only the folder part is trimmed and collapsed; the file name is put back exactly as it came.
QString NormalizarRuta(const QString& Ruta) {
    const QString nombre = rtl::ExtractFileName(Ruta);
    QString carpeta = rtl::Trim(rtl::ExtractFilePath(Ruta));
    // This has to be read before the replacement, which shortens the leading pair to a single
    // backslash. For "\\srv\\datos\x.txt" the folder becomes "\srv\datos\", and the backslash
    // prepended afterwards restores "\\srv\datos\".
    const bool deRed = carpeta.startsWith(QStringLiteral("\\\\"));
    // QString::replace scans left to right without overlap: three backslashes become two.
    carpeta.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (deRed)
        carpeta.prepend(barra);
    return rtl::IncludeTrailingPathDelimiter(carpeta) + nombre;
}

void AbrirArchivo(const QString& Archivo, bool ConBlocDeNotas) {
    if (!rtl::FileExists(Archivo))
        return;
    const QString nativo = rtl::NativePath(Archivo);
    if (ConBlocDeNotas)
        rtl::OpenInTextEditor(nativo);
    else
        rtl::ShellOpen(nativo, rtl::ShowState::Normal);
}

// EnDatosProducto takes precedence even when Archivo carries folders of its own. Otherwise a bare
// name gets the temporary folder, and a name with a folder part is used where it points.
QString GuardarTextoArchivo(const QString& Texto, const QString& Archivo, bool EnDatosProducto) {
    QString destino = Archivo;
    if (EnDatosProducto)
        destino = RutaDatosProducto(QString(), true) + barra + Archivo;
    else if (rtl::ExtractFilePath(Archivo).isEmpty())
        destino = RutaDatosProducto(QStringLiteral("\\Tmp\\"), true) + Archivo;
    // The joins above can double a backslash, because the product path already ends in one. The
    // cleaned path is both the one written and the one returned.
    destino = NormalizarRuta(destino);

    const QString carpeta = rtl::ExtractFilePath(destino);
    // RutaDatosProducto ignores creation failures, so this check is what turns them into an error.
    // It also creates subfolders named inside Archivo, which the calls above know nothing about.
    if (!rtl::DirectoryExists(carpeta) && !rtl::ForceDirectories(carpeta))
        throw rtl::EInOutError(
            QStringLiteral("No se pudo crear la carpeta \"%1\"").arg(rtl::NativePath(carpeta)));
    rtl::WriteTextFile(destino, rtl::SplitLines(Texto), rtl::TextEncoding::Utf8WithBom);
    return destino;
}
