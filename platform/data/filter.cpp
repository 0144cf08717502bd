// FilterExpression: tokenizer, recursive-descent parser with a depth limit, three-valued evaluator.
#include "platform/data/filter.h"

#include "platform/data/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <QDateTime>

namespace data {

namespace {

// Turns a filter text into a tree of conditions and tests rows of values against it. The
// FilterExpression constructor runs Parser, which pulls tokens one at a time from Lexer, resolves
// field names to column indexes and converts literals, so errors in the text surface before a row
// is tested. Matches then walks the finished tree with Evaluate, reading row values by column
// index, so the row must use the same indexes that the resolver returned. The constructor also
// gathers the field-to-literal equalities from the top of the tree. Lexer and Parser state lasts
// only for the parse.
enum class Tok { End, Name, Text, Number, Op, LParen, RParen };

struct Token {
    Tok kind = Tok::End;
    QString text; // name, text literal, number text or operator
    int pos = 0;  // 1-based
    bool bracketed = false;
};

enum class Cmp { Eq, Ne, Lt, Gt, Le, Ge };

// Unknown is the result of comparing with a null. It has to stay distinct from False, because NOT
// turns False into True but leaves Unknown as it is.
enum Tri : unsigned char { False = 0, True = 1, Unknown = 2 };

// Being noreturn lets Next and ParseOperand end in a call to this function without returning a
// value.
[[noreturn]] void SyntaxError(int pos, const QString& what) {
    throw rtl::EDatabaseError(
        QStringLiteral("Error de sintaxis en el filtro, posición %1: %2").arg(pos).arg(what));
}

class Lexer {
public:
    explicit Lexer(const QString& text) : s_(text) {}

    // Skips blanks and reads one token. At the end of the text it returns End, with a position one
    // past the last character, and keeps doing so on further calls.
    Token Next() {
        while (i_ < s_.size() && s_[i_].isSpace())
            ++i_;
        Token t;
        t.pos = static_cast<int>(i_) + 1;
        if (i_ >= s_.size())
            return t;
        const QChar c = s_[i_];
        if (c == QLatin1Char('\'')) {
            t.kind = Tok::Text;
            ++i_;
            while (true) {
                if (i_ >= s_.size())
                    SyntaxError(t.pos, QStringLiteral("texto sin comilla de cierre"));
                if (s_[i_] == QLatin1Char('\'')) {
                    // A doubled quote adds one quote and the text goes on; a single one closes it.
                    // 'O''Brien' gives O'Brien, and '' alone gives an empty text.
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == QLatin1Char('\'')) {
                        t.text += QLatin1Char('\'');
                        i_ += 2;
                        continue;
                    }
                    ++i_;
                    break;
                }
                t.text += s_[i_++];
            }
            return t;
        }
        if (c == QLatin1Char('[')) {
            t.kind = Tok::Name;
            t.bracketed = true;
            // The first closing bracket ends the name, so a name containing one cannot be written.
            // Blanks inside the brackets are kept except at the two ends.
            const qsizetype close = s_.indexOf(QLatin1Char(']'), i_ + 1);
            if (close < 0)
                SyntaxError(t.pos, QStringLiteral("falta el corchete de cierre"));
            t.text = s_.mid(i_ + 1, close - i_ - 1).trimmed();
            if (t.text.isEmpty())
                SyntaxError(t.pos, QStringLiteral("nombre de campo vacío"));
            i_ = close + 1;
            return t;
        }
        if (c.isDigit() || (c == QLatin1Char('.') && i_ + 1 < s_.size() && s_[i_ + 1].isDigit())) {
            t.kind = Tok::Number;
            // Takes digits and points without counting the points. A run such as 1.2.3 becomes one
            // token and is rejected later, when Parser::Number fails to convert it.
            while (i_ < s_.size() && (s_[i_].isDigit() || s_[i_] == QLatin1Char('.')))
                t.text += s_[i_++];
            if (i_ < s_.size() && (s_[i_] == QLatin1Char('e') || s_[i_] == QLatin1Char('E'))) {
                qsizetype j = i_ + 1;
                if (j < s_.size() && (s_[j] == QLatin1Char('+') || s_[j] == QLatin1Char('-')))
                    ++j;
                // The exponent is taken only when a digit follows the letter and optional sign.
                // 1e-5 is read whole, while 1e stops after the 1 and the check below raises the
                // error at the e.
                if (j < s_.size() && s_[j].isDigit()) {
                    t.text += s_.mid(i_, j - i_);
                    i_ = j;
                    while (i_ < s_.size() && s_[i_].isDigit())
                        t.text += s_[i_++];
                }
            }
            if (i_ < s_.size() && (s_[i_].isLetter() || s_[i_] == QLatin1Char('_')))
                SyntaxError(static_cast<int>(i_) + 1, QStringLiteral("número mal formado"));
            return t;
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            t.kind = Tok::Name;
            while (i_ < s_.size() && (s_[i_].isLetterOrNumber() || s_[i_] == QLatin1Char('_')))
                t.text += s_[i_++];
            return t;
        }
        if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            t.kind = c == QLatin1Char('(') ? Tok::LParen : Tok::RParen;
            t.text = c;
            ++i_;
            return t;
        }
        // Two-character operators come before their one-character prefixes, because the first
        // match wins: with < listed first, <= would be read as < followed by =.
        static const char* const ops[] = {"<>", "!=", "<=", ">=", "=", "<", ">", "-"};
        for (const char* op : ops) {
            const QLatin1String o(op);
            if (QStringView(s_).mid(i_).startsWith(o)) {
                t.kind = Tok::Op;
                t.text = o;
                i_ += o.size();
                return t;
            }
        }
        SyntaxError(t.pos, QStringLiteral("carácter inesperado '%1'").arg(c));
    }

private:
    // Only a reference is held, so the text must outlive the lexer.
    const QString& s_;
    qsizetype i_ = 0;
};

