// TDtmGnLibre record numbers (GN_CORMT), the flag log (file lines and GN_DLOGF rows) and sequenced
// file names with the in-use test.
#include "library/UGnLibre.h"
#include "tests/library/library_db_support.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using rtl::Variant;

namespace {

// Builds the request GenerarRMT takes: an array with company, table and column, in that order.
Variant Peticion(int empresa, const QString& tabla, const QString& columna) {
    return Variant::arrayOf({Variant(empresa), Variant(tabla), Variant(columna)});
}

// Makes a file of one byte, with the path translated to its native form first. A failed assertion
// here returns from this helper alone; the test that called it goes on, marked as failed.
void CrearArchivo(const QString& ruta, bool soloLectura = false) {
    QFile f(rtl::NativePath(ruta));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << ruta.toStdString();
    f.write("x");
    f.close();
    // Write permission is taken away after the content is written and the file closed.
    if (soloLectura)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

} // namespace

// ---- GenerarRMT ----

class RmtGnLibre : public ::testing::TestWithParam<QString> {
protected:
    // Skipping returns before lib exists, and the test body does not run. Otherwise lib is set up
    // against the same target as base, so rows added through base are seen by GenerarRMT.
    void SetUp() override {
        base = std::make_unique<libdb::BaseDePrueba>(GetParam());
        if (!base->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definido";
        lib = std::make_unique<TDtmGnLibre>(nullptr);
        lib->ConfigurarDBGnLibre(base->destino());
    }

    // Seeds the counter row of a company and table with the last number given out.
    void Contador(int empresa, const QString& tabla, const Variant& maximo) {
        base->Ejecutar(QStringLiteral("INSERT INTO GN_CORMT VALUES (:E, :T, :M)"),
                       {Variant::fromSmallInt(static_cast<std::int16_t>(empresa)), Variant(tabla), maximo});
    }
    // Adds a GN_DLOGF row whose RMT_FLAG is the number given. The other values are fillers; what
    // counts is the maximum this sets for the company.
    void Bandera(int empresa, int numero) {
        base->Ejecutar(
            QStringLiteral("INSERT INTO GN_DLOGF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                           "COD_USUA, COD_PROG, FEC_PROC, RMT_FLAG, TXT_FLAG) "
                           "VALUES ('u', :H, 'A', :E, 1, 'u', 'p', :F, :N, 't')"),
            {Variant::fromDate(rtl::Now()), Variant::fromSmallInt(static_cast<std::int16_t>(empresa)),
             Variant::fromDate(rtl::Now()), Variant(numero)});
    }
    // Returns the table name together with the counter, so a test can check how the name was
    // stored and that there is a single row.
    std::vector<std::vector<QVariant>> Contadores(int empresa) {
        return base->Filas(
            QStringLiteral("SELECT NOM_TABL, RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = %1").arg(empresa));
    }

    std::unique_ptr<libdb::BaseDePrueba> base;
    // Declared after base and so destroyed before it: the data module goes while the test database
    // still exists.
    std::unique_ptr<TDtmGnLibre> lib;
};

// The next number is one more than the larger of the stored counter and the highest number the
// company has in the table.
TEST_P(RmtGnLibre, NextNumberFromCounterAndTableMaximum) {
    struct Caso {
        Variant contador; // Empty: no counter row
        int maximoTabla;  // 0: no row of the company in the table
        const char* tabla;
        int esperado;
    };
    // With counter 10 and table maximum 15 the answer is 16; with counter 20 and the same maximum
    // it is 21. With neither, numbering starts at 1, and the case of the table name makes no
    // difference.
    const Caso casos[] = {
        {Variant(), 0, "GN_DLOGF", 1},     {Variant(10), 15, "GN_DLOGF", 16},
        {Variant(20), 15, "GN_DLOGF", 21}, {Variant(20), 15, "gn_dlogf", 21},
        {Variant(), 7, "Gn_DlogF", 8},
    };
    // Raised before use, so the cases run as companies 11 to 15 and no counter passes from one
    // case to the next.
    int empresa = 10;
    for (const Caso& c : casos) {
        ++empresa;
        if (!c.contador.isEmpty())
            Contador(empresa, QStringLiteral("GN_DLOGF"), c.contador);
        if (c.maximoTabla > 0) {
            Bandera(empresa, c.maximoTabla);
            // In the second case company 12 holds 15 and company 112 holds 65; a maximum taken
            // over all companies would give 66 instead of 16.
            Bandera(empresa + 100, c.maximoTabla + 50); // another company's rows do not count
        }
        EXPECT_EQ(
            lib->GenerarRMT(Peticion(empresa, QString::fromLatin1(c.tabla), QStringLiteral("RMT_FLAG"))),
            c.esperado)
            << "empresa " << empresa;
        const auto filas = Contadores(empresa);
        // One row, whether the counter was there before or not: a missing one is inserted and an
        // existing one updated in place, with the name in upper case.
        ASSERT_EQ(filas.size(), 1u) << "empresa " << empresa;
        EXPECT_EQ(filas[0][0].toString(), QStringLiteral("GN_DLOGF"));
        EXPECT_EQ(filas[0][1].toInt(), c.esperado);
    }
    // Repeated calls keep counting from the counter.
    EXPECT_EQ(lib->GenerarRMT(Peticion(11, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))), 2);
    // Company 11 has no rows in GN_DLOGF, so 2 and then 3 can come only from the counter left by
    // the first case.
    EXPECT_EQ(lib->GenerarRMT(Peticion(11, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))), 3);
}

