// DtsPZetlina's keys-only result and its bound key list, on SQLite and PostgreSQL, in process and
// over HTTP to the real daemon.
#include "db/zetlinastatements.h"
#include "platform/remote/connection.h"
#include "platform/remote/remoteerror.h"
#include "tests/server/server_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <tuple>

namespace {

using remote::ERemoteError;
using remote::Status;

// One run of the suite: the engine, and whether calls go over HTTP to the daemon or stay in
// process. All four combinations are instantiated at the end.
struct Way {
    bool postgres;
    bool http;
};

using Key = std::tuple<int, double, QString>;

class EmployeeKeysTest : public ::testing::TestWithParam<Way> {
protected:
    // Without the PostgreSQL URI the skip leaves SetUp here, and googletest then doesn't run the
    // test body, so conn_ may stay null. A rig that is available but did not start is a failure,
    // with its log shown.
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

    // Reads company, employee code and contract by position, so it works on the full and the
    // keys-only packet alike as long as these three columns lead both. The contract is trimmed so
    // that padding cannot make equal keys differ; the rows' order is kept because the tests
    // compare it.
    static std::vector<Key> keys(const data::DataPacket& p) {
        std::vector<Key> out;
        for (const data::DataPacketRow& r : p.rows)
            out.emplace_back(r.values.at(0).toInt(), r.values.at(1).toDouble(),
                             r.values.at(2).toString().trimmed());
        return out;
    }

    // Writes the keys as a compact JSON array of triples: the key (1, 25.0, "7") becomes
    // [[1,25,"7"]].
    static QString encode(const std::vector<Key>& ks) {
        QJsonArray a;
        for (const auto& [e, l, c] : ks)
            a.append(QJsonArray{e, l, c});
        return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
    }

    // What to ask besides the statement. The optionals tell "not sent" from "sent but empty": a
    // list of "[]" is still a list. Each setter returns the object, so that calls can be chained.
    struct Ask {
        bool keysOnly = false;
        std::optional<QString> keyList;
        std::optional<double> from, to;
        Ask& onlyKeys() {
            keysOnly = true;
            return *this;
        }
        Ask& list(const QString& v) {
            keyList = v;
            return *this;
        }
        Ask& range(std::optional<double> f, std::optional<double> t) {
            from = f;
            to = t;
            return *this;
        }
    };

    // Creates a parameter only for what was asked, so a plain Ask() sends none. A refusal leaves
    // here as ERemoteError, for the caller to catch.
    data::DataPacket fetch(const QString& sql, const Ask& a) {
        remote::FetchRequest r;
        r.providerName = czdb::zetlina::kEmployeeProvider;
        r.commandText = sql;
        if (a.keysOnly)
            r.params.CreateParam(data::ftBoolean, QLatin1String(czdb::zetlina::kKeysOnly)).SetAsBoolean(true);
        if (a.keyList)
            r.params.CreateParam(data::ftMemo, QLatin1String(czdb::zetlina::kKeyList))
                .SetAsString(*a.keyList);
        if (a.from)
            r.params.CreateParam(data::ftFloat, QLatin1String(czdb::zetlina::kEmployeeFrom))
                .SetAsFloat(*a.from);
        if (a.to)
            r.params.CreateParam(data::ftFloat, QLatin1String(czdb::zetlina::kEmployeeTo)).SetAsFloat(*a.to);
        return conn_->Fetch(r).packet;
    }

