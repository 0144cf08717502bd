// The named parameter list: name lookup, typed reads, and the variant-array transport form.
#include "util/uTcvParametros.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"

#include <gtest/gtest.h>

using rtl::Variant;

namespace {

// mismo tells whether both spellings must lead to one parameter (true) or to two (false).
struct NombreCaso {
    QString primero;
    QString segundo;
    bool mismo;
};

class NombresParametro : public ::testing::TestWithParam<NombreCaso> {};

} // namespace

TEST_P(NombresParametro, SetParamFindsTheNameAfterTrimmingAndCaseOfAToZ) {
    const NombreCaso& c = GetParam();
    TcvParametros lista(nullptr);
    // SetParam returns the list, so calls can be chained. If the second name matches, its value
    // replaces the first and one parameter holds 2; otherwise there are two parameters, holding 1
    // and 2.
    lista.SetParam(c.primero, 1).SetParam(c.segundo, 2);
    if (c.mismo) {
        ASSERT_EQ(lista.Count(), 1);
        EXPECT_EQ(lista.ByIndex(0)->Nombre(), c.primero); // the first spelling is kept
        EXPECT_EQ(lista.ByIndex(0)->AsInteger(), 2);
        // Compares addresses: the lookup must give the stored parameter itself, not another one
        // with the same content.
        EXPECT_EQ(lista.GetParametro(c.segundo), lista.ByIndex(0));
    } else {
        ASSERT_EQ(lista.Count(), 2);
        EXPECT_EQ(lista.ByIndex(1)->Nombre(), c.segundo);
        EXPECT_EQ(lista.ByIndex(0)->AsInteger(), 1);
    }
}

// Blanks, tabs and line ends around a name are ignored, but a blank inside it counts. Ñ and ñ stay
// different because they are outside A to Z.
INSTANTIATE_TEST_SUITE_P(Tabla, NombresParametro,
                         ::testing::Values(NombreCaso{"Fecha", "  FECHA ", true},
                                           NombreCaso{"Fecha", "\tfecha\r\n", true},
                                           NombreCaso{"cod_empl", "COD_EMPL", true},
                                           NombreCaso{QStringLiteral("Año"), QStringLiteral("AÑO"), false},
                                           NombreCaso{QStringLiteral("Año"), QStringLiteral("Ano"), false},
                                           NombreCaso{"Fecha Fin", "FechaFin", false},
                                           NombreCaso{"A", "AB", false}));

// Access by index never creates anything, so -1 and Count() give a null pointer. Access through
// Parametro() adds an unknown name at the end with a Null value, so a mere lookup can make the
// list grow.
TEST(Parametros, LookupCreatesMissingNamesAndIndexOutOfRangeGivesNone) {
    TcvParametros lista(nullptr);
    lista.SetParam("A", 1).SetParam("B", "x");
    EXPECT_EQ(lista.ByIndex(-1), nullptr);
    EXPECT_EQ(lista.ByIndex(lista.Count()), nullptr);
    EXPECT_EQ(lista.ByIndex(1)->Nombre(), "B");

    TcvParametro* nuevo = lista.Parametro("C");
    ASSERT_NE(nuevo, nullptr);
    EXPECT_EQ(lista.Count(), 3);
    EXPECT_TRUE(nuevo->Valor().isNull());
    EXPECT_EQ(lista.ByIndex(2), nuevo);
}

TEST(Parametros, DeleteKeepsTheOrderOfTheRestAndIgnoresMissingNames) {
    TcvParametros lista(nullptr);
    lista.SetParam("A", 1).SetParam("B", 2).SetParam("C", 3);
    // The name is matched like in SetParam, so " b " removes B and C moves from index 2 to 1.
    lista.DeleteParam(" b ");
    lista.DeleteParam("Z");
    ASSERT_EQ(lista.Count(), 2);
    EXPECT_EQ(lista.ByIndex(0)->Nombre(), "A");
    EXPECT_EQ(lista.ByIndex(1)->Nombre(), "C");
    EXPECT_EQ(lista.Clear().Count(), 0);
    EXPECT_EQ(lista.ByIndex(0), nullptr);
}

