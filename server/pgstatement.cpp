// acceptPgSelect: walks libpg_query's parse tree of a client statement against an allow list.
#include "server/pgstatement.h"

#include "db/clientscope.h"

#include <pg_query.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vzserver {

namespace {

using nlohmann::json;

// Thrown inside the walk; acceptPgSelect turns it into the refusal.
struct Refusal {
    QString reason;
};

[[noreturn]] void refuse(const QString& reason) {
    throw Refusal{reason};
}

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// How a field of a parse node is read. In libpg_query's JSON a field typed "Node" holds
// {"TypeName": {...}} (or {} for none); a field of a fixed struct type holds the struct's fields
// directly.
enum class Kind { Scalar, Node, Nodes, Inline };

struct Field {
    std::string_view name;
    Kind kind;
    std::string_view type; // Inline: the struct's type
};

using Shape = std::vector<Field>;

constexpr Field scalar(std::string_view n) {
    return {n, Kind::Scalar, {}};
}
constexpr Field node(std::string_view n) {
    return {n, Kind::Node, {}};
}
constexpr Field nodes(std::string_view n) {
    return {n, Kind::Nodes, {}};
}
constexpr Field inlined(std::string_view n, std::string_view type) {
    return {n, Kind::Inline, type};
}

// Every element a client statement may hold, with the fields it may carry. An element or field not
// here (INTO, locking clauses, parameters, functions in FROM, COLLATE, subscripts, USING operators,
// SETOF and %TYPE names, array types, ...) refuses the statement.
const std::map<std::string, Shape, std::less<>>& shapes() {
    static const std::map<std::string, Shape, std::less<>> all{
        {"SelectStmt",
         {nodes("distinctClause"), nodes("targetList"), nodes("fromClause"), node("whereClause"),
          nodes("groupClause"), scalar("groupDistinct"), node("havingClause"), nodes("windowClause"),
          nodes("valuesLists"), nodes("sortClause"), node("limitOffset"), node("limitCount"),
          scalar("limitOption"), inlined("withClause", "WithClause"), scalar("op"), scalar("all"),
          inlined("larg", "SelectStmt"), inlined("rarg", "SelectStmt")}},
        {"WithClause", {nodes("ctes"), scalar("recursive"), scalar("location")}},
        {"CommonTableExpr",
         {scalar("ctename"), nodes("aliascolnames"), scalar("ctematerialized"), node("ctequery"),
          scalar("location")}},
        {"ResTarget", {scalar("name"), node("val"), scalar("location")}},
        {"ColumnRef", {nodes("fields"), scalar("location")}},
        {"A_Star", {}},
        {"A_Const",
         {inlined("ival", "Integer"), inlined("fval", "Float"), inlined("boolval", "Boolean"),
          inlined("sval", "String"), inlined("bsval", "BitString"), scalar("isnull"), scalar("location")}},
        {"Integer", {scalar("ival")}},
        {"Float", {scalar("fval")}},
        {"Boolean", {scalar("boolval")}},
        {"String", {scalar("sval")}},
        {"BitString", {scalar("bsval")}},
        {"A_Expr", {scalar("kind"), nodes("name"), node("lexpr"), node("rexpr"), scalar("location")}},
        {"BoolExpr", {scalar("boolop"), nodes("args"), scalar("location")}},
        {"FuncCall",
         {nodes("funcname"), nodes("args"), nodes("agg_order"), node("agg_filter"),
          inlined("over", "WindowDef"), scalar("agg_within_group"), scalar("agg_star"),
          scalar("agg_distinct"), scalar("func_variadic"), scalar("funcformat"), scalar("location")}},
        {"RangeVar",
         {scalar("catalogname"), scalar("schemaname"), scalar("relname"), scalar("inh"),
          scalar("relpersistence"), inlined("alias", "Alias"), scalar("location")}},
        {"JoinExpr",
         {scalar("jointype"), scalar("isNatural"), node("larg"), node("rarg"), nodes("usingClause"),
          inlined("join_using_alias", "Alias"), node("quals"), inlined("alias", "Alias"), scalar("rtindex")}},
        {"RangeSubselect", {scalar("lateral"), node("subquery"), inlined("alias", "Alias")}},
        {"SubLink",
         {scalar("subLinkType"), scalar("subLinkId"), node("testexpr"), nodes("operName"), node("subselect"),
          scalar("location")}},
        {"SortBy", {node("node"), scalar("sortby_dir"), scalar("sortby_nulls"), scalar("location")}},
        {"TypeCast", {node("arg"), inlined("typeName", "TypeName"), scalar("location")}},
        {"TypeName", {nodes("names"), nodes("typmods"), scalar("typemod"), scalar("location")}},
        {"CaseExpr", {node("arg"), nodes("args"), node("defresult"), scalar("location")}},
        {"CaseWhen", {node("expr"), node("result"), scalar("location")}},
        {"NullTest", {node("arg"), scalar("nulltesttype"), scalar("argisrow"), scalar("location")}},
        {"BooleanTest", {node("arg"), scalar("booltesttype"), scalar("location")}},
        {"CoalesceExpr", {nodes("args"), scalar("location")}},
        {"MinMaxExpr", {scalar("op"), nodes("args"), scalar("location")}},
        {"SQLValueFunction", {scalar("op"), scalar("typmod"), scalar("location")}},
        {"Alias", {scalar("aliasname"), nodes("colnames")}},
        {"WindowDef",
         {scalar("name"), scalar("refname"), nodes("partitionClause"), nodes("orderClause"),
          scalar("frameOptions"), node("startOffset"), node("endOffset"), scalar("location")}},
        {"RowExpr", {nodes("args"), scalar("row_format"), nodes("colnames"), scalar("location")}},
        {"A_ArrayExpr", {nodes("elements"), scalar("location")}},
        {"List", {nodes("items")}},
    };
    return all;
}

// Operators of comparison, arithmetic, concatenation and LIKE/ILIKE (~~ and its kin), and the
// names the parser gives BETWEEN.
const std::set<std::string, std::less<>>& allowedOperators() {
    static const std::set<std::string, std::less<>> all{"=",
                                                        "<>",
                                                        "<",
                                                        ">",
                                                        "<=",
                                                        ">=",
                                                        "+",
                                                        "-",
                                                        "*",
                                                        "/",
                                                        "%",
                                                        "||",
                                                        "~~",
                                                        "!~~",
                                                        "~~*",
                                                        "!~~*",
                                                        "BETWEEN",
                                                        "NOT BETWEEN",
                                                        "BETWEEN SYMMETRIC",
                                                        "NOT BETWEEN SYMMETRIC"};
    return all;
}

const std::set<std::string, std::less<>>& allowedExprKinds() {
    static const std::set<std::string, std::less<>> all{"AEXPR_OP",
                                                        "AEXPR_OP_ANY",
                                                        "AEXPR_OP_ALL",
                                                        "AEXPR_DISTINCT",
                                                        "AEXPR_NOT_DISTINCT",
                                                        "AEXPR_NULLIF",
                                                        "AEXPR_IN",
                                                        "AEXPR_LIKE",
                                                        "AEXPR_ILIKE",
                                                        "AEXPR_BETWEEN",
                                                        "AEXPR_NOT_BETWEEN",
                                                        "AEXPR_BETWEEN_SYM",
                                                        "AEXPR_NOT_BETWEEN_SYM"};
    return all;
}

// Date and time of the transaction; the user, role, schema and database names are not for clients.
const std::set<std::string, std::less<>>& allowedValueFunctions() {
    static const std::set<std::string, std::less<>> all{
        "SVFOP_CURRENT_DATE",      "SVFOP_CURRENT_TIME",        "SVFOP_CURRENT_TIME_N",
        "SVFOP_CURRENT_TIMESTAMP", "SVFOP_CURRENT_TIMESTAMP_N", "SVFOP_LOCALTIME",
        "SVFOP_LOCALTIME_N",       "SVFOP_LOCALTIMESTAMP",      "SVFOP_LOCALTIMESTAMP_N"};
    return all;
}

// Types a cast may name, as the parse tree spells them: the SQL names become pg_catalog.<internal>
// (integer is pg_catalog.int4), text and date stay unqualified; both spellings are taken for each.
const std::set<std::string, std::less<>>& allowedTypes() {
    static const std::set<std::string, std::less<>> all{"int2",   "int4",   "int8",      "numeric",
                                                        "float4", "float8", "text",      "varchar",
                                                        "bpchar", "date",   "timestamp", "bool"};
    return all;
}

// char(n) pads to n characters: a large n turns each row into that many bytes.
constexpr long long kMaxTypeModifier = 1000;
// Nesting far beyond any real query; keeps the walk's recursion small.
constexpr int kMaxDepth = 200;
// A node is two JSON levels below its parent ({"field": {"Type": ...}}), three inside a list: the
// text is refused before it is read when it nests past what the walk would take.
constexpr int kMaxJsonDepth = 2 * kMaxDepth + 16;

// Client tables as PostgreSQL stores their names (created unquoted, so folded to lower case).
const std::set<std::string, std::less<>>& clientTableNames() {
    static const std::set<std::string, std::less<>> all = [] {
        std::set<std::string, std::less<>> out;
        for (const czdb::ClientTable& t : czdb::clientTables())
            out.insert(t.name.toLower().toStdString());
        return out;
    }();
    return all;
}

// Columns of the client tables, folded.
const std::set<std::string, std::less<>>& clientColumnNames() {
    static const std::set<std::string, std::less<>> all = [] {
        std::set<std::string, std::less<>> out;
        for (const czdb::ClientTable& t : czdb::clientTables())
            for (const QString& c : t.columns)
                out.insert(c.toLower().toStdString());
        return out;
    }();
    return all;
}

const Shape& shapeOf(std::string_view type) {
    const auto& all = shapes();
    const auto it = all.find(type);
    if (it == all.end())
        refuse(QStringLiteral("Elemento de consulta no permitido: %1").arg(q(type)));
    return it->second;
}

const Field* fieldOf(const Shape& shape, std::string_view name) {
    for (const Field& f : shape)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::string text(const json& fields, std::string_view key) {
    const auto it = fields.find(key);
    if (it == fields.end())
        return {};
    if (!it->is_string())
        refuse(QStringLiteral("Árbol de consulta inesperado en %1").arg(q(key)));
    return it->get<std::string>();
}

bool flag(const json& fields, std::string_view key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->is_boolean() && it->get<bool>();
}

// The type name and the fields of a wrapped node {"Type": {...}}; an empty object is no node.
std::pair<std::string, const json*> unwrap(const json& wrapped) {
    if (!wrapped.is_object() || wrapped.size() > 1)
        refuse(QStringLiteral("Árbol de consulta inesperado"));
    if (wrapped.empty())
        return {{}, nullptr};
    const auto it = wrapped.begin();
    if (!it.value().is_object())
        refuse(QStringLiteral("Árbol de consulta inesperado en %1").arg(q(it.key())));
    return {it.key(), &it.value()};
}

// The texts of a list of String nodes (names of functions, operators, types).
std::vector<std::string> names(const json& fields, std::string_view key) {
    std::vector<std::string> out;
    const auto it = fields.find(key);
    if (it == fields.end())
        return out;
    for (const json& item : *it) {
        const auto [type, f] = unwrap(item);
        if (type != "String")
            refuse(QStringLiteral("Nombre inesperado en %1").arg(q(key)));
        out.push_back(text(*f, "sval"));
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ".") + p;
    return out;
}

// An unqualified name or one in pg_catalog; empty when qualified otherwise.
std::string catalogName(const std::vector<std::string>& parts) {
    if (parts.size() == 1)
        return parts[0];
    if (parts.size() == 2 && parts[0] == "pg_catalog")
        return parts[1];
    return {};
}

bool lowerAscii(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

class Walker {
public:
    void statement(const json& fields) {
        definedNames(fields);
        element("SelectStmt", fields, 0);
    }

private:
    // Names of the WITH queries in scope, innermost last.
    std::vector<std::vector<std::string>> ctes_;
    // Column names the statement gives itself: result names (AS x) and alias column lists.
    std::set<std::string, std::less<>> defined_;

    // Depth is bounded by the JSON check before the walk.
    void definedNames(const json& value) {
        if (value.is_array()) {
            for (const json& item : value)
                definedNames(item);
            return;
        }
        if (!value.is_object())
            return;
        for (const auto& [key, item] : value.items()) {
            if (key == "ResTarget" && item.is_object() && item.contains("name") && item["name"].is_string())
                defined_.insert(item["name"].get<std::string>());
            if ((key == "colnames" || key == "aliascolnames") && item.is_array())
                for (const json& n : item) {
                    const auto [type, f] = unwrap(n);
                    if (type == "String")
                        defined_.insert(text(*f, "sval"));
                }
            definedNames(item);
        }
    }

    void wrapped(const json& value, int depth) {
        const auto [type, fields] = unwrap(value);
        if (fields)
            element(type, *fields, depth + 1);
    }

    void element(std::string_view type, const json& fields, int depth) {
        if (depth > kMaxDepth)
            refuse(QStringLiteral("La sentencia anida demasiados elementos"));
        if (!fields.is_object())
            refuse(QStringLiteral("Árbol de consulta inesperado en %1").arg(q(type)));
        if (type == "SelectStmt")
            return select(fields, depth);
        if (type == "ParamRef")
            refuse(QStringLiteral("La sentencia no puede tener parámetros ($n)"));
        walkFields(type, shapeOf(type), fields, depth, {});
        check(type, fields);
    }

    void walkFields(std::string_view type, const Shape& shape, const json& fields, int depth,
                    std::string_view skip) {
        for (const auto& [key, value] : fields.items()) {
            if (key == skip)
                continue;
            const Field* f = fieldOf(shape, key);
            if (!f)
                refuse(QStringLiteral("Elemento de consulta no permitido: %1.%2").arg(q(type), q(key)));
            switch (f->kind) {
            case Kind::Scalar:
                if (value.is_structured())
                    refuse(QStringLiteral("Árbol de consulta inesperado en %1.%2").arg(q(type), q(key)));
                break;
            case Kind::Node:
                wrapped(value, depth);
                break;
            case Kind::Nodes:
                if (!value.is_array())
                    refuse(QStringLiteral("Árbol de consulta inesperado en %1.%2").arg(q(type), q(key)));
                for (const json& item : value)
                    wrapped(item, depth);
                break;
            case Kind::Inline:
                element(f->type, value, depth + 1);
                break;
            }
        }
    }

    void select(const json& fields, int depth) {
        if (fields.contains("intoClause"))
            refuse(QStringLiteral("SELECT INTO no está permitido"));
        if (fields.contains("lockingClause"))
            refuse(QStringLiteral("FOR UPDATE / FOR SHARE no están permitidos"));
        ctes_.emplace_back();
        if (const auto with = fields.find("withClause"); with != fields.end())
            withClause(*with, depth + 1);
        walkFields("SelectStmt", shapeOf("SelectStmt"), fields, depth, "withClause");
        ctes_.pop_back();
    }

    // Each WITH query sees the ones before it; the statement sees them all.
    void withClause(const json& fields, int depth) {
        if (!fields.is_object())
            refuse(QStringLiteral("Árbol de consulta inesperado en WITH"));
        if (flag(fields, "recursive"))
            refuse(QStringLiteral("WITH RECURSIVE no está permitido"));
        walkFields("WithClause", shapeOf("WithClause"), fields, depth, "ctes");
        const auto list = fields.find("ctes");
        if (list == fields.end())
            return;
        if (!list->is_array())
            refuse(QStringLiteral("Árbol de consulta inesperado en WITH"));
        for (const json& item : *list) {
            const auto [type, cte] = unwrap(item);
            if (type != "CommonTableExpr")
                refuse(QStringLiteral("Elemento de consulta no permitido en WITH: %1").arg(q(type)));
            const auto query = cte->find("ctequery");
            if (query == cte->end() || unwrap(*query).first != "SelectStmt")
                refuse(QStringLiteral("Una consulta de WITH solo puede ser un SELECT"));
            element(type, *cte, depth + 1);
            ctes_.back().push_back(text(*cte, "ctename"));
        }
    }

    bool cteInScope(const std::string& name) const {
        for (const auto& scope : ctes_)
            if (std::find(scope.begin(), scope.end(), name) != scope.end())
                return true;
        return false;
    }

    void check(std::string_view type, const json& fields) {
        if (type == "RangeVar")
            relation(fields);
        else if (type == "FuncCall")
            function(fields);
        else if (type == "A_Expr")
            expression(fields);
        else if (type == "ColumnRef")
            column(fields);
        else if (type == "SubLink")
            subLink(fields);
        else if (type == "TypeName")
            typeName(fields);
        else if (type == "SQLValueFunction" && !allowedValueFunctions().contains(text(fields, "op")))
            refuse(QStringLiteral("Función del sistema no permitida: %1").arg(q(text(fields, "op"))));
    }

    void relation(const json& fields) {
        const std::string catalog = text(fields, "catalogname");
        const std::string schema = text(fields, "schemaname");
        const std::string name = text(fields, "relname");
        if (catalog.empty() && schema.empty() && cteInScope(name))
            return;
        if (!catalog.empty() || (!schema.empty() && schema != "public") || !clientTableNames().contains(name))
            refuse(QStringLiteral("Tabla no permitida: %1").arg(q(joined({catalog, schema, name}))));
    }

    void function(const json& fields) {
        const std::vector<std::string> parts = names(fields, "funcname");
        const std::string name = catalogName(parts);
        // like_escape: the parser's own call for LIKE ... ESCAPE.
        const bool allowed =
            lowerAscii(name) &&
            (name == "like_escape" || czdb::clientFunction(czdb::ClientDialect::Postgres, q(name)));
        if (!allowed)
            refuse(QStringLiteral("Función no permitida: %1").arg(q(joined(parts))));
        if (flag(fields, "func_variadic"))
            refuse(QStringLiteral("VARIADIC no está permitido"));
    }

    // "x.f" is a call f(x) when x has no column f and a function f takes x's row: the last name of a
    // qualified reference must be a column of a client table or a name the statement defines.
    void column(const json& fields) {
        const auto list = fields.find("fields");
        if (list == fields.end() || list->size() < 2)
            return;
        const auto [type, last] = unwrap(list->back());
        if (type != "String")
            return; // x.*
        const std::string name = text(*last, "sval");
        if (!clientColumnNames().contains(name) && !defined_.contains(name)) {
            std::vector<std::string> parts;
            for (const json& item : *list) {
                const auto [t, f] = unwrap(item);
                parts.push_back(t == "String" ? text(*f, "sval") : "*");
            }
            refuse(
                QStringLiteral("Columna no permitida: %1 (una columna calculada necesita un nombre con AS)")
                    .arg(q(joined(parts))));
        }
    }

    static void operators(const std::vector<std::string>& parts) {
        if (parts.size() != 1 || !allowedOperators().contains(parts[0]))
            refuse(QStringLiteral("Operador no permitido: %1").arg(q(joined(parts))));
    }

    void expression(const json& fields) {
        const std::string kind = text(fields, "kind");
        if (!allowedExprKinds().contains(kind))
            refuse(QStringLiteral("Expresión no permitida: %1").arg(q(kind)));
        operators(names(fields, "name"));
    }

    void subLink(const json& fields) {
        static const std::array<std::string_view, 4> kinds{"EXISTS_SUBLINK", "ALL_SUBLINK", "ANY_SUBLINK",
                                                           "EXPR_SUBLINK"};
        const std::string kind = text(fields, "subLinkType");
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            refuse(QStringLiteral("Subconsulta no permitida: %1").arg(q(kind)));
        if (fields.contains("operName"))
            operators(names(fields, "operName"));
    }

    void typeName(const json& fields) {
        const std::vector<std::string> parts = names(fields, "names");
        if (!allowedTypes().contains(catalogName(parts)))
            refuse(QStringLiteral("Tipo no permitido: %1").arg(q(joined(parts))));
        const auto mods = fields.find("typmods");
        if (mods == fields.end())
            return;
        for (const json& item : *mods) {
            const auto [type, f] = unwrap(item);
            const json* value = nullptr;
            if (type == "A_Const" && f->contains("ival") && (*f)["ival"].is_object())
                value = &(*f)["ival"];
            if (!value)
                refuse(QStringLiteral("El tamaño de un tipo debe ser un entero"));
            const auto n = value->find("ival");
            if (n != value->end() && (!n->is_number_integer() || n->get<long long>() > kMaxTypeModifier))
                refuse(QStringLiteral("El tamaño de un tipo no puede pasar de %1").arg(kMaxTypeModifier));
        }
    }
};

bool operatorChar(QChar c) {
    static constexpr std::string_view chars = "+-*/<>=~!@#%^&|`?";
    return c.unicode() < 128 && chars.find(static_cast<char>(c.unicode())) != std::string_view::npos;
}

// The longest run of operator characters where the lexer reads operators: strings, quoted names
// and comments are skipped (their characters are scanned in linear time, and a value such as
// '*****' is no operator). This only bounds the parse's cost; what the text means is the parser's
// decision, so a misreading here costs time, never acceptance.
qsizetype longestOperatorRun(const QString& sql) {
    const qsizetype n = sql.size();
    qsizetype longest = 0;
    qsizetype run = 0;
    qsizetype i = 0;
    const auto skipQuoted = [&](QChar quote, bool backslashEscapes) {
        for (++i; i < n; ++i) {
            if (backslashEscapes && sql[i] == '\\') {
                ++i;
            } else if (sql[i] == quote) {
                if (i + 1 < n && sql[i + 1] == quote)
                    ++i;
                else
                    break;
            }
        }
        ++i;
    };
    while (i < n) {
        const QChar c = sql[i];
        const bool startsComment =
            i + 1 < n && ((c == '-' && sql[i + 1] == '-') || (c == '/' && sql[i + 1] == '*'));
        if (startsComment || c == '\'' || c == '"' || c == '$') {
            longest = std::max(longest, run);
            run = 0;
        }
        if (c == '-' && startsComment) {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && startsComment) {
            // The lexer's comment start takes "/*" with every operator character after it and then
            // gives all but two back: a run of empty comments ("/**//**/...") is rescanned as one
            // operator run, however many comments it holds.
            qsizetype k = i;
            while (k < n && operatorChar(sql[k]))
                ++k;
            longest = std::max(longest, k - i);
            int depth = 0;
            while (i < n) {
                if (i + 1 < n && sql[i] == '/' && sql[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (i + 1 < n && sql[i] == '*' && sql[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
        } else if (c == '\'') {
            const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e');
            skipQuoted(c, escapes);
        } else if (c == '"') {
            skipQuoted(c, false);
        } else if (c == '$') {
            // $tag$ ... $tag$ (a "$1" parameter has no closing "$" right after its tag).
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == '_'))
                ++j;
            if (j < n && sql[j] == '$') {
                const QString tag = sql.mid(i, j - i + 1);
                const qsizetype end = sql.indexOf(tag, j + 1);
                i = end < 0 ? n : end + tag.size();
            } else {
                i = j;
            }
        } else {
            run = operatorChar(c) ? run + 1 : 0;
            longest = std::max(longest, run);
            ++i;
        }
    }
    return longest;
}

// Before parsing: size, NUL (the parser would stop there) and the lexer's quadratic case.
QString precheck(const QString& sql) {
    if (sql.size() > kMaxClientStatementChars)
        return QStringLiteral("La sentencia excede %1 caracteres").arg(kMaxClientStatementChars);
    if (sql.contains(QChar(0)))
        return QStringLiteral("La sentencia contiene un carácter nulo");
    if (longestOperatorRun(sql) > kMaxOperatorRun)
        return QStringLiteral("La sentencia tiene más de %1 signos de operador seguidos")
            .arg(kMaxOperatorRun);
    return {};
}

// The deepest nesting of objects and arrays in a JSON text.
int jsonDepth(const char* text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (const char* p = text; *p; ++p) {
        if (inString) {
            if (*p == '\\' && p[1])
                ++p;
            else if (*p == '"')
                inString = false;
        } else if (*p == '"') {
            inString = true;
        } else if (*p == '{' || *p == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (*p == '}' || *p == ']') {
            --depth;
        }
    }
    return deepest;
}

struct ParseResult {
    PgQueryParseResult r;
    explicit ParseResult(const char* sql) : r(pg_query_parse(sql)) {}
    ~ParseResult() { pg_query_free_parse_result(r); }
    ParseResult(const ParseResult&) = delete;
    ParseResult& operator=(const ParseResult&) = delete;
};

PgAcceptance accept(const QString& sql) {
    if (QString reason = precheck(sql); !reason.isEmpty())
        return {false, reason, {}};
    const QByteArray utf8 = sql.toUtf8();
    json tree;
    {
        const ParseResult parsed(utf8.constData());
        if (parsed.r.error)
            return {false,
                    QStringLiteral("PostgreSQL no lee el texto como SQL: %1 (posición %2)")
                        .arg(QString::fromUtf8(parsed.r.error->message))
                        .arg(parsed.r.error->cursorpos),
                    {}};
        // A tree nested past the walk's limit is refused before it is read: building the whole of
        // it (a megabyte of JSON for a long chain of "+1") would cost more than the parse.
        if (jsonDepth(parsed.r.parse_tree) > kMaxJsonDepth)
            refuse(QStringLiteral("La sentencia anida demasiados elementos"));
        tree = json::parse(parsed.r.parse_tree);
    }
    const auto stmts = tree.find("stmts");
    if (stmts == tree.end() || !stmts->is_array() || stmts->empty())
        return {false, QStringLiteral("El texto no tiene ninguna sentencia"), {}};
    if (stmts->size() != 1)
        return {false, QStringLiteral("El texto tiene %1 sentencias; se admite una").arg(stmts->size()), {}};
    const json& raw = stmts->front();
    const auto [type, fields] = unwrap(raw.at("stmt"));
    if (type != "SelectStmt")
        return {false, QStringLiteral("Solo se admite SELECT; la sentencia es %1").arg(q(type)), {}};
    Walker().statement(*fields);

    // Offsets of the parse tree count UTF-8 bytes; a length of 0 means "to the end".
    const qsizetype from = raw.value("stmt_location", 0);
    const qsizetype length = raw.value("stmt_len", 0);
    if (from < 0 || length < 0 || from > utf8.size() || length > utf8.size() - from)
        return {false, QStringLiteral("Árbol de consulta inesperado"), {}};
    const QByteArray own = length == 0 ? utf8.mid(from) : utf8.mid(from, length);
    return {true, {}, QString::fromUtf8(own).trimmed()};
}

} // namespace

PgAcceptance acceptPgSelect(const QString& sql) {
    try {
        return accept(sql);
    } catch (const Refusal& r) {
        return {false, r.reason, {}};
    } catch (const std::exception& e) {
        return {false,
                QStringLiteral("No se pudo revisar la sentencia: %1").arg(QString::fromUtf8(e.what())),
                {}};
    } catch (...) {
        return {false, QStringLiteral("No se pudo revisar la sentencia"), {}};
    }
}

} // namespace vzserver
