/*
 * Follows an update feed from its smallest parts to the whole: version numbers, the download page
 * address, the JSON document, and finally fetchVerifiedUpdateFeed, which puts them behind a
 * signature check. The fetch tests route a feed and its ".sig" neighbour on a fake loader, sign
 * with a key pair made for the test, and then look at the decoded feed or the kind of
 * UpdateFeedError thrown. Routes have to be in place before the fetch starts.
 */
#include "core/app/catalog/UpdateFeed.h"

#include <gtest/gtest.h>

#include "tests/core/app/catalog/UpdateFeedSigner.h"
#include "tests/support/FakeUrlLoader.h"

namespace tallimo {
namespace {

using testing::FakeUrlLoader;
using testing::UpdateFeedSigner;

// Bad text fails the test but does not stop it: the default version stands in, so the remaining
// comparisons still run.
UpdateVersion version(std::string_view text) {
    auto parsed = UpdateVersion::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(UpdateVersion{});
}

TEST(UpdateVersion, ComparesNumberByNumber) {
    struct Case {
        const char* left;
        const char* right;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", std::strong_ordering::greater},  {"1.4", "1.4.0", std::strong_ordering::equal},
        {"1.4.0.0", "1.4", std::strong_ordering::equal}, {"2", "1.99.99", std::strong_ordering::greater},
        {"0.1.0", "0.1.1", std::strong_ordering::less},  {"1.02", "1.2", std::strong_ordering::equal},
        {"1.0.10", "1.1", std::strong_ordering::less},   {"999999999", "999999998.9", std::strong_ordering::greater},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version(c.left) <=> version(c.right), c.expected) << c.left << " vs " << c.right;
}

TEST(UpdateVersion, RefusesAnythingButDottedNumbers) {
    // Two limits are tested here: a part of ten digits is refused where the nine digits of
    // 999999999 pass above, and nine parts are one too many. The last entry is written with
    // full-width digits, which do not count as digits.
    for (const char* text : {"", ".", "1.", ".1", "1..2", "1.a", "v1.2", "1.2-beta", " 1.2", "1.2 ", "-1", "+1",
                             "1234567890", "1.2.3.4.5.6.7.8.9", "１.２"}) {
        EXPECT_FALSE(UpdateVersion::parse(text)) << text;
    }
    // Eight parts are the most that parse, one fewer than the refused entry above.
    EXPECT_TRUE(UpdateVersion::parse("1.2.3.4.5.6.7.8"));
}

TEST(UpdateFeed, DownloadPageMustBeAPlainHttpsAddress) {
    for (const char* url : {"https://example.org/tallimo", "HTTPS://Example.org/download?v=1.2",
                            "https://example.org:8443/x", "https://[2001:db8::1]/x"}) {
        EXPECT_TRUE(isAcceptableDownloadPage(url)) << url;
    }
    // In the address with an "@", the real host is what follows that sign, so the text before it
    // could mislead a reader; user information is refused altogether. Spaces, quotes, angle
    // brackets, control characters and bytes outside ASCII are refused as they stand, not escaped
    // or trimmed.
    for (const char* url :
         {"http://example.org/tallimo", "javascript:alert(1)", "file:///etc/passwd", "https://", "https:///path",
          "https://trusted.example@evil.example/", "https://example.org/a b", "https://example.org/\"x",
          "https://example.org/<x>", "https://example.org/x#frag", "https://example.org/\n", "ftp://example.org/",
          "https://example.org/\xc3\xa9", " https://example.org/"}) {
        EXPECT_FALSE(isAcceptableDownloadPage(url)) << url;
    }
    // Every character here is acceptable, so only the length, 2120 characters in total, can be the
    // reason for the refusal.
    EXPECT_FALSE(isAcceptableDownloadPage("https://example.org/" + std::string(2100, 'a')));
}

TEST(UpdateFeed, DecodesValidReleasesAndSkipsTheRest) {
    // A bad entry is dropped by itself and does not spoil its neighbours, and unknown keys are
    // ignored. Six entries fall out: a plain http page, a version that does not parse, a control
    // character in the display version, a version that is a number, a missing version, and a bare
    // string.
    const auto feed = UpdateFeed::decode(R"({"releases": [
        {"version": "1.9.0", "downloadPage": "https://example.org/1.9"},
        {"version": "1.10.0", "displayVersion": "1.10", "downloadPage": "https://example.org/1.10", "extra": true},
        {"version": "9.0", "downloadPage": "http://example.org/plain-http"},
        {"version": "8.0-beta", "downloadPage": "https://example.org/8"},
        {"version": "7.0", "displayVersion": "7\u0007", "downloadPage": "https://example.org/7"},
        {"version": 6, "downloadPage": "https://example.org/6"},
        {"downloadPage": "https://example.org/none"},
        "not an object"
    ], "unknown": 1})");
    ASSERT_EQ(feed.releases.size(), 2u);
    EXPECT_EQ(feed.releases[0].displayVersion, "1.9.0");  // the version stands in when none is given
    EXPECT_EQ(feed.releases[1].displayVersion, "1.10");

