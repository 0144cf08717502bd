// TDtmGnLibre connection set-up and SQL utilities: DBGnLibre's definition, the after-connect statements,
// the settings file, WHERE and ORDER BY clauses, ReConsultar and BuscarDataset.
#include "library/UGnLibre.h"
#include "tests/library/library_db_support.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/ui/application.h"

#include <gtest/gtest.h>

using rtl::Variant;

// ---- DBGnLibre ----

TEST(SqlGnLibreConexion, DefinitionComesFromTheEnvironmentOrTheSetter) {
    {
        cztest::EnvGuard sin("CZETLINA_LIBRE_DB", QString());
        TDtmGnLibre lib(nullptr);
        EXPECT_EQ(lib.DBGnLibre->Params.Values(QStringLiteral("DriverID")), QStringLiteral("MSSQL"));
        EXPECT_THROW(lib.DBGnLibre->Open(), rtl::EDatabaseError);
        lib.ConfigurarDBGnLibre(QStringLiteral("postgresql://velora:secreto@db.local:6543/nomina"));
        const rtl::TStringList& p = lib.DBGnLibre->Params;
        EXPECT_EQ(p.Values(QStringLiteral("DriverID")), QStringLiteral("PG"));
        EXPECT_EQ(p.Values(QStringLiteral("SERVER")), QStringLiteral("db.local:6543"));
        EXPECT_EQ(p.Values(QStringLiteral("DATABASE")), QStringLiteral("nomina"));
        EXPECT_EQ(p.Values(QStringLiteral("USER_NAME")), QStringLiteral("velora"));
        EXPECT_EQ(p.Values(QStringLiteral("PASSWORD")), QStringLiteral("secreto"));
    }
    cztest::ScratchDir carpeta;
    const QString archivo = carpeta.file(QStringLiteral("libre.db"));
    cztest::EnvGuard con("CZETLINA_LIBRE_DB", archivo);
    TDtmGnLibre lib(nullptr);
    EXPECT_EQ(lib.DBGnLibre->DriverName(), QStringLiteral("SQLITE"));
    EXPECT_EQ(lib.DBGnLibre->Params.Values(QStringLiteral("DATABASE")), archivo);
    lib.DBGnLibre->Open(); // the after-connect handler runs and has nothing to do on SQLite
    EXPECT_TRUE(lib.DBGnLibre->Connected());
}

TEST(SqlGnLibreConexion, AfterConnectStatementsByDriverNameInAnyCase) {
    const QStringList mssql{QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    const QStringList ora{QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    struct Caso {
        const char* driver;
        QStringList esperado;
    };
    const Caso casos[] = {{"MSSQL", mssql}, {"mssql", mssql}, {"ORA", ora}, {"Ora", ora},
                          {"SQLITE", {}},   {"PG", {}},       {"", {}}};
    for (const Caso& c : casos)
        EXPECT_EQ(TDtmGnLibre::SentenciasAlConectar(QString::fromLatin1(c.driver)), c.esperado) << c.driver;
}

TEST(SqlGnLibreConexion, AfterConnectRunsTheDriversStatementsOnTheConnection) {
    TDtmGnLibre lib(nullptr);
    // MSSQL and Oracle cannot connect here: running a statement shows as the connect failure.
    for (const char* driver : {"mssql", "Ora"}) {
        db::Connection otra(nullptr);
        otra.Params.SetValue(QStringLiteral("DriverID"), QString::fromLatin1(driver));
        try {
            lib.DBGnLibreAfterConnect(&otra);
            ADD_FAILURE() << "no ejecutó nada para " << driver;
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("no disponible"))) << e.what();
        }
    }
    // Other drivers run nothing, so the connection is not even opened.
    cztest::ScratchDir carpeta;
    db::Connection sqlite(nullptr);
    sqlite.SetTarget(carpeta.file(QStringLiteral("x.db")));
    lib.DBGnLibreAfterConnect(&sqlite);
    EXPECT_FALSE(sqlite.Connected());
    EXPECT_NO_THROW(lib.DBGnLibreAfterConnect(nullptr));

    // DBGnLibre runs the handler after connecting.
    ASSERT_TRUE(static_cast<bool>(lib.DBGnLibre->AfterConnect));
    lib.DBGnLibre->Params.SetValue(QStringLiteral("DriverID"), QStringLiteral("MSSQL"));
    EXPECT_THROW(lib.DBGnLibre->AfterConnect(*lib.DBGnLibre), rtl::EDatabaseError);
}

