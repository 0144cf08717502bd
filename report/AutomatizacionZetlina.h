// TAutomatizacionZetlina: IAutomatizacionZetlina on the module's parameter form, through its handlers.
#pragma once

#include "platform/rtl/export.h"
#include "report/IAutomatizacionZetlina.h"

#include <atomic>

class TFrmZetlina;

class CZ_EXPORT TAutomatizacionZetlina final : public IAutomatizacionZetlina {
public:
    explicit TAutomatizacionZetlina(TFrmZetlina& pForma) : f_(pForma) {}

    void Empresa(int pInCodigo) override;
    void Concepto(const QString& pStCodigo) override;
    void Prototipo(const QString& pStCodigo) override;
    void TextoFinal(const QStringList& pLineas) override;
    void RangoEmpleados(double pDesde, double pHasta) override;
    void Criterios(const std::vector<TCriterioZetlina>& pCriterios) override;
    std::vector<TClaveZetlina> Seleccion() const override;
    TSesionZetlina Sesion() const override;
    TResultadoLoteZetlina CorrerLote(const QString& pStCarpeta, const TEventosLoteZetlina& pEventos) override;
    void ReporteErrores(const QString& pStArchivo) override;
    TResultadoPreliminarZetlina Preliminar(const QString& pStArchivo,
                                           const TEventosPreliminarZetlina& pEventos) override;
    void SolicitarCancelacion() override;

    // A criterion's date written yyyy-MM-dd, in `pStFormato`; any other text is kept as it is. An ISO
    // date that does not exist raises.
    static QString FechaCriterio(const QString& pStValor, const QString& pStFormato);

private:
    TFrmZetlina& f_;
    std::atomic<bool> cancelar_{false};
};
