/*
 * Checks the table that maps each usage provider to its entry: the loop over kAllUsageProviders
 * finds misplaced, incomplete or duplicate entries, and a second test fixes the order of the demo
 * services.
 */
#include "core/fetch/ServiceTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tallimo {
namespace {

TEST(ServiceTableTest, EveryServiceHasItsOwnEntryInTheEnumerationsOrder) {
    std::set<std::string> names;
    for (const auto provider : kAllUsageProviders) {
        const ServiceEntry& entry = serviceEntry(provider);
        EXPECT_EQ(entry.provider, provider) << rawValue(provider);
        EXPECT_NE(entry.fetch, nullptr) << rawValue(provider);
        // Must be an ASSERT: inserting a null name into the string set below would be undefined.
        ASSERT_NE(entry.notificationName, nullptr) << rawValue(provider);
        EXPECT_TRUE(names.insert(entry.notificationName).second) << entry.notificationName;
    }
    EXPECT_EQ(std::string(serviceEntry(UsageProvider::opencodego).notificationName), "OpenCode Go");
}

TEST(ServiceTableTest, DemoModeShowsTheFiveOAuthServicesInOrder) {
    EXPECT_EQ(demoServices(),
              (std::vector<UsageProvider>{UsageProvider::codex, UsageProvider::claude, UsageProvider::grok,
                                          UsageProvider::kimi, UsageProvider::cursor}));
}

}  // namespace
}  // namespace tallimo