TEST_P(RmtGnLibre, TableAndColumnMustBePlainIdentifiers) {
    // Table and column names cannot be bound as parameters, so they have to be plain identifiers
    // before they enter the statement. The cases try a separator, a comment, a leading digit, an
    // empty name, a space and a quote.
    const std::pair<const char*, const char*> casos[] = {
        {"GN_DLOGF; DROP", "RMT_FLAG"},
        {"GN_DLOGF", "RMT_FLAG) AS X FROM GN_CORMT --"},
        {"1GN", "RMT_FLAG"},
        {"GN_DLOGF", ""},
        {"GN DLOGF", "RMT_FLAG"},
        {"GN_DLOGF", "RMT_FLAG\""},
    };
    for (const auto& [tabla, columna] : casos) {
        try {
            lib->GenerarRMT(Peticion(1, QString::fromLatin1(tabla), QString::fromLatin1(columna)));
            // Unlike FAIL, this does not leave the test, so the remaining pairs are still tried.
            ADD_FAILURE() << "aceptó " << tabla << " / " << columna;
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("no es un identificador válido"))) << e.what();
        }
    }
    // The refusal comes before any counter row is created for the company.
    EXPECT_TRUE(Contadores(1).empty());
    EXPECT_EQ(base->Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF")).toInt(), 0); // still there
}

TEST_P(RmtGnLibre, TwoConnectionsAtOnceNeverShareANumber) {
    constexpr int kPorHilo = 200;
    // One slot per thread, so the two threads share no container and need no lock of their own;
    // what is being tested is the numbering in the database.
    std::vector<std::int32_t> numeros[2];
    std::string errores[2];
    // Each thread builds its own data module and with it its own connection. Exceptions are caught
    // inside and kept as text, because one that leaves a thread function ends the whole program.
    auto trabajar = [&](int h) {
        try {
            TDtmGnLibre propio(nullptr);
            propio.ConfigurarDBGnLibre(base->destino());
            for (int i = 0; i < kPorHilo; ++i)
                numeros[h].push_back(
                    propio.GenerarRMT(Peticion(5, QStringLiteral("GN_DLOGF"), QStringLiteral("RMT_FLAG"))));
        } catch (const std::exception& e) {
            errores[h] = e.what();
        }
    };
    std::thread a(trabajar, 0), b(trabajar, 1);
    // Both threads must have finished before their numbers and errors are read.
    a.join();
    b.join();
    EXPECT_EQ(errores[0], "");
    EXPECT_EQ(errores[1], "");
    std::set<std::int32_t> todos(numeros[0].begin(), numeros[0].end());
    todos.insert(numeros[1].begin(), numeros[1].end());
    // The set drops repeated values, so 400 elements mean no number was given twice. With 1 as the
    // lowest and 400 as the highest, none was skipped either.
    EXPECT_EQ(todos.size(), 2u * kPorHilo);
    EXPECT_EQ(*todos.begin(), 1);
    EXPECT_EQ(*todos.rbegin(), 2 * kPorHilo);
    ASSERT_EQ(Contadores(5).size(), 1u);
    EXPECT_EQ(Contadores(5)[0][1].toInt(), 2 * kPorHilo);
}

// ---- Flag log ----

