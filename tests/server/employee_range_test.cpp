// DtsPZetlina's bounds of the employee code: bound by the server around the client's statement, on
// SQLite and PostgreSQL, in process and over HTTP to the real daemon.
#include "db/zetlinastatements.h"
#include "platform/remote/connection.h"
#include "platform/remote/remoteerror.h"
#include "tests/server/server_test_support.h"

#include <QSqlQuery>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace {

using remote::ERemoteError;
using remote::Status;

struct Way {
    bool postgres;
    bool http;
};

class EmployeeRangeTest : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(GetParam().postgres, GetParam().http);
        if (!rig_->available())
            GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
        ASSERT_TRUE(rig_->started()) << rig_->log().toStdString();
        conn_ = std::make_unique<remote::Connection>(nullptr);
        conn_->Protocol = rig_->protocol();
        conn_->Server = rig_->server();
        conn_->User = "demo";
        conn_->Password = "demo";
        conn_->Open();
    }

    // The rows' (employee, contract) keys, in the order they came.
    static std::vector<std::pair<double, QString>> keys(const data::DataPacket& p) {
        std::vector<std::pair<double, QString>> out;
        for (const data::DataPacketRow& r : p.rows)
            out.emplace_back(r.values.at(1).toDouble(), r.values.at(2).toString().trimmed());
        return out;
    }

    data::DataPacket fetch(const QString& sql, const rtl::Variant& from, const rtl::Variant& to) {
        remote::FetchRequest r;
        r.providerName = czdb::zetlina::kEmployeeProvider;
        r.commandText = sql;
        // A text travels as a text parameter: the server, not the client, judges it.
        for (const auto& [name, v] :
             {std::pair{czdb::zetlina::kEmployeeFrom, &from}, std::pair{czdb::zetlina::kEmployeeTo, &to}})
            if (!v->isEmptyOrNull())
                r.params.CreateParam(v->isStr() ? data::ftString : data::ftFloat, QLatin1String(name))
                    .SetValue(*v);
        return conn_->Fetch(r).packet;
    }

    // The employee codes of company 1, lowest first.
    std::vector<double> codes() {
        QSqlDatabase db = rig_->target().open();
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT DISTINCT COD_EMPL FROM NM_PRDEF WHERE COD_EMPR = 1 ORDER BY COD_EMPL"));
        std::vector<double> out;
        while (q.next())
            out.push_back(q.value(0).toDouble());
        return out;
    }

    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<remote::Connection> conn_;
};

// The range keeps exactly the rows of the whole result whose code lies in it, in the client's order,
// whatever the query by example appended (a condition, an order, a "%1" in a literal, a trailing
// comment).
TEST_P(EmployeeRangeTest, ReturnsExactlyTheRowsOfTheRangeInTheClientsOrder) {
    const std::vector<double> all = codes();
    ASSERT_GE(all.size(), 5u);
    const double lo = all[1];
    const double hi = all[all.size() - 2];
    const QString base = czdb::zetlina::employeeStatement(QStringLiteral("\r\n"));
    const QStringList tails{
        " AND (P.COD_EMPR = 1)",
        " AND (P.COD_EMPR = 1) ORDER BY P.COD_EMPL DESC, P.NRO_CONT",
        " AND (P.COD_EMPR = 1) AND (P.NRO_CONT LIKE '%1%' OR E.NOM_EMPL NOT LIKE '%2') ORDER BY E.NOM_EMPL",
        " AND (P.COD_EMPR = 1) ORDER BY P.COD_EMPL -- the user's own note",
    };
    const std::optional<double> none;
    struct Bounds {
        std::optional<double> from, to;
    } const bounds[] = {{lo, hi}, {lo, none}, {none, hi}, {hi, hi}, {hi + 0.5, lo}};
    for (const QString& tail : tails) {
        SCOPED_TRACE(tail.toStdString());
        const data::DataPacket whole = fetch(base + tail, {}, {});
        ASSERT_FALSE(whole.rows.empty());
        for (const Bounds& b : bounds) {
            SCOPED_TRACE(testing::Message() << (b.from ? *b.from : -1) << ".." << (b.to ? *b.to : -1));
            std::vector<std::pair<double, QString>> expected;
            for (const auto& k : keys(whole))
                if ((!b.from || k.first >= *b.from) && (!b.to || k.first <= *b.to))
                    expected.push_back(k);
            const data::DataPacket ranged =
                fetch(base + tail, b.from ? rtl::Variant(*b.from) : rtl::Variant(),
                      b.to ? rtl::Variant(*b.to) : rtl::Variant());
            EXPECT_EQ(keys(ranged), expected);
            EXPECT_EQ(ranged.fields.Count(), whole.fields.Count());
        }
    }
    // Without a client text the provider's own statement is bounded alike.
    std::size_t inRange = 0;
    const data::DataPacket own = fetch({}, {}, {});
    for (const auto& k : keys(own))
        inRange += k.first >= lo && k.first <= hi ? 1 : 0;
    ASSERT_GT(inRange, 0u);
    EXPECT_EQ(fetch({}, lo, hi).rows.size(), inRange);
}

