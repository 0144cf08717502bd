// Fuzz target: the parse of the extra parameter text and of the version and date text that the
// client hands to the module's load entry points.
#include "module/CZetlina.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool empiezaPorAnd(const QString& texto) {
    return texto.left(3).toUpper() == QLatin1String("AND");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const QString texto = in.restText();

    const TParametrosHpv hpv = AnalizarParametrosHpv(texto);
    // Every condition fragment leaves the list; what is kept as the condition is one of them.
    for (const QString& valor : hpv.Valores) {
        if (empiezaPorAnd(valor))
            __builtin_trap();
    }
    if (!hpv.Condicion.isEmpty() && !empiezaPorAnd(hpv.Condicion))
        __builtin_trap();

    const TVersionFecha vf = SepararVersionFecha(texto);
    if (vf.Version.contains(QLatin1Char(';')) || vf.Fecha.contains(QLatin1Char(';')))
        __builtin_trap();
    return 0;
}
