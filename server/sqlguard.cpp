// A small SQL lexer that accepts one read-only SELECT and refuses everything else.
#include "server/sqlguard.h"

#include <QSet>

namespace vzserver {

namespace {

// Entries are upper case and match whole names, so UPDATED passes where UPDATE does not. They
// apply to quoted names as well, but not to the content of string literals.
const QSet<QString>& deniedWords() {
    static const QSet<QString> words{
        "INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT", "REPLACE_INTO", "DROP", "ALTER", "CREATE",
        "TRUNCATE", "GRANT", "REVOKE", "COPY", "ATTACH", "DETACH", "PRAGMA", "VACUUM", "REINDEX", "ANALYZE",
        "CALL", "EXECUTE", "EXEC", "DO", "LOCK", "SET", "RESET", "LISTEN", "NOTIFY", "UNLISTEN", "INTO",
        "LOAD", "IMPORT", "REFRESH", "CLUSTER", "COMMENT", "SECURITY", "PREPARE", "DEALLOCATE", "DISCARD",
        "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "START", "TRANSACTION", "SET_CONFIG",
        "CURRENT_SETTING", "LOAD_EXTENSION", "TS_STAT", "DBLINK", "FTS3_TOKENIZER", "READFILE", "WRITEFILE",
        "INFORMATION_SCHEMA",
        // Credential tables: never readable through client statement text.
        "GN_USUAR", "GN_USEMP", "GN_SESIO"};
    return words;
}

// Expects `upper` already in upper case. Beyond the exact list it refuses whole families: PG_SLEEP
// by its prefix, QUERY_TO_XML by the part it contains.
bool deniedName(const QString& upper) {
    if (deniedWords().contains(upper))
        return true;
    static const char* const prefixes[] = {"PG_", "SQLITE_", "LO_", "DBLINK"};
    for (const char* p : prefixes)
        if (upper.startsWith(QLatin1String(p)))
            return true;
    return upper.contains(QLatin1String("_TO_XML"));
}

bool identStart(QChar c) {
    return c.isLetter() || c == '_';
}
bool identPart(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

} // namespace

// Reads the text once from left to right, dropping blanks and comments and turning the rest into
// tokens. Names are checked as they are read, so the first forbidden one ends the work; that the
// text begins with SELECT is checked at the end, on the first token.
SelectCheck checkReadOnlySelect(const QString& sql) {
    SelectCheck out;
    // Clears the tokens, so that a refused text leaves no half-read list that could be taken for a
    // result.
    auto refuse = [&](const QString& why) {
        out.ok = false;
        out.reason = why;
        out.tokens.clear();
        return out;
    };
    const qsizetype n = sql.size();
    qsizetype semicolonAt = -1;
    for (qsizetype i = 0; i < n;) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Stops at the line break without consuming it; the next turn skips it as a blank.
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n' && sql[i] != '\r')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            // PostgreSQL nests block comments and this lexer does not: with a "/*" inside, the two
            // would disagree on where the comment ends and text could hide from the check.
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                return refuse(QStringLiteral("comentario sin cerrar"));
            if (sql.mid(i + 2, end - i - 2).contains(QLatin1String("/*")))
                return refuse(QStringLiteral("comentario anidado"));
            i = end + 2;
            continue;
        }
        // Placed after blanks and comments and before any token: "SELECT 1; -- fin" passes, while
        // "SELECT 1; SELECT 2" and "SELECT 1;;" are refused.
        if (semicolonAt >= 0)
            return refuse(QStringLiteral("más de una sentencia"));
        SqlToken t;
        t.pos = i;
        if (c == '\'' || c == '"') {
            QString value;
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                // A doubled quote stands for one quote inside the text: 'a''b' gives a'b. A single
                // one ends it.
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        value += c;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                // E'...' strings (and servers without standard strings) read "\'" as a quote
                // inside the text, where this lexer sees the end of the text.
                if (c == '\'' && sql[j] == '\\')
                    return refuse(QStringLiteral("barra invertida en un texto"));
                value += sql[j++];
            }
            if (!closed)
                return refuse(QStringLiteral("texto sin cerrar"));
            t.kind = c == '\'' ? SqlToken::String : SqlToken::QuotedName;
            // Quoted names are put in upper case for the check, so writing "pg_class" in quotes
            // does not get it past deniedName. String literals keep their case and are not checked
            // as names.
            t.text = c == '\'' ? value : value.toUpper();
            if (t.kind == SqlToken::QuotedName && deniedName(t.text))
                return refuse(QStringLiteral("nombre no permitido: %1").arg(t.text));
            out.tokens.push_back(t);
            i = j + 1;
            continue;
        }
        if (identStart(c)) {
            qsizetype j = i + 1;
            while (j < n && identPart(sql[j]))
                ++j;
            t.kind = SqlToken::Word;
            t.text = sql.mid(i, j - i).toUpper();
            if (deniedName(t.text))
                return refuse(QStringLiteral("palabra no permitida: %1").arg(t.text));
            out.tokens.push_back(t);
            i = j;
            continue;
        }
        // Takes letters and dots along with the digits: 1.5E3 is one token, but 1E-5 becomes 1E, -
        // and 5. The number's form is not validated here.
        if (c.isDigit() || (c == '.' && i + 1 < n && sql[i + 1].isDigit())) {
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == '.'))
                ++j;
            t.kind = SqlToken::Number;
            t.text = sql.mid(i, j - i).toUpper();
            out.tokens.push_back(t);
            i = j;
            continue;
        }
        // "$" opens PostgreSQL's dollar-quoted texts, and "[" and "`" quote names in SQLite; this
        // lexer reads none of these forms, so it would split their content into tokens the
        // database does not see.
        if (c == '$' || c == '[' || c == ']' || c == '`' || c == '\\' || c == '{' || c == '}' ||
            c.unicode() < 32)
            return refuse(QStringLiteral("carácter no permitido: %1").arg(c));
        if (c == ';') {
            semicolonAt = i;
            ++i;
            continue;
        }
        // One character per token: "<=" arrives as "<" and "=".
        t.kind = SqlToken::Symbol;
        t.text = QString(c);
        out.tokens.push_back(t);
        ++i;
    }
    // Empty text, or text with nothing but comments, ends here too, as do statements that open
    // with WITH or a parenthesis. Comments before SELECT are fine, since they leave no token.
    if (out.tokens.empty() || out.tokens.front().kind != SqlToken::Word ||
        out.tokens.front().text != "SELECT")
        return refuse(QStringLiteral("no empieza con SELECT"));
    // Cut before the ";" and trimmed, while each token's pos counts from the start of `sql`: with
    // leading blanks, the two do not line up.
    out.statement = (semicolonAt >= 0 ? sql.left(semicolonAt) : sql).trimmed();
    out.ok = true;
    return out;
}

} // namespace vzserver