    // 1.9.0 is older than 1.9.5 and 1.10.0 is newer, so the second entry wins; the dropped 9.0
    // must not.
    const auto newest = feed.newestNewerThan("1.9.5");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->downloadPage, "https://example.org/1.10");
    // 1.10 equals the feed's 1.10.0, and equal is not newer. A current version that does not parse
    // gets no offer at all.
    EXPECT_FALSE(feed.newestNewerThan("1.10"));
    EXPECT_FALSE(feed.newestNewerThan("2.0"));
    EXPECT_FALSE(feed.newestNewerThan("not a version"));
}

TEST(UpdateFeed, RefusesADocumentOfAnotherShape) {
    // Unlike a bad entry, a bad container throws: the top level must be an object whose "releases"
    // is an array.
    for (const char* bytes :
         {"", "null", "[]", "{}", R"({"releases": {}})", R"({"releases": null})", "{\"releases\": [", "\xff\xfe"}) {
        try {
            UpdateFeed::decode(bytes);
            ADD_FAILURE() << "decoded: " << bytes;
        } catch (const UpdateFeedError& error) {
            EXPECT_EQ(error.kind(), UpdateFeedError::Case::malformedFeed) << bytes;
        }
    }
    // An empty array has the right shape, so it decodes to a feed that offers nothing.
    EXPECT_TRUE(UpdateFeed::decode(R"({"releases": []})").releases.empty());
}

// Each test gets its own key pair and loader. The loader sits behind a pointer so that a test can
// swap in a fresh one, without earlier routes or recorded requests, between scenarios.
class FetchVerifiedUpdateFeed : public ::testing::Test {
protected:
    static constexpr const char* kFeedURL = "https://updates.example/tallimo/feed.json";
    static constexpr const char* kFeed =
        R"({"releases": [{"version": "2.0", "downloadPage": "https://example.org/2.0"}]})";

    void serve(const std::string& url, FakeUrlLoader::Reply reply) {
        // Both lambdas capture by value because they are called during a later fetch, when the
        // parameters of serve are gone.
        loader->route([url](const HttpRequest& request) { return request.url == url; },
                      [reply](const HttpRequest&) { return reply; });
    }
    void serveFeed(std::string feed, std::string signatureFile) {
        serve(kFeedURL, {.status = 200, .body = std::move(feed)});
        serve(std::string(kFeedURL) + ".sig", {.status = 200, .body = std::move(signatureFile)});
    }
    // Returns the kind of error the fetch threw. An empty key means the signer's own, so the case
    // of an empty key cannot be tested through this helper.
    UpdateFeedError::Case failure(const std::string& url = kFeedURL, std::string key = {}) {
        try {
            fetchVerifiedUpdateFeed(*loader, url, key.empty() ? signer.publicKey() : key);
        } catch (const UpdateFeedError& error) {
            return error.kind();
        }
        // The value returned after this cannot hide an accepted feed: the failure is already
        // recorded, even for a caller that expects notConfigured.
        ADD_FAILURE() << "the feed was accepted";
        return UpdateFeedError::Case::notConfigured;
    }

    std::unique_ptr<FakeUrlLoader> loader = std::make_unique<FakeUrlLoader>();
    UpdateFeedSigner signer;
};

TEST_F(FetchVerifiedUpdateFeed, AcceptsAFeedSignedWithTheConfiguredKey) {
    serveFeed(kFeed, signer.signatureFile(kFeed));
    const auto feed = fetchVerifiedUpdateFeed(*loader, kFeedURL, signer.publicKey());
    ASSERT_EQ(feed.releases.size(), 1u);
    EXPECT_EQ(feed.releases[0].displayVersion, "2.0");

    // The order is part of the check: the feed is requested first and its signature second, with
    // nothing else.
    const auto requests = loader->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, kFeedURL);
    EXPECT_EQ(requests[1].url, std::string(kFeedURL) + ".sig");
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.maxBodyBytes);  // a hostile server cannot make us hold an endless body
    }
}

