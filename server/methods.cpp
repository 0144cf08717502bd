// The late-bound methods of VZetlinaDmr: EjecutarSQL, BuscarFechaServidor,
// BuscarPathProgramaArreglo and DiviPol.
#include "platform/db/connection.h"
#include "platform/db/sqltext.h"
#include "platform/db/values.h"
#include "platform/remote/remoteerror.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "server/database.h"
#include "server/serverlog.h"
#include "server/vzetlinadmr.h"

#include <QSqlError>
#include <QStringList>
#include <array>

namespace vzserver {

using remote::ERemoteError;
using remote::Status;

namespace {

// The library's own DELETE statements (its process-log clean-up), the only ones EjecutarSQL runs.
const std::array<QString, 3>& libraryDeletes() {
    // Built once, at the first call, and never changed afterwards, so ejecutarSQL() can keep a
    // pointer to an element. The spacing inside the texts matters: a caller's statement is
    // compared with it character by character.
    static const std::array<QString, 3> statements{
        QStringLiteral(
            " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
            "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
            "UPPER(RTRIM(:PST_COD_PROG))) "),
        QStringLiteral(
            " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    "
            "AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
            "UPPER(RTRIM(:PST_COD_PROG))) "),
        QStringLiteral(
            " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) "
            "AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER "
            "(:PST_COD_PROG)) ")};
    return statements;
}

// Guards the direct indexing of r.args, and of the copies of it that the methods fill in. n must
// therefore be at least the highest index a method touches plus one.
void needArgs(const remote::CallRequest& r, std::size_t n) {
    if (r.args.size() < n)
        throw ERemoteError(Status::BadRequest,
                           QStringLiteral("El método %1 necesita %2 argumentos").arg(r.method).arg(n));
}

// Lets a caller send one value where a list is expected: a scalar gives one element, and an empty
// or null value gives none.
std::vector<rtl::Variant> elements(const rtl::Variant& v) {
    std::vector<rtl::Variant> out;
    if (v.isArray()) {
        // Variant arrays need not start at 0, and the high bound is included. An array without
        // elements has a high bound below its low one, so the loop does not run.
        for (int i = v.arrayLowBound(); i <= v.arrayHighBound(); ++i)
            out.push_back(v.at(i));
    } else if (!v.isEmptyOrNull()) {
        out.push_back(v);
    }
    return out;
}

// The caller's text only selects one of the library's statements; what runs is the library's own
// copy, with the caller's values bound to it. Company and user are checked against the session
// before the database is touched. The result is 0 on success or 1 on failure, with the message in
// args[2].
remote::CallResult ejecutarSQL(Database& db, const Session& s, const remote::CallRequest& r) {
    needArgs(r, 3);
    remote::CallResult out{rtl::Variant(0), r.args};
    // Changes the shared out and returns a copy of it, so each refusal can be a single return
    // statement.
    auto fail = [&](const QString& message) {
        out.result = rtl::Variant(1);
        out.args[2] = rtl::Variant(message);
        return out;
    };
    const std::vector<rtl::Variant> items = elements(r.args[0]);
    // The array test is needed as well, because elements() would turn a plain string into a
    // one-item list.
    if (!r.args[0].isArray() || items.empty())
        return fail(QStringLiteral("El primer argumento debe ser un arreglo con la sentencia y sus valores"));
    const QString sql = rtl::VarToStr(items[0]).trimmed();
    const QString* statement = nullptr;
    // Only the outer blanks are ignored. A difference in case or inner spacing leaves statement
    // null, and the call is refused.
    for (const QString& known : libraryDeletes())
        if (known.trimmed() == sql)
            statement = &known;
    if (!statement)
        return fail(
            QStringLiteral("Sentencia no permitida: el servidor solo ejecuta las sentencias de borrado "
                           "de la bitácora de procesos"));
    // The statement itself plus four values. This check also makes items[1] to items[4] valid
    // below.
    if (items.size() != 5)
        return fail(
            QStringLiteral("La sentencia necesita cuatro valores y se recibieron %1").arg(items.size() - 1));
    try {
        // The conversions stand inside the try, so an rtl::Exception raised by one is answered
        // with result 1 and a number as well.
        const int company = items[1].toInt();
        // The range is checked because the value is narrowed to 16 bits for binding, where 65537
        // would turn into 1.
        if (company < INT16_MIN || company > INT16_MAX || !s.companies.contains(company))
            return fail(QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(company));
        const QString user = rtl::VarToStr(items[3]).trimmed();
        // Stops a session from deleting another user's rows. Case is ignored because the
        // statements compare the user in upper case too.
        if (user.compare(s.user, Qt::CaseInsensitive) != 0)
            return fail(QStringLiteral("El usuario de la sentencia no es el usuario de la sesión"));
        // Run here rather than through Connection::ExecSQL, whose exception loses the error's code.
        const db::ParsedStatement parsed = db::ParseStatement(*statement);
        // The order must be that in which the markers appear in the statements: company, process
        // number, user, program. All three statements share it.
        const std::array<rtl::Variant, 4> values{
            rtl::Variant::fromSmallInt(static_cast<std::int16_t>(company)), rtl::Variant(items[2].toInt()),
            rtl::Variant(rtl::VarToStr(items[3])), rtl::Variant(rtl::VarToStr(items[4]))};
        QSqlError error;
        // Without a query, error holds the reason. A failed exec() fills the same variable, so the
        // one check further down covers both cases.
        std::optional<CachedQuery> q = db.writerStatement(parsed.text, error);
        if (q) {
            for (std::size_t i = 0; i < parsed.markers.size(); ++i) {
                // markers[i] tells which value belongs to the i-th placeholder, and at() checks
                // that index.
                const rtl::Variant& v = values.at(static_cast<std::size_t>(parsed.markers[i]));
                (*q)->bindValue(static_cast<int>(i), db::ToDb(v, data::ftUnknown, db.kind()));
            }
            if (!(*q)->exec())
                error = (*q)->lastError();
        }
        if (error.isValid()) {
            // Comes before both ways out below, so each database error is noted whichever message
            // the caller gets.
            db.noteFailure(error);
            // A right the server's role lacks, a read-only file or a missing table: the caller's
            // message says so; the log keeps the driver's text under its number.
            try {
                raiseIfSetupFault(error, QStringLiteral("EjecutarSQL"));
            } catch (const ERemoteError& e) {
                return fail(e.Message());
            }
            // Caught by the handler just below, which logs this text and gives the caller only the
            // incident number.
            throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(db::ErrorText(error)));
        }
    } catch (const rtl::Exception& e) {
        // The driver's text stays in the log; the caller gets its number.
        return fail(QStringLiteral("Error al ejecutar la sentencia (número %1)")
                        .arg(logIncident(QStringLiteral("EjecutarSQL: ") + e.Message())));
    }
    // Clears the slot, which still holds whatever the caller sent, so that no old text looks like
    // an error.
    out.args[2] = rtl::Variant(QString());
    return out;
}

// "a","b",c -> a, b, c (doubled quotes inside quoted items).
QStringList parseQuotedList(const QString& text) {
    // Goes through the text once, keeping one item under construction. The input "a,b", c gives
    // two items, a,b and c, because a comma inside quotes does not separate.
    QStringList out;
    QString item;
    bool quoted = false;
    // Remembers that the current item had quotes after they are closed. Such an item keeps its
    // outer blanks, and it counts even when it is empty.
    bool wasQuoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote stands for one quote character and does not end the item. The extra
            // step of i skips its second half.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                item += c;
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                item += c;
            }
        } else if (c == '"') {
            quoted = true;
            wasQuoted = true;
        } else if (c == ',') {
            out << (wasQuoted ? item : item.trimmed());
            item.clear();
            wasQuoted = false;
        } else {
            item += c;
        }
    }
    // Empty text gives an empty list, but a pair of quotes alone gives one empty item. A trailing
    // comma also counts: a, gives a and an empty item.
    if (!item.isEmpty() || wasQuoted || !out.isEmpty())
        out << (wasQuoted ? item : item.trimmed());
    return out;
}

