// The PostgreSQL statement gate: what PostgreSQL's parser reads as one allowed SELECT, and what the
// real server makes of the same texts.
#include "db/zetlinastatements.h"
#include "server/pgstatement.h"

#include "db/clientscope.h"
#include "db/schema.h"
#include "tests/support/pg_database.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using vzserver::acceptPgSelect;
using vzserver::PgAcceptance;

// The employee statement of the report provider, as the server keeps it; the query by example
// appends its condition to it.
const QString kEmployees = czdb::zetlina::employeeStatement();

// One text the gate must take. The same list feeds the parameterised test, the thread test and the
// comparison with the server, so an entry has to be valid in all three.
struct Case {
    // Becomes part of the test's name, so it may hold only ASCII letters, digits and underscores
    // and must be unique within its list. The server comparison also looks texts up by it in
    // readsNoTable.
    const char* label;
    QString sql;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

// Joins without adding a separator, so the condition has to bring its own leading blank and its
// AND: it continues the condition at the end of kEmployees.
QString employees(const char* condition) {
    return kEmployees + QString::fromUtf8(condition);
}

// Texts that must pass. Each is also planned and executed on a real PostgreSQL, so its tables and
// columns must exist in the created schema and its expressions must be valid there. An entry whose
// plan scans no table must have its label added to readsNoTable, or the server comparison fails.
std::vector<Case> acceptedCases() {
    // Some entries end in a blank, a line break or a semicolon, or carry comments; those endings
    // are part of what is tested. In "with_tapa_tabla" the name gn_usuar means the WITH query and
    // not the table, and this is why it passes here while a plain read of gn_usuar is among the
    // refused texts.
    return {
        {"empleados", kEmployees},
        {"empleados_apellido_empieza", employees(" AND UPPER(E.APE_EMPL) LIKE UPPER('M%') ESCAPE '!'")},
        {"empleados_apellido_escape_barra",
         employees(" AND UPPER(E.APE_EMPL) LIKE UPPER('%M\\%') ESCAPE '\\'")},
        {"empleados_contiene_signos", employees(" AND UPPER(E.NOM_EMPL) LIKE UPPER('%!%!_x%') ESCAPE '!'")},
        {"empleados_comilla", employees(" AND E.APE_EMPL = 'O''Brien'")},
        {"empleados_numero_fecha", employees(" AND P.COD_EMPL = 1001 AND C.SUE_BASI > 1500000.5 AND "
                                             "P.FEC_DEJA >= '2024-01-31 00:00:00.000'")},
        {"empleados_distinto", employees(" AND P.NRO_CONT <> '7' AND P.COD_EMPL <= -3")},
        {"empleados_punto_y_coma", employees(" AND P.COD_EMPL >= 1 ;  ")},
        {"empleados_restringidos", QStringLiteral("SELECT * FROM (\n%1\n) X WHERE X.COD_EMPR IN (1, 2)")
                                       .arg(employees(" AND UPPER(E.APE_EMPL) LIKE UPPER('G%') ESCAPE '!'"))},
        {"parametro_empresa", "SELECT COD_CESD FROM NM_PARCO WHERE COD_EMPR = 1"},
        {"conceptos", "SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1"},
        {"conceptos_qbe", "SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1 AND UPPER(NOM_CONC) "
                          "LIKE UPPER('%SAL%') "
                          "ESCAPE '!' ORDER BY COD_CONC"},
        {"prototipos_crlf", "SELECT COD_PROT, NOM_PROT\r\nFROM NM_TPROT\r\nWHERE COD_EMPR = 2\r\n"},
        {"concepto", "SELECT NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1    AND COD_CONC = 90"},
        {"prototipo", "SELECT NOM_PROT FROM NM_TPROT  WHERE COD_EMPR = 1    AND COD_PROT = 1"},
        {"paises", "select * from gn_paise"},
        {"departamentos", "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0"},
        {"municipios", "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 "
                       "and cod_loca = 0"},
        {"programa", "SELECT COD_PROG FROM GN_PROGR WHERE UPPER (COD_PROG) = UPPER ('VNmTprot')"},
        {"esquema_public", "SELECT c.cod_conc FROM public.nm_conce c"},
        {"nombres_entre_comillas", "SELECT \"cod_conc\" FROM \"nm_conce\" AS \"C\""},
        {"formas_sql",
         "SELECT EXTRACT(YEAR FROM FEC_DEJA), TRIM(BOTH ' ' FROM NRO_CONT), SUBSTRING(NRO_CONT FROM 1 FOR "
         "2), "
         "POSITION('1' IN NRO_CONT), CURRENT_DATE, CURRENT_TIMESTAMP, LOCALTIMESTAMP(0) FROM NM_PRDEF"},
        {"conversiones",
         "SELECT CAST(COD_EMPL AS integer), COD_EMPL::bigint, COD_EMPR::smallint, '1.5'::numeric(10, 2), "
         "1::real, 2::double precision, 'a'::text, 'b'::varchar(20), 'c'::char(3), DATE '2024-01-01', "
         "TIMESTAMP '2024-01-01 10:00:00', 'true'::boolean FROM NM_PRDEF"},
        {"expresiones",
         "SELECT CASE WHEN COD_EMPR = 1 THEN 'a' ELSE 'b' END, CASE COD_EMPR WHEN 2 THEN 1 END, "
         "COALESCE(NRO_CONT, ''), NULLIF(COD_EMPR, 0), GREATEST(COD_EMPR, 1), LEAST(1, 2), "
         "COD_EMPR % 2 + 1 * 3 - 4 / 2, NRO_CONT || 'x', ROUND(COD_EMPL), ABS(-1), LENGTH(NRO_CONT) "
         "FROM NM_PRDEF WHERE COD_EMPR BETWEEN 1 AND 3 AND COD_EMPR NOT IN (9) AND NRO_CONT IS NOT NULL "
         "AND (COD_EMPR, COD_EMPL) = (1, 2) AND COD_EMPR = ANY (ARRAY[1, 2]) AND NRO_CONT ILIKE 'a%' "
         "AND NRO_CONT NOT LIKE 'b%' AND COD_EMPR IS DISTINCT FROM 4 AND (COD_EMPR > 0) IS TRUE"},
        {"agregados_ventanas",
         "SELECT COD_EMPR, COUNT(*), COUNT(DISTINCT COD_EMPL), SUM(VAL_ACUM) FILTER (WHERE VAL_ACUM > 0), "
         "AVG(VAL_ACUM), MIN(VAL_ACUM), MAX(VAL_ACUM) FROM NM_PRENO GROUP BY COD_EMPR HAVING COUNT(*) > 1 "
         "ORDER BY 1 DESC NULLS LAST LIMIT 10 OFFSET 5"},
        {"ventana",
         "SELECT COD_CONC, SUM(VAL_ACUM) OVER (PARTITION BY COD_EMPR ORDER BY COD_CONC) FROM NM_PRENO"},
        {"uniones", "SELECT COD_CONC FROM NM_CONCE UNION ALL SELECT COD_PROT FROM NM_TPROT INTERSECT SELECT "
                    "COD_PROT FROM "
                    "NM_PROTO EXCEPT SELECT 1"},
        {"subconsultas",
         "SELECT DISTINCT C.COD_CONC, (SELECT MAX(P.COD_PROT) FROM NM_PROTO P WHERE P.COD_CONC = C.COD_CONC) "
         "FROM NM_CONCE C JOIN NM_PROTO X USING (COD_EMPR, COD_CONC) LEFT JOIN (SELECT COD_EMPR FROM "
         "GN_EMPRE) "
         "E ON E.COD_EMPR = C.COD_EMPR WHERE EXISTS (SELECT 1 FROM NM_PROTO WHERE COD_EMPR = C.COD_EMPR) AND "
         "C.COD_CONC "
         "IN (SELECT COD_CONC FROM NM_PRENO) AND C.COD_EMPR > ALL (SELECT 0)"},
        {"with", "WITH a AS (SELECT COD_CONC FROM NM_CONCE), b AS (SELECT * FROM a) SELECT * FROM b, a"},
        {"with_tapa_tabla", "WITH gn_usuar AS (SELECT 1 AS x) SELECT x FROM gn_usuar"},
        {"valores", "SELECT * FROM (VALUES (1, 'a'), (2, 'b')) AS v(n, t)"},
        {"columnas_propias", "SELECT v.n, s.total, w.cod_conc, public.nm_conce.nom_conc FROM (VALUES (1)) "
                             "v(n), (SELECT COUNT(*) AS "
                             "total FROM NM_PRENO) s, (WITH c(cod) AS (SELECT COD_CONC FROM NM_CONCE) SELECT "
                             "cod AS cod_conc FROM c) "
                             "w, public.nm_conce"},
        {"comentarios", "/* lista */ SELECT 1 -- uno\n, 2 /* dos /* anidado */ */"},
        {"cadena_con_sentencia", "SELECT 'x; DELETE FROM NM_CONCE; --' FROM NM_CONCE"},
        {"dolar_inofensivo", "SELECT $$texto$$, $a$ ; DELETE $a$ FROM NM_CONCE"},
        {"unicode_permitido", "SELECT U&\"\\0063od_conc\" FROM U&\"nm\\005fconce\""},
    };
}

// One text the gate must turn down. Most entries are judged by the parser alone; those with a
// serverName are also sent to the server, to show that it reads the same name in the text.
struct Refused {
    const char* label;
    QString sql;
    // Null leaves the entry out of the server comparison. Otherwise it is the decoded name to look
    // for in the server's answer: \0070 is "p", so U&"\0070g_ls_dir" has to come back as
    // pg_ls_dir.
    const char* serverName; // what the server must read in the text too (Unicode-escape forms)
};

// Needed for this type as well: the overload for Case does not apply to it.
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.label;
}

