// Expressions of report texts: a recursive-descent parser with bounded depth, and the evaluator.
#include "platform/report/expression.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

#include <cmath>

namespace rpt {

// Turns the text of an expression into a tree of nodes and computes its value from that tree. The
// parser works once per text and bounds nesting, operators and length, which also bounds the
// recursion of the evaluator. The evaluator walks the tree, asks the context for variables and
// fields, and applies operators and built-in functions to variants. Function names and argument
// counts are checked only during evaluation. Text templates use the same parser for each bracketed
// piece and keep the text between as literal parts.
enum class NodeKind { Literal, Variable, Field, Call, Negate, Not, Binary };
// Div is the slash and divides as real numbers; IntDiv and Mod are the words div and mod and work
// on integers.
enum class BinaryOp { Add, Sub, Mul, Div, IntDiv, Mod, Eq, Ne, Lt, Gt, Le, Ge, And, Or };

// The kind decides which members count: a Literal uses value, a Variable name, a Field name and
// field, a Call name and args. Negate and Not have one entry in args, a Binary has op and two. The
// parser hands nodes out as pointers to const, so a finished tree is not changed.
struct ExpressionNode {
    NodeKind kind = NodeKind::Literal;
    BinaryOp op = BinaryOp::Add;
    rtl::Variant value;
    QString name;  // variable, dataset or function
    QString field; // field name of a Field node
    std::vector<std::shared_ptr<const ExpressionNode>> args;
};

ExpressionContext::~ExpressionContext() = default;

namespace {

using NodePtr = std::shared_ptr<const ExpressionNode>;

// The position comes in counted from zero and is shown counted from one.
[[noreturn]] void syntaxError(const QString& text, qsizetype pos, const QString& what) {
    throw rtl::EConvertError(
        QStringLiteral("Expresión inválida \"%1\": %2 (posición %3).").arg(text, what).arg(pos + 1));
}

// One method for each level of precedence, each calling the next tighter one: or, and, comparison,
// sum, product, unary, primary. So a + b * 2 becomes Add(a, Mul(b, 2)). i_ is the next unread
// character and moves only forward.
class Parser {
public:
    explicit Parser(const QString& text) : s_(text), n_(text.size()) {}

    NodePtr parseAll() {
        // Checked before any parsing; the message quotes only the first 40 characters.
        if (n_ > Expression::kMaxLength) {
            syntaxError(s_.left(40), 0, QStringLiteral("demasiado larga"));
        }
        NodePtr node = orExpr(0);
        skipBlanks();
        // A complete expression may be followed only by blanks: "1 2" parses the 1 and then fails
        // on the 2.
        if (i_ < n_) {
            fail(QStringLiteral("sobra \"%1\"").arg(s_.mid(i_, 10)));
        }
        return node;
    }

private:
    [[noreturn]] void fail(const QString& what) { syntaxError(s_, i_, what); }

    // Depth grows with parentheses, call arguments and prefix operators. Chains of binary
    // operators do not raise it; binary() counts those.
    void enter(int depth) {
        if (depth > Expression::kMaxDepth) {
            fail(QStringLiteral("demasiado anidada"));
        }
    }
    void skipBlanks() {
        while (i_ < n_ && s_[i_].isSpace()) {
            ++i_;
        }
    }
    // Moves past blanks even when the answer is false, which is harmless because blanks separate
    // tokens and mean nothing else here.
    bool peekChar(QChar c) {
        skipBlanks();
        return i_ < n_ && s_[i_] == c;
    }
    bool takeChar(QChar c) {
        if (peekChar(c)) {
            ++i_;
            return true;
        }
        return false;
    }
    static bool nameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    static bool namePart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

