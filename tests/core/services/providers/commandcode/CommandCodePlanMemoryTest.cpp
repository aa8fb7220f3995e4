/*
 * Checks the store that remembers a plan per key hash for a limited time. Each call takes the
 * current time as an argument, so the tests step through an entry's life without a clock. They
 * cover expiry, replacement, removal and the hash used as key.
 */
#include "core/services/providers/commandcode/CommandCodePlanMemory.h"

#include <gtest/gtest.h>

namespace tallimo {
namespace {

const CommandCodePlan kPro{"individual-pro", "Pro", 30};
const CommandCodePlan kMax{"individual-max", "Max", 150};
const Date kNow{700000000};

TEST(CommandCodePlanMemoryTest, EntriesLiveADayOrUntilThePeriodEndsWhicheverIsFirst) {
    struct LifeCase {
        const char* name;
        std::optional<Date> periodEnd;
        Date expiresAt;
    };
    // The life is the smaller of 86400 seconds and the time to the period end: 2 hours gives 7200,
    // 3 days is cut to one day.
    const LifeCase cases[] = {
        {"period ends in 2 hours", kNow.adding(7200), kNow.adding(7200)},
        {"period ends in 3 days", kNow.adding(3 * 86400), kNow.adding(86400)},
        {"no period end", std::nullopt, kNow.adding(86400)},
    };
    for (const LifeCase& c : cases) {
        CommandCodePlanMemory memory;
        memory.remember(kPro, c.periodEnd, "hash", kNow);
        const auto entry = memory.entry("hash", c.expiresAt.adding(-1));
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(*entry, (CommandCodePlanMemory::Entry{kPro, c.periodEnd, c.expiresAt})) << c.name;

        EXPECT_FALSE(memory.entry("hash", c.expiresAt)) << c.name << ": gone exactly at expiry";
        // Asking for the earlier kNow would find an entry that was merely filtered by time; it
        // stays missing because the look-up before erased it.
        EXPECT_FALSE(memory.entry("hash", kNow)) << c.name << ": and removed, not just hidden";
    }
}

TEST(CommandCodePlanMemoryTest, RememberReplacesAndForgetRemovesPerKey) {
    CommandCodePlanMemory memory;
    memory.forget("nobody");  // nothing to remove
    memory.remember(kPro, std::nullopt, "a", kNow);
    memory.remember(kPro, std::nullopt, "b", kNow);
    // The replacement brings its own expiry: the period ends at +60, well before +10 plus a day.
    memory.remember(kMax, kNow.adding(60), "a", kNow.adding(10));
    EXPECT_EQ(memory.entry("a", kNow.adding(20))->plan, kMax);
    EXPECT_EQ(memory.entry("a", kNow.adding(20))->expiresAt, kNow.adding(60));

    memory.forget("a");
    EXPECT_FALSE(memory.entry("a", kNow));
    EXPECT_EQ(memory.entry("b", kNow)->plan, kPro);
}

TEST(CommandCodePlanMemoryTest, KeyHashIsTheHexSha256OfTheKey) {
    EXPECT_EQ(CommandCodePlanMemory::keyHash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_NE(CommandCodePlanMemory::keyHash("abd"), CommandCodePlanMemory::keyHash("abc"));
}

}  // namespace
}  // namespace tallimo
