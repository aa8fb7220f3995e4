/*
 * Checks that a change counts as unsaved for as long as some write still carries it. A scope opens
 * a change, current() gives a write what it must carry, and the count drops once the last holder
 * is cleared. Carrying puts the same changes in force on another thread, and merging joins two
 * sets. Counts are compared with the value read at the start of each test, not with zero.
 */
#include "core/platform/UserChanges.h"

#include <gtest/gtest.h>

#include <thread>

namespace tallimo {
namespace {

TEST(UserChangesTest, AChangeIsUnsavedWhileAWriteCarriesItAndNestedScopesJoinIt) {
    const auto before = UserChanges::unsaved();
    UserChanges::Carried firstWrite;
    UserChanges::Carried secondWrite;
    {
        const UserChanges::Scope rename;
        firstWrite = UserChanges::current();
        {
            const UserChanges::Scope inner;  // the same act, not a second change
            secondWrite = UserChanges::current();
        }
    }
    ASSERT_EQ(firstWrite.size(), 1u);
    EXPECT_EQ(firstWrite, secondWrite);
    // Both scopes have ended, so only the two carried copies keep the change counted; they hold
    // the same one, hence 1 and not 2.
    EXPECT_EQ(UserChanges::unsaved(), before + 1);
    firstWrite.clear();
    EXPECT_EQ(UserChanges::unsaved(), before + 1) << "the second write has not landed";
    secondWrite.clear();
    EXPECT_EQ(UserChanges::unsaved(), before);

    // A scope that queued nothing leaves nothing unsaved, and nothing is carried outside a scope.
    { const UserChanges::Scope nothingWritten; }
    EXPECT_EQ(UserChanges::unsaved(), before);
    EXPECT_TRUE(UserChanges::current().empty());
}

TEST(UserChangesTest, WorkRunWithWhatAWriteCarriesCarriesItOnAnotherThreadAndMergingKeepsEachOnce) {
    const auto before = UserChanges::unsaved();
    UserChanges::Carried rename;
    UserChanges::Carried removal;
    {
        const UserChanges::Scope scope;
        rename = UserChanges::current();
    }
    {
        const UserChanges::Scope scope;
        removal = UserChanges::current();
    }
    UserChanges::Carried onWriter;
    std::thread([&] {
        const UserChanges::Carrying carrying(rename);
        onWriter = UserChanges::current();
        // A user's scope inside carried work joins what is carried.
        const UserChanges::Scope joined;
        EXPECT_EQ(UserChanges::current(), rename);
    }).join();
    EXPECT_EQ(onWriter, rename);
    EXPECT_TRUE(UserChanges::current().empty());

    UserChanges::Carried collapsed = rename;
    UserChanges::merge(collapsed, removal);
    // The copy above already holds the rename, so the size must stay 2.
    UserChanges::merge(collapsed, rename);
    EXPECT_EQ(collapsed.size(), 2u);
    EXPECT_EQ(UserChanges::unsaved(), before + 2);
    rename.clear();
    removal.clear();
    // This is another holder of the rename; left uncleared, it would keep the final count at
    // before + 1.
    onWriter.clear();
    EXPECT_EQ(UserChanges::unsaved(), before + 2) << "the collapsed store still carries both";
    collapsed.clear();
    EXPECT_EQ(UserChanges::unsaved(), before);
}

}  // namespace
}  // namespace tallimo
