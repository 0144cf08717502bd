// db::Target: reading targets with the PostgreSQL client library's own parser, masking passwords,
// handing the whole connection to Qt's PostgreSQL driver.
#include "platform/db/target.h"

#include "platform/rtl/exceptions.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <libpq-fe.h>
#include <memory>

namespace db {

namespace {

const QString kMask = QStringLiteral("****");

// The scheme of a URI, or 0 when the text is not one.
qsizetype uriSchemeLength(const QString& text) {
    for (const QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")})
        if (text.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    return 0;
}

bool looksLikeKeyValue(const QString& text) {
    static const QRegularExpression start(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\s*="));
    return start.match(text).hasMatch();
}

const QSet<QString>& keywords() {
    static const QSet<QString> names = [] {
        QSet<QString> out;
        char* error = nullptr;
        PQconninfoOption* all = PQconninfoParse("", &error);
        for (PQconninfoOption* o = all; o != nullptr && o->keyword != nullptr; ++o)
            out.insert(QString::fromLatin1(o->keyword));
        PQconninfoFree(all);
        PQfreemem(error);
        return out;
    }();
    return names;
}

QString percentDecoded(const QString& s) {
    return QUrl::fromPercentEncoding(s.toUtf8());
}

// The key=value pairs of a connection string as the client library reads them, up to the first
// pair it would refuse (its own parse names that one).
std::vector<std::pair<QString, QString>> keyValuePairs(const QString& text) {
    std::vector<std::pair<QString, QString>> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto skipBlanks = [&] {
        while (i < n && text.at(i).isSpace())
            ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= n)
            break;
        QString key;
        while (i < n && !text.at(i).isSpace() && text.at(i) != QLatin1Char('='))
            key += text.at(i++);
        skipBlanks();
        if (i >= n || text.at(i) != QLatin1Char('='))
            break; // not a pair: the client library's message tells (it may be part of a password)
        ++i;
        skipBlanks();
        QString value;
        if (i < n && text.at(i) == QLatin1Char('\'')) {
            ++i;
            while (i < n && text.at(i) != QLatin1Char('\'')) {
                if (text.at(i) == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                value += text.at(i++);
            }
            ++i;
        } else {
            while (i < n && !text.at(i).isSpace()) {
                if (text.at(i) == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                value += text.at(i++);
            }
        }
        out.emplace_back(key, value);
    }
    return out;
}

// The keys of a URI's query, decoded.
QStringList uriQueryKeys(const QString& text) {
    QStringList keys;
    const qsizetype q = text.indexOf(QLatin1Char('?'));
    if (q < 0)
        return keys;
    for (const QString& part : text.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts))
        keys << percentDecoded(part.section(QLatin1Char('='), 0, 0));
    return keys;
}

// The spans of the text that hold a password: [start, end).
std::vector<std::pair<qsizetype, qsizetype>> secretSpans(const QString& text) {
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    if (const qsizetype scheme = uriSchemeLength(text); scheme > 0) {
        // User information ends at the first "@" before the path, as the client library reads it.
        qsizetype at = -1;
        for (qsizetype i = scheme; i < text.size() && text.at(i) != QLatin1Char('/'); ++i)
            if (text.at(i) == QLatin1Char('@')) {
                at = i;
                break;
            }
        if (at > 0) {
            const qsizetype colon = text.indexOf(QLatin1Char(':'), scheme);
            if (colon >= 0 && colon < at)
                spans.emplace_back(colon + 1, at);
        }
        static const QRegularExpression param(QStringLiteral("[?&]([^=&]*)=([^&]*)"));
        for (auto it = param.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (percentDecoded(m.captured(1)).trimmed() == QLatin1String("password"))
                spans.emplace_back(m.capturedStart(2), m.capturedEnd(2));
        }
        return spans;
    }
    // Up to the next "key=" or the end: a password with a blank left unquoted is masked whole.
    static const QRegularExpression pair(
        QStringLiteral(
            "(?:^|\\s)password\\s*=\\s*((?:'(?:[^'\\\\]|\\\\.)*'?)?.*?)(?=\\s+[A-Za-z_][A-Za-z0-9_]*"
            "\\s*=|\\s*$)"),
        QRegularExpression::DotMatchesEverythingOption);
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(1) > 0)
            spans.emplace_back(m.capturedStart(1), m.capturedEnd(1));
    }
    return spans;
}

// The raw and decoded passwords a text holds (to keep them out of the client library's messages).
QStringList secretsOf(const QString& text) {
    QStringList out;
    for (const auto& [start, end] : secretSpans(text)) {
        const QString raw = text.mid(start, end - start);
        out << raw << percentDecoded(raw);
        if (raw.startsWith(QLatin1Char('\'')))
            out << raw.mid(1).chopped(raw.endsWith(QLatin1Char('\'')) && raw.size() > 1 ? 1 : 0);
    }
    out.removeAll(QString());
    return out;
}

// The client library's message in Spanish where it is one of its parse errors; quoted fragments that
// touch a password are masked.
QString problemOf(const QString& libpq, const QStringList& secrets) {
    QString m = libpq.trimmed();
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QString masked;
    qsizetype last = 0;
    for (auto it = quoted.globalMatch(m); it.hasNext();) {
        const QRegularExpressionMatch q = it.next();
        const QString inner = q.captured(1);
        bool secret = false;
        for (const QString& s : secrets)
            if (inner.contains(s) || (!inner.isEmpty() && s.contains(inner)))
                secret = true;
        masked += m.mid(last, q.capturedStart(0) - last) +
                  (secret ? QStringLiteral("\"%1\"").arg(kMask) : q.captured(0));
        last = q.capturedEnd(0);
    }
    masked += m.mid(last);
    m = masked;
    struct Translation {
        const char* pattern;
        const char* spanish;
    };
    static const Translation table[] = {
        {R"(^invalid connection option ("[^"]*")$)", "parámetro de conexión desconocido: \\1"},
        {R"(^invalid URI query parameter: ("[^"]*")$)", "parámetro de conexión desconocido: \\1"},
        {R"(^missing "=" after ("[^"]*") in connection info string$)", "falta \"=\" después de \\1"},
        {R"(^unterminated quoted string in connection info string$)", "una comilla no se cierra"},
        {R"(^invalid percent-encoded token: ("[^"]*")$)", "código %XX inválido en \\1"},
        {R"(^forbidden value %00 in percent-encoded value: ("[^"]*")$)", "valor %00 no permitido en \\1"},
        {R"(^end of string reached when looking for matching "\]" in IPv6 host address in URI: ("[^"]*")$)",
         "falta \"]\" en la dirección IPv6 de \\1"},
        {R"(^IPv6 host address may not be empty in URI: ("[^"]*")$)", "la dirección IPv6 está vacía en \\1"},
        {R"(^unexpected character ("[^"]*") at position (\d+) in URI \(expected ":" or "/"\): ("[^"]*")$)",
         "carácter \\1 inesperado en la posición \\2 (se esperaba \":\" o \"/\")"},
        {R"(^extra key/value separator "=" in URI query parameter: ("[^"]*")$)",
         "\"=\" de más en el parámetro \\1"},
        {R"(^missing key/value separator "=" in URI query parameter: ("[^"]*")$)",
         "falta \"=\" en el parámetro \\1"},
    };
    for (const Translation& t : table) {
        const QRegularExpression re(QString::fromUtf8(t.pattern));
        const QRegularExpressionMatch match = re.match(m);
        if (match.hasMatch()) {
            QString out = QString::fromUtf8(t.spanish);
            for (int g = match.lastCapturedIndex(); g >= 1; --g)
                out.replace(QStringLiteral("\\%1").arg(g), match.captured(g));
            return out;
        }
    }
    return m;
}

