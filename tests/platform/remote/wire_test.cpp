// The wire format: variants keep type and value, requests decode or are refused cleanly.
#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"

#include <gtest/gtest.h>

namespace {

using remote::ERemoteError;
using remote::Status;
namespace wire = remote::wire;

// Checks the JSON wire format from both ends: variants are written and read back, and request
// bodies are decoded by path into a typed request. A variant travels as a type tag with its value,
// so a small integer does not come back as a plain one. Whatever does not decode must end in an
// ERemoteError with a fitting status and a message, since a server has to answer such input and
// not fall over it.
TEST(WireVariant, RoundTripKeepsTypeAndValue) {
    // Mostly values that a careless conversion would change. For example, -9007199254740993 is one
    // beyond the integers a double holds exactly and would come back ending in 992, the unsigned
    // 64-bit maximum does not fit a signed one, and the .75 of the date is its time of day.
    const std::vector<rtl::Variant> values{
        rtl::Variant(),
        rtl::Variant::null(),
        rtl::Variant::fromSmallInt(-32768),
        rtl::Variant(2147483647),
        rtl::Variant(std::int64_t(-9007199254740993)),
        rtl::Variant::fromUInt64(18446744073709551615ull),
        rtl::Variant::fromLongWord(4294967295u),
        rtl::Variant(0.1),
        rtl::Variant(rtl::Currency{123456789012345}),
        rtl::Variant::fromDate(45292.75),
        rtl::Variant(true),
        rtl::Variant(QString::fromUtf8("Año \"ñ\" \u20ac\n")),
        rtl::Variant::fromAnsiString("abc"),
        rtl::Variant::arrayOf(
            {rtl::Variant(1), rtl::Variant::arrayOf({rtl::Variant("x")}), rtl::Variant::null()}),
    };
    for (const rtl::Variant& v : values) {
        const std::string json = wire::variantToJson(v);
        const rtl::Variant back = wire::variantFromJson(json);
        EXPECT_EQ(back.type(), v.type()) << json;
        // Arrays are compared by length and by one nested element: at(1) is the inner array and
        // at(0) its "x".
        if (v.isArray()) {
            ASSERT_EQ(back.arrayCount(), v.arrayCount());
            EXPECT_TRUE(back.at(1).at(0).identical(v.at(1).at(0)));
        } else {
            EXPECT_TRUE(back.identical(v)) << json;
        }
    }
    // The low bound travels with the array, so with "lo" 5 the only element is found at index 5,
    // not 0.
    const rtl::Variant bounded = wire::variantFromJson(R"({"t":"array","lo":5,"v":[{"t":"i4","v":1}]})");
    EXPECT_EQ(bounded.arrayLowBound(), 5);
    EXPECT_EQ(bounded.at(5).toInt(), 1);
}

TEST(WireRequest, DecodesFetchWithTypedParameters) {
    // A parameter states two types: "smallint" becomes its DataType, and the tag "i2" says how the
    // value 3 itself is held.
    const wire::Request r = wire::decodeRequest(
        "/v1/fetch", R"({"provider":"DtsPNmPrvec","company":0,"auditFields":false,"sql":"SELECT 1",
                        "params":[{"name":"PCOD_EMPR","type":"smallint","value":{"t":"i2","v":3}}]})");
    ASSERT_EQ(r.kind, wire::RequestKind::Fetch);
    EXPECT_EQ(r.fetch.providerName, "DtsPNmPrvec");
    EXPECT_EQ(r.fetch.commandText, "SELECT 1");
    ASSERT_EQ(r.fetch.params.Count(), 1);
    EXPECT_EQ(r.fetch.params[0].DataType, data::ftSmallint);
    EXPECT_EQ(r.fetch.params[0].Value().toInt(), 3);

    // What a client encodes, the server decodes.
    remote::CallRequest call{
        "DiviPol", {rtl::Variant::arrayOf({rtl::Variant(170)}), rtl::Variant(""), rtl::Variant("")}};
    const wire::Request c = wire::decodeRequest("/v1/call", wire::encodeCallRequest(call));
    ASSERT_EQ(c.call.args.size(), 3u);
    EXPECT_EQ(c.call.args[0].at(0).toInt(), 170);
}

TEST(WireRequest, RefusesMalformedBodiesWithoutCrashing) {
    struct Case {
        const char* path;
        std::string body;
        Status status;
    };
    // Each body breaks one rule. Among them are bytes that are not UTF-8, 40000 where a 16-bit
    // integer ends at 32767, 1.5 as an integer, a date far out of range and a hundred nested
    // arrays. The unknown path is refused although its body is valid JSON, and the last body is a
    // single byte over the limit.
    const std::vector<Case> cases{
        {"/v1/login", "", Status::BadRequest},
        {"/v1/login", "{\"user\":\"a\"}", Status::BadRequest},
        {"/v1/login", "{\"user\":1,\"password\":\"x\"}", Status::BadRequest},
        {"/v1/login", "\"text\"", Status::BadRequest},
        {"/v1/login", "{\"user\":\"\xff\xfe\",\"password\":\"x\"}", Status::BadRequest},
        {"/v1/fetch", "{\"provider\":\"X\",\"params\":[{\"type\":\"integer\"}]}", Status::BadRequest},
        {"/v1/fetch", "{\"provider\":\"X\",\"params\":[{\"name\":\"P\",\"type\":\"nope\"}]}",
         Status::BadRequest},
        {"/v1/call", "{\"method\":\"M\",\"args\":[{\"t\":\"i2\",\"v\":40000}]}", Status::BadRequest},
        {"/v1/call", "{\"method\":\"M\",\"args\":[{\"t\":\"i4\",\"v\":1.5}]}", Status::BadRequest},
        {"/v1/call", "{\"method\":\"M\",\"args\":[{\"t\":\"zz\"}]}", Status::BadRequest},
        {"/v1/call", "{\"method\":\"M\",\"args\":[{\"t\":\"date\",\"v\":1e300}]}", Status::BadRequest},
        {"/v1/call", std::string(100, '[') + std::string(100, ']'), Status::BadRequest},
        {"/v1/../etc/passwd", "{}", Status::NotFound},
        {"/v1/call", std::string(wire::kMaxBodyBytes + 1, ' '), Status::TooLarge},
    };
    for (const Case& c : cases) {
        // ADD_FAILURE records the failure without leaving the loop, so one accepted body does not
        // hide the results of the cases after it.
        try {
            wire::decodeRequest(c.path, c.body);
            ADD_FAILURE() << "accepted: " << c.path << " " << c.body.substr(0, 60);
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.status(), c.status) << c.body.substr(0, 60);
            EXPECT_FALSE(e.Message().isEmpty());
        }
    }
    // Logout takes an empty body.
    EXPECT_EQ(wire::decodeRequest("/v1/logout", "").kind, wire::RequestKind::Logout);
}

} // namespace