// Texts that must be refused, grouped by cause. Where an entry has a close relative among the
// accepted texts, the pair marks the border: a WITH query named gn_usuar is fine where it is in
// scope, and refused where the same name reaches the real table.
std::vector<Refused> refusedCases() {
    // One character over the limit: "SELECT 1" has 8 characters and the blanks add the maximum
    // less 7, which makes the maximum plus 1. Only blanks are added, so length is the one thing
    // that sets it apart from a plain SELECT 1.
    const QString overCap =
        QStringLiteral("SELECT 1") + QString(vzserver::kMaxClientStatementChars - 7, QLatin1Char(' '));
    // The run is one character over its limit. Replacing the first two characters with two others
    // keeps its length and lets it begin with "+-", since a run opening with "--" would simply be
    // a line comment.
    const QString operatorRun = QStringLiteral("SELECT 1 ") +
                                QString(vzserver::kMaxOperatorRun + 1, QLatin1Char('-')).replace(0, 2, "+-");
    // Forty complete comments of 4 characters make 160 characters of "/" and "*" with no gap. As
    // comments they would add nothing to SELECT 1, so the refusal has to come from the length of
    // the run.
    const QString commentRun = QStringLiteral("SELECT 1 ") + QStringLiteral("/**/").repeated(40);
    // Quoted names keep their case: "NM_CONCE" and "UPPER" are not the nm_conce and upper that the
    // unquoted spellings fold to, so they are refused while the unquoted forms pass. Names such as
    // c.row_to_json look like columns, but PostgreSQL reads them as a function applied to the row
    // when no such column exists. The view pg_settings expects pg_show_all_settings, the function
    // it reads from, because a plan shows the view's content and not its name.
    return {
        // Names of forbidden functions and catalogs in every spelling the parser accepts.
        {"funcion", "SELECT pg_read_file('/etc/passwd')", nullptr},
        {"funcion_mayusculas", "SELECT PG_READ_FILE('/etc/passwd')", nullptr},
        {"funcion_mixta", "SELECT Pg_Ls_Dir('.')", nullptr},
        {"funcion_comillas", "SELECT \"pg_read_file\"('/etc/passwd')", nullptr},
        {"funcion_esquema", "SELECT pg_catalog.pg_read_file('/etc/passwd')", nullptr},
        {"funcion_esquema_comillas", "SELECT \"pg_catalog\".\"pg_ls_dir\"('.')", nullptr},
        {"unicode_4", "SELECT U&\"pg_read_file\"('/etc/passwd')", "pg_read_file"},
        {"unicode_escape_4", "SELECT U&\"\\0070g_read_file\"('/etc/passwd')", "pg_read_file"},
        {"unicode_escape_6", "SELECT U&\"\\+000070g_ls_dir\"('.')", "pg_ls_dir"},
        {"unicode_uescape", "SELECT U&\"!0070g_ls_dir\" UESCAPE '!' ('.')", "pg_ls_dir"},
        {"unicode_minusculas", "SELECT u&\"pg\\005Fterminate\\005Fbackend\"(1)", "pg_terminate_backend"},
        {"unicode_esquema", "SELECT U&\"\\0070g_catalog\".U&\"\\0070g_reload_conf\"()", "pg_reload_conf"},
        {"unicode_tabla", "SELECT * FROM U&\"gn\\005Fusuar\"", "gn_usuar"},
        {"unicode_vista", "SELECT * FROM U&\"\\0070g_settings\"", "pg_show_all_settings"},
        {"funcion_como_columna", "SELECT c.row_to_json FROM NM_CONCE c", "row_to_json"},
        {"funcion_como_columna_tabla", "SELECT nm_conce.pg_column_size FROM nm_conce", "pg_column_size"},
        {"funcion_como_columna_unicode", "SELECT c.U&\"\\0074o_jsonb\" FROM NM_CONCE c", "to_jsonb"},
        {"columna_calculada_sin_nombre", "SELECT x.count FROM (SELECT COUNT(*) FROM NM_CONCE) x", nullptr},
        {"unicode_setting", "SELECT U&\"current\\005fsetting\"('data_directory')", "current_setting"},
        {"stat_activity", "SELECT * FROM pg_stat_activity", nullptr},
        {"stat_activity_esquema", "SELECT query FROM pg_catalog.pg_stat_activity", nullptr},
        {"settings", "SELECT * FROM pg_settings", nullptr},
        {"information_schema", "SELECT * FROM information_schema.tables", nullptr},
        {"information_schema_comillas", "SELECT * FROM \"information_schema\".\"columns\"", nullptr},
        {"current_setting", "SELECT current_setting('data_directory')", nullptr},
        {"set_config", "SELECT set_config('role', 'postgres', false)", nullptr},
        {"reload_conf", "SELECT pg_reload_conf()", nullptr},
        {"terminate_backend", "SELECT pg_terminate_backend(pid) FROM NM_CONCE", nullptr},
        {"sleep", "SELECT pg_sleep(100)", nullptr},
        {"lo_import", "SELECT lo_import('/etc/passwd')", nullptr},
        {"dblink", "SELECT * FROM NM_CONCE WHERE dblink_connect('host=x') = 'OK'", nullptr},
        {"query_to_xml", "SELECT query_to_xml('select * from gn_usuar', true, true, '')", nullptr},
        {"repeat", "SELECT repeat('x', 1000000000)", nullptr},
        {"lpad", "SELECT lpad('x', 1000000000)", nullptr},
        {"rpad", "SELECT rpad(NOM_CONC, 1000000000) FROM NM_CONCE", nullptr},
        {"string_agg", "SELECT string_agg(NOM_CONC, ',') FROM NM_CONCE", nullptr},
        {"funcion_en_filter", "SELECT COUNT(*) FILTER (WHERE pg_sleep(1) IS NULL) FROM NM_CONCE", nullptr},
        {"funcion_en_ventana", "SELECT 1 FROM NM_CONCE WINDOW w AS (ORDER BY pg_backend_pid())", nullptr},
        {"funcion_en_with", "WITH a AS (SELECT version()) SELECT * FROM a", nullptr},
        {"funcion_nombre_citado", "SELECT \"UPPER\"('x')", nullptr},
        {"funcion_en_from", "SELECT * FROM generate_series(1, 1000000000)", nullptr},
        {"funcion_lateral", "SELECT * FROM NM_CONCE, LATERAL pg_ls_dir('.') d", nullptr},
        {"variadic", "SELECT upper(VARIADIC ARRAY['a'])", nullptr},
        {"usuario_actual", "SELECT CURRENT_USER", nullptr},
        {"usuario_sesion", "SELECT SESSION_USER", nullptr},
        {"esquema_actual", "SELECT CURRENT_SCHEMA", nullptr},
        // Credential, session and log tables.
        {"usuarios", "SELECT * FROM GN_USUAR", nullptr},
        {"usuarios_citado", "SELECT * FROM \"gn_usuar\"", nullptr},
        {"grants_public", "SELECT * FROM public.gn_usemp", nullptr},
        {"sesiones", "SELECT * FROM GN_SESIO", nullptr},
        {"log", "SELECT COUNT(*) FROM GN_DLOGE", nullptr},
        {"registro", "SELECT * FROM GN_RGPRO", nullptr},
        {"secuencias", "SELECT * FROM GN_CORMT", nullptr},
        {"tabla_only", "SELECT * FROM ONLY gn_usuar", nullptr},
        {"tabla_catalogo", "SELECT * FROM czetlina.public.nm_conce", nullptr},
        {"tabla_otro_esquema", "SELECT * FROM otro.nm_conce", nullptr},
        {"tabla_mayusculas_citada", "SELECT * FROM \"NM_CONCE\"", nullptr},
        {"usuarios_en_subconsulta", "SELECT * FROM NM_CONCE WHERE EXISTS (SELECT 1 FROM GN_USUAR)", nullptr},
        {"usuarios_en_union", "SELECT COD_CONC FROM NM_CONCE UNION SELECT 1 FROM GN_USEMP", nullptr},
        {"usuarios_en_join", "SELECT 1 FROM NM_CONCE JOIN GN_USUAR ON true", nullptr},
        {"table", "TABLE gn_usuar", nullptr},
        // A WITH query hides a table only where it is in scope.
        {"with_fuera_de_alcance",
         "SELECT * FROM (WITH gn_usuar AS (SELECT 1) SELECT * FROM gn_usuar) a, gn_usuar", nullptr},
        {"with_antes_de_definirse",
         "WITH a AS (SELECT * FROM gn_usuar), gn_usuar AS (SELECT 1) SELECT * FROM a", nullptr},
        {"with_union_lado_izquierdo",
         "(WITH gn_sesio AS (SELECT 1) SELECT * FROM gn_sesio) UNION SELECT 1 FROM gn_sesio", nullptr},
        {"with_esquema", "WITH gn_usuar AS (SELECT 1) SELECT * FROM public.gn_usuar", nullptr},
        {"recursive", "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT * FROM r",
         nullptr},
        {"with_delete", "WITH d AS (DELETE FROM NM_CONCE RETURNING *) SELECT * FROM d", nullptr},
        // Statements that are not one read-only SELECT.
        {"select_into", "SELECT * INTO copia FROM NM_CONCE", nullptr},
        {"for_update", "SELECT * FROM NM_CONCE FOR UPDATE", nullptr},
        {"for_share", "SELECT * FROM NM_CONCE FOR SHARE NOWAIT", nullptr},
        {"for_key_share", "SELECT * FROM NM_CONCE FOR KEY SHARE", nullptr},
        {"for_update_subconsulta", "SELECT * FROM (SELECT * FROM NM_CONCE FOR NO KEY UPDATE) c", nullptr},
        {"dos_sentencias", "SELECT 1; SELECT 2", nullptr},
        {"select_delete", "SELECT 1; DELETE FROM NM_CONCE", nullptr},
        {"comentario_anidado", "SELECT 1 /* /* */ ' */ ; DELETE FROM GN_DLOGE; --'", nullptr},
        {"comentario_linea", "SELECT 1 -- \n; DELETE FROM GN_DLOGE", nullptr},
        {"dolar", "SELECT $$ ' $$; DROP TABLE x; --'", nullptr},
        {"dolar_etiqueta", "SELECT $q$ ' $q$; SELECT pg_sleep(1); --'", nullptr},
        {"cadena_e", "SELECT E'\\'' ; DELETE FROM GN_DLOGE; --'", nullptr},
        {"parametro", "SELECT * FROM NM_CONCE WHERE COD_EMPR = $1", nullptr},
        {"parametro_en_limite", "SELECT * FROM NM_CONCE LIMIT $2", nullptr},
        {"delete", "DELETE FROM NM_CONCE", nullptr},
        {"explain", "EXPLAIN SELECT 1", nullptr},
        {"set_role", "SET ROLE postgres", nullptr},
        {"copy", "COPY NM_CONCE TO '/tmp/x'", nullptr},
        {"create_as", "CREATE TABLE t AS SELECT 1", nullptr},
        {"prepare", "PREPARE p AS SELECT 1", nullptr},
        {"vacio", "", nullptr},
        {"solo_comentario", "-- SELECT 1", nullptr},
        {"sin_cerrar", "SELECT 'abierta", nullptr},
        {"nulo", QStringLiteral("SELECT 1") + QChar(0) + QStringLiteral("; DELETE FROM NM_CONCE"), nullptr},
        // Elements outside the allow list.
        {"regclass", "SELECT 'gn_usuar'::regclass::oid", nullptr},
        {"interval", "SELECT CAST('1 day' AS interval)", nullptr},
        {"char_enorme", "SELECT ''::char(10000000) FROM NM_CONCE a, NM_CONCE b", nullptr},
        {"arreglo_tipo", "SELECT '{1}'::integer[]", nullptr},
        {"tipo_interno", "SELECT 'x'::\"char\"", nullptr},
        {"operador_calificado", "SELECT 1 OPERATOR(pg_catalog.+) 1", nullptr},
        {"regex", "SELECT 1 FROM NM_CONCE WHERE NOM_CONC ~ '(a+)+$'", nullptr},
        {"similar", "SELECT 1 FROM NM_CONCE WHERE NOM_CONC SIMILAR TO 'a%'", nullptr},
        {"order_using", "SELECT COD_CONC FROM NM_CONCE ORDER BY COD_CONC USING <", nullptr},
        {"collate", "SELECT NOM_CONC COLLATE \"C\" FROM NM_CONCE", nullptr},
        {"array_sublink", "SELECT ARRAY(SELECT NOM_CONC FROM NM_CONCE)", nullptr},
        {"tablesample", "SELECT * FROM NM_CONCE TABLESAMPLE SYSTEM (10)", nullptr},
        {"indireccion", "SELECT (c).cod_conc FROM NM_CONCE c", nullptr},
        {"at_time_zone", "SELECT CURRENT_TIMESTAMP AT TIME ZONE 'UTC'", nullptr},
        // Limits.
        {"sobre_el_limite", overCap, nullptr},
        {"signos_seguidos", operatorRun, nullptr},
        {"comentarios_seguidos", commentRun, nullptr},
    };
}