// ---- Settings file ----

TEST(SqlGnLibreTextos, VersionAndServerDateFormatFromTextosIni) {
    cztest::ScratchDir unidad;
    cztest::EnvGuard c("VELORA_DRIVE_C", unidad.path());
    TDtmGnLibre lib(nullptr);
    const rtl::TDateTime fecha = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);

    EXPECT_EQ(lib.VersionMSSQL(), 65);
    try {
        lib.FechaServidor(fecha);
        FAIL() << "FechaServidor sin archivo de textos";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    }

    const QString ini = QStringLiteral("C:\\Velora\\Version\\Textos.ini");
    rtl::ForceDirectories(rtl::ExtractFileDir(ini));
    rtl::WriteTextFile(ini,
                       {QStringLiteral("[VERSION]"), QStringLiteral("MSSQL=110"),
                        QStringLiteral("[FormatoFechaServidor]"),
                        QStringLiteral("Formato=yyyy-mm-dd hh:nn:ss")},
                       rtl::TextEncoding::Utf8);
    EXPECT_EQ(lib.VersionMSSQL(), 110);
    EXPECT_EQ(lib.FechaServidor(fecha), QStringLiteral("2024-03-05 14:07:09"));

    rtl::WriteTextFile(ini,
                       {QStringLiteral("[VERSION]"), QStringLiteral("MSSQL=dos mil"),
                        QStringLiteral("[FormatoFechaServidor]"), QStringLiteral("Formato=")},
                       rtl::TextEncoding::Utf8);
    EXPECT_EQ(lib.VersionMSSQL(), 65);
    EXPECT_THROW(lib.FechaServidor(fecha), rtl::Exception);
}

// ---- WHERE and ORDER BY clauses ----

TEST(SqlGnLibreClausulas, SentenciaWhereTakesTheClauseUpToGroupOrOrderBy) {
    struct Caso {
        const char* sentencia;
        const char* esperado;
    };
    const Caso casos[] = {
        {"SELECT A FROM T WHERE B = 1", "WHERE B = 1"},
        {"SELECT A FROM T WHERE B = 1 ORDER BY A", "WHERE B = 1 "},
        {"SELECT A FROM T WHERE B = 1 GROUP BY A ORDER BY A", "WHERE B = 1 GROUP BY A "},
        {"SELECT A FROM T WHERE B = 1 GROUP BY A", "WHERE B = 1 "},
        {"select a from t where b = 'x' order by a", "where b = 'x' "},
        {"SELECT A FROM T", ""},
        // Upper-casing must not move positions: "ß" would become "SS".
        {"SELECT straße FROM T WHERE B = 'ß'", "WHERE B = 'ß'"},
    };
    TDtmGnLibre lib(nullptr);
    for (const Caso& c : casos)
        EXPECT_EQ(lib.SentenciaWhere(QString::fromUtf8(c.sentencia)), QString::fromUtf8(c.esperado))
            << c.sentencia;

    SQuery q(nullptr);
    q.SQL = QStringList{QStringLiteral("SELECT A"), QStringLiteral("FROM T"), QStringLiteral("WHERE B = :P"),
                        QStringLiteral("ORDER BY A")};
    EXPECT_EQ(lib.SentenciaWhere(q), QStringLiteral("WHERE B = :P\r\n"));
}

class SqlGnLibreConsultas : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* codigo : {"VZetlina", "VNmTprot", "VAlfa", "VBeta"})
            base.AgregarPrograma(QString::fromLatin1(codigo));
        q.Name = QStringLiteral("QryPrueba");
        q.SetConnection(&base.conexion());
        q.AfterOpen = [this](data::TDataSet&) { ++ejecuciones; };
    }

    QStringList Codigos() {
        QStringList codigos;
        for (q.First(); !q.Eof(); q.Next())
            codigos << q.FieldByName(QStringLiteral("COD_PROG"))->AsString().trimmed();
        return codigos;
    }

    libdb::BaseDePrueba base{QStringLiteral("sqlite")};
    TDtmGnLibre lib{nullptr};
    SQuery q{nullptr};
    int ejecuciones = 0;
};