// The reverse of parseQuotedList(): each item is quoted and its inner quotes are doubled, so a"b
// is written as "a""b". The loop takes copies because replace() changes the string.
QString quotedList(const QStringList& items) {
    QStringList q;
    for (QString s : items)
        q << QLatin1Char('"') + s.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    return q.join(QLatin1Char(','));
}

// Meant for queries that look up one value: further rows and columns are ignored, and no row gives
// an empty string.
QString firstText(Database& db, const QString& sql, const std::vector<Bind>& binds) {
    const data::DataPacket p = db.select(sql, binds);
    if (p.rows.empty() || p.rows.front().values.empty())
        return {};
    return rtl::VarToStr(p.rows.front().values.front());
}

// Element 0 of the result: one quoted item per program asked for, in order: the program code as
// GN_PROGR holds it, or "" for an unknown code. Element 1: the programs' names, in the same order.
remote::CallResult buscarPathProgramaArreglo(Database& db, const Session& s, const remote::CallRequest& r) {
    needArgs(r, 5);
    remote::CallResult out{rtl::Variant(0), r.args};
    QStringList codes;
    // Each element may be a quoted list of its own, and all of them are joined in order. An array
    // holding "A","B" and C gives the three codes A, B and C.
    for (const rtl::Variant& v : elements(r.args[0]))
        codes << parseQuotedList(rtl::VarToStr(v));
    QStringList programs;
    QStringList names;
    for (const QString& code : codes) {
        const data::DataPacket p = db.select(
            QStringLiteral(
                "SELECT COD_PROG, NOM_PROG FROM GN_PROGR WHERE UPPER(RTRIM(COD_PROG)) = UPPER(:PCOD_PROG)"),
            {{"PCOD_PROG", rtl::Variant(code.trimmed()), data::ftString}});
        // An unknown code still adds an entry to both lists. Without it, every later program would
        // move to the position of another code.
        if (p.rows.empty()) {
            programs << QString();
            names << QString();
        } else {
            programs << rtl::VarToStr(p.rows.front().values[0]).trimmed();
            names << rtl::VarToStr(p.rows.front().values[1]).trimmed();
        }
    }
    out.args[2] = rtl::Variant(
        firstText(db, QStringLiteral("SELECT TIP_USUA FROM GN_USUAR WHERE COD_USUA = :PCOD_USUA"),
                  {{"PCOD_USUA", rtl::Variant(s.user), data::ftString}})
            .trimmed());
    out.args[3] = rtl::Variant(s.user);
    // Both lists are quoted, so an unknown code stays visible as "" and a comma in a name does not
    // split it.
    out.args[4] =
        rtl::Variant::arrayOf({rtl::Variant(quotedList(programs)), rtl::Variant(quotedList(names))});
    return out;
}