[[noreturn]] void refuse(const QString& text, const QString& problem) {
    throw rtl::EDatabaseError(
        QStringLiteral("Destino de PostgreSQL inválido (%1): %2").arg(problem, MaskTargetText(text)));
}

QString quoted(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// Qt's driver puts these in the connection string itself, quoted; the rest go in its connect options.
bool setByDriver(const QString& keyword) {
    return keyword == QLatin1String("host") || keyword == QLatin1String("dbname") ||
           keyword == QLatin1String("user") || keyword == QLatin1String("password");
}

} // namespace

QString MaskTargetText(const QString& text) {
    QString out = text;
    auto spans = secretSpans(text);
    // From the end, so that earlier positions stay valid.
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [start, end] : spans)
        out.replace(start, end - start, kMask);
    return out;
}

bool Target::IsKeyword(const QString& keyword) {
    return keywords().contains(keyword);
}

Target Target::Parse(const QString& given) {
    const QString text = given.trimmed();
    if (text.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("No se ha indicado la base de datos"));
    Target t;
    QString libpqText = text;
    const qsizetype scheme = uriSchemeLength(text);
    if (scheme > 0) {
        // The client library takes the scheme in lower case only.
        libpqText = text.left(scheme).toLower() + text.mid(scheme);
    } else if (!looksLikeKeyValue(text)) {
        t.path_ = text;
        t.display_ = text;
        return t;
    }
    t.postgres_ = true;
    t.display_ = MaskTargetText(text);
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
        PQconninfoParse(libpqText.toUtf8().constData(), &error), &PQconninfoFree);
    const QString libpqError = error ? QString::fromUtf8(error) : QString();
    PQfreemem(error);
    if (!parsed) {
        // An unknown keyword is named by its name; a SQLite file whose name looks like "key=" is
        // told how to write it.
        if (scheme > 0) {
            for (const QString& key : uriQueryKeys(text))
                if (!IsKeyword(key) && key != QLatin1String("ssl"))
                    refuse(text, QStringLiteral("parámetro de conexión desconocido: \"%1\"").arg(key));
        } else {
            const auto pairs = keyValuePairs(text);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                if (IsKeyword(pairs[i].first))
                    continue;
                QString problem =
                    QStringLiteral("parámetro de conexión desconocido: \"%1\"").arg(pairs[i].first);
                if (i == 0)
                    problem +=
                        QStringLiteral("; si es un archivo SQLite, escriba su ruta con la carpeta: ./%1")
                            .arg(MaskTargetText(text));
                refuse(text, problem);
            }
        }
        refuse(text, libpqError.isEmpty() ? QStringLiteral("texto no reconocido")
                                          : problemOf(libpqError, secretsOf(text)));
    }
    for (PQconninfoOption* o = parsed.get(); o->keyword != nullptr; ++o)
        if (o->val != nullptr && o->val[0] != '\0')
            t.options_.emplace_back(QString::fromLatin1(o->keyword), QString::fromUtf8(o->val));
    t.check();
    return t;
}