TEST_F(SqlGnLibreConsultas, VerOrdenReplacesTheOrderingOrDropsIt) {
    q.SQL = QStringList{QStringLiteral("SELECT COD_PROG FROM GN_PROGR"), QStringLiteral("order by COD_PROG")};
    lib.VerOrden(q, QStringLiteral("COD_PROG DESC"));
    EXPECT_EQ(q.SQL.items(), (QStringList{QStringLiteral("SELECT COD_PROG FROM GN_PROGR"),
                                          QStringLiteral(" ORDER BY COD_PROG DESC")}));
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(Codigos(), (QStringList{"VZetlina", "VNmTprot", "VBeta", "VAlfa"}));

    // Everything from ORDER BY on goes; the blank before it stays.
    for (const char* vacio : {"", "   "}) {
        lib.VerOrden(q, QString::fromLatin1(vacio));
        EXPECT_EQ(q.SQL.Text().toStdString(), "SELECT COD_PROG FROM GN_PROGR\r\n \r\n")
            << "'" << vacio << "'";
        EXPECT_TRUE(q.Active());
    }
    // Without an ORDER BY the ordering is only added; the filter is used untrimmed.
    lib.VerOrden(q, QStringLiteral("COD_PROG "));
    EXPECT_EQ(q.SQL.Text().toStdString(), "SELECT COD_PROG FROM GN_PROGR\r\n \r\n ORDER BY COD_PROG \r\n");
    EXPECT_EQ(Codigos(), (QStringList{"VAlfa", "VBeta", "VNmTprot", "VZetlina"}));
}

TEST_F(SqlGnLibreConsultas, ReConsultarReExecutesOnlyWhenValuesChange) {
    q.SQL.SetText(
        QStringLiteral("SELECT COD_PROG FROM GN_PROGR WHERE COD_PROG >= :PDESDE AND COD_PROG <> :PSALVO "
                       "ORDER BY COD_PROG"));
    lib.ReConsultar(q, {Variant("VB"), Variant("VZetlina")});
    EXPECT_EQ(ejecuciones, 1);
    EXPECT_EQ(Codigos(), (QStringList{"VBeta", "VNmTprot"}));

    q.Last();
    lib.ReConsultar(q, {Variant("VB"), Variant("VZetlina")});
    EXPECT_EQ(ejecuciones, 1); // unchanged: not re-executed, but back on the first record
    EXPECT_EQ(q.RecNo(), 1);

    lib.ReConsultar(q, {Variant("VN"), Variant("VZetlina")});
    EXPECT_EQ(ejecuciones, 2);
    EXPECT_EQ(Codigos(), (QStringList{"VNmTprot"}));

    // A null element re-executes and leaves its parameter as it was.
    lib.ReConsultar(q, {Variant::null(), Variant("VNmTprot")});
    EXPECT_EQ(ejecuciones, 3);
    EXPECT_EQ(q.Params()[0].Value().toString(), QStringLiteral("VN"));
    EXPECT_EQ(Codigos(), (QStringList{"VZetlina"}));

    lib.ReConsultar(q, {Variant("VN"), Variant("VNmTprot")}, true);
    EXPECT_EQ(ejecuciones, 4);
    lib.ReConsultar(q, {});
    EXPECT_EQ(ejecuciones, 5);
    lib.ReConsultar(q, {Variant("VN")}); // one of two values, the same as before
    EXPECT_EQ(ejecuciones, 5);
}

TEST_F(SqlGnLibreConsultas, ReConsultarRefusesAnUnassignedInputParameter) {
    q.SQL.SetText(
        QStringLiteral("SELECT COD_PROG FROM GN_PROGR WHERE COD_PROG >= :PDESDE AND COD_PROG <> :PSALVO"));
    try {
        lib.ReConsultar(q, {Variant("VA"), Variant::null()});
        FAIL() << "ReConsultar abrió con un parámetro sin valor";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No se ha asignado el parámetro 2 de la consulta QryPrueba"));
    }
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(ejecuciones, 0);
    EXPECT_THROW(lib.ReConsultar(q, {Variant("VA"), Variant("X"), Variant("sobra")}), rtl::EDatabaseError);
}