    // Declared before conn_ and so destroyed after it: the connection goes while its server still
    // exists.
    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<remote::Connection> conn_;
};

const QString kBase = czdb::zetlina::employeeStatement(QStringLiteral("\r\n"));
// Appended to kBase, which has to end inside a condition for the leading AND to fit. They cover a
// bare condition, a descending order, literals with "%1" and "%2" (which QString::arg would take
// for place markers) and a trailing comment, which would swallow anything added on the same line.
const QStringList kTails{
    " AND (P.COD_EMPR = 1)",
    " AND (P.COD_EMPR = 1) ORDER BY P.COD_EMPL DESC, P.NRO_CONT",
    " AND (P.COD_EMPR = 1) AND (P.NRO_CONT LIKE '%1%' OR E.NOM_EMPL NOT LIKE '%2') ORDER BY E.NOM_EMPL, "
    "P.COD_EMPL, P.NRO_CONT",
    " AND (C.SUE_BASI > 0) ORDER BY C.SUE_BASI, P.COD_EMPL, P.NRO_CONT -- the user's own note",
};

// The keys-only result is the full result's key columns, row for row in the same order, with the
// range of employee codes applied alike.
TEST_P(EmployeeKeysTest, KeysOnlyAreTheFullResultsKeysInItsOrder) {
    for (const QString& tail : kTails) {
        SCOPED_TRACE(tail.toStdString());
        const data::DataPacket whole = fetch(kBase + tail, Ask());
        ASSERT_GT(whole.rows.size(), 3u);
        const data::DataPacket only = fetch(kBase + tail, Ask().onlyKeys());
        EXPECT_EQ(only.fields.Count(), 3);
        EXPECT_EQ(keys(only), keys(whole));

        std::vector<double> codes;
        for (const auto& k : keys(whole))
            codes.push_back(std::get<1>(k));
        std::sort(codes.begin(), codes.end());
        // Second lowest and second highest, one code per row: 10, 20, 20, 30, 40 gives 20 to 30
        // and drops both ends. A repeated lowest code, as in 10, 10, 20, 30, makes lo 10 and drops
        // nothing below.
        const double lo = codes[1], hi = codes[codes.size() - 2];
        std::vector<Key> expected;
        for (const auto& k : keys(whole))
            if (std::get<1>(k) >= lo && std::get<1>(k) <= hi)
                expected.push_back(k);
        EXPECT_EQ(keys(fetch(kBase + tail, Ask().onlyKeys().range(lo, hi))), expected);
    }
}

// The key list keeps exactly its contracts, in the selection's order whatever the list's order;
// contracts outside the selection (another company, an unknown one) stay out.
TEST_P(EmployeeKeysTest, TheKeyListKeepsExactlyItsContractsInTheSelectionsOrder) {
    // A fixed seed, so that a failing shuffle comes back on the next run.
    std::mt19937 random(7);
    for (const QString& tail : kTails) {
        SCOPED_TRACE(tail.toStdString());
        const std::vector<Key> all = keys(fetch(kBase + tail, Ask()));
        ASSERT_GT(all.size(), 3u);
        std::vector<std::size_t> picked;
        // Every second row, so that rows left out lie between rows kept: five rows give 0, 2 and
        // 4.
        for (std::size_t i = 0; i < all.size(); i += 2)
            picked.push_back(i);
        std::vector<Key> asked;
        asked.reserve(picked.size() + 2);
        for (std::size_t i : picked)
            asked.push_back(all[i]);
        // Copied before the shuffle: the answer must follow the selection's order, not the list's.
        std::vector<Key> expected = asked;
        std::shuffle(asked.begin(), asked.end(), random);
        asked.emplace_back(1, 999999999.0, QStringLiteral("NOEXISTE"));
        // Code and contract come from a row not picked; a match that ignored the company would
        // return that row and break the comparison.
        asked.emplace_back(2, std::get<1>(all[1]), std::get<2>(all[1])); // company 2: not in the selection
        const data::DataPacket part = fetch(kBase + tail, Ask().list(encode(asked)));
        EXPECT_EQ(keys(part), expected);
        EXPECT_EQ(part.fields.Count(), static_cast<int>(czdb::zetlina::employeeFields().size()));
        // Combined with the keys-only result and a range that leaves the first picked out.
        const double lowest = std::get<1>(expected.front());
        // lowest is the code of the first picked row. Under the descending order it is the highest
        // one, so ranged is empty there and no row may come back.
        std::vector<Key> ranged;
        for (const auto& k : expected)
            if (std::get<1>(k) > lowest)
                ranged.push_back(k);
        EXPECT_EQ(
            keys(fetch(kBase + tail, Ask().onlyKeys().list(encode(asked)).range(lowest + 0.5, std::nullopt))),
            ranged);
    }
    // An empty list selects nothing; it does not count as no list. The same holds without a client
    // text.
    EXPECT_TRUE(fetch(kBase + kTails[0], Ask().list(QStringLiteral("[]"))).rows.empty());
    EXPECT_TRUE(fetch({}, Ask().list(QStringLiteral("[]"))).rows.empty());
}

// The list's values are bound: a contract that is SQL text matches nothing, and a list that is not
// one, too long or of the wrong shapes is refused before any statement runs.
TEST_P(EmployeeKeysTest, TheKeyListIsCheckedAndBound) {
    const std::vector<Key> all = keys(fetch(kBase + kTails[0], Ask()));
    ASSERT_FALSE(all.empty());
    // A real code, so that only the contract can keep the row from matching.
    const double code = std::get<1>(all.front());
    for (const QString& contract : {QStringLiteral("x' OR '1'='1"), QStringLiteral("') OR 1=1 --"),
                                    QStringLiteral("x\"); DELETE FROM NM_PRDEF; --")}) {
        SCOPED_TRACE(contract.toStdString());
        EXPECT_TRUE(fetch(kBase + kTails[0], Ask().list(encode({{1, code, contract}}))).rows.empty());
    }
    QJsonArray tooMany;
    // Runs up to and including kMaxKeys, which makes one entry too many; each is well formed, so
    // only the length is at fault.
    for (int i = 0; i <= czdb::zetlina::kMaxKeys; ++i)
        tooMany.append(QJsonArray{1, i, QStringLiteral("1")});
    // In turn: no JSON, an object, a key of two members, a company as text, a fractional one, one
    // beyond 16 bits, a contract as a number, and the list that is too long.
    const QString bad[] = {
        QStringLiteral("1) OR (1=1"),
        QStringLiteral("{\"a\": 1}"),
        QStringLiteral("[[1, 2]]"),
        QStringLiteral("[[\"1\", 2, \"3\"]]"),
        QStringLiteral("[[1.5, 2, \"3\"]]"),
        QStringLiteral("[[70000, 2, \"3\"]]"),
        QStringLiteral("[[1, 2, 3]]"),
        QString::fromUtf8(QJsonDocument(tooMany).toJson(QJsonDocument::Compact)),
    };
    for (const QString& text : bad) {
        SCOPED_TRACE(text.left(60).toStdString());
        try {
            fetch(kBase + kTails[0], Ask().list(text));
            ADD_FAILURE() << "accepted";
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.status(), Status::BadRequest) << e.Message().toStdString();
            // The message must name the parameter, which ties the refusal to the list and not to
            // the statement.
            EXPECT_TRUE(e.Message().contains(czdb::zetlina::kKeyList)) << e.Message().toStdString();
        }
    }
    // At the limit the list is taken.
    std::vector<Key> atLimit{all.front()};
    // Starts at 1 because the real key is already in: exactly kMaxKeys entries, of which one
    // matches.
    for (int i = 1; i < czdb::zetlina::kMaxKeys; ++i)
        atLimit.emplace_back(1, i, QStringLiteral("NOEXISTE"));
    EXPECT_EQ(keys(fetch(kBase + kTails[0], Ask().list(encode(atLimit)))), std::vector<Key>{all.front()});
}