// A bracketed name is never a keyword, which lets a field called AND or NULL be written as [AND]
// or [NULL].
bool IsKeyword(const Token& t, const char* word) {
    return t.kind == Tok::Name && !t.bracketed &&
           t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Reads an ISO date or date-time ("2024-03-05", "2024-03-05 14:07:09", with T) for date fields.
bool IsoDateTime(const QString& text, rtl::TDateTime& out) {
    for (const char* format : {"yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss",
                               "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss.zzz"}) {
        // Each format has to match the whole trimmed text. The first valid one decides the result:
        // if encoding its date or time fails, the function returns false without trying the rest.
        const QDateTime dt = QDateTime::fromString(text.trimmed(), QLatin1String(format));
        if (dt.isValid()) {
            const QDate d = dt.date();
            const QTime tm = dt.time();
            return rtl::TryEncodeDate(static_cast<std::uint16_t>(d.year()),
                                      static_cast<std::uint16_t>(d.month()),
                                      static_cast<std::uint16_t>(d.day()), out) &&
                   [&] {
                       rtl::TDateTime time = 0;
                       if (!rtl::TryEncodeTime(static_cast<std::uint16_t>(tm.hour()),
                                               static_cast<std::uint16_t>(tm.minute()),
                                               static_cast<std::uint16_t>(tm.second()),
                                               static_cast<std::uint16_t>(tm.msec()), time))
                           return false;
                       // For a negative day number the time is subtracted, so the fraction grows
                       // away from zero: day -2 with a time of 0.25 becomes -2.25.
                       out = out >= 0 ? out + time : out - time;
                       return true;
                   }();
        }
    }
    return false;
}

} // namespace