// A bound that is no number is refused before any statement runs; a number written as text is a
// number to the database, never part of the statement.
TEST_P(EmployeeRangeTest, BoundsAreCheckedAndBoundNeverPasted) {
    const QString base = czdb::zetlina::employeeStatement() + QStringLiteral(" AND P.COD_EMPR = 1");
    for (const rtl::Variant& bad :
         {rtl::Variant(QStringLiteral("abc")), rtl::Variant(QStringLiteral("0) OR (1=1")),
          rtl::Variant(QStringLiteral("1; DELETE FROM NM_PRDEF")),
          rtl::Variant(std::numeric_limits<double>::quiet_NaN()),
          rtl::Variant(std::numeric_limits<double>::infinity())}) {
        SCOPED_TRACE(bad.toString().toStdString());
        for (const bool asFrom : {true, false}) {
            try {
                fetch(base, asFrom ? bad : rtl::Variant(), asFrom ? rtl::Variant() : bad);
                ADD_FAILURE() << "accepted";
            } catch (const ERemoteError& e) {
                EXPECT_EQ(e.status(), Status::BadRequest) << e.Message().toStdString();
                // Over HTTP the wire itself refuses a number JSON cannot hold.
                const bool number = !bad.isStr();
                EXPECT_TRUE(e.Message().contains(asFrom ? czdb::zetlina::kEmployeeFrom
                                                        : czdb::zetlina::kEmployeeTo) ||
                            (number && GetParam().http))
                    << e.Message().toStdString();
            }
        }
    }
    const std::vector<double> all = codes();
    ASSERT_FALSE(all.empty());
    const QString code = QString::number(static_cast<qint64>(all.front()));
    const data::DataPacket one = fetch(base, rtl::Variant(code), rtl::Variant(code));
    ASSERT_FALSE(one.rows.empty());
    for (const auto& k : keys(one))
        EXPECT_EQ(k.first, all.front());
    EXPECT_EQ(rig_->target().count("SELECT COUNT(*) FROM NM_PRDEF WHERE COD_EMPR = 1 AND COD_EMPL = " + code),
              static_cast<int>(one.rows.size()));
}

// A client text that tries to step out of the server's subquery is the database's to refuse; it
// never returns rows outside the range.
TEST_P(EmployeeRangeTest, AClientTextCannotEscapeTheRange) {
    const std::vector<double> all = codes();
    ASSERT_GT(all.size(), 4u);
    const double lo = all[1], hi = all[2];
    const QString base = czdb::zetlina::employeeStatement();
    const QStringList tails{
        " AND 1 = 1) AS x WHERE (1 = 1",
        " AND 1 = 1) cz_consulta UNION SELECT * FROM (SELECT P.* FROM NM_PRDEF P",
        " /*",
        " AND P.COD_EMPL >= :PCOD_EMPL_DESDE",
        " AND P.COD_EMPL >= $1",
        " AND 1 = 1 UNION ALL " + base,
    };
    for (const QString& tail : tails) {
        SCOPED_TRACE(tail.toStdString());
        try {
            const data::DataPacket p = fetch(base + tail, lo, hi);
            for (const auto& k : keys(p))
                EXPECT_TRUE(k.first >= lo && k.first <= hi) << k.first;
        } catch (const ERemoteError& e) {
            EXPECT_TRUE(e.status() == Status::Forbidden || e.status() == Status::BadRequest)
                << int(e.status()) << " " << e.Message().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, EmployeeRangeTest,
                         ::testing::Values(Way{false, false}, Way{false, true}, Way{true, false},
                                           Way{true, true}),
                         [](const ::testing::TestParamInfo<Way>& i) {
                             return std::string(i.param.postgres ? "Postgres" : "Sqlite") +
                                    (i.param.http ? "Http" : "Local");
                         });

} // namespace
