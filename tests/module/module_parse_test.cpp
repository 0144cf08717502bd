// The extra parameter text, the version;date split and the identity settings of the module.
#include "module/CZetlina.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Valores collects the ordinary pieces of a text and Condicion holds one fragment, so a case names
// both results. An empty condition means that no piece counted as a fragment.
struct ParseCase {
    const char* name;
    const char* text;
    QStringList values;
    const char* condition;
};

TEST(ParametrosHpv, SplitsValuesAndTakesTheFirstAndFragment) {
    // Traced on the second case: X goes to the values, the quoted piece begins with AND and
    // becomes the condition, Y goes to the values again. In the third case the second fragment is
    // dropped: it appears neither in the condition nor among the values.
    const ParseCase cases[] = {
        {"plain and quoted value", R"(A B "C D")", {"A", "B", "C D"}, ""},
        {"fragment between values", R"(X "AND COD_EMPL = 10" Y)", {"X", "Y"}, "AND COD_EMPL = 10"},
        {"two fragments, first kept whatever the case", R"("and x = 1" "AND y = 2")", {}, "and x = 1"},
        {"a word beginning with AND counts", "ANDES Z", {"Z"}, "ANDES"},
        {"blanks inside quotes are trimmed", R"("  P Q  " R)", {"P Q", "R"}, ""},
        {"quotes inside an unquoted value are dropped", R"(a"b c)", {"ab", "c"}, ""},
        {"unclosed quote takes the rest", R"(K "L M)", {"K", "L M"}, ""},
        {"leading blanks and runs of blanks", "   U    V\t W  ", {"U", "V", "W"}, ""},
        {"an empty quoted value is a value", R"("" T)", {"", "T"}, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TParametrosHpv r = AnalizarParametrosHpv(QString::fromUtf8(c.text));
        EXPECT_EQ(r.Valores, c.values);
        EXPECT_EQ(r.Condicion, QString::fromUtf8(c.condition));
    }
}

TEST(ParametrosHpv, BlanksOnlyGiveNothing) {
    const TParametrosHpv r = AnalizarParametrosHpv("   \t ");
    EXPECT_TRUE(r.Valores.isEmpty());
    EXPECT_TRUE(r.Condicion.isEmpty());
}

// Text after a second semicolon is discarded, not joined to the date: "1.0;26/05/2020;extra" gives
// "1.0" and "26/05/2020". A missing piece comes back as an empty text, on either side.
TEST(VersionFecha, SplitsAtTheFirstSemicolonIntoAtMostTwoPieces) {
    struct Case {
        const char* text;
        const char* version;
        const char* date;
    } const cases[] = {
        {"20.0.5.1;26/05/2020", "20.0.5.1", "26/05/2020"},
        {"20.0.5.1", "20.0.5.1", ""},
        {"", "", ""},
        {";26/05/2020", "", "26/05/2020"},
        {"1.0;", "1.0", ""},
        {"1.0;26/05/2020;extra", "1.0", "26/05/2020"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TVersionFecha r = SepararVersionFecha(c.text);
        EXPECT_EQ(r.Version, c.version);
        EXPECT_EQ(r.Fecha, c.date);
    }
}

TEST(IdentidadServidor, DefaultsHaveTheirFormAndSettingsReplaceThemOnlyWhenValid) {
    {
        // The inner block ends the life of these guards before the second group is made, so the
        // two groups never overlap.
        cztest::EnvGuard g1("CZETLINA_SERVER_GUID", QString());
        cztest::EnvGuard g2("CZETLINA_SERVER_GUID_NET", QString());
        cztest::EnvGuard g3("CZETLINA_PUBLIC_KEY_TOKEN", QString());
        const TIdentidadServidor id = IdentidadServidor();
        EXPECT_TRUE(EsGuidValido(id.ServerGUID)) << id.ServerGUID.toStdString();
        // 38 is 32 hexadecimal digits, 4 hyphens and the 2 braces.
        EXPECT_EQ(id.ServerGUID.size(), 38);
        EXPECT_TRUE(EsGuidValido(id.ServerGUIDNet));
        EXPECT_NE(id.ServerGUID, id.ServerGUIDNet);
        EXPECT_TRUE(EsTokenValido(id.PublicKeyToken));
        EXPECT_EQ(id.ServerName, "VZetlina.VZetlinaDmr");
        EXPECT_EQ(id.ServerNameNet, "VZetlinaBD.VZetlina");
    }
    // One valid setting stands beside two with a single defect each. The valid one must be used
    // while the others are refused, which shows that every setting is judged on its own.
    const QString guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    cztest::EnvGuard g1("CZETLINA_SERVER_GUID", guid);
    cztest::EnvGuard g2("CZETLINA_SERVER_GUID_NET", "01234567-89AB-CDEF-0123-456789ABCDEF"); // no braces
    cztest::EnvGuard g3("CZETLINA_PUBLIC_KEY_TOKEN", "0123456789ABCDEF");                    // upper case
    const TIdentidadServidor id = IdentidadServidor();
    EXPECT_EQ(id.ServerGUID, guid);
    // A refused setting must yield a different value that is itself valid, so both the inequality
    // and the form are checked.
    EXPECT_NE(id.ServerGUIDNet, "01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_TRUE(EsGuidValido(id.ServerGUIDNet));
    EXPECT_NE(id.PublicKeyToken, "0123456789ABCDEF");
    EXPECT_TRUE(EsTokenValido(id.PublicKeyToken));
}

} // namespace
