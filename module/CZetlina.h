// CZetlina: the module's exported entry points (load, unload, resize, server identity, last error)
// and the plain routines behind them (the extra parameter text and the version;date split).
#pragma once

#include "platform/rtl/export.h"
#include "report/IAutomatizacionZetlina.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// ---- Plain routines -----------------------------------------------------------------------------

// The extra parameter text taken apart: the values in order, and the first condition fragment (a
// value beginning with "AND" in any letter case), which is removed from the values.
struct CZ_EXPORT TParametrosHpv {
    QStringList Valores;
    QString Condicion;
};

// Values are separated by blanks; a value opening with a double quote runs to the next one (blanks
// inside stay, the value is trimmed); double quotes inside an unquoted value are dropped. Leading
// blanks are skipped; an opening quote without a closing one takes the rest of the text.
CZ_EXPORT TParametrosHpv AnalizarParametrosHpv(const QString& pStTexto);

struct CZ_EXPORT TVersionFecha {
    QString Version;
    QString Fecha;
};
// "20.0.5.1;26/05/2020": the text before the first ";" and the text after it up to the next ";".
CZ_EXPORT TVersionFecha SepararVersionFecha(const QString& pStTexto);

// The identity of the module's server-side counterpart. The GUIDs and the token are deployment
// settings: CZETLINA_SERVER_GUID, CZETLINA_SERVER_GUID_NET and CZETLINA_PUBLIC_KEY_TOKEN replace the
// defaults when they hold a value of the right form (a braced 38-character GUID; 16 lower-case
// hexadecimal digits).
struct CZ_EXPORT TIdentidadServidor {
    QString ServerGUID;
    QString ServerName;
    QString ServerGUIDNet;
    QString ServerNameNet;
    QString PublicKeyToken;
};
CZ_EXPORT TIdentidadServidor IdentidadServidor();
CZ_EXPORT bool EsGuidValido(const QString& pStTexto);
CZ_EXPORT bool EsTokenValido(const QString& pStTexto);

// ---- Entry points -------------------------------------------------------------------------------
// No exception leaves them: an error is kept as the last error (VOpLastError), shown through the
// application's error display, and a load answers 0.

// The QString family is meant for clients built with the same Qt, so a C++ type behind C linkage is
// intended; clang warns about it (GCC does not).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

// The window id of the module's form (0 when the load failed).
CZ_EXPORT std::uintptr_t VOpLoadDll(std::int32_t pInSinUso, const QString& pStProtocolo,
                                    const QString& pStAlias, const QString& pStServidor,
                                    const QString& pStUsuario, const QString& pStClave,
                                    const QString& pStEmpresa, const QString& pStParametros,
                                    const QString& pStVersionFecha);
CZ_EXPORT std::uintptr_t VOpLoadDllW(std::int32_t pInSinUso, const char16_t* pStProtocolo,
                                     const char16_t* pStAlias, const char16_t* pStServidor,
                                     const char16_t* pStUsuario, const char16_t* pStClave,
                                     const char16_t* pStEmpresa, const char16_t* pStParametros,
                                     const char16_t* pStVersionFecha);
// Refused (the error is kept) while one of the module's event handlers is on the stack: ask
// VOpSolicitarCierre first.
CZ_EXPORT void VOpUnLoadDll();
// A client that wants to close asks here first: 1 when the module may be unloaded now; 0 while its
// code is running (a close that arrived during a PDF run): the run is asked to stop at its next
// contract, its outcome messages go to the error output, and the client asks again later.
CZ_EXPORT std::int32_t VOpSolicitarCierre();

CZ_EXPORT QString getServerGuidNet();
CZ_EXPORT QString getServerNameNet();
CZ_EXPORT QString getServerPublicT();
// Store the address of the module's own zero-terminated copy (valid while the library is loaded).
CZ_EXPORT void getServerGuidNetW(const char16_t** pSalida);
CZ_EXPORT void getServerNameNetW(const char16_t** pSalida);
CZ_EXPORT void getServerPublicTW(const char16_t** pSalida);

CZ_EXPORT void CambiarAltura(std::int32_t pInAlto);
CZ_EXPORT void CambiarTamano(std::int32_t pInAncho, std::int32_t pInAlto);
CZ_EXPORT void CambiarTamanoW(const QString& pStAncho, const QString& pStAlto);

// What a caller without a user drives of the loaded module (nullptr before VOpLoadDll). Owned by the
// module; valid until VOpUnLoadDll.
CZ_EXPORT IAutomatizacionZetlina* VOpAutomatizacion();

// The message of the last failed entry point call (empty after a successful load). The W form copies
// at most size - 1 characters and a terminating zero into buffer and answers the full length, so a
// client can call it with a null buffer first to learn the size.
CZ_EXPORT QString VOpLastError();
CZ_EXPORT std::int32_t VOpLastErrorW(char16_t* pBuffer, std::int32_t pInSize);

} // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