TEST(Parametros, OwnerFreesTheList) {
    auto* dueno = new rtl::TComponent(nullptr);
    // Passing the owner registers the list with it. From then on the owner deletes the list, so it
    // must be on the heap and must not be deleted separately.
    auto* lista = new TcvParametros(dueno);
    lista->SetParam("A", Variant::arrayOf({1, "x"}));
    EXPECT_EQ(dueno->ComponentCount(), 1);
    delete dueno; // the sanitizer build reports a leak or double free here
}

namespace {

// One stored value and the result expected from each typed read; fecha serves both AsDateTime and
// AsDate. nombre becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
struct LecturaCaso {
    const char* nombre;
    Variant valor;
    QString texto;
    std::int32_t entero;
    double real;
    bool booleano;
    rtl::TDateTime fecha;
};

class LecturasTipadas : public ::testing::TestWithParam<LecturaCaso> {};

} // namespace

TEST_P(LecturasTipadas, NeverRaiseAndGiveTheNeutralValueOnFailure) {
    // Fixes the decimal point and the month-first date order, so "3/5/2024" reads as 5 March
    // whatever the settings of the machine.
    rtl::ScopedFormatSettings regional(rtl::FormatSettings::english());
    const LecturaCaso& c = GetParam();
    TcvParametro p("P", c.valor);
    EXPECT_EQ(p.AsString(), c.texto);
    EXPECT_EQ(p.AsInteger(), c.entero);
    EXPECT_DOUBLE_EQ(p.AsFloat(), c.real);
    EXPECT_EQ(p.AsBoolean(), c.booleano);
    EXPECT_DOUBLE_EQ(p.AsDateTime(), c.fecha);
    EXPECT_DOUBLE_EQ(p.AsDate(), c.fecha);
}

