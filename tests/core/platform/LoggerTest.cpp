/*
 * Checks how log lines are filled in, what private values leave behind, and where finished lines
 * go. The fixture puts a sink in place that appends each line to a shared list, and the tests log
 * and then read that list. The last test takes the sink away again to follow a line to standard
 * error.
 */
#include "core/platform/Logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/platform/AppInfo.h"

namespace tallimo {
namespace {

struct Line {
    LogLevel level;
    std::string category;
    std::string text;
};

// Guards the list while the sink appends. The tests read it without the lock, so they must not log
// from another thread meanwhile.
std::mutex linesMutex;
std::vector<Line> lines;

void keepLine(LogLevel level, const std::string& category, const std::string& text) {
    std::lock_guard lock(linesMutex);
    lines.push_back({level, category, text});
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives a single test, so it is emptied before the sink can add to it.
        lines.clear();
        Logger::setSinkForTesting(&keepLine);
    }
    void TearDown() override { Logger::setSinkForTesting(nullptr); }
};

TEST_F(LoggerTest, RenderFillsPlacesInOrderAndHidesPrivateValues) {
    struct Case {
        const char* format;
        std::vector<LogArgument> args;
        const char* expected;
    };
    // A place without an argument stays as written, so one value for "{} and {}" gives "1.5 and
    // {}", and a surplus argument is dropped.
    const Case cases[] = {
        {"Refresh failed for {}: {}", {Public("claude"), Public("timed out")}, "Refresh failed for claude: timed out"},
        {"account={} status={}", {Private("user@example.com"), Public(401)}, "account=<private> status=401"},
        {"no places", {Public(1)}, "no places"},
        {"{} and {}", {Public(1.5)}, "1.5 and {}"},
        {"{}{}", {Public("a"), Public("b")}, "ab"},
        {"braces { } stay, {} fills", {Public(true)}, "braces { } stay, true fills"},
        {"", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Logger::render(c.format, c.args), c.expected) << c.format;
}

TEST_F(LoggerTest, PrivateArgumentsNeverCarryTheirValue) {
    const LogArgument argument = Private(std::string("refresh-token-value"));
    // The value is already gone from the argument itself, so no later step could print it.
    EXPECT_FALSE(argument.isPublic);
    EXPECT_TRUE(argument.text.empty());
    Logger("KimiAuth").info("token={}", argument);
    // Stops the test here if nothing arrived, since the next line reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.find("refresh-token-value"), std::string::npos);
}

TEST_F(LoggerTest, EveryLevelReachesTheSinkWithItsCategory) {
    const Logger logger("ConnectionCatalog");
    EXPECT_EQ(logger.category(), "ConnectionCatalog");
    logger.debug("d {}", Public(1));
    logger.info("i {}", Public(2));
    logger.notice("n {}", Public(3));
    logger.error("e {}", Public(4));
    logger.fault("f {}", Public(5));
    ASSERT_EQ(lines.size(), 5u);
    const LogLevel levels[] = {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault};
    const char* texts[] = {"d 1", "i 2", "n 3", "e 4", "f 5"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].level, levels[i]);
        EXPECT_EQ(lines[i].category, "ConnectionCatalog");
        EXPECT_EQ(lines[i].text, texts[i]);
    }
}

TEST_F(LoggerTest, WithoutAJournalLinesGoToStandardError) {
    if (access("/run/systemd/journal/socket", F_OK) == 0) GTEST_SKIP() << "a journal is running here";
    // Removes the fixture's sink, which would otherwise take the line before it reached standard
    // error.
    Logger::setSinkForTesting(nullptr);
    ::testing::internal::CaptureStderr();
    Logger("UsageService").error("Usage request failed: {} {}", Public(503), Private("cookie"));
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find(AppInfo::bundleIdentifier()), std::string::npos) << output;
    EXPECT_NE(output.find("UsageService"), std::string::npos) << output;
    EXPECT_NE(output.find("Usage request failed: 503 <private>\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("cookie"), std::string::npos) << output;
}

}  // namespace
}  // namespace tallimo
