// Expressions of report texts: the parser, the evaluator and the text templates of memos.
#pragma once

#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <memory>
#include <vector>

namespace rpt {

// Where an expression finds its names while it is evaluated.
class CZ_EXPORT ExpressionContext {
public:
    virtual ~ExpressionContext();
    // A bare name or <name>: variables, PAGE#, LINE, script globals, ... Raises when unknown.
    virtual rtl::Variant variable(const QString& name) = 0;
    // Dataset."FIELD" or <Dataset."FIELD">. Raises when the dataset or field is unknown.
    virtual rtl::Variant field(const QString& dataSet, const QString& field) = 0;
};

struct ExpressionNode;

// Grammar (keywords and function names in any letter case):
//   expr    := orExpr
//   orExpr  := andExpr ("or" andExpr)*          andExpr := compare ("and" compare)*
//   compare := sum (("=" | "<>" | "<" | ">" | "<=" | ">=") sum)?
//   sum     := product (("+" | "-") product)*    product := unary (("*" | "/" | "div" | "mod") unary)*
//   unary   := ("-" | "not") unary | primary
//   primary := number | 'text' ('' inside for a quote) | "(" expr ")" | true | false
//            | "<" reference ">" | reference | name "(" [expr ("," expr)*] ")"
//   reference := name ["." ("\"FIELD\"" | name)]      name := letter (letter | digit | "_")* ["#"]
// Nesting is limited (kMaxDepth); every error raises rtl::EConvertError with a Spanish message.
class CZ_EXPORT Expression {
public:
    static constexpr int kMaxDepth = 48;
    static constexpr int kMaxLength = 4096;

    Expression();
    ~Expression();
    Expression(const Expression&);
    Expression& operator=(const Expression&);

    static Expression parse(const QString& text);
    rtl::Variant evaluate(ExpressionContext& context) const;
    bool isNull() const { return root_ == nullptr; }

private:
    std::shared_ptr<const ExpressionNode> root_;
};

// A memo text: literal parts and [expressions]. A "[" inside quotes or nested brackets of an expression
// does not end it; an unclosed "[" is an error.
class CZ_EXPORT TextTemplate {
public:
    static TextTemplate parse(const QString& text);

    struct Part {
        QString literal;       // printed as is when expression is null
        Expression expression; // the value of one [ ... ]
    };
    const std::vector<Part>& parts() const { return parts_; }
    bool hasExpressions() const;

private:
    std::vector<Part> parts_;
};

} // namespace rpt
