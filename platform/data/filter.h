// FilterExpression: parser and evaluator of dataset filter texts ("TIPO = 'ERROR' AND NOT X IS NULL").
#pragma once

#include "platform/data/types.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace data {

// Grammar (keywords and field names in any letter case):
//   expr    := term { OR term }
//   term    := factor { AND factor }
//   factor  := NOT factor | '(' expr ')' | operand ( cmp operand | IS [NOT] NULL )
//   operand := field | [field name] | 'text' (quotes doubled inside) | number | TRUE | FALSE | NULL
//   cmp     := = | <> | != | < | > | <= | >=
// A literal compared with a field is converted to the field's type when the filter is built.
// Comparisons with a null value are unknown (SQL logic): a record passes only when the whole
// expression is true. Texts compare case-sensitively unless caseInsensitive.
class CZ_EXPORT FilterExpression {
public:
    struct Column {
        int index = -1;
        TFieldType type = ftUnknown;
    };
    // Resolves a field name to its column, or nothing when the dataset has no such field.
    using Resolver = std::function<std::optional<Column>(const QString& name)>;

    // Raises EDatabaseError with the position (1-based) on a syntax error, "Campo '%1' no
    // encontrado" for an unknown field and a conversion message for a literal that does not fit
    // its field's type.
    FilterExpression(const QString& text, const Resolver& resolve, bool caseInsensitive);
    ~FilterExpression();
    FilterExpression(const FilterExpression&) = delete;
    FilterExpression& operator=(const FilterExpression&) = delete;

    bool Matches(const std::vector<rtl::Variant>& values) const;

    // The comparisons "field = literal" that every accepted record must satisfy: the whole
    // expression, or the terms of a top-level AND. Empty for other expressions.
    struct EqualityTerm {
        int column = -1;
        TFieldType type = ftUnknown;
        rtl::Variant literal;
    };
    const std::vector<EqualityTerm>& EqualityTerms() const { return equalities_; }
    bool CaseInsensitive() const { return caseInsensitive_; }
    // The field types whose values compare as texts (case-insensitively under the option).
    static bool ComparesAsText(TFieldType type);

    static constexpr int MaxDepth = 100; // nesting of parentheses and NOT

    struct Node;

private:
    std::unique_ptr<Node> root_;
    bool caseInsensitive_;
    std::vector<EqualityTerm> equalities_;
};

} // namespace data
