// The script of the projection report frxReporte: its globals, constants and before-print routines,
// registered with the report by name.
#pragma once

#include "platform/rtl/export.h"

namespace rpt {
class Report;
class ScriptContext;
} // namespace rpt

// Height of one list row, in centimetres.
inline constexpr long double cRegHeigth = 0.40L;
// Report pixels in one centimetre.
inline constexpr long double fr1cm = 37.7953L;

// Convierte milimetros a pixeles (its argument is really in centimetres).
CZ_EXPORT long double mm_to_Pixel(long double pExValor);

// Sizes the three list bands and their frame lines from the report's Cantidad variables and resets
// the totals.
CZ_EXPORT void DetailData1OnBeforePrint(rpt::ScriptContext& pContexto);
// Adds the earning (deduction) row about to print to its total.
CZ_EXPORT void MasterData5OnBeforePrint(rpt::ScriptContext& pContexto);
CZ_EXPORT void MasterData6OnBeforePrint(rpt::ScriptContext& pContexto);
// The estimated net: earnings less deductions.
CZ_EXPORT void Child3OnBeforePrint(rpt::ScriptContext& pContexto);

// Registers the routines and sets the globals gDoGanancias, gDoDeducciones and gDoNeto to 0.
CZ_EXPORT void RegistrarScriptZetlina(rpt::Report& pReporte);
