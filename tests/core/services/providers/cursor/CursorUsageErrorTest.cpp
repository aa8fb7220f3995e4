/*
 * Pins down the user-facing text of CursorUsageError values and the way they compare. The first
 * test builds one value through each factory it lists and checks message() against an exact
 * string, so a reworded message has to be changed here too. The second checks that two errors are
 * equal when both their kind and the data they carry agree.
 */
#include "core/services/providers/cursor/CursorUsageError.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace tallimo {
namespace {

TEST(CursorUsageErrorTest, MessagesAreTheEnglishTexts) {
    testing::TestEnvironment environment;
    // Carried data reaches the text in different ways: server puts status and detail into its
    // sentence, usageUnavailable shows its argument unchanged, and loginRejected leaves its 410
    // out.
    const std::pair<CursorUsageError, std::string> cases[] = {
        {CursorUsageError::server(500, "Bad gateway"), "Cursor request failed (500): Bad gateway"},
        {CursorUsageError::loginRejected(410), "Cursor did not approve this login. Please try again."},
        {CursorUsageError::usageUnavailable("Included usage limit missing from API response."),
         "Included usage limit missing from API response."},
        {CursorUsageError::unauthorized(), "The Cursor connection expired. Reconnect your account."},
        {CursorUsageError::invalidResponse(), "Cursor returned data that could not be recognized."},
        {CursorUsageError::pollTimedOut(), "The Cursor login timed out. Please try again."},
        {CursorUsageError::noActiveSubscription(), "No active Cursor subscription."},
        {CursorUsageError::missingRefreshToken(), "The Cursor connection can no longer be refreshed. Connect again."},
        {CursorUsageError::missingTokens(), "Cursor did not return a complete login response."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(CursorUsageErrorTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(CursorUsageError::server(500, "a"), CursorUsageError::server(500, "a"));
    EXPECT_NE(CursorUsageError::server(500, "a"), CursorUsageError::server(502, "a"));
    EXPECT_NE(CursorUsageError::server(500, "a"), CursorUsageError::server(500, "b"));
    // The login text has no status in it, so comparing messages could not be relied on to tell 400
    // from 410; equality has to look at the number itself.
    EXPECT_NE(CursorUsageError::loginRejected(400), CursorUsageError::loginRejected(410));
    EXPECT_NE(CursorUsageError::unauthorized(), CursorUsageError::invalidResponse());
}

}  // namespace
}  // namespace tallimo