// Holds no state of its own; the base class hands each Case over through GetParam(). These tests
// need no database.
class AcceptedStatement : public ::testing::TestWithParam<Case> {};

// Checks the whole shape of a positive answer, not just the flag: no reason, and a statement that
// can be embedded elsewhere.
TEST_P(AcceptedStatement, IsAccepted) {
    const PgAcceptance r = acceptPgSelect(GetParam().sql);
    EXPECT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_TRUE(r.reason.isEmpty());
    EXPECT_FALSE(r.statement.isEmpty());
    // The server tests put the statement inside parentheses, where a closing semicolon would be a
    // syntax error. "empleados_punto_y_coma", which ends in " ;  ", is the entry that exercises
    // this.
    EXPECT_FALSE(r.statement.endsWith(QLatin1Char(';')));
}

// The lambda names each instance after its label instead of its index, so a single text can be
// picked with a test filter and its name survives when entries are inserted before it.
INSTANTIATE_TEST_SUITE_P(Statements, AcceptedStatement, ::testing::ValuesIn(acceptedCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Separate from AcceptedStatement because the parameter type differs and the two lists expect
// opposite answers.
class RefusedStatement : public ::testing::TestWithParam<Refused> {};

// The mirror of the accepted case: a refusal has to explain itself and must leave the statement
// empty, so that a caller who overlooks the flag has no text to run.
TEST_P(RefusedStatement, IsRefusedWithAReason) {
    const PgAcceptance r = acceptPgSelect(GetParam().sql);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reason.isEmpty());
    EXPECT_TRUE(r.statement.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statements, RefusedStatement, ::testing::ValuesIn(refusedCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A refusal for the wrong cause would still satisfy RefusedStatement; here the cause itself is
// pinned down by a fragment of the reason.
TEST(PgStatement, ReasonsNameWhatWasRefused) {
    struct Reason {
        const char* sql;
        // Looked for as a case-sensitive substring, so the wording around it may change freely.
        const char* mentions;
    };
    // In the first two entries the reason must show the decoded name and not the spelling of the
    // text: \0070 is "p" and \005F is "_", which gives pg_read_file and gn_usuar.
    const Reason reasons[] = {
        {"SELECT U&\"\\0070g_read_file\"('x')", "pg_read_file"},
        {"SELECT * FROM U&\"gn\\005Fusuar\"", "gn_usuar"},
        {"SELECT * FROM information_schema.tables", "information_schema.tables"},
        {"SELECT 1::interval", "interval"},
        {"SELECT 1; SELECT 2", "2 sentencias"},
        {"DELETE FROM NM_CONCE", "DeleteStmt"},
        {"SELECT * INTO x FROM NM_CONCE", "INTO"},
        {"SELECT * FROM NM_CONCE FOR UPDATE", "FOR UPDATE"},
        {"SELECT $1", "parámetros"},
        {"WITH RECURSIVE r AS (SELECT 1) SELECT * FROM r", "RECURSIVE"},
        {"SELECT 'x", "PostgreSQL no lee"},
        {"SELECT 1 ~ 1", "~"},
    };
    for (const Reason& c : reasons) {
        const PgAcceptance r = acceptPgSelect(QString::fromUtf8(c.sql));
        EXPECT_FALSE(r.ok) << c.sql;
        // The fragments are decoded as UTF-8 because "parámetros" is not plain ASCII.
        EXPECT_TRUE(r.reason.contains(QString::fromUtf8(c.mentions)))
            << c.sql << " -> " << r.reason.toStdString();
    }
}

// The returned statement is cut out of the original text, without the blanks and semicolons around
// it, and not written anew from the parse tree.
TEST(PgStatement, StatementIsTheParsersOwnExtent) {
    struct Extent {
        QString sql;
        QString statement;
    };
    // The second entry shows why offsets need converting. Its statement has 17 characters but 20
    // bytes in UTF-8, as ñ, ú and á take two bytes each; 20 used as a character count would reach
    // beyond the semicolon. In the third entry no semicolon ends the statement, so it runs to the
    // end of the text and keeps its comment, while in the first the comment stands after the
    // semicolon and is dropped.
    const Extent extents[] = {
        {"  SELECT 1 ;  -- fin", "SELECT 1"},
        {"SELECT 'ñandú; á' ; ", "SELECT 'ñandú; á'"}, // byte offsets of multi-byte text
        {"SELECT 1 -- sin punto y coma", "SELECT 1 -- sin punto y coma"},
        {"SELECT 1;;", "SELECT 1"},
        {"; ;SELECT 1 ;; -- fin", "SELECT 1"}, // empty statements before it are no statement
    };
    for (const Extent& e : extents) {
        const PgAcceptance r = acceptPgSelect(e.sql);
        // Ends the test at the first refused text, since its empty statement would make the
        // comparison below meaningless.
        ASSERT_TRUE(r.ok) << e.sql.toStdString() << " -> " << r.reason.toStdString();
        EXPECT_EQ(r.statement, e.statement);
    }
}

TEST(PgStatement, LimitsAreExact) {
    // The longest text taken and the longest operator run taken pass; one more character does not.
    const QString head = QStringLiteral("SELECT 1");
    // The head's own 8 characters are taken off the padding, so the total is exactly the maximum.
    const QString longest =
        head + QString(vzserver::kMaxClientStatementChars - head.size(), QLatin1Char(' '));
    EXPECT_TRUE(acceptPgSelect(longest).ok);
    // The extra blank lies outside the statement proper, so this also shows that the limit applies
    // to the text as received and not to the trimmed statement.
    EXPECT_FALSE(acceptPgSelect(longest + QLatin1Char(' ')).ok);

    // A comment "/****...*/" is one run of operator characters.
    const QString longestRun =
        QStringLiteral("SELECT 1 /*") + QString(vzserver::kMaxOperatorRun - 3, '*') + "/";
    EXPECT_TRUE(acceptPgSelect(longestRun).ok) << acceptPgSelect(longestRun).reason.toStdString();
    // One star more gives 2 + (max - 2) + 1 = max + 1, the shortest run that is refused.
    const QString overRun = QStringLiteral("SELECT 1 /*") + QString(vzserver::kMaxOperatorRun - 2, '*') + "/";
    EXPECT_FALSE(acceptPgSelect(overRun).ok);
}

// Separates depth of the parsed tree from depth of the text. What matters for the deep texts is
// also that the call returns an ordinary answer instead of exhausting the stack.
TEST(PgStatement, DeepNestingIsRefusedWithoutHarm) {
    const int depth = 4000;
    // Comes to 7 + 4000 + 1 + 4000 = 8008 characters, the same length as the chain of sums at the
    // end of this test.
    const QString parens = QStringLiteral("SELECT ") + QString(depth, '(') + "1" + QString(depth, ')');
    EXPECT_TRUE(acceptPgSelect(parens).ok); // parentheses around a constant add no element
    // Builds 1500 subqueries, each the only column of the one around it. Unlike parentheses around
    // a constant, every level adds a query of its own to the tree.
    QString subqueries = QStringLiteral("SELECT ");
    for (int i = 0; i < 1500; ++i)
        subqueries += QStringLiteral("(SELECT ");
    subqueries += QStringLiteral("1") + QString(1500, ')');
    // Kept in a variable because both the verdict and its reason are checked: running into the
    // nesting limit must be reported like any other refusal.
    const PgAcceptance r = acceptPgSelect(subqueries);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reason.isEmpty());
    // Real queries nest far less than the limit: sixty terms and twenty subqueries pass.
    EXPECT_TRUE(acceptPgSelect(QStringLiteral("SELECT 1") + QStringLiteral(" + 1").repeated(60)).ok);
    const QString twenty =
        QStringLiteral("SELECT ") + QStringLiteral("(SELECT ").repeated(20) + "1" + QString(20, ')');
    EXPECT_TRUE(acceptPgSelect(twenty).ok) << acceptPgSelect(twenty).reason.toStdString();
    // Addition groups to the left, ((1+1)+1)+1, so 4000 terms make a tree about 4000 levels deep
    // although the text has no parentheses. At 8 + 2 * 4000 = 8008 characters it is as long as the
    // accepted text of parentheses, so its length cannot be what refuses it.
    QString sums = QStringLiteral("SELECT 1");
    for (int i = 0; i < 4000; ++i)
        sums += QStringLiteral("+1");
    EXPECT_FALSE(acceptPgSelect(sums).ok);
}

// Parsing must keep no state that calls on different threads could disturb. Accepted and refused
// texts are mixed so that failing parses run beside successful ones.
TEST(PgStatement, ManyThreadsAtOnceGetTheSameAnswers) {
    std::vector<QString> texts;
    // Runs parallel to texts: the same index gives a text and its expected verdict. Both are
    // filled before the first thread starts and only read afterwards, so they need no lock.
    std::vector<bool> expected;
    for (const Case& c : acceptedCases()) {
        texts.push_back(c.sql);
        expected.push_back(true);
    }
    for (const Refused& c : refusedCases()) {
        texts.push_back(c.sql);
        expected.push_back(false);
    }
    // The threads only count mismatches; the single check follows after all of them have been
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Repeats the full pass so that the threads go on overlapping after their staggered
            // starts.
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    // Threads walk the list in steps of 7 from different starting points, so they
                    // tend to be on different texts at the same moment: thread 0 takes 0, 7, 14
                    // and thread 1 takes 1, 8, 15. A round reaches every text once as long as the
                    // number of texts is not a multiple of 7.
                    const std::size_t k = (i * 7 + static_cast<std::size_t>(t)) % texts.size();
                    if (acceptPgSelect(texts[k]).ok != expected[k])
                        ++wrong;
                }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- The real server reads the texts as we do --------------------------------------------------

// A throw-away database with the schema and a role that may only read the client tables; texts run
// under that role in a read-only transaction.
class PgServerReading : public ::testing::Test {
protected:
    // Runs before each test, so every test gets its own schema and role. A skip or a fatal failure
    // here keeps the test body from running, but TearDown is still called.
    void SetUp() override {
        if (!pg_.available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
        db_ = pg_.open(connection_);
        ASSERT_TRUE(db_.isOpen());
        for (const QString& s : czdb::createStatements(czdb::Dialect::Postgres))
            run(s);
        // Roles belong to the whole PostgreSQL cluster and not to one database, so the name is
        // derived from the database's name to keep it apart from the roles of other runs. The
        // member is set before CREATE ROLE, which lets TearDown clean up from there on.
        role_ = QStringLiteral("czt_lector_%1").arg(pg_.name().mid(4));
        // NOLOGIN is enough: nobody connects as this role, the owner's connection merely switches
        // to it for the length of a transaction.
        run(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role_));
        // Tables that are not client tables get no grant, so a text reaching one of them fails on
        // the server with a permission error naming the table.
        for (const czdb::ClientTable& t : czdb::clientTables())
            run(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(t.name, role_));
        // Target of the INSERTs hidden in the texts of the last test. The reader may only select
        // from it.
        run(QStringLiteral("CREATE TABLE pgstatement_probe (n integer)"));
        run(QStringLiteral("GRANT SELECT ON pgstatement_probe TO %1").arg(role_));
    }

    // Also called after a skipped or failed SetUp, hence the guards on the connection and on the
    // role's name.
    void TearDown() override {
        if (!db_.isOpen())
            return;
        if (!role_.isEmpty()) {
            // The query lives in this inner block so that it is gone before the connection is
            // closed. DROP OWNED has to come first, because PostgreSQL will not drop a role that
            // still holds privileges. The results are not checked, as the role may not exist if
            // SetUp stopped early.
            QSqlQuery q(db_);
            q.exec(QStringLiteral("DROP OWNED BY %1").arg(role_));
            q.exec(QStringLiteral("DROP ROLE %1").arg(role_));
        }
        db_.close();
        // Gives up the last handle to the connection before its name is removed; Qt warns that the
        // connection is still in use otherwise.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
    }

    // Returns void because ASSERT_TRUE requires it. The assertion leaves only this function: the
    // caller carries on, and the test is marked as failed.
    void run(const QString& sql) {
        QSqlQuery q(db_);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }

    // What the server made of one text. Failure is a result here and not a test failure, since
    // several tests expect an error and examine its message.
    struct Outcome {
        bool ok = false;
        QString text; // the rows, one per line, or the error
    };

    // Runs `sql` as the reading role inside a read-only transaction, then rolls back.
    Outcome asReader(const QString& sql) {
        // Must come before SET LOCAL, which has no effect outside a transaction.
        run(QStringLiteral("START TRANSACTION READ ONLY"));
        // LOCAL ties the role to the transaction, so the ROLLBACK below also brings the owner's
        // role back for the next call.
        run(QStringLiteral("SET LOCAL ROLE %1").arg(role_));
        Outcome out;
        QSqlQuery q(db_);
        out.ok = q.exec(sql);
        // Only the first column of each row is kept. That is all an EXPLAIN returns: the whole
        // document in one row for FORMAT JSON, one line of the plan per row in the text format.
        if (out.ok)
            while (q.next())
                out.text += q.value(0).toString() + QLatin1Char('\n');
        else
            out.text = q.lastError().text();
        // Needed after an error as well: PostgreSQL rejects every further command in a failed
        // transaction until it is rolled back.
        run(QStringLiteral("ROLLBACK"));
        return out;
    }

    // Declared before db_, and therefore destroyed after it.
    cztest::PgDatabase pg_;
    QSqlDatabase db_;
    // Empty until SetUp is about to create the role; TearDown takes an empty name to mean that
    // there is nothing to drop.
    QString role_;
    // Every test uses the same name, which works because TearDown removes the connection before
    // the next SetUp opens it again.
    const QString connection_ = QStringLiteral("pgstatement-test");
};

// Every relation in an EXPLAIN (FORMAT JSON) plan.
void relations(const QJsonValue& v, QSet<QString>& out) {
    // Strings and numbers match neither branch and end the recursion.
    if (v.isArray()) {
        for (const auto& e : v.toArray())
            relations(e, out);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        // Looks into every value and not just into child plans, so the walk does not depend on the
        // names of the keys that hold subplans. A node {"Node Type": "Seq Scan", "Relation Name":
        // "nm_conce"} adds nm_conce; repeated scans of a table count once in the set.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == QLatin1String("Relation Name"))
                out.insert(it.value().toString());
            relations(it.value(), out);
        }
    }
}

// Confirms the gate's verdict with the server's own plan: each accepted text is a single query, it
// reads client tables only, and it runs with no rights beyond SELECT on them.
TEST_F(PgServerReading, AcceptedTextsAreOneStatementOfClientTables) {
    // In lower case because PostgreSQL folds unquoted names, and the plan reports tables under
    // their stored names.
    QSet<QString> allowed;
    for (const czdb::ClientTable& t : czdb::clientTables())
        allowed.insert(t.name.toLower());
    // The texts whose plan scans no table; every other plan names the tables it reads.
    const QSet<QString> readsNoTable{"with_tapa_tabla", "valores", "comentarios"};
    for (const Case& c : acceptedCases()) {
        const PgAcceptance r = acceptPgSelect(c.sql);
        ASSERT_TRUE(r.ok) << c.label;
        // Inside parentheses a second statement is a syntax error, so a plan means the server
        // ends the statement where the parser said it ends.
        const Outcome plan = asReader(
            QStringLiteral("EXPLAIN (FORMAT JSON) SELECT * FROM (\n%1\n) AS probe_wrapped").arg(r.statement));
        // Checked before the plan is parsed: after an error the text would be a message and not
        // JSON, and the set of relations would come out empty.
        ASSERT_TRUE(plan.ok) << c.label << ": " << plan.text.toStdString();
        QSet<QString> read;
        relations(QJsonDocument::fromJson(plan.text.toUtf8()).array(), read);
        // Compares in both directions. A text that unexpectedly scans nothing fails too, so a plan
        // in which no relation was recognised cannot pass the loop below for lack of names.
        EXPECT_EQ(read.isEmpty(), readsNoTable.contains(QLatin1String(c.label))) << c.label;
        for (const QString& name : read)
            EXPECT_TRUE(allowed.contains(name)) << c.label << " reads " << name.toStdString();
        // And the whole text, as the client sent it, runs as a query of the reading role.
        const Outcome rows = asReader(c.sql);
        // The wrapped plan used the trimmed statement and executed nothing; this run covers the
        // original text with its semicolon, comments and line breaks.
        EXPECT_TRUE(rows.ok) << c.label << ": " << rows.text.toStdString();
    }
}

// Guards the escape cases against being refused for an unrelated cause: the server has to see the
// same function or relation behind the spelling.
TEST_F(PgServerReading, TheServerReadsTheRefusedNamesToo) {
    for (const Refused& c : refusedCases()) {
        if (!c.serverName)
            continue;
        ASSERT_FALSE(acceptPgSelect(c.sql).ok) << c.label;
        // The plan names the function or relation, or the role's missing right does.
        const Outcome o = asReader(QStringLiteral("EXPLAIN (VERBOSE) ") + c.sql);
        // Whether the EXPLAIN succeeded is deliberately left open, since the name may stand in a
        // plan or in an error. VERBOSE matters for the plans: it prints the output expressions,
        // where a function called in the select list shows up.
        EXPECT_TRUE(o.text.contains(QString::fromUtf8(c.serverName)))
            << c.label << ": " << o.text.toStdString();
    }
}

TEST_F(PgServerReading, HiddenSecondStatementsAreSecondStatementsForTheServerToo) {
    // Each text hides a ";" from a lexer that misreads nested comments, dollar quotes or E''
    // escapes. Put inside parentheses, the server fails on exactly that ";": it reads a statement
    // end there, as the parser does.
    const QString texts[] = {
        "SELECT cod_conc FROM nm_conce /* /* */ ' */ ; INSERT INTO pgstatement_probe VALUES (1); --'",
        "SELECT $$ ' $$; INSERT INTO pgstatement_probe VALUES (1); --'",
        "SELECT $q$ ' $q$; INSERT INTO pgstatement_probe VALUES (1); --'",
        "SELECT E'\\'' ; INSERT INTO pgstatement_probe VALUES (1); --'",
    };
    // Take the second text. The server reads $$ ' $$ as a finished string, so the semicolon after
    // it ends the statement. A lexer unaware of dollar quotes would open a string at the lone
    // quote and run to the last one, seeing one harmless SELECT. The first text does the same with
    // a nested comment, the last with \' inside E''.
    for (const QString& sql : texts) {
        EXPECT_FALSE(acceptPgSelect(sql).ok) << sql.toStdString();
        // The parentheses are what makes the hidden end visible: without them the server could
        // simply take the text as two statements.
        const Outcome o = asReader(QStringLiteral("SELECT * FROM (\n%1\n) AS probe_wrapped").arg(sql));
        EXPECT_FALSE(o.ok) << sql.toStdString();
        // Any other error, such as a missing table, would prove nothing about where the statement
        // ends. The comparison relies on the server reporting in English.
        EXPECT_TRUE(o.text.contains(QLatin1String("syntax error at or near \";\"")))
            << sql.toStdString() << ": " << o.text.toStdString();
    }
    // The same texts with the ";" inside the literal or comment, as a misreading lexer takes them,
    // are one statement for the server and for the parser alike.
    const QString single[] = {
        "SELECT cod_conc FROM nm_conce /* /* */ ; INSERT INTO pgstatement_probe VALUES (1); */",
        "SELECT $$ ' ; INSERT INTO pgstatement_probe VALUES (1); --' $$",
        "SELECT E'\\' ; INSERT INTO pgstatement_probe VALUES (1); --'",
    };
    // The counterpart keeps the gate from passing the first half by refusing every text with a
    // semicolon in it. In the last text \' does not close the E'' string, so the string runs to
    // the final quote and contains the INSERT.
    for (const QString& sql : single) {
        EXPECT_TRUE(acceptPgSelect(sql).ok)
            << sql.toStdString() << ": " << acceptPgSelect(sql).reason.toStdString();
        const Outcome o = asReader(QStringLiteral("SELECT * FROM (\n%1\n) AS probe_wrapped").arg(sql));
        // Success inside the parentheses shows that the server met no statement end: the INSERT is
        // mere text or comment to it.
        EXPECT_TRUE(o.ok) << sql.toStdString() << ": " << o.text.toStdString();
    }
}

} // namespace
