// Utility routines: date-time stamps, elapsed time, variant tests, text filling, product folders,
// path clean-up and writing or opening text files.
#pragma once

#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <cstdint>

// Shell special-folder identifiers understood by CarpetaEspecial.
inline constexpr int CSIDL_DESKTOP = 0x00;       // the desktop folder (XDG desktop)
inline constexpr int CSIDL_PERSONAL = 0x05;      // the user's documents (XDG documents)
inline constexpr int CSIDL_APPDATA = 0x1A;       // roaming application data ($XDG_CONFIG_HOME)
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C; // local application data ($XDG_DATA_HOME)
inline constexpr int CSIDL_PROFILE = 0x28;       // the user's home folder

// Stamp such as 2024-03-05 14:07:09 (with separators) or 20240305140709 (without).
CZ_EXPORT QString TextoFechaHora(rtl::TDateTime Momento, bool ConSeparadores, bool ConFecha, bool ConHora);

// Elapsed time as H:MM:SS (and :mmm with milliseconds); whole days are dropped; empty when equal.
CZ_EXPORT QString TiempoTranscurrido(rtl::TDateTime Inicio, rtl::TDateTime Fin, bool ConMilisegundos);
CZ_EXPORT QString TiempoTranscurridoPartes(rtl::TDateTime Inicio, rtl::TDateTime Fin, bool ConMilisegundos,
                                           std::uint16_t& Horas, std::uint16_t& Minutos,
                                           std::uint16_t& Segundos, std::uint16_t& Milisegundos);

// Texto left-padded with "0" to Ancho characters (never cut).
CZ_EXPORT QString RellenarCeros(const QString& Texto, int Ancho);

CZ_EXPORT bool EsVacioONulo(const rtl::Variant& Valor);
// Upper bound of the first dimension plus one (arrays are taken as starting at 0); 0 for non-arrays.
CZ_EXPORT int CantidadElementos(const rtl::Variant& Valor);
CZ_EXPORT bool EsArregloConDatos(const rtl::Variant& Valor);

// Texto is in Lista, both trimmed, ignoring the case of a-z.
CZ_EXPORT bool TextoEnLista(const QString& Texto, const QStringList& Lista);

// Texto right-justified in Ancho characters, filled on the left; a longer text loses its first characters.
CZ_EXPORT QString AjustarDerecha(const QString& Texto, int Ancho, QChar Relleno);
// Texto cut to Maximo characters ending in "..."; raises rtl::EArgumentException when Maximo < 3.
CZ_EXPORT QString TruncarTexto(const QString& Texto, int Maximo);

// Path of a special folder (native, no trailing separator), created when Crear; empty for an
// identifier not listed above.
CZ_EXPORT QString CarpetaEspecial(int Carpeta, bool Crear);
// The special folder with Relativa appended, normalised; empty when the folder is unknown. With
// CrearCarpeta the folder part of the result is created (failures ignored).
CZ_EXPORT QString RutaCarpetaEspecial(int Carpeta, const QString& Relativa, bool CrearCarpeta);
CZ_EXPORT QString RutaDatosLocales(const QString& Relativa, bool CrearCarpeta);
// The product folder "\CorvaneSoft\Velora\" under local application data, followed by Sufijo
// ("\Wrk\" work folder, "\Tmp\" temporary folder, empty for the product folder).
CZ_EXPORT QString RutaDatosProducto(const QString& Sufijo, bool CrearCarpeta);

// Collapses doubled backslashes in the folder part (a leading "\\" is kept) and ensures the folder
// part ends in a delimiter.
CZ_EXPORT QString NormalizarRuta(const QString& Ruta);

// Opens an existing file with its associated program, or in the text editor; nothing when it is missing.
CZ_EXPORT void AbrirArchivo(const QString& Archivo, bool ConBlocDeNotas);

// Writes Texto as CR LF lines, UTF-8 with byte-order mark; a bare name goes to the product's
// temporary folder, and EnDatosProducto places Archivo under the product folder. Returns the path
// written; folder-creation and write errors propagate.
CZ_EXPORT QString GuardarTextoArchivo(const QString& Texto, const QString& Archivo, bool EnDatosProducto);
