// Fuzz target: the server's request decoding (and, with any other first letter, the client's answer
// decoders). Input: a letter naming the path (l login, o logout, f fetch, c call), then the body.
#include "platform/remote/remoteerror.h"
#include "platform/remote/wire.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using remote::wire::RequestKind;

// A request that decoded must encode and decode again.
void roundTrip(const remote::wire::Request& r) {
    // The decoded kind picks both the encoder and the path; the two must belong together, or the
    // second decode would read the body as another kind of request.
    std::string body;
    const char* path = nullptr;
    switch (r.kind) {
    case RequestKind::Login:
        body = remote::wire::encodeLoginRequest(r.user, r.password);
        path = "/v1/login";
        break;
    case RequestKind::Fetch:
        body = remote::wire::encodeFetchRequest(r.fetch);
        path = "/v1/fetch";
        break;
    case RequestKind::FetchMany:
        body = remote::wire::encodeFetchManyRequest(r.fetches);
        path = "/v1/fetchmany";
        break;
    case RequestKind::Call:
        body = remote::wire::encodeCallRequest(r.call);
        path = "/v1/call";
        break;
    case RequestKind::Logout:
        // Nothing is encoded for a logout, so it leaves before the comparison.
        return;
    }
    try {
        const remote::wire::Request again = remote::wire::decodeRequest(path, body);
        // One comparison serves the remaining kinds, so fields that a kind does not carry must
        // come out equal too. Call arguments and fetch lists are compared by count, not by value.
        if (again.kind != r.kind || again.user != r.user || again.password != r.password ||
            again.fetch.providerName != r.fetch.providerName ||
            again.fetch.commandText != r.fetch.commandText || again.fetch.company != r.fetch.company ||
            again.call.method != r.call.method || again.call.args.size() != r.call.args.size() ||
            again.fetches.size() != r.fetches.size()) {
            __builtin_trap();
        }
    } catch (const rtl::Exception&) {
        // A refusal here means the decoder rejects what the encoder wrote from a request it had
        // already accepted.
        __builtin_trap();
    }
}

void answers(std::string_view body) {
    // Each decoder gets its own try, so that one refusing the body does not keep it from the next.
    try {
        remote::wire::decodeLoginResult(body);
    } catch (const rtl::Exception&) {
    }
    try {
        remote::wire::decodeFetchResult(body);
    } catch (const rtl::Exception&) {
    }
    try {
        remote::wire::decodeFetchManyResult(body, 2);
    } catch (const rtl::Exception&) {
    }
    try {
        remote::wire::decodeCallResult(body);
    } catch (const rtl::Exception&) {
    }
    try {
        remote::wire::variantFromJson(body);
    } catch (const rtl::Exception&) {
    }
    // Called without a try: decodeError has to cope with any body without throwing.
    remote::wire::decodeError(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    const char* path = nullptr;
    // The letter is consumed, so "l{}" decodes "{}" as a login and "x{}" hands "{}" to the answer
    // decoders. Empty input reads as a zero byte and goes to the default case with an empty body.
    switch (in.byte()) {
    case 'l':
        path = "/v1/login";
        break;
    case 'o':
        path = "/v1/logout";
        break;
    case 'f':
        path = "/v1/fetch";
        break;
    case 'c':
        path = "/v1/call";
        break;
    default:
        answers(in.rest());
        return 0;
    }
    const std::string_view body = in.rest();
    try {
        // Only ERemoteError is caught below, so an exception of an unrelated type raised by
        // decoding leaves the target and counts as a failure.
        roundTrip(remote::wire::decodeRequest(path, body));
    } catch (const remote::ERemoteError& e) {
        if (e.status() != remote::Status::BadRequest && e.status() != remote::Status::TooLarge) {
            __builtin_trap(); // a bad body is the client's fault, never a server failure
        }
    }
    return 0;
}
