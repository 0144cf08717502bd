// The host package's database components on a real SQLite file.
#include "host/OVeloraOPR.h"
#include "platform/rtl/component.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Runs a parameterised lookup through SQuery and SDatabase on a scratch SQLite file, once for each
// creation order of the two components under one owner. A pass fills the connection's settings,
// creates and loads a one-row table through ExecSQL, then attaches the query, builds its SQL by
// lines and opens it. The settings have to be in place before the first ExecSQL, and the
// connection before the query is opened.
TEST(OVeloraOPR, QueryOnDatabaseRunsWithTheHostSettings) {
    cztest::ScratchDir dir;
    // Owned the way forms own them; the owner frees the query and the connection in either order.
    for (bool databaseFirst : {true, false}) {
        SCOPED_TRACE(databaseFirst);
        rtl::TComponent owner(nullptr);
        SQuery* early = databaseFirst ? nullptr : new SQuery(&owner);
        auto* database = new SDatabase(&owner);
        SQuery* query = early ? early : new SQuery(&owner);
        database->Params.SetValue("DriverID", "SQLite");
        // The second pass needs its own file: the table made by the first would make CREATE TABLE
        // fail.
        database->Params.SetValue("DATABASE", dir.file(databaseFirst ? "a.db" : "b.db"));
        database->LoginPrompt = false;
        database->STransac = false;
        database->SIsolationLevel = 0;
        database->MapRules = {{sdtBCD, data::ftFloat}, {sdtDateTimeStamp, data::ftDateTime}};
        database->ExecSQL("CREATE TABLE GN_PROGR (COD_PROG CHAR(8))");
        database->ExecSQL("INSERT INTO GN_PROGR VALUES (:P)", {rtl::Variant("ZETLINA")});

        query->Company = 0;
        query->DebugMode = false;
        query->SLogSQL = false;
        query->SetConnection(database);
        query->SQL.Add("SELECT COD_PROG");
        query->SQL.Add("FROM GN_PROGR");
        query->SQL.Add("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)");
        query->ParamByName("PSTCODPROG").SetAsString("zetlina");
        query->Open();
        ASSERT_EQ(query->RecordCount(), 1);
        EXPECT_EQ(query->FieldByName("COD_PROG")->DataType(), data::ftFixedChar);
        EXPECT_EQ(query->FieldByName("COD_PROG")->AsString(), "ZETLINA");
        EXPECT_EQ(database->DriverName(), "SQLITE");
    }
}

} // namespace
