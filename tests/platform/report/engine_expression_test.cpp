// Expressions of report texts: values, operators, functions, references and syntax errors.
#include "platform/report/expression.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"
#include "tests/platform/report/engine_fixtures.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

using rpt::Expression;
using rtl::Variant;

// Names resolve from two maps; anything else is an error, as in the engine.
class MapContext : public rpt::ExpressionContext {
public:
    // Keys must be stored in upper case. variable() upper-cases the requested name before looking
    // it up, so <TOTAL> and <total> give the same entry, while a key added here in lower case
    // could not be found.
    QMap<QString, Variant> variables;
    QMap<QString, Variant> fields; // "Dataset.FIELD"
    Variant variable(const QString& name) override {
        if (!variables.contains(name.toUpper())) {
            throw rtl::EConvertError(QStringLiteral("Variable desconocida: %1.").arg(name));
        }
        return variables.value(name.toUpper());
    }
    // Unlike variable(), the lookup keeps the case of both parts: dataset Emp and field SUELDO
    // make the key "Emp.SUELDO". Presence is tested apart from the value, so a field that holds
    // null is returned as null and does not raise.
    Variant field(const QString& ds, const QString& f) override {
        const QString key = ds + QLatin1Char('.') + f;
        if (!fields.contains(key)) {
            throw rtl::EConvertError(QStringLiteral("Campo desconocido: %1.").arg(key));
        }
        return fields.value(key);
    }
};

class ExpressionTest : public ::testing::Test {
protected:
    // The English settings are installed before any test body runs and are held as a member for
    // the whole test. Expected texts such as "1,234.50" and "3/5/2024" depend on them.
    ExpressionTest() : settings_(rtl::FormatSettings::english()) {
        ctx.variables[QStringLiteral("LINE")] = Variant(3);
        ctx.variables[QStringLiteral("TOTAL")] = Variant(1500.5);
        ctx.variables[QStringLiteral("PAGE#")] = Variant(2);
        ctx.fields[QStringLiteral("Emp.NOMBRE")] = Variant("  Ana  ");
        ctx.fields[QStringLiteral("Emp.SUELDO")] = Variant(1234.5);
        ctx.fields[QStringLiteral("Emp.NULO")] = Variant::null();
        ctx.fields[QStringLiteral("Emp.FECHA")] = Variant::fromDate(rtl::EncodeDate(2024, 3, 5));
    }
    // Runs both stages, parse and evaluate, so an exception from either one reaches the caller.
    // The result is compared as text, and a null result becomes the empty string.
    QString eval(const QString& text) { return rtl::VarToStr(Expression::parse(text).evaluate(ctx)); }

    rtl::ScopedFormatSettings settings_;
    MapContext ctx;
};