TEST_F(SqlGnLibreConsultas, ReConsultarAssignsByDeclaredTypeThenByValueType) {
    q.SQL.SetText(
        QStringLiteral("SELECT :P0 AS A, :P1 AS B, :P2 AS C, :P3 AS D, :P4 AS E, :P5 AS F, :P6 AS G, "
                       ":P7 AS H, :P8 AS I"));
    data::TParams& p = q.Params();
    p[0].DataType = data::ftString;
    p[1].DataType = data::ftSmallint;
    p[2].DataType = data::ftInteger;
    p[3].DataType = data::ftFloat;
    p[4].DataType = data::ftDateTime;
    lib.ReConsultar(q, {Variant(15), Variant("7"), Variant(2.5), Variant(2), Variant(45000.25),
                        Variant::fromWord(9), Variant::fromDate(45000), Variant(std::int64_t{1} << 40),
                        Variant(true)});
    const rtl::VarType esperados[] = {rtl::VarType::UString, rtl::VarType::SmallInt, rtl::VarType::Integer,
                                      rtl::VarType::Double,  rtl::VarType::Date,     rtl::VarType::Integer,
                                      rtl::VarType::Date,    rtl::VarType::Int64,    rtl::VarType::Boolean};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(p[i].Value().type(), esperados[i]) << "parámetro " << i;
    EXPECT_EQ(p[0].Value().toString(), QStringLiteral("15"));
    EXPECT_EQ(p[2].Value().toInt(), 2); // the whole number of 2.5, rounded half to even
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.FieldByName(QStringLiteral("B"))->AsInteger(), 7);
}

TEST(SqlGnLibreReConsultar, AnOpenClientDatasetWithTheSameValuesOnlyMovesToTheFirstRecord) {
    TDtmGnLibre lib(nullptr);
    data::TClientDataSet cds(nullptr);
    cds.Name = QStringLiteral("CdsPrueba");
    cds.FieldDefs().Add(QStringLiteral("N"), data::ftInteger);
    cds.Params().CreateParam(data::ftString, QStringLiteral("P1")).SetAsString(QStringLiteral("a"));
    cds.Params().CreateParam(data::ftInteger, QStringLiteral("P2"));
    cds.CreateDataSet();
    for (int i = 1; i <= 3; ++i)
        cds.AppendRecord({Variant(i)});
    cds.Last();
    cds.Params()[1].SetAsInteger(4);
    lib.ReConsultar(cds, {Variant("a"), Variant(4)});
    EXPECT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(cds.RecordCount(), 3);

    data::TClientDataSet cerrado(nullptr);
    cerrado.Name = QStringLiteral("CdsCerrado");
    cerrado.Params().CreateParam(data::ftString, QStringLiteral("P1"));
    cerrado.Params().CreateParam(data::ftString, QStringLiteral("P2"));
    try {
        lib.ReConsultar(cerrado, {Variant("a")}, true);
        FAIL() << "ReConsultar abrió con un parámetro sin valor";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("No se ha asignado el parámetro 2 de la consulta CdsCerrado"));
    }
}

// ---- BuscarDataset ----

TEST(SqlGnLibreBuscarDataset, OwnersWithAnUnderscoreAreLookedUpInTheApplication) {
    TDtmGnLibre lib(nullptr);
    auto* enAplicacion = new rtl::TComponent(&ui::Application());
    enAplicacion->Name = QStringLiteral("Frm_Uno");
    auto* destino = new data::TClientDataSet(enAplicacion);
    destino->Name = QStringLiteral("QryDatos");

    rtl::TComponent copia(nullptr);
    copia.Name = QStringLiteral("Frm_Uno");
    auto* propio = new data::TClientDataSet(&copia);
    propio->Name = QStringLiteral("QryDatos");
    auto* otro = new data::TClientDataSet(&copia);
    otro->Name = QStringLiteral("QryOtro");
    rtl::TComponent sinGuion(nullptr);
    sinGuion.Name = QStringLiteral("FrmUno");
    auto* local = new data::TClientDataSet(&sinGuion);
    local->Name = QStringLiteral("QryDatos");

    EXPECT_EQ(lib.BuscarDataset(propio), destino);
    EXPECT_EQ(lib.BuscarDataset(otro), otro);   // not in the application's component
    EXPECT_EQ(lib.BuscarDataset(local), local); // no underscore: unchanged
    data::TClientDataSet suelto(nullptr);
    EXPECT_EQ(lib.BuscarDataset(&suelto), &suelto);
    EXPECT_EQ(lib.BuscarDataset(nullptr), nullptr);
    delete enAplicacion;
}