    // A keyword as a whole word.
    bool takeWord(const char* word) {
        skipBlanks();
        const QLatin1String w(word);
        if (i_ + w.size() > n_ || QStringView(s_).mid(i_, w.size()).compare(w, Qt::CaseInsensitive) != 0) {
            return false;
        }
        // The word must end here; otherwise a value followed by "orden" would be read as "or" and
        // a name "den".
        if (i_ + w.size() < n_ && namePart(s_[i_ + w.size()])) {
            return false;
        }
        i_ += w.size();
        return true;
    }
    QString name() {
        skipBlanks();
        if (i_ >= n_ || !nameStart(s_[i_])) {
            fail(QStringLiteral("se esperaba un nombre"));
        }
        const qsizetype start = i_;
        while (i_ < n_ && namePart(s_[i_])) {
            ++i_;
        }
        // One "#" may close a name and becomes part of it; anything after it belongs to the next
        // token.
        if (i_ < n_ && s_[i_] == QLatin1Char('#')) {
            ++i_;
        }
        return s_.mid(start, i_ - start);
    }
    QString quoted(QChar quote) {
        // At the opening quote; a doubled quote stands for one.
        ++i_;
        QString out;
        while (true) {
            if (i_ >= n_) {
                fail(QStringLiteral("texto sin cerrar"));
            }
            if (s_[i_] == quote) {
                // Traced on 'a''b': after the a, a quote is followed by another, so one is kept
                // and both are passed. The last quote has no partner, so it closes the text and
                // a'b is returned.
                if (i_ + 1 < n_ && s_[i_ + 1] == quote) {
                    out += quote;
                    i_ += 2;
                    continue;
                }
                ++i_;
                return out;
            }
            out += s_[i_++];
        }
    }

    // Chains of operators make deep trees too (evaluation recurses along them): they are bounded.
    NodePtr binary(BinaryOp op, NodePtr a, NodePtr b) {
        // Counted over the whole expression, parentheses and arguments included: 256 operators
        // pass, the next one fails.
        if (++operators_ > kMaxOperators) {
            fail(QStringLiteral("demasiados operadores"));
        }
        auto node = std::make_shared<ExpressionNode>();
        node->kind = NodeKind::Binary;
        node->op = op;
        node->args = {std::move(a), std::move(b)};
        return node;
    }

