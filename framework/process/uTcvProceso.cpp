// TcvProceso: construction, release and the debug-mode property.
#include "framework/process/uTcvProceso.h"

#include "library/UGnLibre.h"
#include "util/uTcvParametros.h"

TcvProceso::TcvProceso(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
    cvParams = new TcvParametros(this);
    FDtmLibre = new TDtmGnLibre(this);
}

TcvProceso::~TcvProceso() = default; // the owned parameter list and data module go with the component

void TcvProceso::setDebugMode(bool pValor) {
    FDebugMode = pValor;
    ActualizarDebugMode();
}

std::int32_t TcvProceso::ObtenerInCodiEmpr() {
    return FInCodiEmpr;
}