Target Target::FromOptions(const std::vector<Option>& options) {
    Target t;
    t.postgres_ = true;
    for (const auto& [keyword, value] : options) {
        if (!IsKeyword(keyword))
            throw rtl::EDatabaseError(
                QStringLiteral("Parámetro de conexión de PostgreSQL desconocido: \"%1\"").arg(keyword));
        t = t.WithValue(keyword, value);
    }
    return t;
}

QString Target::Value(const QString& keyword) const {
    for (const auto& [k, v] : options_)
        if (k == keyword)
            return v;
    return {};
}

Target Target::WithValue(const QString& keyword, const QString& value) const {
    Target t = *this;
    t.postgres_ = true;
    std::erase_if(t.options_, [&](const Option& o) { return o.first == keyword; });
    if (!value.isEmpty())
        t.options_.emplace_back(keyword, value);
    QStringList parts;
    for (const auto& [k, v] : t.options_)
        parts << k + QLatin1Char('=') + (k == QLatin1String("password") ? kMask : quoted(v));
    t.display_ = parts.join(QLatin1Char(' '));
    t.check();
    return t;
}

void Target::check() const {
    for (const auto& [keyword, value] : options_)
        if (!setByDriver(keyword) && value.contains(QLatin1Char(';')))
            throw rtl::EDatabaseError(
                QStringLiteral("El valor del parámetro de conexión \"%1\" no puede contener \";\": %2")
                    .arg(keyword, display_));
}

QString Target::Censor(const QString& message) const {
    const QString password = Value(QStringLiteral("password"));
    if (password.isEmpty())
        return message;
    QString out = message;
    out.replace(password, kMask);
    return out;
}

Target::Resolved Target::Resolve() const {
    Resolved r;
    PGconn* conn = PQconnectStart(ConnectionString().toUtf8().constData());
    if (conn == nullptr)
        return r;
    if (const char* d = PQdb(conn))
        r.database = QString::fromUtf8(d);
    if (const char* u = PQuser(conn))
        r.user = QString::fromUtf8(u);
    PQfinish(conn);
    return r;
}

QString Target::ConnectionString() const {
    QStringList parts;
    for (const auto& [k, v] : options_)
        parts << k + QLatin1Char('=') + quoted(v);
    return parts.join(QLatin1Char(' '));
}

void Target::Configure(QSqlDatabase& db) const {
    // The driver writes host, dbname, user and password into the connection string quoted, and
    // appends the connect options after them with every ";" turned into a blank: each other
    // option goes there quoted as the client library reads it (check() keeps ";" out of them).
    db.setHostName(Value(QStringLiteral("host")));
    db.setDatabaseName(Value(QStringLiteral("dbname")));
    db.setUserName(Value(QStringLiteral("user")));
    db.setPassword(Value(QStringLiteral("password")));
    db.setPort(-1);
    QStringList rest;
    for (const auto& [k, v] : options_)
        if (!setByDriver(k))
            rest << k + QLatin1Char('=') + quoted(v);
    db.setConnectOptions(rest.join(QLatin1Char(' ')));
}

} // namespace db