    // The entry for a whole expression, a parenthesis or an argument. The loop makes the tree lean
    // left: a or b or c is (a or b) or c.
    NodePtr orExpr(int depth) {
        enter(depth);
        NodePtr left = andExpr(depth);
        while (takeWord("or")) {
            left = binary(BinaryOp::Or, left, andExpr(depth));
        }
        return left;
    }
    NodePtr andExpr(int depth) {
        NodePtr left = compare(depth);
        while (takeWord("and")) {
            left = binary(BinaryOp::And, left, compare(depth));
        }
        return left;
    }
    // Takes at most one comparison, so in a = b = c the second "=" is left over and reported as an
    // error. Comparisons bind tighter than "and" and "or": a = 1 and b = 2 needs no parentheses.
    NodePtr compare(int depth) {
        NodePtr left = sum(depth);
        skipBlanks();
        if (i_ >= n_) {
            return left;
        }
        BinaryOp op;
        const QChar c = s_[i_];
        // A null character at the end of the text matches none of the two-character operators.
        // Those are tested first, since otherwise "<>" would be taken as "<" with a stray ">".
        const QChar d = i_ + 1 < n_ ? s_[i_ + 1] : QChar();
        if (c == QLatin1Char('=')) {
            op = BinaryOp::Eq;
            i_ += 1;
        } else if (c == QLatin1Char('<') && d == QLatin1Char('>')) {
            op = BinaryOp::Ne;
            i_ += 2;
        } else if (c == QLatin1Char('<') && d == QLatin1Char('=')) {
            op = BinaryOp::Le;
            i_ += 2;
        } else if (c == QLatin1Char('>') && d == QLatin1Char('=')) {
            op = BinaryOp::Ge;
            i_ += 2;
        } else if (c == QLatin1Char('<')) {
            op = BinaryOp::Lt;
            i_ += 1;
        } else if (c == QLatin1Char('>')) {
            op = BinaryOp::Gt;
            i_ += 1;
        } else {
            return left;
        }
        return binary(op, left, sum(depth));
    }
    // Groups from the left, so 10 - 3 - 2 is 5 and not 9.
    NodePtr sum(int depth) {
        NodePtr left = product(depth);
        while (true) {
            if (takeChar(QLatin1Char('+'))) {
                left = binary(BinaryOp::Add, left, product(depth));
            } else if (takeChar(QLatin1Char('-'))) {
                left = binary(BinaryOp::Sub, left, product(depth));
            } else {
                return left;
            }
        }
    }
    // The four operators share one level and group from the left: 7 div 2 * 2 is (7 div 2) * 2,
    // that is 6.
    NodePtr product(int depth) {
        NodePtr left = unary(depth);
        while (true) {
            if (takeChar(QLatin1Char('*'))) {
                left = binary(BinaryOp::Mul, left, unary(depth));
            } else if (takeChar(QLatin1Char('/'))) {
                left = binary(BinaryOp::Div, left, unary(depth));
            } else if (takeWord("div")) {
                left = binary(BinaryOp::IntDiv, left, unary(depth));
            } else if (takeWord("mod")) {
                left = binary(BinaryOp::Mod, left, unary(depth));
            } else {
                return left;
            }
        }
    }
    // Prefix operators bind tighter than all binary ones, so "not a = b" means (not a) = b. Each
    // prefix adds a level of depth, which bounds a long run of minus signs.
    NodePtr unary(int depth) {
        enter(depth);
        if (takeChar(QLatin1Char('-'))) {
            auto node = std::make_shared<ExpressionNode>();
            node->kind = NodeKind::Negate;
            node->args = {unary(depth + 1)};
            return node;
        }
        if (takeWord("not")) {
            auto node = std::make_shared<ExpressionNode>();
            node->kind = NodeKind::Not;
            node->args = {unary(depth + 1)};
            return node;
        }
        return primary(depth);
    }
    // name, or name."FIELD" / name.FIELD
    NodePtr reference(const QString& first) {
        auto node = std::make_shared<ExpressionNode>();
        // Blanks are accepted on both sides of the point.
        if (takeChar(QLatin1Char('.'))) {
            node->kind = NodeKind::Field;
            node->name = first;
            skipBlanks();
            if (i_ < n_ && s_[i_] == QLatin1Char('"')) {
                node->field = quoted(QLatin1Char('"'));
            } else {
                node->field = name();
            }
            // Only the quoted form can be empty, because name() fails when it finds no name.
            if (node->field.isEmpty()) {
                fail(QStringLiteral("falta el nombre del campo"));
            }
        } else {
            node->kind = NodeKind::Variable;
            node->name = first;
        }
        return node;
    }
    // The first character decides the form: digit, quote, parenthesis, angle bracket or name.
    // There is no sign here; unary() has already taken it.
    NodePtr primary(int depth) {
        skipBlanks();
        if (i_ >= n_) {
            fail(QStringLiteral("falta un valor"));
        }
        const QChar c = s_[i_];
        auto node = std::make_shared<ExpressionNode>();
        if (c.isDigit()) {
            const qsizetype start = i_;
            while (i_ < n_ && s_[i_].isDigit()) {
                ++i_;
            }
            bool isFloat = false;
            // The point belongs to the number only when a digit follows; in "1." it stays unread.
            if (i_ + 1 < n_ && s_[i_] == QLatin1Char('.') && s_[i_ + 1].isDigit()) {
                isFloat = true;
                ++i_;
                while (i_ < n_ && s_[i_].isDigit()) {
                    ++i_;
                }
            }
            if (i_ < n_ && (s_[i_] == QLatin1Char('e') || s_[i_] == QLatin1Char('E'))) {
                // Looks ahead with j and moves i_ only once a digit is found. "2e+3" is 2000,
                // while in "2e" the letter stays unread.
                qsizetype j = i_ + 1;
                if (j < n_ && (s_[j] == QLatin1Char('+') || s_[j] == QLatin1Char('-'))) {
                    ++j;
                }
                if (j < n_ && s_[j].isDigit()) {
                    isFloat = true;
                    i_ = j;
                    while (i_ < n_ && s_[i_].isDigit()) {
                        ++i_;
                    }
                }
            }
            const QString digits = s_.mid(start, i_ - start);
            bool ok = false;
            if (!isFloat) {
                const qlonglong v = digits.toLongLong(&ok);
                if (ok) {
                    // 2147483647 is stored as an int and 2147483648 as a 64-bit integer. Digits
                    // that do not fit 64 bits make toLongLong fail and are read as a double below.
                    node->value = v <= 0x7fffffff ? rtl::Variant(static_cast<int>(v))
                                                  : rtl::Variant(static_cast<std::int64_t>(v));
                    return node;
                }
            }
            const double v = digits.toDouble(&ok);
            // A number too large for a double, such as 1e999, is refused here, so no literal is
            // infinite.
            if (!ok || !std::isfinite(v)) {
                fail(QStringLiteral("número inválido"));
            }
            node->value = rtl::Variant(v);
            return node;
        }
        if (c == QLatin1Char('\'')) {
            node->value = rtl::Variant(quoted(QLatin1Char('\'')));
            return node;
        }
        if (c == QLatin1Char('(')) {
            ++i_;
            // The parentheses leave no node of their own; the shape of the tree already holds the
            // grouping.
            NodePtr inner = orExpr(depth + 1);
            if (!takeChar(QLatin1Char(')'))) {
                fail(QStringLiteral("falta \")\""));
            }
            return inner;
        }
        // Where a value is expected, "<" opens a bracketed reference, as in <name."FIELD">. As a
        // comparison it is seen only after a left operand, in compare(), so the two uses do not
        // collide.
        if (c == QLatin1Char('<')) {
            ++i_;
            NodePtr ref = reference(name());
            if (!takeChar(QLatin1Char('>'))) {
                fail(QStringLiteral("falta \">\""));
            }
            return ref;
        }
        if (nameStart(c)) {
            const QString first = name();
            // Tested before the parenthesis and the point, so true and false cannot name a
            // function, a variable or a dataset.
            if (first.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
                node->value = rtl::Variant(true);
                return node;
            }
            if (first.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
                node->value = rtl::Variant(false);
                return node;
            }
            if (takeChar(QLatin1Char('('))) {
                node->kind = NodeKind::Call;
                node->name = first;
                if (!takeChar(QLatin1Char(')'))) {
                    do {
                        // Checked before the next argument is parsed, so eight are accepted and a
                        // ninth fails.
                        if (node->args.size() >= 8) {
                            fail(QStringLiteral("demasiados argumentos"));
                        }
                        node->args.push_back(orExpr(depth + 1));
                    } while (takeChar(QLatin1Char(',')));
                    if (!takeChar(QLatin1Char(')'))) {
                        fail(QStringLiteral("falta \")\""));
                    }
                }
                return node;
            }
            return reference(first);
        }
        fail(QStringLiteral("carácter inesperado \"%1\"").arg(c));
    }

