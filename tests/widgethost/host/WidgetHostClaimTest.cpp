#include "widgethost/host/WidgetHostClaim.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace tallimo {
namespace {

// Two hosts of one session: the second ends while the first runs, waits while it quits (it may still
// store its widgets' places), and runs once it has gone. Each claim opens its files on its own, as
// another process would.
TEST(WidgetHostClaimTest, AStartEndsBesideARunningHostWaitsForAQuittingOneAndRunsOnceItHasGone) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto first = std::make_unique<WidgetHostClaim>(folder.path());
    ASSERT_EQ(first->tryTake(), WidgetHostClaim::Outcome::owner);
    EXPECT_EQ(first->tryTake(), WidgetHostClaim::Outcome::owner) << "taking it again changes nothing";

    WidgetHostClaim second(folder.path());
    EXPECT_EQ(second.tryTake(), WidgetHostClaim::Outcome::anotherRuns);
    first->quitting();
    EXPECT_EQ(second.tryTake(), WidgetHostClaim::Outcome::ownerQuitting);
    EXPECT_EQ(second.tryTake(), WidgetHostClaim::Outcome::ownerQuitting) << "still there while it stores";
    first.reset();
    EXPECT_EQ(second.tryTake(), WidgetHostClaim::Outcome::owner);

    WidgetHostClaim third(folder.path());
    EXPECT_EQ(third.tryTake(), WidgetHostClaim::Outcome::anotherRuns);
}

}  // namespace
}  // namespace tallimo
