// The tables of the demo and test databases and their DDL for SQLite and PostgreSQL.
#include "db/schema.h"

#include "db/error.h"
#include "db/migrations.h"
#include "db/roles.h"

#include <QSqlError>
#include <QSqlQuery>

namespace czdb {

namespace {

// The column helpers from here to serial() fill Column in its member order: name, type, size,
// required. Types without a length pass size 0, which physicalType() never reads. Columns are NOT
// NULL unless the caller passes false.
Column smallInt(const char* name, bool required = true) {
    return {name, ColumnType::SmallInt, 0, required};
}
Column integer(const char* name, bool required = true) {
    return {name, ColumnType::Integer, 0, required};
}
Column real(const char* name, bool required = true) {
    return {name, ColumnType::Float, 0, required};
}
Column fixed(const char* name, int size, bool required = true) {
    return {name, ColumnType::Char, size, required};
}
Column text(const char* name, int size, bool required = true) {
    return {name, ColumnType::VarChar, size, required};
}
Column memo(const char* name, bool required = true) {
    return {name, ColumnType::Memo, 0, required};
}
Column dateTime(const char* name, bool required = true) {
    return {name, ColumnType::DateTime, 0, required};
}
// Unlike the other helpers, a blob is nullable by default, so a GN_EMPRE row can be written
// without its BMP_REPO.
Column blob(const char* name, bool required = false) {
    return {name, ColumnType::Blob, 0, required};
}
// The required flag given here matters only on PostgreSQL: createTable() adds no NOT NULL to a
// serial column on SQLite, where the column's type text already carries PRIMARY KEY.
Column serial(const char* name) {
    return {name, ColumnType::Serial, 0, true};
}

// ACT_USUA, ACT_HORA, ACT_ESTA: who wrote the row, when, and its state ("A").
void addAudit(std::vector<Column>& columns, bool lowerCase = false) {
    auto name = [lowerCase](const char* n) {
        return lowerCase ? QString::fromLatin1(n).toLower() : QString(n);
    };
    // The three columns go in front of the table's own, so a table declared as COD_PROG, NOM_PROG
    // is created as ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG. An INSERT that names no
    // columns depends on this order.
    columns.insert(columns.begin(), {{name("ACT_USUA"), ColumnType::VarChar, 8, true},
                                     {name("ACT_HORA"), ColumnType::DateTime, 0, true},
                                     {name("ACT_ESTA"), ColumnType::Char, 1, true}});
}

// The contract key shared by every detail table.
const QStringList kContract{"COD_EMPR", "COD_EMPL", "NRO_CONT"};

// Builds a table whose names are in upper case, with the audit columns in front unless audit is
// false. The aggregate leaves uniqueKeys empty and since at 1, so a table belongs to the first
// migration unless the caller changes the result before storing it.
Table make(const char* name, std::vector<Column> columns, QStringList key, std::vector<ForeignKey> fks = {},
           std::vector<Index> indexes = {}, bool audit = true) {
    Table t{name, std::move(columns), std::move(key), std::move(fks), std::move(indexes)};
    if (audit)
        addAudit(t.columns);
    return t;
}

// The order of the push_back calls is part of the schema: a table must come after each table its
// foreign keys name. createStatements() for one version writes the keys inside CREATE TABLE, which
// PostgreSQL refuses when the parent does not exist yet, and dropStatements() walks the same list
// backwards.
std::vector<Table> buildTables() {
    std::vector<Table> t;
    // Countries and political divisions keep their lower-case names.
    Table paise{"gn_paise",
                {smallInt("cod_pais"), text("nom_pais", 40), text("abr_pais", 8), integer("ind_pais"),
                 smallInt("cod_mone")},
                {"cod_pais"},
                {},
                {}};
    // Here the audit columns come last and act_esta is VARCHAR(1), whereas addAudit() puts them
    // first and uses CHAR(1). Calling addAudit() instead would change both the column order and
    // the type.
    paise.columns.push_back(text("act_usua", 8));
    paise.columns.push_back(dateTime("act_hora"));
    paise.columns.push_back(text("act_esta", 1));
    t.push_back(paise);
    Table divip{"gn_divip",
                {smallInt("cod_pais"), smallInt("cod_dpto"), smallInt("cod_mpio"), smallInt("cod_loca"),
                 text("nom_mpio", 30)},
                {"cod_pais", "cod_dpto", "cod_mpio", "cod_loca"},
                {{{"cod_pais"}, "gn_paise", {"cod_pais"}}},
                {}};
    addAudit(divip.columns, true);
    t.push_back(divip);

    t.push_back(make("GN_EMPRE",
                     {smallInt("COD_EMPR"), text("NOM_EMPR", 60), text("NIT_EMPR", 20), smallInt("PAI_EMPR"),
                      blob("BMP_REPO")},
                     {"COD_EMPR"}, {{{"PAI_EMPR"}, "gn_paise", {"cod_pais"}}}));
    t.push_back(make("GN_PROGR", {fixed("COD_PROG", 8), text("NOM_PROG", 60)}, {"COD_PROG"}));
    t.push_back(make("GN_USUAR",
                     {text("COD_USUA", 8), text("NOM_USUA", 60), text("CLA_USUA", 255), fixed("TIP_USUA", 1)},
                     {"COD_USUA"}));
    t.push_back(make("GN_USEMP", {text("COD_USUA", 8), smallInt("COD_EMPR")}, {"COD_USUA", "COD_EMPR"},
                     {{{"COD_USUA"}, "GN_USUAR", {"COD_USUA"}}, {{"COD_EMPR"}, "GN_EMPRE", {"COD_EMPR"}}}));

    // Shared by the tables that hang directly from a company. Tables further down reach GN_EMPRE
    // through their parent's key, which also starts with COD_EMPR.
    const ForeignKey company{{"COD_EMPR"}, "GN_EMPRE", {"COD_EMPR"}};
    t.push_back(make("NM_TNOMI", {smallInt("COD_EMPR"), smallInt("COD_TNOM"), fixed("NOM_TNOM", 40)},
                     {"COD_EMPR", "COD_TNOM"}, {company}));
    t.push_back(make("NM_GPROT", {smallInt("COD_EMPR"), smallInt("COD_GPRO"), fixed("NOM_GPRO", 40)},
                     {"COD_EMPR", "COD_GPRO"}, {company}));
    t.push_back(make(
        "NM_CONCE", {smallInt("COD_EMPR"), smallInt("COD_CONC"), fixed("NOM_CONC", 40), fixed("TIP_CONC", 1)},
        {"COD_EMPR", "COD_CONC"}, {company}));
    // The key is COD_EMPR alone, so a company has at most one row here. The second foreign key
    // pairs COD_CESD with the row's own COD_EMPR, so it can only point to a concept of the same
    // company.
    t.push_back(make("NM_PARCO", {smallInt("COD_EMPR"), smallInt("COD_CESD")}, {"COD_EMPR"},
                     {company, {{"COD_EMPR", "COD_CESD"}, "NM_CONCE", {"COD_EMPR", "COD_CONC"}}}));
    t.push_back(make("NM_TPROT", {smallInt("COD_EMPR"), smallInt("COD_PROT"), fixed("NOM_PROT", 40)},
                     {"COD_EMPR", "COD_PROT"}, {company}));
    t.push_back(make("NM_PROTO", {smallInt("COD_EMPR"), smallInt("COD_PROT"), smallInt("COD_CONC")},
                     {"COD_EMPR", "COD_PROT", "COD_CONC"},
                     {{{"COD_EMPR", "COD_PROT"}, "NM_TPROT", {"COD_EMPR", "COD_PROT"}},
                      {{"COD_EMPR", "COD_CONC"}, "NM_CONCE", {"COD_EMPR", "COD_CONC"}}}));

    t.push_back(make("BI_EMPLE",
                     {smallInt("COD_EMPR"), real("COD_EMPL"), text("NOM_EMPL", 40), text("APE_EMPL", 40)},
                     {"COD_EMPR", "COD_EMPL"}, {company}));
    // COD_CCOS and COD_CARG may be null and have no foreign key, so the database accepts values in
    // them without a matching row elsewhere. The other codes must exist for the same company.
    t.push_back(make("NM_CONTR",
                     {smallInt("COD_EMPR"), real("COD_EMPL"), fixed("NRO_CONT", 12), dateTime("FEC_INGR"),
                      dateTime("FEC_ANTI"), real("SUE_BASI"), smallInt("COD_TNOM"), smallInt("COD_GPRO"),
                      smallInt("COD_CCOS", false), fixed("COD_CARG", 6, false)},
                     kContract,
                     {{{"COD_EMPR", "COD_EMPL"}, "BI_EMPLE", {"COD_EMPR", "COD_EMPL"}},
                      {{"COD_EMPR", "COD_TNOM"}, "NM_TNOMI", {"COD_EMPR", "COD_TNOM"}},
                      {{"COD_EMPR", "COD_GPRO"}, "NM_GPROT", {"COD_EMPR", "COD_GPRO"}}}));
    // The contract key has the same column names on both sides, so kContract serves as the
    // referencing and the referenced list. The column types must match too: COD_EMPL is a Float in
    // BI_EMPLE, NM_CONTR and the detail tables.
    const ForeignKey contract{kContract, "NM_CONTR", kContract};
    const ForeignKey conceptKey{{"COD_EMPR", "COD_CONC"}, "NM_CONCE", {"COD_EMPR", "COD_CONC"}};
    t.push_back(make("NM_PRDEF",
                     {smallInt("COD_EMPR"), real("COD_EMPL"), fixed("NRO_CONT", 12), fixed("COD_MDEJ", 5),
                      dateTime("FEC_DEJA")},
                     kContract, {contract}));
    // The key has five columns: the three of the contract, then SEC_EMPL and FEC_CAU1. One
    // contract can therefore hold several rows, as long as the sequence or the start date differs.
    t.push_back(make("NM_PRVEC",
                     {smallInt("COD_EMPR"), real("COD_EMPL"), fixed("NRO_CONT", 12), smallInt("SEC_EMPL"),
                      dateTime("FEC_CAU1"), dateTime("FEC_CAU2"), real("DIA_PAGD")},
                     kContract + QStringList{"SEC_EMPL", "FEC_CAU1"}, {contract}));
    t.push_back(make("NM_PRPAN",
                     {smallInt("COD_EMPR"), real("COD_EMPL"), fixed("NRO_CONT", 12), smallInt("SEC_EMPL"),
                      dateTime("FEC_CAU1"), dateTime("FEC_CAU2"), real("DIA_TOMD")},
                     kContract + QStringList{"SEC_EMPL", "FEC_CAU1"}, {contract}));
    // Two foreign keys lead to NM_CONCE, one from COD_CONC and one from CON_LIQU, so both values
    // must be concepts of the row's company. The key does not include the contract; the secondary
    // index covers searches by contract, FEC_LIQU, CON_LIQU and PRO_CESO.
    t.push_back(make("NM_BASES",
                     {smallInt("COD_EMPR"), integer("RMT_BASE"), real("COD_EMPL"), fixed("NRO_CONT", 12),
                      dateTime("FEC_LIQU"), smallInt("CON_LIQU"), fixed("PRO_CESO", 1), smallInt("COD_CONC"),
                      dateTime("FEC_BASE"), real("VAL_BASE")},
                     {"COD_EMPR", "RMT_BASE"},
                     {contract, conceptKey, {{"COD_EMPR", "CON_LIQU"}, "NM_CONCE", {"COD_EMPR", "COD_CONC"}}},
                     {{"NM_BASES_LIQU", kContract + QStringList{"FEC_LIQU", "CON_LIQU", "PRO_CESO"}}}));
    t.push_back(make("NM_PRENO",
                     {smallInt("COD_EMPR"), real("COD_EMPL"), fixed("NRO_CONT", 12), fixed("TIP_NOMI", 1),
                      smallInt("COD_CONC"), real("VAL_ACUM")},
                     kContract + QStringList{"TIP_NOMI", "COD_CONC"}, {contract, conceptKey}));

    // The library's own tables.
    // GN_CORMT is filled by an INSERT that names no columns: exactly these three, in this order.
    t.push_back(make("GN_CORMT", {smallInt("COD_EMPR"), text("NOM_TABL", 30), integer("RMT_MAXI")},
                     {"COD_EMPR", "NOM_TABL"}, {}, {}, false));
    t.push_back(make("GN_LOGPR",
                     {smallInt("COD_EMPR"), integer("RMT_LOGP"), fixed("COD_USUA", 8), fixed("COD_PROG", 8),
                      dateTime("FEC_PROC")},
                     {"COD_EMPR", "RMT_LOGP", "COD_USUA", "COD_PROG"}));
    // RMT_ERRO is numbered by the database and is only one of six key columns. On SQLite it
    // becomes the table's real primary key and the six columns become a UNIQUE constraint; on
    // PostgreSQL the six stay the primary key.
    t.push_back(make("GN_DLOGE",
                     {smallInt("COD_EMPR"), integer("RMT_LOGP"), fixed("COD_USUA", 8), fixed("COD_PROG", 8),
                      dateTime("FEC_PROC"), serial("RMT_ERRO"), integer("RMT_THRD"), memo("TXT_ERRO", false)},
                     {"COD_EMPR", "RMT_LOGP", "COD_USUA", "COD_PROG", "RMT_ERRO", "RMT_THRD"}, {},
                     {{"GN_DLOGE_LOGP", {"COD_EMPR", "RMT_LOGP", "RMT_THRD"}}}));
    t.push_back(make("GN_RGPRO",
                     {integer("RMT_IPRO"), smallInt("COD_EMPR"), real("COD_EMPL", false),
                      text("NOM_EMPL", 128, false), integer("NRO_REGI", false), text("COD_USUA", 8),
                      text("COD_PROG", 8), text("RES_RGPR", 1, false), text("DES_RGPR", 255, false),
                      dateTime("FEC_RGPR", false), real("NUM_RGPR", false)},
                     {"COD_EMPR", "RMT_IPRO", "COD_USUA", "COD_PROG"}));
    // RMT_FLAG is a plain integer, not a serial, so the insert must supply a value that is unique
    // within the company.
    t.push_back(make("GN_DLOGF",
                     {smallInt("COD_EMPR"), integer("RMT_LOGP"), fixed("COD_USUA", 8), fixed("COD_PROG", 8),
                      dateTime("FEC_PROC"), integer("RMT_FLAG"), text("TXT_FLAG", 1024, false)},
                     {"COD_EMPR", "RMT_FLAG"}));

    // The application server's sessions: the SHA-256 of each token (hex), never the token.
    Table sessions = make("GN_SESIO",
                          {serial("RMT_SESI"), fixed("HAS_TOKE", 64), text("COD_USUA", 8),
                           dateTime("FEC_CREA"), dateTime("FEC_EXPI")},
                          {"RMT_SESI"}, {}, {}, false);
    // No two sessions can store the same token hash, and the index behind the constraint also
    // serves look-ups by hash.
    sessions.uniqueKeys.push_back({"HAS_TOKE"});
    // Puts the table in migration 2, so createStatements(d, 1) leaves it out and
    // createStatements(d, 2) returns it alone. It must be set before push_back, which stores a
    // copy.
    sessions.since = 2;
    t.push_back(sessions);
    return t;
}

// Only Char and VarChar use the size: a fixed column of 12 gives CHAR(12) on both dialects.
// TIMESTAMP(3) has no time zone and keeps the milliseconds that dateTimeText() writes. BY DEFAULT
// lets an insert give its own serial number, as SQLite also does.
QString physicalType(const Column& c, Dialect d) {
    const bool pg = d == Dialect::Postgres;
    switch (c.type) {
    // QSQLITE reports INT columns as integers; it would report SMALLINT as text.
    case ColumnType::SmallInt:
        return pg ? "SMALLINT" : "INT";
    case ColumnType::Integer:
        return "INTEGER";
    case ColumnType::Float:
        return pg ? "DOUBLE PRECISION" : "DOUBLE";
    case ColumnType::Char:
        return QString("CHAR(%1)").arg(c.size);
    case ColumnType::VarChar:
        return QString("VARCHAR(%1)").arg(c.size);
    case ColumnType::Memo:
        return "TEXT";
    case ColumnType::DateTime:
        return pg ? "TIMESTAMP(3)" : "DATETIME";
    case ColumnType::Blob:
        return pg ? "BYTEA" : "BLOB";
    case ColumnType::Serial:
        return pg ? "INTEGER GENERATED BY DEFAULT AS IDENTITY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
    }
    return {};
}

// The caller counts n from 1 in the order of t.foreignKeys, so a constraint has the same name
// whether it is made with the table or added later. The key of gn_divip gives "CONSTRAINT
// FK_GN_DIVIP_1 FOREIGN KEY (cod_pais) REFERENCES gn_paise (cod_pais)". Inserting a key in the
// middle of a list renames those after it.
QString foreignKey(const Table& t, int n, const ForeignKey& fk) {
    return QString("CONSTRAINT FK_%1_%2 FOREIGN KEY (%3) REFERENCES %4 (%5)")
        .arg(t.name.toUpper())
        .arg(n)
        .arg(fk.columns.join(", "), fk.table, fk.references.join(", "));
}

// Joins the columns, the primary key, the unique keys and, if asked, the foreign keys into one
// statement. Without them, the caller must add the foreign keys itself, as bulkLoadStatements()
// does for PostgreSQL.
QString createTable(const Table& t, Dialect d, bool withForeignKeys) {
    QStringList parts;
    bool sqliteRowid = false;
    for (const Column& c : t.columns) {
        QString line = c.name + ' ' + physicalType(c, d);
        // A serial column's SQLite type already says PRIMARY KEY, and a table can have only one.
        // The flag therefore turns the PK_ constraint below into UNIQUE; a second serial column in
        // a table would make SQLite refuse the statement.
        if (c.type == ColumnType::Serial && d == Dialect::Sqlite)
            sqliteRowid = true;
        else if (c.required)
            line += " NOT NULL";
        parts << line;
    }
    // SQLite numbers only its one INTEGER PRIMARY KEY column; the documented key becomes UNIQUE.
    parts << QString("CONSTRAINT PK_%1 %2 (%3)")
                 .arg(t.name.toUpper(), sqliteRowid ? "UNIQUE" : "PRIMARY KEY", t.primaryKey.join(", "));
    int u = 0;
    for (const QStringList& key : t.uniqueKeys)
        parts
            << QString("CONSTRAINT UQ_%1_%2 UNIQUE (%3)").arg(t.name.toUpper()).arg(++u).arg(key.join(", "));
    int n = 0;
    if (withForeignKeys)
        for (const ForeignKey& fk : t.foreignKeys)
            parts << foreignKey(t, ++n, fk);
    return QString("CREATE TABLE %1 (\n    %2\n)").arg(t.name, parts.join(",\n    "));
}

// The failing SQL goes into the message after the driver's text, since callers run long lists and
// the error alone may not tell which statement it was.
void exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DbError(
            QString("Error al crear el esquema de la base de datos: %1\n%2").arg(q.lastError().text(), sql));
}

// Both databases can roll back CREATE and DROP, so a failing statement undoes those before it and
// the caller gets the original exception. The connection must not already be in a transaction.
void runInTransaction(QSqlDatabase& db, const QStringList& statements) {
    if (!db.transaction())
        throw DbError("No se pudo iniciar la transacción: " + db.lastError().text());
    try {
        for (const QString& s : statements)
            exec(db, s);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw DbError("No se pudo confirmar la transacción: " + db.lastError().text());
}

} // namespace

// The result points into this table's columns: it is null for an unknown name and stops being
// valid when the table goes or its columns change.
const Column* Table::column(const QString& n) const {
    for (const Column& c : columns)
        if (c.name.compare(n, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

// Built on the first call and kept until the program ends, so references and pointers into the
// list, such as those from table() and Table::column(), stay valid.
const std::vector<Table>& tables() {
    static const std::vector<Table> all = buildTables();
    return all;
}

const Table& table(const QString& name) {
    for (const Table& t : tables())
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return t;
    throw DbError("Tabla desconocida: " + name);
}

Dialect dialectOf(const QSqlDatabase& db) {
    if (db.driverName() == "QSQLITE")
        return Dialect::Sqlite;
    if (db.driverName() == "QPSQL")
        return Dialect::Postgres;
    throw DbError("Controlador de base de datos no admitido: " + db.driverName());
}

// On SQLite the second part is empty. On PostgreSQL the indexes and foreign keys follow after all
// the tables, so this order differs from that of the overload for one version.
QStringList createStatements(Dialect d) {
    return bulkLoadStatements(d).before + bulkLoadStatements(d).after;
}

QStringList createStatements(const Table& t, Dialect d) {
    QStringList out{createTable(t, d, true)};
    for (const Index& i : t.indexes)
        out << QString("CREATE INDEX %1 ON %2 (%3)").arg(i.name, t.name, i.columns.join(", "));
    return out;
}

// Returns an empty list for a version that creates no table. Each table carries its foreign keys,
// so its parents must belong to the same version, earlier in the list, or to an earlier one.
QStringList createStatements(Dialect d, int version) {
    QStringList out;
    for (const Table& t : tables())
        if (t.since == version)
            out << createStatements(t, d);
    return out;
}

BulkLoadStatements bulkLoadStatements(Dialect d) {
    // SQLite cannot add constraints to a table: its tables get them at once.
    const bool late = d == Dialect::Postgres;
    BulkLoadStatements out;
    for (const Table& t : tables()) {
        out.before << createTable(t, d, !late);
        // On PostgreSQL, NM_BASES puts one CREATE TABLE in before, then its index and
        // FK_NM_BASES_1 to FK_NM_BASES_3 in after. On SQLite the table with its keys and the index
        // all go in before, and after stays empty.
        QStringList& indexes = late ? out.after : out.before;
        for (const Index& i : t.indexes)
            indexes << QString("CREATE INDEX %1 ON %2 (%3)").arg(i.name, t.name, i.columns.join(", "));
        int n = 0;
        if (late)
            for (const ForeignKey& fk : t.foreignKeys)
                out.after << QString("ALTER TABLE %1 ADD %2").arg(t.name, foreignKey(t, ++n, fk));
    }
    return out;
}

QStringList dropStatements(Dialect d) {
    QStringList out;
    out << QString("DROP TABLE IF EXISTS %1").arg(kVersionTable);
    const auto& all = tables();
    // Going backwards drops children before parents. With foreign keys enforced, SQLite deletes a
    // table's rows before dropping it, which fails while another table's rows still refer to them.
    // CASCADE also removes PostgreSQL objects that depend on the table, such as views.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        out << QString("DROP TABLE IF EXISTS %1%2").arg(it->name, d == Dialect::Postgres ? " CASCADE" : "");
    return out;
}

// The drop is committed before upgradeSchema() starts, so a failure there does not bring the old
// tables or their data back. The version table goes with the others, so no recorded version
// survives the drop.
void createSchema(QSqlDatabase& db) {
    runInTransaction(db, dropStatements(dialectOf(db)));
    upgradeSchema(db);
}

// Must run outside a transaction because SQLite cannot enter WAL mode inside one. The PostgreSQL
// branch needs the tables to exist, since it grants rights and sets row policies on them.
void completeSchema(QSqlDatabase& db) {
    if (dialectOf(db) == Dialect::Postgres) {
        createPostgresRoles(db);
        return;
    }
    useWriteAheadLog(db);
}

void useWriteAheadLog(QSqlDatabase& db) {
    // Readers then never wait for the writer; the mode is kept in the file. A database in memory
    // has no file and keeps its own mode.
    QSqlQuery q(db);
    const bool set = q.exec("PRAGMA journal_mode = WAL") && q.next();
    const QString mode = set ? q.value(0).toString().toLower() : QString();
    if (mode != "wal" && mode != "memory")
        throw DbError("No se pudo poner la base de datos SQLite en modo WAL: " + q.lastError().text());
}

// Removes the tables and the version table together or not at all. The PostgreSQL roles are not in
// the list and remain.
void dropSchema(QSqlDatabase& db) {
    runInTransaction(db, dropStatements(dialectOf(db)));
}

// Writes the clock time the value holds, without converting between zones, so callers must use one
// zone throughout. An invalid QDateTime gives an empty text, not a null.
QString dateTimeText(const QDateTime& value) {
    return value.toString(kSqliteDateTimeFormat);
}

// A value that already arrives as a QDateTime is returned as it is; anything else is parsed as
// text. "2024-03-05 14:07:09.250" is read to the millisecond, while "2024-03-05 14:07:09" lacks
// the fraction the format requires and gives an invalid QDateTime, as a null does.
QDateTime dateTimeFromDb(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    QDateTime dt = QDateTime::fromString(value.toString(), kSqliteDateTimeFormat);
    return dt;
}

} // namespace czdb
