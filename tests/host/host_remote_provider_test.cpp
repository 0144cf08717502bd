// SProvider on a real database: a query's rows as a data packet, and a client dataset's change log
// written back through the query's cached updates.
#include "host/OVeloraOPR.Remote.h"
#include "host/OVeloraOPR.h"
#include "platform/data/clientdataset.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/pg_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Sets up the chain that the tests drive in both directions: table, query with cached updates,
// provider, and from there a packet for a client dataset whose changes return through
// ApplyUpdates(). The parameter chooses PostgreSQL when true and a SQLite file in a scratch
// directory when false.
class ProviderTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            pg_ = std::make_unique<cztest::PgDatabase>();
            if (!pg_->available())
                GTEST_SKIP() << "sin CZ_TEST_PG_URI";
            database_.SetTarget(pg_->uri());
        } else {
            database_.SetTarget(dir_.file("provider.sqlite"));
        }
        database_.ExecSQL("CREATE TABLE NM_TPROT (COD_EMPR SMALLINT NOT NULL, COD_PROT SMALLINT NOT NULL, "
                          "NOM_PROT VARCHAR(40), PRIMARY KEY (COD_EMPR, COD_PROT))");
        // Leaves three rows of company 1, from "PROTOTIPO 1" to "PROTOTIPO 3". The tests' expected
        // lists build on exactly these.
        for (int i = 1; i <= 3; ++i)
            database_.ExecSQL("INSERT INTO NM_TPROT VALUES (1, :P, :N)",
                              {rtl::Variant(i), rtl::Variant(QStringLiteral("PROTOTIPO %1").arg(i))});
        query_ = new SQuery(&owner_);
        query_->Name = "QryNmTprot";
        query_->SetConnection(&database_);
        // ApplyUpdates() writes through the query's cached updates and throws when they are off,
        // as the last test checks.
        query_->CachedUpdates = true;
        query_->SQL.Add("SELECT COD_EMPR, COD_PROT, NOM_PROT FROM NM_TPROT ORDER BY COD_PROT");
        provider_ = new SProvider(&owner_);
        provider_->Name = "DtsPNmTprot";
        provider_->DataSet = query_;
    }

    // The client side: the provider's packet loaded into a client dataset.
    std::unique_ptr<data::TClientDataSet> client() {
        // Each call loads a fresh packet, so a client starts with the table's present rows and an
        // empty change log.
        auto c = std::make_unique<data::TClientDataSet>(nullptr);
        c->LoadFromXML(provider_->Data());
        return c;
    }
    // Marks both columns of the primary key as the ones that identify a row when changes are
    // written. The flag is added with |=, which keeps the others. It works on the query's own
    // fields, and the tests call it after client() has drawn a packet from the query.
    void keyOnPrototype() {
        for (const char* name : {"COD_EMPR", "COD_PROT"})
            query_->FieldByName(name)->ProviderFlags |= data::pfInKey;
    }
    // Reads the table through a query of its own, so the result shows what was really written and
    // not what query_ holds in its cache. A row reads as "2=PROTOTIPO 2".
    QStringList rows() {
        QStringList out;
        SQuery q(nullptr);
        q.SetConnection(&database_);
        q.SQL.Add("SELECT COD_PROT, NOM_PROT FROM NM_TPROT ORDER BY COD_PROT");
        q.Open();
        for (; !q.Eof(); q.Next())
            out << q.Fields()[0]->AsString() + "=" + q.Fields()[1]->AsString();
        return out;
    }

    cztest::ScratchDir dir_;
    std::unique_ptr<cztest::PgDatabase> pg_;
    rtl::TComponent owner_{nullptr};
    SDatabase database_{&owner_};
    // The query and the provider are created with owner_ as their owner, so these are plain
    // pointers that the tests must not delete.
    SQuery* query_ = nullptr;
    SProvider* provider_ = nullptr;
};