// One condition of the tree; the kind decides which of the other fields have a meaning. Children
// are owned, so releasing the root releases the whole tree.
struct FilterExpression::Node {
    enum Kind { And, Or, Not, IsNull, Compare, Constant } kind;
    std::vector<std::unique_ptr<Node>> children; // And, Or: two or more; Not: one
    // Operands of IsNull (left only) and Compare.
    int leftColumn = -1, rightColumn = -1;
    rtl::Variant left, right; // literals when the column is -1
    TFieldType leftType = ftUnknown, rightType = ftUnknown;
    Cmp op = Cmp::Eq;
    bool negate = false; // IS NOT NULL
    Tri constant = Unknown;

    explicit Node(Kind k) : kind(k) {}
};

namespace {

using Node = FilterExpression::Node;

// One side of a comparison before it goes into a Node. A column of 0 or more means a field; -1
// means the value is in literal.
struct Operand {
    int column = -1;
    TFieldType type = ftUnknown;
    rtl::Variant literal; // Null for NULL
    bool isNullLiteral = false;
    bool isText = false; // a quoted literal
    int pos = 0;
};

// Recursive descent with one token of lookahead. On entry to a parse method tok_ is the first
// token not yet used, and on return it is the first one the method did not consume; new methods
// must keep to this.
class Parser {
public:
    Parser(const QString& text, const FilterExpression::Resolver& resolve) : lex_(text), resolve_(resolve) {
        Advance();
    }

    std::unique_ptr<Node> ParseAll() {
        auto root = ParseOr();
        // Text left over after a complete expression is an error. In "A = 1 B = 2" parsing stops
        // at B, where only AND or OR could follow.
        if (tok_.kind != Tok::End)
            SyntaxError(tok_.pos, tok_.kind == Tok::RParen ? QStringLiteral("paréntesis de cierre sin abrir")
                                                           : QStringLiteral("se esperaba AND u OR"));
        return root;
    }

private:
    void Advance() { tok_ = lex_.Next(); }

    // Counts one more open NOT or parenthesis; the caller lowers depth_ again once the nested part
    // is parsed. As AND and OR nodes nest only through these two, the limit bounds the recursion
    // here and in Evaluate. The 100th level is accepted and the 101st raises.
    void Enter(int pos) {
        if (++depth_ > FilterExpression::MaxDepth)
            SyntaxError(pos, QStringLiteral("expresión demasiado anidada"));
    }

    // Calling ParseAnd for each term makes AND bind tighter: A = 1 OR B = 2 AND C = 3 groups the
    // last two. A single term is returned without an Or node around it, which the constructor
    // relies on to find a lone comparison at the root.
    std::unique_ptr<Node> ParseOr() {
        auto first = ParseAnd();
        if (!IsKeyword(tok_, "OR"))
            return first;
        auto node = std::make_unique<Node>(Node::Or);
        node->children.push_back(std::move(first));
        while (IsKeyword(tok_, "OR")) {
            Advance();
            node->children.push_back(ParseAnd());
        }
        return node;
    }

    std::unique_ptr<Node> ParseAnd() {
        auto first = ParseFactor();
        if (!IsKeyword(tok_, "AND"))
            return first;
        auto node = std::make_unique<Node>(Node::And);
        node->children.push_back(std::move(first));
        while (IsKeyword(tok_, "AND")) {
            Advance();
            node->children.push_back(ParseFactor());
        }
        return node;
    }