TEST_P(RmtGnLibre, FlagsAreFileLinesAndNumberedRows) {
    cztest::ScratchDir carpeta;
    const QString archivo = carpeta.file(QStringLiteral("banderas/hoy/flags.txt"));
    const rtl::TDateTime fecha = rtl::EncodeDate(2024, 6, 30);
    // InicBanderas does not receive the company, the program or the log number. They are set on
    // the object beforehand and end up in the rows.
    lib->gSmCodigoEmpresa = 3;
    lib->gStCodProg = QStringLiteral("VZetlina");
    lib->gInRmtLogP = 77;

    // A flag before the start is refused with the same error as one after the close.
    EXPECT_THROW(lib->GenerarBandera(QStringLiteral("sin iniciar")), rtl::EInOutError);
    lib->InicBanderas(archivo, &base->conexion(), QStringLiteral("admin"), fecha);
    EXPECT_TRUE(lib->gBoBanderasAbierto);
    EXPECT_EQ(lib->QryGnProgr->Connection(), &base->conexion());
    lib->GenerarBandera(QStringLiteral("inicio"));
    lib->GenerarBandera(QStringLiteral("paso ñ 2"));
    lib->CerrarBanderas(0, 0);
    EXPECT_FALSE(lib->gBoBanderasAbierto);
    EXPECT_FALSE(lib->gQrTemporalB);
    EXPECT_THROW(lib->GenerarBandera(QStringLiteral("cerrado")), rtl::EInOutError);

    // Starts again on the same file and table: the text is appended and numbering goes on at 3.
    // The user passed now is ignored, since the first one is still set.
    lib->InicBanderas(archivo, &base->conexion(), QStringLiteral("otro"), fecha);
    lib->GenerarBandera(QStringLiteral("segunda vez"));
    lib->CerrarBanderas(0, 0);

    EXPECT_EQ(rtl::ReadTextFile(archivo), QStringLiteral("inicio\r\npaso ñ 2\r\nsegunda vez\r\n"));
    const auto filas = base->Filas(QStringLiteral(
        "SELECT RMT_FLAG, TXT_FLAG, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, ACT_USUA, ACT_ESTA "
        "FROM GN_DLOGF ORDER BY RMT_FLAG"));
    ASSERT_EQ(filas.size(), 3u);
    const char* textos[] = {"inicio", "paso ñ 2", "segunda vez"};
    for (int i = 0; i < 3; ++i) {
        // The number comes from the counter of company 3, which starts with no row, so the three
        // flags are 1, 2 and 3 across both starts.
        EXPECT_EQ(filas[i][0].toInt(), i + 1);
        EXPECT_EQ(filas[i][1].toString(), QString::fromUtf8(textos[i]));
        EXPECT_EQ(filas[i][2].toInt(), 3);
        EXPECT_EQ(filas[i][3].toInt(), 77);
        EXPECT_EQ(filas[i][4].toString().trimmed(), QStringLiteral("admin")); // a user set earlier stays
        EXPECT_EQ(filas[i][5].toString().trimmed(), QStringLiteral("VZetlina"));
        EXPECT_TRUE(filas[i][6].toString().startsWith(QLatin1String("2024-06-30")));
        EXPECT_EQ(filas[i][8].toString(), QStringLiteral("A"));
    }
    EXPECT_EQ(Contadores(3)[0][1].toInt(), 3);
}

INSTANTIATE_TEST_SUITE_P(Bases, RmtGnLibre, ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("pg")),
                         libdb::NombreBase());

// ---- Sequenced file names ----

class ArchivosGnLibre : public ::testing::Test {
protected:
    cztest::ScratchDir unidad;
    // Maps drive C: to the scratch folder for the life of the fixture. It has to follow unidad, as
    // members are initialised in the order they are declared.
    cztest::EnvGuard c{"VELORA_DRIVE_C", unidad.path()};
    TDtmGnLibre lib{nullptr};
    void SetUp() override { ASSERT_TRUE(rtl::ForceDirectories(QStringLiteral("C:\\out"))); }
};

TEST_F(ArchivosGnLibre, NumberedNamesSkipExistingFilesOrReuseAFreeOne) {
    const QString pedido = QStringLiteral("C:\\out\\reporte.pdf");
    // With false, the answer is the first number whose file does not exist, in the same path style
    // as the request.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(pedido, false), QStringLiteral("C:\\out\\reporte_001.pdf"));
    CrearArchivo(QStringLiteral("C:\\out\\reporte_001.pdf"));
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(pedido, false), QStringLiteral("C:\\out\\reporte_002.pdf"));
    // With true, a file that exists but is not in use is acceptable, so the search stops at 001
    // again.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(pedido, true), QStringLiteral("C:\\out\\reporte_001.pdf"));
    // A read-only file is in use: the next free name.
    QFile(rtl::NativePath(QStringLiteral("C:\\out\\reporte_001.pdf"))).setPermissions(QFileDevice::ReadOwner);
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(pedido, true), QStringLiteral("C:\\out\\reporte_002.pdf"));

    EXPECT_EQ(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\informe"), false),
              QStringLiteral("C:\\out\\informe_001"));
    // The number goes before the last dot, so "informe.ene" stays whole; a name with no extension
    // gets it at the end.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\informe.ene.txt"), false),
              QStringLiteral("C:\\out\\informe.ene_001.txt"));
    const QString nativo = unidad.file(QStringLiteral("nativo.csv"));
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(nativo, false), unidad.file(QStringLiteral("nativo_001.csv")));
}

