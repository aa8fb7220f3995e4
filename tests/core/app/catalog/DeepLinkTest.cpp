#include "core/app/catalog/DeepLink.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

// Upper case matters here: the printing test compares url() with this text character by character,
// while parsing takes either case.
constexpr const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(DeepLink, ParsesTheWidgetsLinks) {
    const auto id = *Uuid::parse(kId);
    struct Case {
        std::string url;
        DeepLink expected;
    };
    const Case cases[] = {
        {"tallimo://provider/codex", {UsageProvider::codex}},
        {"tallimo://provider/opencodego", {UsageProvider::opencodego}},
        {"TALLIMO://Provider/commandcode", {UsageProvider::commandcode}},  // scheme and host ignore case
        {std::string("tallimo://connection/") + kId, {id}},
        {"tallimo://connection/e621e1f8-c36c-495a-93fc-0c247a3e6e5f", {id}},
    };
    for (const auto& c : cases) {
        const auto link = DeepLink::parse(c.url);
        // Asserts rather than expects, because the next line dereferences the link; the first
        // refused address therefore ends the test.
        ASSERT_TRUE(link) << c.url;
        EXPECT_EQ(*link, c.expected) << c.url;
    }
}

TEST(DeepLink, RefusesEverythingElse) {
    const std::string connection = std::string("tallimo://connection/") + kId;
    // The host ignores case but the provider name does not, so "Codex" is refused, and "%63odex"
    // is not decoded to "codex". Each host takes only its own kind of value, so a UUID under
    // provider fails too. The last entry needs its explicit length: the visible text has 24
    // characters and the 25th is a NUL, which a plain C string would lose, leaving a valid link.
    for (const std::string& url : std::initializer_list<std::string>{"",
                                                                     "tallimo:",
                                                                     "tallimo://",
                                                                     "tallimo://provider",
                                                                     "tallimo://provider/",
                                                                     "tallimo://provider/Codex",
                                                                     "tallimo://provider/openai",
                                                                     "tallimo://provider/codex/",
                                                                     "tallimo://provider/codex/extra",
                                                                     "tallimo://provider/codex?x=1",
                                                                     "tallimo://provider/codex#x",
                                                                     "tallimo://provider/%63odex",
                                                                     "tallimo://provider/codex ",
                                                                     "tallimo://user@provider/codex",
                                                                     "tallimo://provider:80/codex",
                                                                     "tallimo:///codex",
                                                                     "tallimo://settings/codex",
                                                                     "tallimo:provider/codex",
                                                                     "other://provider/codex",
                                                                     "https://provider/codex",
                                                                     "tallimo://connection/not-a-uuid",
                                                                     "tallimo://connection/codex",
                                                                     "tallimo://provider/" + std::string(kId),
                                                                     connection + "/",
                                                                     "tallimo://connection/{" + std::string(kId) + "}",
                                                                     "tallimo://provider/" + std::string(300, 'a'),
                                                                     std::string("tallimo://provider/codex\0", 25)}) {
        EXPECT_FALSE(DeepLink::parse(url)) << url;
    }
}

TEST(DeepLink, PrintsTheCanonicalLinkThatParsesBack) {
    const DeepLink provider{UsageProvider::opencodego};
    EXPECT_EQ(provider.url(), "tallimo://provider/opencodego");
    // Built from the lower-case spelling so that the upper-case output shows url() normalising the
    // UUID instead of echoing the input.
    const DeepLink connection{*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")};
    EXPECT_EQ(connection.url(), std::string("tallimo://connection/") + kId);  // upper case, as the widget links
    // Compares the optional itself with the link: an empty optional is unequal to a value, so a
    // printed link that fails to parse is caught without a dereference.
    for (const auto& link : {provider, connection}) EXPECT_EQ(DeepLink::parse(link.url()), link);
}

}  // namespace
}  // namespace tallimo