// Reads convert when they can: 2.75 as an integer rounds to 3. 3e9 exceeds the 32-bit maximum of
// 2147483647, so the integer read gives 0 while the float read keeps it. The text "12" is a number
// but neither a date nor a boolean, and an array gives neutral values throughout.
INSTANTIATE_TEST_SUITE_P(
    Tabla, LecturasTipadas,
    ::testing::Values(LecturaCaso{"Vacio", Variant(), "", 0, 0, false, 0},
                      LecturaCaso{"Nulo", Variant::null(), "", 0, 0, false, 0},
                      LecturaCaso{"TextoNumero", Variant("12"), "12", 12, 12, false, 0},
                      LecturaCaso{"TextoNoNumero", Variant("abc"), "abc", 0, 0, false, 0},
                      LecturaCaso{"TextoVerdadero", Variant("true"), "true", 0, 0, true, 0},
                      LecturaCaso{"Real", Variant(2.75), "2.75", 3, 2.75, true, 2.75},
                      LecturaCaso{"FueraDeRango", Variant(3e9), "3000000000", 0, 3e9, true, 3e9},
                      LecturaCaso{"TextoFecha", Variant("3/5/2024"), "3/5/2024", 0, 0, false,
                                  rtl::EncodeDate(2024, 3, 5)},
                      LecturaCaso{"Arreglo", Variant::arrayOf({1, 2}), "", 0, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The stored type matters because the variant itself is what travels in the transport array.
// setAsDate stores a plain Double and setAsDateTime a Date, although both are given the same
// moment.
TEST(Parametros, TypedWritesStoreTheirVariantType) {
    TcvParametro p("P");
    const rtl::TDateTime momento = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    p.setAsDate(momento);
    EXPECT_EQ(p.Valor().type(), rtl::VarType::Double);
    EXPECT_DOUBLE_EQ(p.AsDate(), momento); // the time of day stays
    p.setAsDateTime(momento);
    EXPECT_EQ(p.Valor().type(), rtl::VarType::Date);
    p.setAsInteger(-7);
    EXPECT_EQ(p.Valor().type(), rtl::VarType::Integer);
    p.setAsFloat(0.5);
    EXPECT_EQ(p.Valor().type(), rtl::VarType::Double);
    p.setAsBoolean(true);
    EXPECT_EQ(p.Valor().type(), rtl::VarType::Boolean);
    p.setAsString("x");
    EXPECT_TRUE(p.Valor().isStr());
}

// For n parameters the array has n + 3 elements: the marker, the names joined with semicolons, the
// n values and one empty element. Two parameters therefore give a high bound of 4.
TEST(Transporte, LayoutHasMarkerNamesValuesAndAnEmptyLastElement) {
    TcvParametros lista(nullptr);
    lista.SetParam("A", 1).SetParam("B", "x");
    Variant arreglo;
    lista.AssignToVarArray(arreglo);
    ASSERT_TRUE(arreglo.isArray());
    EXPECT_EQ(arreglo.arrayLowBound(), 0);
    ASSERT_EQ(arreglo.arrayHighBound(), 4);
    EXPECT_TRUE(arreglo[0].identical(Variant("<%PARAMETROS%>")));
    EXPECT_TRUE(arreglo[1].identical(Variant("A;B")));
    EXPECT_TRUE(arreglo[2].identical(Variant(1)));
    EXPECT_TRUE(arreglo[3].identical(Variant("x")));
    EXPECT_TRUE(arreglo[4].isEmpty());
}

TEST(Transporte, EmptyListFlattensToAnArrayWithoutElements) {
    TcvParametros lista(nullptr);
    // Starts with a number to show that the previous content of the output variable is replaced.
    Variant arreglo = 5;
    lista.AssignToVarArray(arreglo);
    ASSERT_TRUE(arreglo.isArray());
    EXPECT_EQ(arreglo.arrayLowBound(), 0);
    EXPECT_EQ(arreglo.arrayHighBound(), -1);
    // The array without elements carries no marker, yet rebuilding from it must still remove the
    // parameter already in the list.
    lista.SetParam("Resto", 1);
    EXPECT_EQ(lista.AssignFromVarArray(arreglo).Count(), 0);
}

// Covers values that are easily altered on the way: Null and Empty must stay distinct, the blanks
// in " Año " belong to the name, and the semicolon in "ñ;no" must not split anything, since it is
// in a value and not among the names.
TEST(Transporte, RoundTripKeepsNamesOrderAndValues) {
    TcvParametros origen(nullptr);
    origen.SetParam(QStringLiteral(" Año "), Variant::fromDate(45356.5))
        .SetParam("Nulo", Variant::null())
        .SetParam("Vacio", Variant())
        .SetParam("Real", 1234.5)
        .SetParam("Si", true)
        .SetParam("Lista", Variant::arrayOf({1, "dos"}))
        .SetParam("Texto", QStringLiteral("ñ;no"));
    Variant arreglo;
    origen.AssignToVarArray(arreglo);

    TcvParametros destino(nullptr);
    // Has to disappear: the rebuild replaces the content of the list instead of adding to it.
    destino.SetParam("Viejo", 1);
    destino.AssignFromVarArray(arreglo);
    ASSERT_EQ(destino.Count(), origen.Count());
    for (int i = 0; i < origen.Count(); ++i) {
        SCOPED_TRACE(origen.ByIndex(i)->Nombre().toStdString());
        EXPECT_EQ(destino.ByIndex(i)->Nombre(), origen.ByIndex(i)->Nombre());
        const Variant& a = origen.ByIndex(i)->Valor();
        const Variant& b = destino.ByIndex(i)->Valor();
        // Arrays are compared through their second element, "dos".
        if (a.isArray()) {
            ASSERT_TRUE(b.isArray());
            EXPECT_TRUE(b[1].identical(a[1]));
        } else {
            EXPECT_TRUE(b.identical(a));
        }
    }
}

// The array held by Paquete describes A = 7, so the list must end with A alone. The argument
// refers to storage that the list owns, so its content has to be secured before the old parameters
// are freed.
TEST(Transporte, RebuildFromAnArrayHeldByTheListItself) {
    TcvParametros fuente(nullptr);
    fuente.SetParam("A", 7);
    Variant arreglo;
    fuente.AssignToVarArray(arreglo);

    TcvParametros lista(nullptr);
    lista.SetParam("Paquete", arreglo);
    // The argument is a value of the list, which the rebuild frees first.
    lista.AssignFromVarArray(lista.ByIndex(0)->Valor());
    ASSERT_EQ(lista.Count(), 1);
    EXPECT_EQ(lista.ByIndex(0)->Nombre(), "A");
    EXPECT_EQ(lista.ByIndex(0)->AsInteger(), 7);
}

namespace {

Variant arreglo(std::vector<Variant> elementos) {
    return Variant::arrayOf(std::move(elementos));
}

// The expected list is given as its ToString text, which shows names, values and order in one
// comparison.
struct ReconstruccionCaso {
    const char* nombre;
    Variant entrada;
    QString esperado; // ToString of the rebuilt list
};

class Reconstruccion : public ::testing::TestWithParam<ReconstruccionCaso> {};

} // namespace

TEST_P(Reconstruccion, MalformedOrPartialArraysGiveWhatTheyCarry) {
    const ReconstruccionCaso& c = GetParam();
    TcvParametros lista(nullptr);
    // Present beforehand so that an empty expected text also proves that rejected input clears the
    // list.
    lista.SetParam("Previo", 1);
    EXPECT_NO_THROW(lista.AssignFromVarArray(c.entrada));
    EXPECT_EQ(lista.ToString(), c.esperado);
}

// The marker must be a text with the exact case. Values go to names by position: "A;B;C" with two
// values gives A and B and drops C. In "A; a ;B" with 1, 2, 3 the second name matches A, so A ends
// with 2 and B takes 3. A final empty element is not needed and adds no parameter when present.
INSTANTIATE_TEST_SUITE_P(
    Tabla, Reconstruccion,
    ::testing::Values(
        ReconstruccionCaso{"NoArreglo", Variant("<%PARAMETROS%>"), ""},
        ReconstruccionCaso{"Vacio", Variant(), ""},
        ReconstruccionCaso{"SinMarca", arreglo({"A", "A", 1}), ""},
        ReconstruccionCaso{"MarcaEnMinusculas", arreglo({"<%parametros%>", "A", 1}), ""},
        ReconstruccionCaso{"MarcaNoTexto", arreglo({5, "A", 1}), ""},
        ReconstruccionCaso{"SoloMarca", arreglo({"<%PARAMETROS%>"}), ""},
        ReconstruccionCaso{"NombresVacios", arreglo({"<%PARAMETROS%>", "", 1}), ""},
        ReconstruccionCaso{"FaltanValores", arreglo({"<%PARAMETROS%>", "A;B;C", 1, 2}), "A = 1\r\nB = 2\r\n"},
        ReconstruccionCaso{"RepetidoGanaElUltimo", arreglo({"<%PARAMETROS%>", "A; a ;B", 1, 2, 3}),
                           "A = 2\r\nB = 3\r\n"},
        ReconstruccionCaso{"BlancosSonDelNombre", arreglo({"<%PARAMETROS%>", " X ;Y", "u", "v", Variant()}),
                           " X  = u\r\nY = v\r\n"}),
    [](const auto& info) { return std::string(info.param.nombre); });

// A Null value leaves nothing after the equals sign. An array has no text form and raises an error
// here, unlike AsString, which gives an empty text for it.
TEST(Parametros, ToStringWritesOneLinePerParameter) {
    TcvParametros lista(nullptr);
    EXPECT_EQ(lista.ToString(), "");
    lista.SetParam("A", 1).SetParam("B", Variant::null());
    EXPECT_EQ(lista.ToString(), "A = 1\r\nB = \r\n");
    lista.SetParam("C", Variant::arrayOf({1}));
    EXPECT_THROW(lista.ToString(), rtl::EVariantError);
}