TEST_F(ArchivosGnLibre, ThousandthCandidateHasFourDigitsAndTheRangeEnds) {
    for (int n = 1; n <= 999; ++n)
        CrearArchivo(QStringLiteral("C:\\out\\a_%1.txt").arg(n, 3, 10, QLatin1Char('0')));
    // Three digits are a minimum width and not a limit, so the number after 999 is written in
    // full.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\a.txt"), false),
              QStringLiteral("C:\\out\\a_1000.txt"));

    // Every candidate of the 16-bit counter taken: an error instead of an endless search.
    const QString carpeta = rtl::NativePath(QStringLiteral("C:\\out\\"));
    // Fills every number up to 32767, the largest value a signed 16-bit counter can hold.
    for (int n = 1; n <= 32767; ++n) {
        QFile f(carpeta + QStringLiteral("b_%1").arg(n, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    try {
        lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\b"), false);
        FAIL() << "no se agotaron los nombres";
    } catch (const rtl::EInOutError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("No queda un nombre de archivo disponible")))
            << e.what();
    }
    // The same folder still gives an answer when reuse is allowed, because b_001 exists but nobody
    // is using it.
    EXPECT_EQ(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\b"), true),
              QStringLiteral("C:\\out\\b_001"));
}

TEST_F(ArchivosGnLibre, RandomNamesReuseWritableFilesAndStopWhenNoneIsLeft) {
    // The number has three digits of which the first is 0, so there are a hundred possible names,
    // 000 to 099.
    const QRegularExpression forma(QStringLiteral("^C:\\\\out\\\\err0\\d\\d\\.log$"));
    QString nombre;
    lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\err"), QStringLiteral("log"), nombre);
    EXPECT_TRUE(forma.match(nombre).hasMatch()) << nombre.toStdString();

    // All 100 exist; only 042 can be written: it is the one returned.
    for (int n = 0; n < 100; ++n)
        CrearArchivo(QStringLiteral("C:\\out\\err%1.log").arg(n, 3, 10, QLatin1Char('0')), n != 42);
    // Repeated because the names are drawn at random: whichever is drawn first, the search has to
    // end at the one writable file.
    for (int vez = 0; vez < 3; ++vez) {
        lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\err"), QStringLiteral("log"), nombre);
        EXPECT_EQ(nombre, QStringLiteral("C:\\out\\err042.log"));
    }
    EXPECT_EQ(rtl::ReadTextFile(nombre), QStringLiteral("x")); // checked, not truncated

    QFile(rtl::NativePath(nombre)).setPermissions(QFileDevice::ReadOwner);
    // Emptied so that the last check can show that the output argument is left alone when no name
    // is found.
    nombre.clear();
    EXPECT_THROW(lib.GenerarSecuenciaArchivo(QStringLiteral("C:\\out\\err"), QStringLiteral("log"), nombre),
                 rtl::EInOutError);
    EXPECT_TRUE(nombre.isEmpty());
}

TEST_F(ArchivosGnLibre, FileInUseWhenReadOnlyOrLockedByAnotherHolder) {
    const QString archivo = QStringLiteral("C:\\out\\uso.txt");
    EXPECT_FALSE(lib.ArchivoenUso(archivo)); // missing
    CrearArchivo(archivo);
    EXPECT_FALSE(lib.ArchivoenUso(archivo));

    // The lock of flock belongs to the open file, not to the process, so a lock held through this
    // descriptor also blocks another open made by the same process.
    const int fd = ::open(QFile::encodeName(rtl::NativePath(archivo)).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the call fail at once instead of waiting, so a lock that cannot be taken does
    // not hang the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(lib.ArchivoenUso(archivo));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    EXPECT_FALSE(lib.ArchivoenUso(archivo));

    // No lock is held any more; the lack of write permission is enough for the file to count as in
    // use.
    QFile(rtl::NativePath(archivo)).setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    EXPECT_TRUE(lib.ArchivoenUso(archivo));
}
