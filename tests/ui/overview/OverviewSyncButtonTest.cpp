// The sync button's symbols: every state of the sync draws a picture of the desktop's icon theme,
// and a failure draws one no other state draws (the theme's picture for it was that of sync off).
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "core/app/presentation/OverviewSyncStatus.h"
#include "tests/support/QtTestApplication.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {
namespace {

TEST(OverviewSyncButtonSymbols, AFailureDrawsASymbolOfItsOwn) {
    testing::ensureQtApplication("overview-sync-button-test");
    const std::string failure = "exclamationmark.icloud";
    const auto failed = SymbolIcon::iconName(OverviewSyncStatus::drawnSymbol(failure));
    ASSERT_TRUE(failed);
    // Every other state the sync or the demo mode names.
    for (const char* state : {"arrow.triangle.2.circlepath.icloud", "icloud.slash", "key.icloud", "icloud.and.arrow.up",
                              "icloud", "checkmark.icloud"}) {
        const auto drawn = SymbolIcon::iconName(OverviewSyncStatus::drawnSymbol(state));
        ASSERT_TRUE(drawn) << state;
        EXPECT_NE(*drawn, *failed) << state << " draws what a failure draws";
    }
    const QImage off = SymbolIcon::pixmap(OverviewSyncStatus::drawnSymbol("icloud.slash"), 18, Qt::black).toImage();
    const QImage failing = SymbolIcon::pixmap(OverviewSyncStatus::drawnSymbol(failure), 18, Qt::black).toImage();
    ASSERT_FALSE(failing.isNull());
    EXPECT_NE(off, failing);
}

}  // namespace
}  // namespace tallimo
