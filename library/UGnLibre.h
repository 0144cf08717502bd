// TDtmGnLibre: the general library data module (date and calendar arithmetic, number and text formatting).
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

enum TTipoRedondeo { trNormal, trPorArriba, trPorAbajo };

using TArrayPalabras = QStringList;
// Index 0 the left bound, index 1 the right bound of a range.
using TArrayVar = std::array<rtl::Variant, 2>;

class CZ_EXPORT TDtmGnLibre : public rtl::TComponent {
public:
    explicit TDtmGnLibre(rtl::TComponent* AOwner);
    ~TDtmGnLibre() override;

    // Dates and calendars. Calendar type: "A" actual, "C" commercial (30-day months); first character,
    // capitals only.
    std::int16_t DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                           const QString& pStTipoDeCalentario);
    std::int16_t DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin,
                                 const QString& pStTipoDeCalentario);
    void ValidarLimFecCalCom(std::uint16_t& pWoYear, std::uint16_t& pWoMonth, std::uint16_t& pWoDay);
    void ValidarLimFecCalComInic(std::uint16_t& pWoYear, std::uint16_t& pWoMonth, std::uint16_t& pWoDay);
    bool EsBisiesto(std::uint16_t Year);
    // Month normalised into 1..12 (moving the year), day clamped to the month's end; EConvertError when
    // the date still does not exist.
    rtl::TDateTime EncodeDateC(std::int16_t pSmAno, std::int16_t pSmMes, std::int16_t pSmDia);
    // Units "D" days, "S" weeks, "M" months, "A"/"Y" years, in any case.
    rtl::TDateTime SumaAFecha(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                              bool pBoAjusteUnDia);
    // As SumaAFecha; with days in the commercial calendar ("C") every 31st in the span is skipped.
    rtl::TDateTime SumaAFechaComerc(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha,
                                    bool pBoAjusteUnDia, QChar pChTipoCalen);
    // Units "H", "M", "S", "L" (milliseconds), in any case; the date part is dropped.
    rtl::TDateTime SumaATiempo(std::int16_t pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo);
    std::uint16_t Year(rtl::TDateTime pTDFecha);
    std::uint16_t Month(rtl::TDateTime pTDFecha);
    std::uint16_t Day(rtl::TDateTime pTDFecha);
    rtl::TDateTime EneroPrimero(rtl::TDateTime pDTFecha);
    rtl::TDateTime DiciembreUltimo(rtl::TDateTime pDTFecha);
    rtl::TDateTime PrimerDiaDelMes(rtl::TDateTime pDTFecha);
    rtl::TDateTime UltimoDiaDelMes(rtl::TDateTime pDTFecha);

    // Stopwatches 1..10, shared by the whole process. Action "I" starts, "R" reads the elapsed days.
    rtl::TDateTime Cronometro(std::uint8_t pByCronometro, QChar pChAccion);
    void IniciarCronometro(std::uint8_t pByCronometro);
    rtl::TDateTime GetTiempoCronometro(std::uint8_t pByCronometro);
    // "0D:1H:2M:3S." style text of the span; negative numbers when the end is before the start.
    QString TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina);

    // Rounding.
    long double RedondearFloat(long double pExNumero, std::int16_t pSmPotenciaDiez);
    long double RedondearValor(long double pNumeroARedondear, std::int32_t pNumeroDeRedondeo,
                               TTipoRedondeo pTipoRedondeo);
    long double RedondearVenez(long double pExNumero);

    // Number and text formatting in the user's regional settings.
    long double FormatearFloat(const QString& pStFormato, long double pExNumero);
    QString FormatFloatDef(const QString& Format, const rtl::Variant& Value, long double Default);
    QString FStFormatearFlotante(long double PExValFlot);
    QString FormatearNumero(long double pExNumero, const QString& pStSeparador, std::int16_t pSmDecimales);
    // Truncation and justification letters "D" (right) and "I" (left), capitals only.
    QString CorregirLongitud(std::int16_t pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                             QChar pChRelleno, QChar pChJustificacion);
    QString FormatearFecha(rtl::TDateTime pTDFecha, const QString& pStFormato);
    QString NombreMes(std::int16_t pSmMes, QChar pChTipo);
    TArrayPalabras SepararPalabras(const QString& pStFrase);

    // Tests that answer false instead of raising.
    bool EsNumero(const rtl::Variant& pVrNumero);
    bool EsFecha(const rtl::Variant& pVrFecha);

    // Both elements Null when the ranges do not meet.
    TArrayVar IntersecRangNum(const rtl::Variant& pVrRango1Izq, const rtl::Variant& pVrRango1Der,
                              const rtl::Variant& pVrRango2Izq, const rtl::Variant& pVrRango2Der);
};