TEST_F(ExpressionTest, EvaluatesValuesOperatorsAndFunctions) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Several rows pin one rule each. "10 - 4 - 3" is 3 because subtraction groups from the left;
    // grouping from the right would give 10 - 1 = 9. "-7 MOD 3" is -1 because the remainder takes
    // the sign of the dividend: -7 = -2 * 3 - 1. Adding 5 to 'N' joins text, and "2147483647 + 1"
    // must pass the 32-bit limit without wrapping.
    const Case cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 4 - 3", "3"},
        {"7 / 2", "3.5"},
        {"7 div 2", "3"},
        {"-7 MOD 3", "-1"},
        {"'Total: ' + 'neto'", "Total: neto"},
        {"'It''s'", "It's"},
        {"'N' + 5", "N5"},
        {"<TOTAL> - 0.5", "1500"},
        {"(<LINE> MOD 2)<>0", "True"},
        {"(<LINE> mod 2) = 0", "False"},
        {"LINE >= 3 and not (LINE > 3)", "True"},
        {"1 = 2 or 2 <= 2", "True"},
        {"'abc' < 'abd'", "True"},
        {"<Emp.\"SUELDO\"> > 1000", "True"},
        {"Emp.\"NOMBRE\"", "  Ana  "},
        {"Trim(<Emp.\"NOMBRE\">) + ' ' + UpperCase('pérez')", "Ana PÉREZ"},
        {"LowerCase('ABC')", "abc"},
        {"FormatFloat('#,##0.00', <Emp.\"SUELDO\">)", "1,234.50"},
        {"IntToStr(41 + 1)", "42"},
        {"DateToStr(<Emp.\"FECHA\">)", "3/5/2024"},
        {"Copy('abcdef', 2, 3)", "bcd"},
        {"IIF(<LINE> > 2, 'si', 'no')", "si"},
        {"Length('hola')", "4"},
        {"<PAGE#> + 1", "3"},
        {"2147483647 + 1", "2147483648"},
        {"1.5e2", "150"},
        // A null field stays null through arithmetic and prints empty; functions of numbers print empty.
        {"<Emp.\"NULO\"> + 1", ""},
        {"FormatFloat('0.00', <Emp.\"NULO\">)", ""},
        {"<Emp.\"NULO\"> = 0", "False"},
    };
    for (const Case& c : cases) {
        // Both sides are decoded as UTF-8 because some rows hold accented letters, as in 'pérez'.
        EXPECT_EQ(eval(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST_F(ExpressionTest, RejectsBadSyntaxWithASpanishMessage) {
    // These must fail in the parser alone, as no context is supplied. "Foo(1," is here for its
    // missing end, not for the unknown function name: the complete call "Foo(1)" is checked
    // through eval in the next test.
    const char* bad[] = {"",     "1 +",    "(1 + 2", "'sin cerrar", "1 2",  "<LINE",        "<>",
                         "Emp.", "Foo(1,", "3 $ 4",  "not",         "1 ==", "Emp.\"SUELDO", ")"};
    for (const char* text : bad) {
        // errorOf returns an empty string when nothing is thrown, so a text that parses by mistake
        // fails the prefix check below.
        const QString message = enginetest::errorOf([&] { Expression::parse(QString::fromUtf8(text)); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Expresión inválida")))
            << text << " -> " << message.toStdString();
    }
}

TEST_F(ExpressionTest, EvaluationErrorsRaise) {
    // Going through eval leaves open which stage raises. The unknown variable Nadie and the
    // unknown field OTRO are refused by MapContext. The last entry shows that text accepts "+" as
    // joining but has no "-".
    const char* bad[] = {"Foo(1)", "Trim(1, 2)", "1 / 0", "5 mod 0", "Nadie + 1", "Emp.\"OTRO\"", "'x' - 1"};
    for (const char* text : bad) {
        EXPECT_THROW(eval(QString::fromUtf8(text)), rtl::Exception) << text;
    }
}

TEST_F(ExpressionTest, DepthAndLengthAreBounded) {
    // Deep nesting of every recursive form ends in an error, never in a stack overflow.
    for (const QString& open :
         {QStringLiteral("("), QStringLiteral("-"), QStringLiteral("not "), QStringLiteral("Trim(")}) {
        // The 500 openers are never closed, so some of these texts are also plain syntax errors.
        // Looking for "anidada" in the message shows that the depth limit stopped the parser, not
        // the missing end.
        const QString text = open.repeated(500) + QStringLiteral("1");
        EXPECT_TRUE(enginetest::errorOf([&] { Expression::parse(text); }).contains(QStringLiteral("anidada")))
            << open.toStdString();
    }
    // The counterpart of the limit: 20 balanced levels must still be accepted, so the bound cannot
    // be tightened below ordinary use.
    EXPECT_EQ(eval(QStringLiteral("(").repeated(20) + QStringLiteral("1") + QStringLiteral(")").repeated(20)),
              QStringLiteral("1"));
    // 3000 repeats of "1+" and a final "1" make 6001 characters. Here just the exception type is
    // checked; the next case, with 2001 characters, must name the number of operators as the
    // cause.
    EXPECT_THROW(Expression::parse(QStringLiteral("1+").repeated(3000) + QStringLiteral("1")),
                 rtl::EConvertError);
    EXPECT_TRUE(enginetest::errorOf([] {
                    Expression::parse(QStringLiteral("1+").repeated(1000) + QStringLiteral("1"));
                }).contains(QStringLiteral("demasiados operadores")));
    // 200 additions stay within the limit, and the sum of 201 ones proves that none was dropped.
    EXPECT_EQ(eval(QStringLiteral("1+").repeated(200) + QStringLiteral("1")), QStringLiteral("201"));
}

TEST_F(ExpressionTest, TextTemplatesSplitLiteralsAndBracketedExpressions) {
    // The second expression holds brackets inside a quoted string. The splitter must skip quoted
    // text when it looks for the closing bracket, or it would end the expression after "[x".
    const auto t =
        rpt::TextTemplate::parse(QStringLiteral("Período [Emp.\"NOMBRE\"] de [IIF(1 = 1, '[x]', 'y')]!"));
    // The five parts alternate: "Período ", the field, " de ", the IIF call and "!". The check is
    // fatal because the lines below index into the list.
    ASSERT_EQ(t.parts().size(), 5u);
    EXPECT_EQ(t.parts()[0].literal, QStringLiteral("Período "));
    EXPECT_FALSE(t.parts()[1].expression.isNull());
    EXPECT_EQ(rtl::VarToStr(t.parts()[3].expression.evaluate(ctx)), QStringLiteral("[x]"));
    EXPECT_EQ(t.parts()[4].literal, QStringLiteral("!"));
    EXPECT_FALSE(rpt::TextTemplate::parse(QStringLiteral("sin expresiones")).hasExpressions());
    EXPECT_THROW(rpt::TextTemplate::parse(QStringLiteral("abierto [1 + 2")), rtl::EConvertError);
    EXPECT_THROW(rpt::TextTemplate::parse(QStringLiteral("vacío []")), rtl::EConvertError);
}

} // namespace