    std::unique_ptr<Node> ParseFactor() {
        if (IsKeyword(tok_, "NOT")) {
            Enter(tok_.pos);
            Advance();
            auto node = std::make_unique<Node>(Node::Not);
            // The operand is a factor, not a whole expression, so NOT A = 1 AND B = 2 negates only
            // the first comparison. Repeated NOTs recurse through here.
            node->children.push_back(ParseFactor());
            --depth_;
            return node;
        }
        if (tok_.kind == Tok::LParen) {
            const int pos = tok_.pos;
            Enter(pos);
            Advance();
            auto inner = ParseOr();
            if (tok_.kind != Tok::RParen)
                SyntaxError(
                    tok_.pos,
                    QStringLiteral("falta el paréntesis de cierre del abierto en la posición %1").arg(pos));
            Advance();
            --depth_;
            // Parentheses leave no node of their own, only the shape of the tree. In (A = 1 AND B
            // = 2) AND C = 3 the first child is itself an And node.
            return inner;
        }
        const Operand left = ParseOperand();
        if (IsKeyword(tok_, "IS")) {
            Advance();
            bool negate = false;
            if (IsKeyword(tok_, "NOT")) {
                negate = true;
                Advance();
            }
            if (!IsKeyword(tok_, "NULL"))
                SyntaxError(tok_.pos, QStringLiteral("se esperaba NULL"));
            Advance();
            // A literal has the same answer for every row, so the test is settled now: NULL IS
            // NULL and 5 IS NOT NULL are True, 5 IS NULL is False.
            if (left.column < 0) {
                auto node = std::make_unique<Node>(Node::Constant);
                node->constant = (left.isNullLiteral != negate) ? True : False;
                return node;
            }
            auto node = std::make_unique<Node>(Node::IsNull);
            node->leftColumn = left.column;
            node->negate = negate;
            return node;
        }
        // The minus sign shares the Op kind with the comparison operators but is only valid as the
        // sign of a number, so it is refused here.
        if (tok_.kind != Tok::Op || tok_.text == QLatin1String("-"))
            SyntaxError(tok_.pos, QStringLiteral("se esperaba un operador de comparación"));
        // Copied before Advance, which overwrites tok_.
        const QString op = tok_.text;
        Advance();
        const Operand right = ParseOperand();
        auto node = std::make_unique<Node>(Node::Compare);
        node->op = op == QLatin1String("=")                                   ? Cmp::Eq
                   : (op == QLatin1String("<>") || op == QLatin1String("!=")) ? Cmp::Ne
                   : op == QLatin1String("<")                                 ? Cmp::Lt
                   : op == QLatin1String(">")                                 ? Cmp::Gt
                   : op == QLatin1String("<=")                                ? Cmp::Le
                                                                              : Cmp::Ge;
        node->leftColumn = left.column;
        node->rightColumn = right.column;
        node->leftType = left.type;
        node->rightType = right.type;
        // Each side is converted with the other side's type in view. For a field, Coerce returns
        // an empty Variant, since its value comes from the row.
        node->left = Coerce(left, right);
        node->right = Coerce(right, left);
        return node;
    }

    Operand ParseOperand() {
        Operand o;
        o.pos = tok_.pos;
        switch (tok_.kind) {
        case Tok::Text:
            o.literal = rtl::Variant(tok_.text);
            o.isText = true;
            Advance();
            return o;
        case Tok::Number:
            o.literal = Number(tok_.text, tok_.pos, false);
            Advance();
            return o;
        case Tok::Op:
            if (tok_.text == QLatin1String("-")) {
                Advance();
                if (tok_.kind != Tok::Number)
                    SyntaxError(tok_.pos, QStringLiteral("se esperaba un número"));
                o.literal = Number(tok_.text, tok_.pos, true);
                Advance();
                return o;
            }
            break;
        case Tok::Name:
            if (!tok_.bracketed) {
                if (IsKeyword(tok_, "NULL")) {
                    o.literal = rtl::Variant::null();
                    o.isNullLiteral = true;
                    Advance();
                    return o;
                }
                if (IsKeyword(tok_, "TRUE") || IsKeyword(tok_, "FALSE")) {
                    o.literal = rtl::Variant(IsKeyword(tok_, "TRUE"));
                    Advance();
                    return o;
                }
                // Reserved words get a message about the missing operand instead of being looked
                // up as fields.
                for (const char* kw : {"AND", "OR", "NOT", "IS"})
                    if (IsKeyword(tok_, kw))
                        SyntaxError(tok_.pos, QStringLiteral("se esperaba un campo o un valor"));
            }
            {
                // With an empty resolver, every name counts as unknown.
                const auto column = resolve_ ? resolve_(tok_.text) : std::nullopt;
                if (!column)
                    throw rtl::EDatabaseError(QStringLiteral("Campo '%1' no encontrado").arg(tok_.text));
                o.column = column->index;
                o.type = column->type;
                Advance();
                return o;
            }
        default:
            break;
        }
        SyntaxError(tok_.pos, tok_.kind == Tok::End ? QStringLiteral("expresión incompleta")
                                                    : QStringLiteral("se esperaba un campo o un valor"));
    }

