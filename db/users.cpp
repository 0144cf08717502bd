// Password hashes with libsodium's Argon2id and the user master's look-ups.
#include "db/users.h"

#include "db/error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <sodium.h>

namespace czdb {

namespace {

void initSodium() {
    static const int ok = sodium_init();
    if (ok < 0)
        throw DbError("No se pudo iniciar la biblioteca criptográfica.");
}

QSqlQuery run(QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw DbError("Error al consultar el maestro de usuarios: " + q.lastError().text());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw DbError("Error al consultar el maestro de usuarios: " + q.lastError().text());
    return q;
}

} // namespace

QString hashPassword(const QString& password) {
    initSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, pw.constData(), static_cast<unsigned long long>(pw.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw DbError("No hay memoria suficiente para calcular el resumen de la contraseña.");
    return QString::fromLatin1(out);
}

bool passwordMatches(const QString& hash, const QString& password) {
    initSodium();
    const QByteArray h = hash.trimmed().toLatin1();
    const QByteArray pw = password.toUtf8();
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(h.constData(), pw.constData(),
                                    static_cast<unsigned long long>(pw.size())) == 0;
}

bool verifyPassword(QSqlDatabase& db, const QString& user, const QString& password) {
    QSqlQuery q = run(db, "SELECT CLA_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(?)", {user.trimmed()});
    if (!q.next())
        return false;
    const QString hash = q.value(0).toString();
    // The check takes tens of milliseconds; the read ends first. An open read keeps a read
    // transaction: writers of other connections wait for it to commit, and a write of this one, on
    // its old snapshot, fails at once with "database is locked".
    q.finish();
    return passwordMatches(hash, password);
}

QList<int> grantedCompanies(QSqlDatabase& db, const QString& user) {
    QSqlQuery q = run(db, "SELECT COD_EMPR FROM GN_USEMP WHERE UPPER(COD_USUA) = UPPER(?) ORDER BY COD_EMPR",
                      {user.trimmed()});
    QList<int> out;
    while (q.next())
        out << q.value(0).toInt();
    q.finish();
    return out;
}

bool isGranted(QSqlDatabase& db, const QString& user, int company) {
    return grantedCompanies(db, user).contains(company);
}

} // namespace czdb
