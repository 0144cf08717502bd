// Protocol "local": the server object in this process, reached through remote::Connection and
// the remote client dataset.
#include "db/demodata.h"
#include "db/target.h"
#include "platform/remote/connection.h"
#include "platform/remote/remotedataset.h"
#include "platform/remote/remoteerror.h"
#include "server/vzetlinadmr.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Drives the in-process server through a Connection the way a client program does. SetUp registers
// the server, builds a small demo database file and fills in the connection's properties without
// opening it, so the first dataset or late-bound call that needs a session starts one. The first
// test carries key values from an employee row into the parameters of a second fetch. The second
// calls server methods by name, reads changed arguments back, and then spoils the password and the
// protocol to see the errors.
class LocalConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        vzserver::registerInProcess();
        file_ = dir_.file("demo.sqlite");
        {
            // The inner block ends the life of db before removeDatabase runs, because Qt requires
            // that no QSqlDatabase still refers to a connection when it is removed.
            QSqlDatabase db = czdb::openTarget(file_, "local-connection-test");
            czdb::DemoOptions options;
            options.contracts = 6;
            czdb::createDemoDatabase(db, options);
        }
        QSqlDatabase::removeDatabase("local-connection-test");
        connection_.Protocol = "local";
        connection_.Server = file_;
        connection_.User = "demo";
        connection_.Password = "demo";
    }
    cztest::ScratchDir dir_;
    QString file_;
    remote::Connection connection_{nullptr};
};

TEST_F(LocalConnectionTest, RemoteDataSetFetchesWithParametersByName) {
    remote::RemoteDataSet employees;
    employees.RemoteServer = &connection_;
    employees.ProviderName = "DtsPZetlina";
    employees.Open(); // connects on first use
    EXPECT_TRUE(connection_.Connected());
    EXPECT_GT(connection_.SessionID(), 0);
    ASSERT_GT(employees.RecordCount(), 0);
    EXPECT_EQ(employees.FieldByName("NRO_CONT")->DataType(), data::ftFixedChar);

    remote::RemoteDataSet periods;
    periods.RemoteServer = &connection_;
    periods.ProviderName = "DtsPNmPrvec";
    // The values come from the employee row that is current after Open, so this fetch asks for
    // that one contract.
    periods.Params()
        .CreateParam(data::ftSmallint, "PCOD_EMPR")
        .SetValue(employees.FieldByName("COD_EMPR")->Value());
    periods.Params()
        .CreateParam(data::ftFloat, "PCOD_EMPL")
        .SetValue(employees.FieldByName("COD_EMPL")->Value());
    periods.Params()
        .CreateParam(data::ftString, "PNRO_CONT")
        .SetValue(employees.FieldByName("NRO_CONT")->Value());
    periods.Open();
    EXPECT_EQ(periods.FieldCount(), 4);
    for (periods.First(); !periods.Eof(); periods.Next())
        EXPECT_TRUE(periods.FieldByName("FEC_CAU1")->Value().isDate());

    // Without a provider the dataset is an ordinary in-memory one.
    remote::RemoteDataSet memory;
    memory.FieldDefs().Add("A", data::ftInteger);
    memory.CreateDataSet();
    EXPECT_TRUE(memory.Active());
}

TEST_F(LocalConnectionTest, LateBoundCallsUpdateByReferenceArguments) {
    // The vector is read back after the call: element 1 goes in as an empty array and returns
    // filled, and element 2 goes in as "previo" and returns empty.
    std::vector<rtl::Variant> args{rtl::Variant::arrayOf({rtl::Variant(170), rtl::Variant(5)}),
                                   rtl::Variant::arrayOf({}), rtl::Variant("previo")};
    EXPECT_EQ(connection_.AppServer().call("DiviPol", args).toInt(), 0);
    ASSERT_TRUE(args[1].isArray());
    EXPECT_EQ(args[1].at(1).toString(), "ANTIOQUIA");
    EXPECT_EQ(args[2].toString(), "");

    // Closing first makes the next call log in again, which is when the changed password counts.
    connection_.Close();
    EXPECT_FALSE(connection_.Connected());
    connection_.Password = "mala";
    EXPECT_THROW(connection_.AppServer().call("BuscarFechaServidor", args), remote::ERemoteError);
    connection_.Protocol = "ftp";
    EXPECT_THROW(connection_.Open(), remote::ERemoteError);
}

} // namespace