TEST_P(ProviderTest, PacketCarriesTheRowsAndTheDeltaComesBack) {
    auto c = client();
    ASSERT_EQ(c->RecordCount(), 3);
    EXPECT_EQ(c->FieldByName("NOM_PROT")->AsString(), "PROTOTIPO 1");
    EXPECT_EQ(c->ChangeCount(), 0);
    keyOnPrototype();

    // Edit the second, delete the third, add a fourth.
    ASSERT_TRUE(c->Locate("COD_PROT", rtl::Variant(2)));
    c->Edit();
    c->FieldByName("NOM_PROT")->SetAsString("DEDUCCIONES DE LEY");
    c->Post();
    ASSERT_TRUE(c->Locate("COD_PROT", rtl::Variant(3)));
    c->Delete();
    c->AppendRecord({rtl::Variant(1), rtl::Variant(4), rtl::Variant("APORTES")});

    // XMLData() carries the client's change log back to the provider. The table is then read
    // independently, and the query must keep no update pending.
    EXPECT_EQ(provider_->ApplyUpdates(c->XMLData()), 0);
    EXPECT_EQ(rows(), (QStringList{"1=PROTOTIPO 1", "2=DEDUCCIONES DE LEY", "4=APORTES"}));
    EXPECT_FALSE(query_->UpdatesPending());
}

TEST_P(ProviderTest, RefusedDeltasWriteNothing) {
    // Each case pairs one option with a change of the kind it forbids; the message must name the
    // provider and the kind.
    struct Case {
        TProviderOptions options;
        std::function<void(data::TClientDataSet&)> change;
        const char* message;
    };
    const std::vector<Case> cases{
        {poReadOnly, [](data::TClientDataSet& c) { c.Delete(); },
         "DtsPNmTprot: el proveedor es de solo lectura"},
        {poDisableInserts,
         [](data::TClientDataSet& c) {
             c.AppendRecord({1, 9, "X"});
         },
         "DtsPNmTprot: el proveedor no permite agregar registros"},
        {poDisableEdits,
         [](data::TClientDataSet& c) {
             c.Edit();
             c.FieldByName("NOM_PROT")->SetAsString("X");
             c.Post();
         },
         "DtsPNmTprot: el proveedor no permite modificar registros"},
        {poDisableDeletes, [](data::TClientDataSet& c) { c.Delete(); },
         "DtsPNmTprot: el proveedor no permite borrar registros"},
    };
    const QStringList before = rows();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        // The assignment replaces the options of the case before, so only one restriction holds at
        // a time.
        provider_->ProviderOptions = k.options;
        auto c = client();
        k.change(*c);
        try {
            provider_->ApplyUpdates(c->XMLData());
            ADD_FAILURE() << "sin error";
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(k.message));
        }
        // The exception alone is not enough: the table must also be unchanged after every refusal.
        EXPECT_EQ(rows(), before);
    }
}

TEST_P(ProviderTest, ARowChangedMeanwhileStopsTheWholeDelta) {
    auto c = client();
    keyOnPrototype();
    // The insert alone would succeed. It shares the delta with an edit that must fail, which shows
    // whether the delta is written whole or not at all.
    c->AppendRecord({rtl::Variant(1), rtl::Variant(5), rtl::Variant("NUEVO")});
    c->First();
    c->Edit();
    c->FieldByName("NOM_PROT")->SetAsString("CAMBIADO");
    c->Post();
    // Someone else removed prototype 1: the edit finds no row and the insert is not written either.
    database_.ExecSQL("DELETE FROM NM_TPROT WHERE COD_PROT = 1");
    // The provider must cope with a closed query here, and no rows fetched before the removal
    // remain open in it.
    query_->Close();
    EXPECT_THROW(provider_->ApplyUpdates(c->XMLData()), rtl::EDatabaseError);
    // Prototype 5 is missing, so the insert was undone or never written along with the failed
    // edit. The query must not keep it pending either, or a later call could write it.
    EXPECT_EQ(rows(), (QStringList{"2=PROTOTIPO 2", "3=PROTOTIPO 3"}));
    EXPECT_FALSE(query_->UpdatesPending());

    // A provider without a cached-updates query refuses before touching anything.
    query_->CachedUpdates = false;
    // The client still holds its changes, so the refusal comes from the switched-off cache and not
    // from an empty delta.
    EXPECT_THROW(provider_->ApplyUpdates(c->XMLData()), rtl::EDatabaseError);
    provider_->DataSet = nullptr;
    EXPECT_THROW(provider_->GetPacket(), rtl::EDatabaseError);
}

// Names the two runs, so a failure shows its database instead of an index.
INSTANTIATE_TEST_SUITE_P(Bases, ProviderTest, ::testing::Bool(), [](const testing::TestParamInfo<bool>& i) {
    return i.param ? "PostgreSQL" : "SQLite";
});

} // namespace
