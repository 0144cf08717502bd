// Test databases for the library's database services: a SQLite file or a PostgreSQL database with the
// schema, opened through the host's SDatabase.
#pragma once

#include "host/OVeloraOPR.h"
#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <QString>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace libdb {

// "sqlite" or "pg"; a PostgreSQL base without CZ_TEST_PG_URI is unavailable (the test skips).
class BaseDePrueba {
public:
    explicit BaseDePrueba(const QString& clase);
    ~BaseDePrueba();

    bool available() const { return !destino_.isEmpty(); }
    bool postgres() const { return postgres_; }
    // SQLite file path or PostgreSQL URI.
    const QString& destino() const { return destino_; }
    SDatabase& conexion() { return *conexion_; }

    // Runs a statement with positional ":n" style values through the connection.
    void Ejecutar(const QString& sql, const std::vector<rtl::Variant>& valores = {});
    // The rows of a SELECT, every value as Qt returns it.
    std::vector<std::vector<QVariant>> Filas(const QString& sql);
    QVariant Valor(const QString& sql);
    // A GN_PROGR row.
    void AgregarPrograma(const QString& codigo);

private:
    bool postgres_ = false;
    cztest::ScratchDir carpeta_;
    std::unique_ptr<cztest::PgDatabase> pg_;
    QString destino_;
    std::unique_ptr<SDatabase> conexion_;
};

// Names for parameterised tests.
struct NombreBase {
    std::string operator()(const testing::TestParamInfo<QString>& info) const {
        return info.param.toStdString();
    }
};

} // namespace libdb
