// RunPgPipeline: libpq's pipeline mode on the PGconn of Qt's PostgreSQL driver; values converted as
// that driver converts them, so that a pipelined result equals the driver's own.
#include "platform/db/pgpipeline.h"

#include "platform/db/sqltext.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSqlDriver>
#include <QTime>
#include <cmath>
#include <libpq-fe.h>
#include <limits>

namespace db {

namespace {

PGconn* pgHandle(const QSqlDatabase& db) {
    if (!db.isValid() || !db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || (qstrcmp(v.typeName(), "PGconn*") != 0 && qstrcmp(v.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(v.constData());
}

// The type Qt's driver reads a column of type `oid` as.
int metaTypeOf(Oid oid) {
    switch (oid) {
    case 16: // bool
        return QMetaType::Bool;
    case 20: // int8
        return QMetaType::LongLong;
    case 21: // int2
    case 23: // int4
    case 24: // regproc
    case 26: // oid
    case 28: // xid
    case 29: // cid
        return QMetaType::Int;
    case 700:  // float4
    case 701:  // float8
    case 1700: // numeric
        return QMetaType::Double;
    case 702:  // abstime
    case 703:  // reltime
    case 1082: // date
        return QMetaType::QDate;
    case 1083: // time
    case 1266: // timetz
        return QMetaType::QTime;
    case 1114: // timestamp
    case 1184: // timestamptz
        return QMetaType::QDateTime;
    case 17: // bytea
        return QMetaType::QByteArray;
    default:
        return QMetaType::QString;
    }
}

QVariant valueOf(const char* val, int length, int type) {
    switch (type) {
    case QMetaType::Bool:
        return QVariant(val[0] == 't');
    case QMetaType::LongLong: {
        const QByteArray text = QByteArray::fromRawData(val, length);
        if (val[0] == '-')
            return QVariant(text.toLongLong());
        return QVariant(text.toULongLong()); // as the driver: unsigned when not negative
    }
    case QMetaType::Int:
        return QVariant(static_cast<int>(std::strtol(val, nullptr, 10)));
    case QMetaType::Double: {
        bool ok = false;
        double d = QByteArray::fromRawData(val, length).toDouble(&ok);
        if (!ok) {
            if (qstricmp(val, "NaN") == 0)
                d = std::numeric_limits<double>::quiet_NaN();
            else if (qstricmp(val, "Infinity") == 0)
                d = std::numeric_limits<double>::infinity();
            else if (qstricmp(val, "-Infinity") == 0)
                d = -std::numeric_limits<double>::infinity();
            else
                return QVariant();
        }
        return QVariant(d);
    }
    case QMetaType::QDate:
        return QVariant(QDate::fromString(QString::fromLatin1(val, length), Qt::ISODate));
    case QMetaType::QTime:
        return QVariant(QTime::fromString(QString::fromLatin1(val, length), Qt::ISODate));
    case QMetaType::QDateTime: {
        QString text = QString::fromLatin1(val, length);
        // An offset of hours alone ("+02"): ISO dates want minutes too.
        if (!text.endsWith(QLatin1Char('Z')) && text.size() > 2 &&
            text.at(text.size() - 3) == QLatin1Char('+'))
            text += QLatin1String(":00");
        return QVariant(QDateTime::fromString(text, Qt::ISODate).toLocalTime());
    }
    case QMetaType::QByteArray: {
        size_t size = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(val), &size);
        QByteArray out(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default:
        return QVariant(QString::fromUtf8(val, length));
    }
}

QSqlError errorOf(PGconn* conn, const PGresult* result, const QString& what) {
    const char* message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    QString text = QString::fromUtf8(message ? message : "");
    QString code;
    if (result) {
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
            code = QString::fromLatin1(state);
        text += QStringLiteral("(%1)").arg(code);
    }
    return QSqlError(QStringLiteral("QPSQL: ") + what, text, QSqlError::StatementError, code);
}

// The text of one parameter, as the driver sends it; bytes go as binary.
struct Param {
    QByteArray text;
    bool null = false;
    bool binary = false;
};

Param paramOf(const QVariant& v) {
    Param p;
    if (!v.isValid() || v.isNull()) {
        p.null = true;
        return p;
    }
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        p.text = v.toBool() ? "TRUE" : "FALSE";
        break;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isnan(d))
            p.text = "NaN";
        else if (std::isinf(d))
            p.text = d > 0 ? "Infinity" : "-Infinity";
        else
            p.text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        break;
    }
    case QMetaType::QByteArray:
        p.text = v.toByteArray();
        p.binary = true;
        break;
    default:
        p.text = v.toString().toUtf8();
    }
    return p;
}

bool sendCommand(PGconn* conn, const PgCommand& c) {
    std::vector<Param> params;
    params.reserve(static_cast<std::size_t>(c.params.size()));
    for (const QVariant& v : c.params)
        params.push_back(paramOf(v));
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& p : params) {
        values.push_back(p.null ? nullptr : p.text.constData());
        lengths.push_back(static_cast<int>(p.text.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    const int n = static_cast<int>(params.size());
    if (c.prepare && !PQsendPrepare(conn, c.prepared.constData(), c.sql.constData(), n, nullptr))
        return false;
    const int sent = c.prepared.isEmpty()
                         ? PQsendQueryParams(conn, c.sql.constData(), n, nullptr, values.data(),
                                             lengths.data(), formats.data(), 0)
                         : PQsendQueryPrepared(conn, c.prepared.constData(), n, values.data(), lengths.data(),
                                               formats.data(), 0);
    return sent != 0 && (!c.sync || PQpipelineSync(conn) != 0);
}

// Takes one result of `out`'s command: rows (all of them, or one in single-row mode), the end of
// them, or its failure. `kept` counts the bytes of the rows kept so far.
void takeResult(PGconn* conn, PGresult* r, bool last, const PgCommand& c, PgOutcome& out, bool& failed,
                qint64& kept) {
    const ExecStatusType status = PQresultStatus(r);
    if (failed || status == PGRES_PIPELINE_ABORTED)
        return;
    if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR || status == PGRES_BAD_RESPONSE) {
        failed = true;
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        // In a transaction an earlier statement failed: this one did not run.
        out.ran = !(state && qstrcmp(state, "25P02") == 0);
        if (out.ran)
            out.error = errorOf(conn, r, QStringLiteral("Unable to create query"));
        out.rows.clear();
        out.truncated = false;
        return;
    }
    if (!last)
        return;
    if (status != PGRES_SINGLE_TUPLE)
        out.ran = true;
    if (status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE)
        return;
    const int columns = PQnfields(r);
    if (out.names.isEmpty() && columns > 0) {
        out.names.reserve(columns);
        out.types.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            out.names << QString::fromUtf8(PQfname(r, i));
            out.types.push_back(metaTypeOf(PQftype(r, i)));
        }
    }
    const int rows = PQntuples(r);
    if (status == PGRES_TUPLES_OK)
        out.rows.reserve(out.rows.size() + static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        if (out.truncated)
            return;
        if (c.maxRows >= 0 && (qsizetype(out.rows.size()) > c.maxRows || kept > c.maxBytes)) {
            out.truncated = true;
            out.rows.shrink_to_fit();
            return;
        }
        QVariantList values;
        values.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            const int type = out.types[static_cast<std::size_t>(i)];
            if (PQgetisnull(r, row, i)) {
                values << QVariant(QMetaType(type));
            } else {
                const int length = PQgetlength(r, row, i);
                values << valueOf(PQgetvalue(r, row, i), length, type);
                kept += 2 * qint64(length);
            }
            kept += 32;
        }
        out.rows.push_back(std::move(values));
    }
}

// Reads the results of one command (its preparation first, when it has one) and, after a command
// that ends with one, the synchronisation point.
void readCommand(PGconn* conn, const PgCommand& c, PgOutcome& out, bool& broken) {
    const int queries = c.prepare ? 2 : 1;
    bool failed = false;
    qint64 kept = 0;
    for (int k = 0; k < queries && !broken; ++k) {
        const bool last = k == queries - 1;
        // Row by row, so that a result over the limits is not held whole.
        if (last && c.maxRows >= 0)
            PQsetSingleRowMode(conn);
        // Each query's results end with a null; a null at once is the connection's end.
        bool any = false;
        while (PGresult* r = PQgetResult(conn)) {
            any = true;
            takeResult(conn, r, last, c, out, failed, kept);
            PQclear(r);
        }
        if (!any)
            broken = true;
    }
    if (broken && !out.ran && !failed) {
        out.ran = true;
        out.rows.clear();
        out.error = errorOf(conn, nullptr, QStringLiteral("Unable to send query"));
    }
    if (!c.sync || broken)
        return;
    PGresult* r = PQgetResult(conn);
    if (r == nullptr || PQresultStatus(r) != PGRES_PIPELINE_SYNC)
        broken = true;
    PQclear(r);
}

} // namespace

QByteArray PositionalSql(const QString& sql, QStringList& names) {
    ParsedStatement parsed = ParseStatement(sql, MarkerStyle::Numbered);
    names = std::move(parsed.names);
    return parsed.text.toUtf8();
}

std::vector<PgOutcome> RunPgPipeline(const QSqlDatabase& db, const std::vector<PgCommand>& commands) {
    PGconn* conn = pgHandle(db);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK || PQpipelineStatus(conn) != PQ_PIPELINE_OFF)
        return {};
    std::vector<PgOutcome> out(commands.size());
    if (commands.empty())
        return out;
    // The driver reads the end of a finished forward-only query only before its next one: what
    // is left of it is dropped here.
    while (PGresult* r = PQgetResult(conn))
        PQclear(r);
    if (!PQenterPipelineMode(conn))
        return {};
    std::size_t sent = 0;
    while (sent < commands.size() && sendCommand(conn, commands[sent]))
        ++sent;
    // The pipeline always ends at a synchronisation point.
    if (sent == commands.size() && !commands.back().sync && PQpipelineSync(conn) == 0)
        --sent;
    bool broken = PQflush(conn) != 0;
    for (std::size_t i = 0; i < sent && !broken; ++i) {
        PgCommand c = commands[i];
        c.sync = c.sync || i + 1 == commands.size();
        readCommand(conn, c, out[i], broken);
    }
    // Whatever is left unanswered failed with the connection (or could not be sent).
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!out[i].ran && !out[i].error.isValid() && (broken || i >= sent)) {
            out[i].ran = true;
            out[i].error = errorOf(conn, nullptr, QStringLiteral("Unable to send query"));
        }
    if (!PQexitPipelineMode(conn)) {
        // Results still pending after a failure: drain them so that the driver finds the connection idle.
        while (PGresult* r = PQgetResult(conn))
            PQclear(r);
        PQexitPipelineMode(conn);
    }
    if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_INERROR)
        PQclear(PQexec(conn, "ROLLBACK"));
    return out;
}

} // namespace db
