// The test cluster's ways in (TLS, its Unix socket, several hosts, a role that must give its
// password through a password file, a service file or the environment), shared by the tests of the
// module's connection and of czdb's.
#pragma once

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUrl>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace pgways {

inline constexpr const char* kRole = "czetlina_clave";
// Blanks, ";", ":", "\", "@" and a quote: every layer that quotes or splits must keep it whole.
inline QString rolePassword() {
    return QStringLiteral("Cl@ve: con espacio;\\y'comilla");
}

struct Cluster {
    QString dir;  // its folder: the socket, server.crt, other.crt
    QString port; // as text
    bool available() const { return !dir.isEmpty() && !port.isEmpty(); }
    QString serverCertificate() const { return dir + QStringLiteral("/server.crt"); }
    QString otherCertificate() const { return dir + QStringLiteral("/other.crt"); }
};

// From CZ_TEST_PG_DIR (set by the test command next to CZ_TEST_PG_URI).
inline Cluster cluster() {
    Cluster c;
    const QString dir = qEnvironmentVariable("CZ_TEST_PG_DIR");
    QFile port(dir + QStringLiteral("/port"));
    if (dir.isEmpty() || cztest::postgresUri().isEmpty() || !port.open(QIODevice::ReadOnly))
        return c;
    c.dir = dir;
    c.port = QString::fromUtf8(port.readAll()).trimmed();
    return c;
}

inline QString encoded(const QString& s) {
    return QString::fromUtf8(QUrl::toPercentEncoding(s));
}

// Creates the role that must give its password (the cluster's pg_hba asks it on 127.0.0.1) once;
// test processes running at the same time may race to create it.
inline void ensurePasswordRole(const Cluster& c) {
    const QString name = QStringLiteral("pgways-admin");
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        admin.setHostName(QStringLiteral("127.0.0.1"));
        admin.setPort(c.port.toInt());
        admin.setUserName(QStringLiteral("postgres"));
        admin.setDatabaseName(QStringLiteral("postgres"));
        ASSERT_TRUE(admin.open()) << admin.lastError().text().toStdString();
        QString statement;
        {
            QSqlQuery q(admin);
            ASSERT_TRUE(q.prepare(QStringLiteral(
                "SELECT format($f$DO $d$ BEGIN CREATE ROLE %I LOGIN PASSWORD %L; EXCEPTION WHEN "
                "duplicate_object OR unique_violation THEN NULL; END $d$$f$, ?::text, ?::text)")));
            q.addBindValue(QString::fromLatin1(kRole));
            q.addBindValue(rolePassword());
            ASSERT_TRUE(q.exec() && q.next()) << q.lastError().text().toStdString();
            statement = q.value(0).toString();
            q.finish();
            ASSERT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// One way in: the target, the environment it needs, and a query whose one value shows that the
// connection is what the target asked for.
struct Way {
    const char* name;
    QString target;
    std::vector<std::pair<const char*, QString>> env;
    QString check;
    QString expected;
};

// A way that must be refused, and what its message must not show.
struct Refusal {
    const char* name;
    QString target;
    std::vector<std::pair<const char*, QString>> env;
    QString secret; // never in the message
};

struct Files {
    QString passFile;
    QString serviceFile;
    QString emptyPassFile;
};

// The password file and service file of the role, written in `dir`.
inline Files writeFiles(const Cluster& c, const QString& dir) {
    Files f{dir + QStringLiteral("/pgpass"), dir + QStringLiteral("/pg_service.conf"),
            dir + QStringLiteral("/pgpass-vacio")};
    QString escaped = rolePassword();
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char(':'), QStringLiteral("\\:"));
    const auto write = [](const QString& path, const QString& text) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        // The client library ignores a password file others may read.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    write(f.passFile, QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(c.port, QLatin1String(kRole), escaped));
    write(f.emptyPassFile, QString());
    write(f.serviceFile, QStringLiteral("[czprueba]\nhost=127.0.0.1\nport=%1\nuser=%2\npassword=%3\n"
                                        "dbname=czetlina_test\n")
                             .arg(c.port, QLatin1String(kRole), rolePassword()));
    return f;
}

inline std::vector<Way> ways(const Cluster& c, const Files& f) {
    const QString p = c.port;
    const QString tcp = QStringLiteral("postgresql://postgres@127.0.0.1:%1/czetlina_test").arg(p);
    const QString sslOn = QStringLiteral("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    const QString onSocket = QStringLiteral("SELECT (inet_server_addr() IS NULL)::text");
    const QString who = QStringLiteral("SELECT current_user::text");
    const QString role = QString::fromLatin1(kRole);
    return {
        // The client library prefers TLS by itself: "disable" shows that the mode reaches it.
        {"tls_disable", tcp + QStringLiteral("?sslmode=disable"), {}, sslOn, QStringLiteral("false")},
        {"tls_require", tcp + QStringLiteral("?sslmode=require"), {}, sslOn, QStringLiteral("true")},
        {"tls_verify_full",
         tcp + QStringLiteral("?sslmode=verify-full&sslrootcert=") + encoded(c.serverCertificate()),
         {},
         sslOn,
         QStringLiteral("true")},
        {"socket_in_query",
         QStringLiteral("postgresql:///czetlina_test?host=%1&port=%2&user=postgres").arg(encoded(c.dir), p),
         {},
         onSocket,
         QStringLiteral("true")},
        {"socket_as_host",
         QStringLiteral("postgresql://%1:%2/czetlina_test?user=postgres").arg(encoded(c.dir), p),
         {},
         onSocket,
         QStringLiteral("true")},
        {"key_value",
         QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=czetlina_test "
                        "application_name='con espacios y \\'comilla\\'' options='-c statement_timeout=4321'")
             .arg(p),
         {},
         QStringLiteral(
             "SELECT current_setting('application_name') || '|' || current_setting('statement_timeout')"),
         QStringLiteral("con espacios y 'comilla'|4321ms")},
        // Nothing listens on port 1: the client library goes on to the second host.
        {"second_host",
         QStringLiteral("postgresql://postgres@127.0.0.1:1,127.0.0.1:%1/czetlina_test").arg(p),
         {},
         QStringLiteral("SELECT inet_server_port()::text"),
         p},
        {"password_file",
         QStringLiteral("postgresql://%1@127.0.0.1:%2/czetlina_test").arg(role, p),
         {{"PGPASSFILE", f.passFile}, {"PGPASSWORD", QString()}},
         who,
         role},
        {"password_file_keyword",
         QStringLiteral("postgresql://%1@127.0.0.1:%2/czetlina_test?passfile=%3")
             .arg(role, p, encoded(f.passFile)),
         {{"PGPASSFILE", f.emptyPassFile}, {"PGPASSWORD", QString()}},
         who,
         role},
        // What the target leaves out comes from the client library's environment.
        {"host_port_user_from_environment",
         QStringLiteral("dbname=czetlina_test"),
         {{"PGHOST", QStringLiteral("127.0.0.1")}, {"PGPORT", p}, {"PGUSER", QStringLiteral("postgres")}},
         QStringLiteral("SELECT inet_server_port()::text || ' ' || current_user"),
         p + QStringLiteral(" postgres")},
        {"service_keyword",
         QStringLiteral("service=czprueba"),
         {{"PGSERVICEFILE", f.serviceFile}, {"PGPASSFILE", f.emptyPassFile}, {"PGPASSWORD", QString()}},
         who,
         role},
        {"service_from_environment",
         QStringLiteral("postgresql://"),
         {{"PGSERVICEFILE", f.serviceFile},
          {"PGSERVICE", QStringLiteral("czprueba")},
          {"PGPASSFILE", f.emptyPassFile},
          {"PGPASSWORD", QString()}},
         who,
         role},
        {"password_from_environment",
         QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=czetlina_test").arg(p, role),
         {{"PGPASSWORD", rolePassword()}, {"PGPASSFILE", f.emptyPassFile}},
         who,
         role},
        {"password_in_uri",
         QStringLiteral("postgresql://%1:%2@127.0.0.1:%3/czetlina_test")
             .arg(role, encoded(rolePassword()), p),
         {{"PGPASSFILE", f.emptyPassFile}, {"PGPASSWORD", QString()}},
         who,
         role},
    };
}

inline std::vector<Refusal> refusals(const Cluster& c, const Files& f) {
    const QString p = c.port;
    const QString role = QString::fromLatin1(kRole);
    return {
        {"certificate_of_another_server",
         QStringLiteral("postgresql://postgres@127.0.0.1:%1/czetlina_test?sslmode=verify-full&sslrootcert=%2")
             .arg(p, encoded(c.otherCertificate())),
         {},
         QString()},
        // Without a password the role is refused: the cluster really asks for one.
        {"no_password",
         QStringLiteral("postgresql://%1@127.0.0.1:%2/czetlina_test").arg(role, p),
         {{"PGPASSFILE", f.emptyPassFile}, {"PGPASSWORD", QString()}},
         QString()},
        {"wrong_password_in_uri",
         QStringLiteral("postgresql://") + role + QStringLiteral(":Equivocada%2099@127.0.0.1:") + p +
             QStringLiteral("/czetlina_test"),
         {{"PGPASSFILE", f.emptyPassFile}, {"PGPASSWORD", QString()}},
         QStringLiteral("Equivocada")},
        {"wrong_password_key_value",
         QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=czetlina_test password='Equivocada 99'")
             .arg(p, role),
         {{"PGPASSFILE", f.emptyPassFile}, {"PGPASSWORD", QString()}},
         QStringLiteral("Equivocada")},
    };
}

} // namespace pgways