// Codes in: country, department, municipality, locality (missing ones count as 0). Names out, in
// the same order: "" for a code 0, "NO EXISTE" for a code with no row.
remote::CallResult diviPol(Database& db, const Session&, const remote::CallRequest& r) {
    needArgs(r, 3);
    remote::CallResult out{rtl::Variant(0), r.args};
    std::array<int, 4> code{0, 0, 0, 0};
    const std::vector<rtl::Variant> items = elements(r.args[0]);
    try {
        // Stops at the shorter of the two: missing codes keep their 0 and elements after the
        // fourth are ignored.
        for (std::size_t i = 0; i < items.size() && i < code.size(); ++i)
            code[i] = items[i].isEmptyOrNull() ? 0 : items[i].toInt();
    } catch (const rtl::Exception& e) {
        out.result = rtl::Variant(1);
        out.args[2] = rtl::Variant(QStringLiteral("Código de división política inválido: ") + e.Message());
        return out;
    }
    // Ordered from country down to locality, because lookup() takes the leading part of this list.
    const std::vector<Bind> binds{{"PCOD_PAIS", rtl::Variant(code[0]), data::ftInteger},
                                  {"PCOD_DPTO", rtl::Variant(code[1]), data::ftInteger},
                                  {"PCOD_MPIO", rtl::Variant(code[2]), data::ftInteger},
                                  {"PCOD_LOCA", rtl::Variant(code[3]), data::ftInteger}};
    auto lookup = [&](int level, const QString& sql) -> QString {
        if (code[static_cast<std::size_t>(level)] == 0)
            return {};
        // A level needs its own code and those above it: level 2 binds country, department and
        // municipality. The SQL passed for a level must use exactly these markers.
        const std::vector<Bind> used(binds.begin(), binds.begin() + level + 1);
        const data::DataPacket p = db.select(sql, used);
        return p.rows.empty() ? QStringLiteral("NO EXISTE")
                              : rtl::VarToStr(p.rows.front().values.front()).trimmed();
    };
    // All three levels below the country come from one table and one name column. A department is
    // the row with municipality and locality 0, and a municipality the row with locality 0.
    const QString divip =
        QStringLiteral("SELECT nom_mpio FROM gn_divip WHERE cod_pais = :PCOD_PAIS AND cod_dpto = :PCOD_DPTO");
    // Each level is looked up by itself. With the codes 1, 5, 0, 7 the municipality is empty, but
    // the locality query still runs, with municipality 0.
    std::vector<rtl::Variant> names{
        rtl::Variant(lookup(0, QStringLiteral("SELECT nom_pais FROM gn_paise WHERE cod_pais = :PCOD_PAIS"))),
        rtl::Variant(lookup(1, divip + QStringLiteral(" AND cod_mpio = 0 AND cod_loca = 0"))),
        rtl::Variant(lookup(2, divip + QStringLiteral(" AND cod_mpio = :PCOD_MPIO AND cod_loca = 0"))),
        rtl::Variant(
            lookup(3, divip + QStringLiteral(" AND cod_mpio = :PCOD_MPIO AND cod_loca = :PCOD_LOCA")))};
    out.args[1] = rtl::Variant::arrayOf(std::move(names));
    out.args[2] = rtl::Variant(QString());
    return out;
}

} // namespace

// Names must match exactly, including case. Some failures come back inside the result, while an
// unknown name or too few arguments throws ERemoteError.
remote::CallResult runMethod(Database& db, const Session& s, const remote::CallRequest& r) {
    const QString& m = r.method;
    if (m == QLatin1String("EjecutarSQL"))
        return ejecutarSQL(db, s, r);
    // The arguments go back unchanged; only the result carries the date.
    if (m == QLatin1String("BuscarFechaServidor"))
        return {rtl::Variant::fromDate(rtl::Now()), r.args};
    if (m == QLatin1String("BuscarPathProgramaArreglo"))
        return buscarPathProgramaArreglo(db, s, r);
    if (m == QLatin1String("DiviPol"))
        return diviPol(db, s, r);
    // The name comes from the caller, so at most 100 characters of it are repeated in the message.
    throw ERemoteError(Status::NotFound, QStringLiteral("Método desconocido: %1").arg(m.left(100)));
}

} // namespace vzserver
