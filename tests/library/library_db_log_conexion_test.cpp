// The cached error log when the caller's connection closes or is freed before the library data module:
// the pending rows are written first, or the close is refused with a clear message.
#include "library/UGnLibre.h"
#include "tests/library/library_db_support.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

using rtl::Variant;

namespace {

class LogCacheConexion : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override {
        base = std::make_unique<libdb::BaseDePrueba>(GetParam());
        if (!base->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        base->AgregarPrograma(QStringLiteral("VZetlina"));
        llamador = std::make_unique<SDatabase>(nullptr);
        llamador->SetTarget(base->destino());
    }

    void Iniciar(TDtmGnLibre& lib) {
        lib.InicLogCache(QStringLiteral("vzetlina"), 2, 500, llamador.get(), QStringLiteral("admin"),
                         rtl::EncodeDateTime(2024, 3, 5, 10, 30, 0, 0), QString(), 7);
    }
    void Grabar(TDtmGnLibre& lib, int n) {
        for (int i = 1; i <= n; ++i)
            lib.GrabarLog(Variant(i), QStringLiteral("mensaje %1").arg(i));
    }
    // Counted on the test's own connection.
    int Filas() { return base->Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")).toInt(); }

    std::unique_ptr<libdb::BaseDePrueba> base;
    std::unique_ptr<SDatabase> llamador; // the caller's connection, handed to the log
};

TEST_P(LogCacheConexion, PendingRowsAreWrittenWhenTheConnectionClosesOrIsFreedFirst) {
    {
        auto lib = std::make_unique<TDtmGnLibre>(nullptr);
        Iniciar(*lib);
        Grabar(*lib, 10);
        EXPECT_EQ(Filas(), 0); // still cached: fewer than 50
        llamador->Close();
        EXPECT_EQ(Filas(), 10);
        EXPECT_EQ(lib->QryInsGnDlogeCache->ChangeCount(), 0);
        // The log goes on over the same connection, which opens again.
        Grabar(*lib, 3);
        llamador.reset(); // freed before the data module
        EXPECT_EQ(Filas(), 13);
        lib.reset(); // nothing left to write, and no dangling connection used
    }
    EXPECT_EQ(Filas(), 13);
    EXPECT_EQ(base->Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_THRD = 7")).toInt(), 13);

    // The data module released first: it writes its rows and leaves the connection alone.
    llamador = std::make_unique<SDatabase>(nullptr);
    llamador->SetTarget(base->destino());
    {
        TDtmGnLibre lib(nullptr);
        Iniciar(lib);
        Grabar(lib, 4);
    }
    EXPECT_EQ(Filas(), 17);
    EXPECT_NO_THROW(llamador->Close());
}

TEST_P(LogCacheConexion, RowsThatCannotBeWrittenStopTheCloseWithAClearMessage) {
    TDtmGnLibre lib(nullptr);
    Iniciar(lib);
    Grabar(lib, 2);
    lib.QryInsGnDlogeCache->Edit();
    lib.QryInsGnDlogeCache->FieldByName(QStringLiteral("ACT_USUA"))->Clear(); // required: refused
    lib.QryInsGnDlogeCache->Post();
    try {
        llamador->Close();
        FAIL() << "la conexión se cerró con filas sin grabar";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error GrabarLog: ")));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("filas del log de errores no se pudieron grabar")))
            << e.what();
    }
    EXPECT_TRUE(llamador->Connected());
    EXPECT_TRUE(lib.QryInsGnDlogeCache->UpdatesPending());
    // Once the row is fixed the close writes both.
    lib.QryInsGnDlogeCache->Edit();
    lib.QryInsGnDlogeCache->FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(QStringLiteral("admin"));
    lib.QryInsGnDlogeCache->Post();
    llamador->Close();
    EXPECT_FALSE(llamador->Connected());
    EXPECT_EQ(Filas(), 2);
}

INSTANTIATE_TEST_SUITE_P(Bases, LogCacheConexion,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("pg")),
                         libdb::NombreBase());

} // namespace
