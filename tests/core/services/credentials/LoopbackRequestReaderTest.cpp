/*
 * Checks the two halves of receiving an OAuth redirect as a raw HTTP request.
 * LoopbackRequestReader gathers bytes through append() and reports whether the request head is
 * still open, complete or invalid; parseLoopbackCallbackRequest() then turns a buffer into an
 * OAuthCallback, or into nothing when the request is not the expected one. The reader tests vary
 * how the bytes are cut up and how many there are. The parser tests are tables of request lines
 * and targets, so no socket is involved.
 */
#include "core/services/credentials/LoopbackRequestReader.h"

#include <gtest/gtest.h>

namespace tallimo {

// GoogleTest finds this overload through the namespace of its argument, so it has to stay directly
// in tallimo; inside the unnamed namespace below, the lookup would miss it.
static void PrintTo(const OAuthCallback& callback, std::ostream* os) {
    // An absent value prints as nil and an empty one as "", which keeps the two apart in a failure
    // message.
    const auto show = [os](const char* name, const std::optional<std::string>& value) {
        *os << name << "=" << (value ? "\"" + *value + "\"" : std::string("nil")) << " ";
    };
    show("code", callback.code);
    show("state", callback.state);
    show("error", callback.error);
    show("errorDescription", callback.errorDescription);
}

namespace {

using Status = LoopbackRequestReader::Status;

// The target is pasted into the request line as written, so a test has to supply its escapes
// already encoded.
std::optional<OAuthCallback> parse(const std::string& target, const std::string& method = "GET") {
    return parseLoopbackCallbackRequest(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "/callback");
}

TEST(LoopbackRequestReaderTest, HeadIsCompleteAtTheBlankLineEvenAcrossPieces) {
    LoopbackRequestReader reader;
    // The four bytes that end the head arrive as "\r", then "\n\r", then "\n". A search limited to
    // the newest piece would never see them together.
    EXPECT_EQ(reader.append("GET /callback HTTP/1.1\r\nHost: x\r"), Status::needMore);
    EXPECT_EQ(reader.append("\n\r"), Status::needMore);
    EXPECT_EQ(reader.append("\n"), Status::complete);
    EXPECT_EQ(reader.buffer(), "GET /callback HTTP/1.1\r\nHost: x\r\n\r\n");
}

TEST(LoopbackRequestReaderTest, PeerClosingBeforeTheBlankLineIsInvalid) {
    LoopbackRequestReader reader;
    EXPECT_EQ(reader.append("GET /callback HTTP/1.1\r\n"), Status::needMore);
    EXPECT_EQ(reader.peerClosed(), Status::invalid);

    // A connection that closes without sending a single byte ends the same way as one cut off
    // midway.
    LoopbackRequestReader empty;
    EXPECT_EQ(empty.peerClosed(), Status::invalid);
}

TEST(LoopbackRequestReaderTest, SizeLimitCountsEveryByteRead) {
    const std::string line = "GET /callback HTTP/1.1\r\n";
    const std::string end = "\r\n\r\n";
    // Builds a complete request of exactly the given size. The request line takes 24 bytes and the
    // end 4, so size - 28 filler bytes go between them; a size under 28 would wrap around, as the
    // subtraction is unsigned.
    const auto requestOf = [&](std::size_t size) {
        return line + std::string(size - line.size() - end.size(), 'a') + end;
    };

    LoopbackRequestReader exact;
    EXPECT_EQ(exact.append(requestOf(LoopbackRequestReader::kMaxRequestBytes)), Status::complete);

    // One byte more is refused even though the blank line is there.
    LoopbackRequestReader over;
    EXPECT_EQ(over.append(requestOf(LoopbackRequestReader::kMaxRequestBytes + 1)), Status::invalid);

    LoopbackRequestReader endless;
    Status status = Status::needMore;
    const std::size_t chunk = LoopbackRequestReader::kReadChunkBytes;
    // The smallest number of full chunks whose total exceeds the limit. With a limit of 10 and
    // chunks of 4 it would be 10 / 4 + 1 = 3, and 12 is the first total above 10.
    const std::size_t chunksToPass = LoopbackRequestReader::kMaxRequestBytes / chunk + 1;
    // The 3 spare rounds let a reader that refuses too late fail the size check below, while the
    // bound still ends the loop if it never refuses.
    for (std::size_t i = 0; i < chunksToPass + 3 && status == Status::needMore; ++i) {
        status = endless.append(std::string(chunk, 'a'));
    }
    EXPECT_EQ(status, Status::invalid);
    // The chunk that crosses the limit is still in the buffer, and nothing was refused before it.
    EXPECT_EQ(endless.buffer().size(), chunksToPass * chunk);
}

TEST(LoopbackRequestReaderTest, OnlyAGetOfTheCallbackPathIsACallback) {
    struct Case {
        const char* request;
        bool isCallback;
    };
    // Host and port play no part in the match: both the absolute target and "//localhost/callback"
    // count because the path that remains is "/callback". Escapes are checked in the query as
    // well, so "%zz" and the cut-off "%4" turn down the whole request.
    const Case cases[] = {
        {"GET /callback?code=a HTTP/1.1\r\n\r\n", true},
        {"GET    /callback   HTTP/1.1\r\n\r\n", true},                     // empty pieces are dropped
        {"GET http://localhost:54545/callback?x HTTP/1.1\r\n\r\n", true},  // absolute target
        {"GET //localhost/callback HTTP/1.1\r\n\r\n", true},
        {"GET /call%62ack HTTP/1.1\r\n\r\n", true},  // the path is compared decoded
        {"GET /callback#frag HTTP/1.1\r\n\r\n", true},
        {"GET /callback anything\r\n\r\n", true},  // the version is not examined
        {"POST /callback?code=a HTTP/1.1\r\n\r\n", false},
        {"get /callback?code=a HTTP/1.1\r\n\r\n", false},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", false},
        {"GET /callback/ HTTP/1.1\r\n\r\n", false},
        {"GET /Callback HTTP/1.1\r\n\r\n", false},
        {"GET callback HTTP/1.1\r\n\r\n", false},
        {"GET /callback\r\n\r\n", false},                 // two pieces
        {"GET /callback HTTP/1.1 extra\r\n\r\n", false},  // four pieces
        {"GET\t/callback\tHTTP/1.1\r\n\r\n", false},      // only spaces separate
        {"GET /callback?a=<b> HTTP/1.1\r\n\r\n", false},  // not a URL reference
        {"GET /callback?a=%zz HTTP/1.1\r\n\r\n", false},
        {"GET /callback?a=%4 HTTP/1.1\r\n\r\n", false},
        {"GET /callback#a#b HTTP/1.1\r\n\r\n", false},
        {"GET 1http://x/callback HTTP/1.1\r\n\r\n", false},
        {"GET http://host:port/callback HTTP/1.1\r\n\r\n", false},
        {"GET /callback?\xC3\xA4 HTTP/1.1\r\n\r\n", false},    // UTF-8 but not a URL character
        {"GET /callback HTTP/1.1\r\nX: \xFF\r\n\r\n", false},  // not UTF-8 anywhere in the buffer
        {"", false},
        {"\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseLoopbackCallbackRequest(c.request, "/callback").has_value(), c.isCallback) << c.request;
    }
}

TEST(LoopbackRequestReaderTest, QueryItemsGiveTheCallbackValues) {
    using std::nullopt;
    struct Case {
        const char* target;
        // The values stand in the order code, state, error, error description.
        OAuthCallback expected;
    };
    const Case cases[] = {
        {"/callback", {nullopt, nullopt, nullopt, nullopt}},
        {"/callback?", {nullopt, nullopt, nullopt, nullopt}},
        {"/callback?code=abc&state=xyz", {"abc", "xyz", nullopt, nullopt}},
        {"/callback?code=a&code=b&state=s", {"a", "s", nullopt, nullopt}},  // the first item wins
        {"/callback?error=access_denied&error_description=The%20user%20said%20no",
         {nullopt, nullopt, "access_denied", "The user said no"}},
        {"/callback?code=a+b%2Bc", {"a+b+c", nullopt, nullopt, nullopt}},  // "+" stays "+"
        {"/callback?code&state=", {nullopt, "", nullopt, nullopt}},        // no "=" vs. empty value
        {"/callback?CODE=a&code_x=b", {nullopt, nullopt, nullopt, nullopt}},
        {"/callback?co%64e=a", {"a", nullopt, nullopt, nullopt}},  // names are decoded too
        {"/callback?code=a=b&&state=%C3%A4", {"a=b", "\xC3\xA4", nullopt, nullopt}},
        {"/callback?code=%FF&state=s", {nullopt, "s", nullopt, nullopt}},  // not UTF-8 once decoded
        {"/callback?error=", {nullopt, nullopt, "", nullopt}},
        // The description is form data: "+" is a space, an escaped "+" stays one; code, state and
        // error keep their "+".
        {"/callback?error=a+b&error_description=The+user+denied+access%2B%20more&state=s+t&code=c+d",
         {"c+d", "s+t", "a+b", "The user denied access+ more"}},
    };
    for (const Case& c : cases) {
        // A request that is no callback gives an empty optional, which differs from a callback
        // whose four values are all absent, so the first two cases also prove that the request was
        // accepted.
        EXPECT_EQ(parse(c.target), std::optional<OAuthCallback>(c.expected)) << c.target;
    }
}

}  // namespace
}  // namespace tallimo