    static constexpr int kMaxOperators = 256;
    // A reference, so the text must outlive the parser; Expression::parse uses the parser within a
    // single statement.
    const QString& s_;
    qsizetype n_;
    qsizetype i_ = 0;
    int operators_ = 0;
};

// Evaluation.

bool numberLike(const rtl::Variant& v) {
    return v.isNumeric() || v.isDate();
}

// A null on either side gives null, whatever the operator. This comes before the other tests, so
// null div 0 is null and a text plus null is null too.
rtl::Variant arithmetic(BinaryOp op, const rtl::Variant& a, const rtl::Variant& b) {
    if (a.isNull() || b.isNull()) {
        return rtl::Variant::null();
    }
    // Plus joins texts when one side is a text and the two are not both numbers or dates: 'a' + 1
    // is "a1".
    if (op == BinaryOp::Add && !(numberLike(a) && numberLike(b)) && (a.isStr() || b.isStr())) {
        return rtl::Variant(rtl::VarToStr(a) + rtl::VarToStr(b));
    }
    if (op == BinaryOp::IntDiv || op == BinaryOp::Mod) {
        // Both sides become 64-bit integers and the division drops the fraction towards zero: -7
        // div 2 is -3 and -7 mod 2 is -1.
        const std::int64_t x = a.toInt64();
        const std::int64_t y = b.toInt64();
        if (y == 0) {
            throw rtl::EZeroDivide(QStringLiteral("División por cero."));
        }
        // The smallest 64-bit integer divided by -1 does not fit 64 bits and is undefined in C++,
        // for the remainder too. So -1 never reaches the division: the remainder is 0 and the
        // quotient is a double.
        if (y == -1) {
            return op == BinaryOp::Mod ? rtl::Variant(std::int64_t{0})
                                       : rtl::Variant(-static_cast<double>(x));
        }
        return rtl::Variant(static_cast<std::int64_t>(op == BinaryOp::Mod ? x % y : x / y));
    }
    // The slash is left out, so 7 / 2 is 3.5 even for two integers.
    const bool integral = a.isOrdinal() && b.isOrdinal() && op != BinaryOp::Div;
    if (integral) {
        const std::int64_t x = a.toInt64();
        const std::int64_t y = b.toInt64();
        std::int64_t r = 0;
        bool overflow = false;
        switch (op) {
        case BinaryOp::Add:
            overflow = __builtin_add_overflow(x, y, &r);
            break;
        case BinaryOp::Sub:
            overflow = __builtin_sub_overflow(x, y, &r);
            break;
        // Only multiplication is left here, as div, mod and the slash do not reach this switch.
        default:
            overflow = __builtin_mul_overflow(x, y, &r);
            break;
        }
        // A result that fits 32 bits is an int: 2000000000 + 2000000000 becomes the 64-bit
        // 4000000000. When even 64 bits overflow, the sum is computed again below in doubles,
        // which gives up exact digits but not the magnitude.
        if (!overflow) {
            return r >= INT32_MIN && r <= INT32_MAX ? rtl::Variant(static_cast<int>(r)) : rtl::Variant(r);
        }
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    switch (op) {
    case BinaryOp::Add:
        return rtl::Variant(x + y);
    case BinaryOp::Sub:
        return rtl::Variant(x - y);
    case BinaryOp::Mul:
        return rtl::Variant(x * y);
    default:
        // Raises where plain floating-point division would quietly give an infinity or a NaN.
        if (y == 0) {
            throw rtl::EZeroDivide(QStringLiteral("División por cero."));
        }
        return rtl::Variant(x / y);
    }
}

// The answer is a boolean even with nulls: two nulls are equal, a null differs from any other
// value, and the ordering operators, "<=" and ">=" included, answer false.
rtl::Variant comparison(BinaryOp op, const rtl::Variant& a, const rtl::Variant& b) {
    if (a.isNull() || b.isNull()) {
        const bool same = a.isNull() && b.isNull();
        return rtl::Variant(op == BinaryOp::Eq ? same : op == BinaryOp::Ne ? !same : false);
    }
    const int c = a.compare(b);
    switch (op) {
    case BinaryOp::Eq:
        return rtl::Variant(c == 0);
    case BinaryOp::Ne:
        return rtl::Variant(c != 0);
    case BinaryOp::Lt:
        return rtl::Variant(c < 0);
    case BinaryOp::Gt:
        return rtl::Variant(c > 0);
    case BinaryOp::Le:
        return rtl::Variant(c <= 0);
    default:
        return rtl::Variant(c >= 0);
    }
}

// Both limits are included. It must run before a function reads its arguments by index.
void arity(const ExpressionNode& node, std::size_t low, std::size_t high) {
    if (node.args.size() < low || node.args.size() > high) {
        throw rtl::EConvertError(
            QStringLiteral("La función %1 no admite %2 argumentos.").arg(node.name).arg(node.args.size()));
    }
}

// Declared ahead because call() and eval() call each other.
rtl::Variant eval(const ExpressionNode& node, ExpressionContext& ctx);

rtl::Variant call(const ExpressionNode& node, ExpressionContext& ctx) {
    std::vector<rtl::Variant> a;
    a.reserve(node.args.size());
    // All arguments are computed before the function is chosen. IIF(x = 0, 0, 1 / x) therefore
    // still raises the division by zero when x is 0.
    for (const auto& arg : node.args) {
        a.push_back(eval(*arg, ctx));
    }
    // Function names match in any case; error messages keep the name as it was written.
    const QString f = rtl::UpperCase(node.name);
    // Functions of numbers and dates answer the empty text for a null argument, as the memo prints it.
    auto nullArg = [&](std::size_t index) { return a.size() > index && a[index].isEmptyOrNull(); };
    if (f == QLatin1String("TRIM")) {
        arity(node, 1, 1);
        return rtl::Variant(rtl::Trim(rtl::VarToStr(a[0])));
    }
    if (f == QLatin1String("UPPERCASE")) {
        arity(node, 1, 1);
        return rtl::Variant(rtl::AnsiUpperCase(rtl::VarToStr(a[0])));
    }
    if (f == QLatin1String("LOWERCASE")) {
        arity(node, 1, 1);
        return rtl::Variant(rtl::AnsiLowerCase(rtl::VarToStr(a[0])));
    }
    if (f == QLatin1String("LENGTH")) {
        arity(node, 1, 1);
        return rtl::Variant(static_cast<int>(rtl::VarToStr(a[0]).size()));
    }
    if (f == QLatin1String("COPY")) {
        arity(node, 3, 3);
        return rtl::Variant(rtl::Copy(rtl::VarToStr(a[0]), a[1].toInt(), a[2].toInt()));
    }
    if (f == QLatin1String("IIF")) {
        arity(node, 3, 3);
        // The chosen argument is returned as it is, with its own type.
        return a[0].toBool() ? a[1] : a[2];
    }
    if (f == QLatin1String("FORMATFLOAT")) {
        arity(node, 2, 2);
        // The format comes first and the value second; only the value is tested for being empty.
        return nullArg(1) ? rtl::Variant(QString())
                          : rtl::Variant(rtl::FormatFloat(rtl::VarToStr(a[0]), a[1].toLongDouble()));
    }
    if (f == QLatin1String("FORMATDATETIME")) {
        arity(node, 2, 2);
        return nullArg(1) ? rtl::Variant(QString())
                          : rtl::Variant(rtl::FormatDateTime(rtl::VarToStr(a[0]), a[1].toDateTime()));
    }
    if (f == QLatin1String("DATETOSTR")) {
        arity(node, 1, 1);
        return nullArg(0) ? rtl::Variant(QString()) : rtl::Variant(rtl::DateToStr(a[0].toDateTime()));
    }
    if (f == QLatin1String("TIMETOSTR")) {
        arity(node, 1, 1);
        return nullArg(0) ? rtl::Variant(QString()) : rtl::Variant(rtl::TimeToStr(a[0].toDateTime()));
    }
    if (f == QLatin1String("DATETIMETOSTR")) {
        arity(node, 1, 1);
        return nullArg(0) ? rtl::Variant(QString()) : rtl::Variant(rtl::DateTimeToStr(a[0].toDateTime()));
    }
    if (f == QLatin1String("INTTOSTR")) {
        arity(node, 1, 1);
        return nullArg(0) ? rtl::Variant(QString()) : rtl::Variant(rtl::IntToStr(a[0].toInt64()));
    }
    if (f == QLatin1String("FLOATTOSTR")) {
        arity(node, 1, 1);
        return nullArg(0) ? rtl::Variant(QString()) : rtl::Variant(rtl::FloatToStr(a[0].toLongDouble()));
    }
    // Reached only when the call is evaluated, since the parser accepts any name before a
    // parenthesis.
    throw rtl::EConvertError(QStringLiteral("Función desconocida: %1.").arg(node.name));
}

rtl::Variant eval(const ExpressionNode& node, ExpressionContext& ctx) {
    switch (node.kind) {
    case NodeKind::Literal:
        return node.value;
    case NodeKind::Variable:
        return ctx.variable(node.name);
    case NodeKind::Field:
        return ctx.field(node.name, node.field);
    case NodeKind::Call:
        return call(node, ctx);
    case NodeKind::Negate: {
        rtl::Variant v = eval(*node.args[0], ctx);
        if (v.isNull()) {
            return v;
        }
        // Whole numbers are negated as 0 - v, which keeps them whole: 2147483648 is a 64-bit
        // integer, and its negation fits an int again. The smallest 64-bit integer has no positive
        // partner and goes through the double.
        if (v.isOrdinal() && v.toInt64() != INT64_MIN) {
            return arithmetic(BinaryOp::Sub, rtl::Variant(0), v);
        }
        return rtl::Variant(-v.toDouble());
    }
    case NodeKind::Not: {
        const rtl::Variant v = eval(*node.args[0], ctx);
        // Null stays null here, unlike in a comparison, which turns it into a boolean.
        return v.isNull() ? v : rtl::Variant(!v.toBool());
    }
    case NodeKind::Binary:
        break;
    }
    // Both sides are computed first, also for "and" and "or", so an error on the right is raised
    // even when the left already decides. Only the conversion of the right side to a boolean may
    // be skipped.
    const rtl::Variant a = eval(*node.args[0], ctx);
    const rtl::Variant b = eval(*node.args[1], ctx);
    switch (node.op) {
    case BinaryOp::And:
        return rtl::Variant(a.toBool() && b.toBool());
    case BinaryOp::Or:
        return rtl::Variant(a.toBool() || b.toBool());
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Gt:
    case BinaryOp::Le:
    case BinaryOp::Ge:
        return comparison(node.op, a, b);
    default:
        return arithmetic(node.op, a, b);
    }
}

} // namespace

Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(const Expression&) = default;
Expression& Expression::operator=(const Expression&) = default;

Expression Expression::parse(const QString& text) {
    Expression e;
    e.root_ = Parser(text).parseAll();
    return e;
}

rtl::Variant Expression::evaluate(ExpressionContext& context) const {
    // An expression that was never parsed gives a default variant instead of an error.
    if (!root_) {
        return rtl::Variant();
    }
    try {
        return eval(*root_, context);
    } catch (const rtl::EVariantError& e) {
        // Conversions inside an expression are the expression's fault.
        throw rtl::EConvertError(e.Message());
    }
}

// Cuts the text into parts in their order: "Total [a] de [b]" gives the literal "Total ", the
// expression a, the literal " de " and the expression b. A "]" outside brackets is ordinary text.
TextTemplate TextTemplate::parse(const QString& text) {
    TextTemplate t;
    QString literal;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (text[i] != QLatin1Char('[')) {
            literal += text[i++];
            continue;
        }
        // Find the matching "]", skipping quoted texts and nested brackets.
        int depth = 0;
        // Null means outside quotes; otherwise it holds the quote that must close. A "]" inside
        // quotes does not end the expression, as in [IIF(a, ']', 'x')]. A doubled quote closes and
        // reopens at once, so it needs no case of its own.
        QChar quote;
        // Starts on the opening bracket itself, which brings the depth to 1; the "]" that takes it
        // back to 0 ends the loop.
        qsizetype j = i;
        for (; j < n; ++j) {
            const QChar c = text[j];
            if (!quote.isNull()) {
                if (c == quote) {
                    quote = QChar();
                }
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                quote = c;
            } else if (c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char(']') && --depth == 0) {
                break;
            }
        }
        // Reported at the opening bracket, since the end of the text would not show which one
        // lacks its partner. An unclosed quote ends here too, as it hides every later "]".
        if (j >= n) {
            syntaxError(text, i, QStringLiteral("falta \"]\""));
        }
        // Stored before the expression to keep the order; an empty stretch, as between "][", adds
        // no part.
        if (!literal.isEmpty()) {
            t.parts_.push_back(Part{literal, Expression()});
            literal.clear();
        }
        // The outer brackets are cut off, so positions in its syntax errors count from the
        // character after the "[", not from the start of the template.
        t.parts_.push_back(Part{QString(), Expression::parse(text.mid(i + 1, j - i - 1))});
        i = j + 1;
    }
    if (!literal.isEmpty()) {
        t.parts_.push_back(Part{literal, Expression()});
    }
    return t;
}

bool TextTemplate::hasExpressions() const {
    for (const Part& p : parts_) {
        // Literal parts carry a default Expression, and that is how the two kinds of part are told
        // apart.
        if (!p.expression.isNull()) {
            return true;
        }
    }
    return false;
}

} // namespace rpt