    // Tries a 64-bit integer first and falls back to double when there is a point, an exponent or
    // an overflow. The sign is joined before converting so that -9223372036854775808 still fits as
    // an integer; its digits alone would overflow.
    static rtl::Variant Number(const QString& text, int pos, bool negative) {
        const QString t = negative ? QLatin1Char('-') + text : text;
        bool ok = false;
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
            !text.contains(QLatin1Char('E'))) {
            const qlonglong v = t.toLongLong(&ok);
            if (ok)
                return rtl::Variant(static_cast<std::int64_t>(v));
        }
        const double d = t.toDouble(&ok);
        if (!ok)
            SyntaxError(pos, QStringLiteral("número mal formado '%1'").arg(t));
        return rtl::Variant(d);
    }

    // A literal compared with a field takes the field's type now, so rows compare cheaply.
    static rtl::Variant Coerce(const Operand& self, const Operand& other) {
        if (self.column >= 0)
            return rtl::Variant();
        // With two literals there is no field type to convert to, and a null literal stays null so
        // that Evaluate yields Unknown.
        if (other.column < 0 || self.literal.isNull())
            return self.literal;
        try {
            // Quoted ISO dates are tried first for date fields. Other texts, and numbers, go on to
            // the general conversion below.
            if (IsDateTimeType(other.type) && self.isText) {
                rtl::TDateTime dt = 0;
                if (IsoDateTime(self.literal.rawString(), dt))
                    return TField::Convert(other.type, rtl::Variant::fromDate(dt));
            }
            return TField::Convert(other.type, self.literal);
        } catch (const rtl::Exception& e) {
            // Raised again with the literal's position, which the conversion does not know.
            throw rtl::EDatabaseError(QStringLiteral("Valor no válido en el filtro, posición %1: %2")
                                          .arg(self.pos)
                                          .arg(e.Message()));
        }
    }

    Lexer lex_;
    const FilterExpression::Resolver& resolve_;
    Token tok_;
    int depth_ = 0;
};