TEST_F(FetchVerifiedUpdateFeed, RefusesFeedsWhoseSignatureDoesNotHold) {
    const UpdateFeedSigner stranger;
    const std::string tampered = R"({"releases": [{"version": "2.0", "downloadPage": "https://evil.example/"}]})";
    struct Case {
        const char* name;
        std::string feed;
        std::string signatureFile;
        UpdateFeedError::Case expected;
    };
    // The tampered feed carries a sound signature of the other text, and the short signature is
    // valid base64 of 63 bytes instead of 64. A file of nothing but whitespace counts as missing,
    // not as invalid.
    const Case cases[] = {
        {"tampered feed", tampered, signer.signatureFile(kFeed), UpdateFeedError::Case::invalidSignature},
        {"another key", kFeed, stranger.signatureFile(kFeed), UpdateFeedError::Case::invalidSignature},
        {"not base64", kFeed, "%%%not base64%%%", UpdateFeedError::Case::invalidSignature},
        {"short signature", kFeed, base64Encode(signer.sign(kFeed).substr(0, 63)),
         UpdateFeedError::Case::invalidSignature},
        {"empty file", kFeed, " \n", UpdateFeedError::Case::missingSignature},
        // A signed document that is not a feed is still refused.
        {"signed garbage", "garbage", signer.signatureFile("garbage"), UpdateFeedError::Case::malformedFeed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loader = std::make_unique<FakeUrlLoader>();
        serveFeed(c.feed, c.signatureFile);
        EXPECT_EQ(failure(), c.expected);
    }
}

TEST_F(FetchVerifiedUpdateFeed, ReportsMissingFilesStatusesAndTransportErrors) {
    // A 404 for the signature has its own kind, missingSignature, whereas a bad status for the
    // feed itself is badStatus.
    serve(kFeedURL, {.status = 200, .body = kFeed});
    serve(std::string(kFeedURL) + ".sig", {.status = 404});
    EXPECT_EQ(failure(), UpdateFeedError::Case::missingSignature);

    loader = std::make_unique<FakeUrlLoader>();
    serve(kFeedURL, {.status = 503});
    EXPECT_EQ(failure(), UpdateFeedError::Case::badStatus);
    EXPECT_EQ(loader->requests().size(), 1u);  // no signature is fetched for a feed that did not come

    loader = std::make_unique<FakeUrlLoader>();
    serve(kFeedURL, {.transportError = UrlError::Code::secureConnectionFailed});
    // Spelled out instead of using failure(), which returns only the kind and would drop the
    // transport code and the message.
    try {
        fetchVerifiedUpdateFeed(*loader, kFeedURL, signer.publicKey());
        ADD_FAILURE();
    } catch (const UpdateFeedError& error) {
        EXPECT_EQ(error.kind(), UpdateFeedError::Case::transport);
        EXPECT_EQ(error.transportCode(), UrlError::Code::secureConnectionFailed);
        EXPECT_FALSE(error.message().empty());
    }
}

TEST_F(FetchVerifiedUpdateFeed, NeedsAKeyAndAPlainHttpsFeedAddress) {
    // A good feed and signature are served, so that only the key or the address can cause the
    // refusals below.
    serveFeed(kFeed, signer.signatureFile(kFeed));
    EXPECT_EQ(failure(kFeedURL, std::string(16, 'k')), UpdateFeedError::Case::notConfigured);
    for (const char* url : {"", "http://updates.example/feed.json", "https://updates.example/feed.json?v=1",
                            "https://updates.example/feed.json#x"}) {
        EXPECT_EQ(failure(url), UpdateFeedError::Case::notConfigured) << url;
    }
    // Holds for all five calls above: key and address are checked before anything is sent.
    EXPECT_TRUE(loader->requests().empty());
}

TEST(UpdatePublicKey, DecodesOnlyA32ByteKey) {
    const UpdateFeedSigner signer;
    EXPECT_EQ(decodeUpdatePublicKey(signer.publicKeyBase64()), signer.publicKey());
    EXPECT_FALSE(decodeUpdatePublicKey(""));
    EXPECT_FALSE(decodeUpdatePublicKey("not a key"));
    // Both of these are valid base64, one byte short and one byte over, so it is the decoded
    // length that is refused.
    EXPECT_FALSE(decodeUpdatePublicKey(base64Encode(std::string(31, 'k'))));
    EXPECT_FALSE(decodeUpdatePublicKey(base64Encode(std::string(33, 'k'))));
}

}  // namespace
}  // namespace tallimo
