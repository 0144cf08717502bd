// Test databases for the library's database services.
#include "tests/library/library_db_support.h"

#include "db/schema.h"
#include "platform/rtl/datetime.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <stdexcept>

namespace libdb {

BaseDePrueba::BaseDePrueba(const QString& clase) : postgres_(clase == QLatin1String("pg")) {
    if (postgres_) {
        pg_ = std::make_unique<cztest::PgDatabase>();
        if (!pg_->available())
            return;
        destino_ = pg_->uri();
    } else {
        destino_ = carpeta_.file(QStringLiteral("libre.db"));
    }
    conexion_ = std::make_unique<SDatabase>(nullptr);
    conexion_->Name = QStringLiteral("DBPrueba");
    conexion_->SetTarget(destino_);
    QSqlDatabase db = conexion_->Database();
    czdb::createSchema(db);
}

BaseDePrueba::~BaseDePrueba() {
    conexion_.reset(); // before the PostgreSQL database is dropped
}

void BaseDePrueba::Ejecutar(const QString& sql, const std::vector<rtl::Variant>& valores) {
    conexion_->ExecSQL(sql, valores);
}

std::vector<std::vector<QVariant>> BaseDePrueba::Filas(const QString& sql) {
    QSqlQuery q(conexion_->Database());
    if (!q.exec(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    std::vector<std::vector<QVariant>> filas;
    while (q.next()) {
        std::vector<QVariant> fila;
        for (int i = 0; i < q.record().count(); ++i)
            fila.push_back(q.value(i));
        filas.push_back(std::move(fila));
    }
    return filas;
}

QVariant BaseDePrueba::Valor(const QString& sql) {
    const auto filas = Filas(sql);
    return filas.empty() || filas.front().empty() ? QVariant() : filas.front().front();
}

void BaseDePrueba::AgregarPrograma(const QString& codigo) {
    Ejecutar(QStringLiteral("INSERT INTO GN_PROGR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, NOM_PROG) "
                            "VALUES (:U, :H, :E, :C, :N)"),
             {rtl::Variant("ADMIN"), rtl::Variant::fromDate(rtl::Now()), rtl::Variant("A"),
              rtl::Variant(codigo), rtl::Variant("Programa de prueba")});
}

} // namespace libdb
