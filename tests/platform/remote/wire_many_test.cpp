// The wire form of a request of several fetches and of its answer.
#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"

#include <gtest/gtest.h>

namespace {

using namespace remote;

// Encodes and decodes the messages of a grouped fetch as plain text, with no server or connection
// involved. A request is one list of calls and is refused as a whole if any call is malformed,
// whereas an answer holds a packet or a refusal for each call, so one failure leaves the others
// usable. The decoder of answers also takes the number of calls sent and checks the answer against
// it.
TEST(WireFetchManyTest, RequestsReadBackCallByCall) {
    FetchRequest a;
    a.providerName = "DtsPNmPrvec";
    a.params.CreateParam(data::ftSmallint, "PCOD_EMPR").SetValue(rtl::Variant::fromSmallInt(2));
    a.company = 3;
    FetchRequest b;
    b.providerName = "DtsPTemporal";
    b.commandText = "SELECT 1 AS N";
    b.auditFields = true;
    const wire::Request r = wire::decodeRequest("/v1/fetchmany", wire::encodeFetchManyRequest({a, b}));
    ASSERT_EQ(r.kind, wire::RequestKind::FetchMany);
    ASSERT_EQ(r.fetches.size(), 2u);
    // Each call reads as the same call sent alone.
    EXPECT_EQ(wire::encodeFetchRequest(r.fetches[0]), wire::encodeFetchRequest(a));
    EXPECT_EQ(wire::encodeFetchRequest(r.fetches[1]), wire::encodeFetchRequest(b));
    // An empty list is a valid request, unlike a body without "calls", which the next test expects
    // to be refused.
    EXPECT_TRUE(wire::decodeRequest("/v1/fetchmany", R"({"calls":[]})").fetches.empty());
}

TEST(WireFetchManyTest, MalformedRequestsAreRefusedWhole) {
    std::string most, tooMany;
    // Runs one step past the limit: indexes 0 to kMaxFetchCalls - 1 build the longest list
    // allowed, and the last index puts one more call, with its leading comma, in tooMany. Joining
    // the two gives a list that is one call too long.
    for (int i = 0; i <= kMaxFetchCalls; ++i)
        (i < kMaxFetchCalls ? most : tooMany) += std::string(i ? "," : "") + R"({"provider":"P"})";
    tooMany = most + tooMany;
    EXPECT_EQ(wire::decodeRequest("/v1/fetchmany", R"({"calls":[)" + most + "]}").fetches.size(),
              std::size_t(kMaxFetchCalls));
    // After the list that is too long come a missing list, an object in its place, a number as a
    // call, and a good call followed by one without a provider. The last shows that a good call
    // does not save the request.
    for (const std::string& body :
         {std::string(R"({"calls":[)") + tooMany + "]}", std::string("{}"), std::string(R"({"calls":{}})"),
          std::string(R"({"calls":[1]})"), std::string(R"({"calls":[{"provider":"P"},{"params":[]}]})")}) {
        SCOPED_TRACE(body.substr(0, 80));
        try {
            wire::decodeRequest("/v1/fetchmany", body);
            ADD_FAILURE() << "accepted";
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.status(), Status::BadRequest);
        }
    }
}

TEST(WireFetchManyTest, AnswersKeepEachCallsPacketOrRefusal) {
    data::DataPacket packet;
    packet.fields.AddFieldDef(data::TFieldDef("N", data::ftInteger));
    data::DataPacketRow row;
    row.values.push_back(rtl::Variant(7));
    packet.rows.push_back(row);
    FetchOutcome ok;
    ok.ok = true;
    ok.result.packet = packet;
    FetchOutcome refused;
    refused.status = Status::Forbidden;
    refused.error = QStringLiteral("El usuario no tiene acceso a la empresa 1");
    // The refusal goes first, so a decoder that dropped or reordered failed calls would be
    // noticed.
    const std::string body = wire::encodeFetchManyResult({refused, ok});
    std::vector<FetchOutcome> back = wire::decodeFetchManyResult(body, 2);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FALSE(back[0].ok);
    EXPECT_EQ(back[0].status, Status::Forbidden);
    EXPECT_EQ(back[0].error, refused.error);
    ASSERT_TRUE(back[1].ok);
    EXPECT_EQ(back[1].result.packet.toXml(), packet.toXml());
    try {
        // Turns the stored refusal back into an exception with its status and text, at the moment
        // the caller asks for that call's result.
        back[0].take();
        ADD_FAILURE() << "no error";
    } catch (const ERemoteError& e) {
        EXPECT_EQ(e.status(), Status::Forbidden);
        EXPECT_EQ(e.Message(), refused.error);
    }
    // An answer of another count, or a status no call ends with, is the server's fault.
    EXPECT_THROW(wire::decodeFetchManyResult(body, 3), ERemoteError);
    // An error with status 200 contradicts itself. It still decodes as a failed call, with
    // Internal in place of 200, while the entry below, which has only rows, makes the whole answer
    // fail.
    EXPECT_EQ(wire::decodeFetchManyResult(R"({"results":[{"status":200,"error":"x"}]})", 1)[0].status,
              Status::Internal);
    EXPECT_THROW(wire::decodeFetchManyResult(R"({"results":[{"rows":[]}]})", 1), ERemoteError);
}

} // namespace