// The keys-only result keeps every check of the client's text: a text that steps out of the
// server's subquery is refused or stays within it.
TEST_P(EmployeeKeysTest, AClientTextCannotEscapeTheKeysOnlyResult) {
    const std::vector<Key> all = keys(fetch(kBase + kTails[0], Ask()));
    ASSERT_GT(all.size(), 2u);
    // The only keys that may come back. The selection holds at least one more row, so a list that
    // was bypassed would show.
    const std::vector<Key> two{all[0], all[1]};
    const QStringList tails{
        " AND 1 = 1) AS x WHERE (1 = 1",
        " AND 1 = 1) cz_consulta UNION SELECT COD_EMPR, COD_EMPL, NRO_CONT FROM (SELECT P.* FROM NM_PRDEF P",
        " /*",
        " AND P.COD_EMPL >= :PCLAVE_L0",
        " AND 1 = 1 UNION ALL " + kBase,
        "; SELECT COD_USUA, CLA_USUA, 1 FROM GN_USUAR",
    };
    for (const QString& tail : tails) {
        SCOPED_TRACE(tail.toStdString());
        // Either outcome passes: an answer confined to the two keys and at most three columns, or
        // a refusal as Forbidden or BadRequest. Any other status fails.
        try {
            const data::DataPacket p = fetch(kBase + tail, Ask().onlyKeys().list(encode(two)));
            EXPECT_LE(p.fields.Count(), 3);
            for (const Key& k : keys(p))
                EXPECT_TRUE(k == two[0] || k == two[1]) << std::get<1>(k);
        } catch (const ERemoteError& e) {
            EXPECT_TRUE(e.status() == Status::Forbidden || e.status() == Status::BadRequest)
                << int(e.status()) << " " << e.Message().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, EmployeeKeysTest,
                         ::testing::Values(Way{false, false}, Way{false, true}, Way{true, false},
                                           Way{true, true}),
                         [](const ::testing::TestParamInfo<Way>& i) {
                             // Gives names such as "PostgresHttp"; googletest wants them unique
                             // and without spaces.
                             return std::string(i.param.postgres ? "Postgres" : "Sqlite") +
                                    (i.param.http ? "Http" : "Local");
                         });

} // namespace