// Computes the three-valued result of a node by recursion. The tree and the row are only read, and
// ci applies to text comparisons alone.
Tri Evaluate(const Node& n, const std::vector<rtl::Variant>& values, bool ci) {
    switch (n.kind) {
    case Node::Constant:
        return n.constant;
    case Node::And: {
        Tri r = True;
        for (const auto& c : n.children) {
            const Tri v = Evaluate(*c, values, ci);
            // One False settles an AND even after an Unknown; otherwise an Unknown is remembered.
            // Unknown AND False is False, while Unknown AND True is Unknown.
            if (v == False)
                return False;
            if (v == Unknown)
                r = Unknown;
        }
        return r;
    }
    case Node::Or: {
        Tri r = False;
        for (const auto& c : n.children) {
            const Tri v = Evaluate(*c, values, ci);
            // The mirror of And: one True settles the result, so Unknown OR True is True and
            // Unknown OR False is Unknown.
            if (v == True)
                return True;
            if (v == Unknown)
                r = Unknown;
        }
        return r;
    }
    case Node::Not: {
        const Tri v = Evaluate(*n.children.front(), values, ci);
        return v == Unknown ? Unknown : (v == True ? False : True);
    }
    case Node::IsNull: {
        const auto c = static_cast<std::size_t>(n.leftColumn);
        // A column beyond the end of the row counts as null. The result is always True or False,
        // never Unknown, and negate flips it for IS NOT NULL.
        const bool isNull = c >= values.size() || values[c].isEmptyOrNull();
        return (isNull != n.negate) ? True : False;
    }
    case Node::Compare: {
        // The pointers start at the node's literals and move to the row's values for fields, so
        // nothing is copied per row.
        const rtl::Variant* a = &n.left;
        const rtl::Variant* b = &n.right;
        if (n.leftColumn >= 0) {
            const auto c = static_cast<std::size_t>(n.leftColumn);
            if (c >= values.size())
                return Unknown;
            a = &values[c];
        }
        if (n.rightColumn >= 0) {
            const auto c = static_cast<std::size_t>(n.rightColumn);
            if (c >= values.size())
                return Unknown;
            b = &values[c];
        }
        // Applies to every operator, <> included: X <> 'A' does not accept a row whose X is null.
        if (a->isEmptyOrNull() || b->isEmptyOrNull())
            return Unknown;
        int cmp = 0;
        // A field is judged by its column type and a literal by its value. The case option takes
        // effect only if both sides count as text and both values really are strings; other pairs
        // go to Variant's own comparison.
        const bool textA = n.leftColumn >= 0 ? FilterExpression::ComparesAsText(n.leftType) : a->isStr();
        const bool textB = n.rightColumn >= 0 ? FilterExpression::ComparesAsText(n.rightType) : b->isStr();
        if (textA && textB && a->isStr() && b->isStr()) {
            cmp = a->rawString().compare(b->rawString(), ci ? Qt::CaseInsensitive : Qt::CaseSensitive);
        } else {
            try {
                cmp = a->compare(*b);
            } catch (const rtl::Exception&) {
                return Unknown; // two columns whose values do not compare
            }
        }
        bool r = false;
        switch (n.op) {
        case Cmp::Eq:
            r = cmp == 0;
            break;
        case Cmp::Ne:
            r = cmp != 0;
            break;
        case Cmp::Lt:
            r = cmp < 0;
            break;
        case Cmp::Gt:
            r = cmp > 0;
            break;
        case Cmp::Le:
            r = cmp <= 0;
            break;
        case Cmp::Ge:
            r = cmp >= 0;
            break;
        }
        return r ? True : False;
    }
    }
    return Unknown;
}

} // namespace

// The text and the resolver are used only during construction; the tree keeps column indexes and
// literals, not references to them.
FilterExpression::FilterExpression(const QString& text, const Resolver& resolve, bool caseInsensitive)
    : caseInsensitive_(caseInsensitive) {
    Parser parser(text, resolve);
    root_ = parser.ParseAll();
    const auto collect = [this](const Node& n) {
        // Keeps an equality only when exactly one side is a field; the two tests are equal when
        // both or neither are. 'ERROR' = TIPO is recorded just like TIPO = 'ERROR'.
        if (n.kind != Node::Compare || n.op != Cmp::Eq || (n.leftColumn >= 0) == (n.rightColumn >= 0))
            return;
        const bool leftIsField = n.leftColumn >= 0;
        const rtl::Variant& literal = leftIsField ? n.right : n.left;
        if (!literal.isEmptyOrNull())
            equalities_.push_back({leftIsField ? n.leftColumn : n.rightColumn,
                                   leftIsField ? n.leftType : n.rightType, literal});
    };
    // Only direct children of a root And are examined, so equalities inside a nested group are
    // left out. For a root Or, the else branch collects nothing, because no single alternative is
    // required of a row.
    if (root_->kind == Node::And)
        for (const auto& c : root_->children)
            collect(*c);
    else
        collect(*root_);
}

// Defined here because destroying root_ needs the complete Node type, which the header only
// declares.
FilterExpression::~FilterExpression() = default;

bool FilterExpression::ComparesAsText(TFieldType type) {
    return IsStringType(type) || type == ftMemo || type == ftWideMemo || type == ftBlob;
}

bool FilterExpression::Matches(const std::vector<rtl::Variant>& values) const {
    // Unknown is rejected just like False.
    return Evaluate(*root_, values, caseInsensitive_) == True;
}

} // namespace data
