// The sheet that explains where credentials are kept: its fixed rows in words that are true here,
// its width, and "Got it" and Return both closing it.
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "tests/ui/window/WindowTestWorld.h"
#include "ui/window/CredentialInfoView.h"

namespace tallimo {
namespace {

class CredentialInfoViewTest : public testing::WindowTestWorld {};

TEST_F(CredentialInfoViewTest, ThreeRowsInLinuxTermsAndTwoWaysToClose) {
    // Each pass needs its own sheet, as the first way of closing has already ended the other one.
    for (const bool byReturn : {false, true}) {
        CredentialInfoView sheet(environment());
        sheet.show();
        settle();
        EXPECT_EQ(sheet.width(), CredentialInfoView::kWidth);
        const auto titles = sheet.findChildren<QLabel*>("rowTitle");
        const auto texts = sheet.findChildren<QLabel*>("rowText");
        ASSERT_EQ(titles.size(), 3);
        ASSERT_EQ(texts.size(), 3);
        EXPECT_EQ(titles[0]->text(), "Saved in the system keyring");
        EXPECT_EQ(titles[2]->text(), "You control your connections");
        // All labels are searched, not only the rows. The match is case-sensitive and finds parts
        // of words: "machine" would pass, "Machine" would fail.
        for (QLabel* label : sheet.findChildren<QLabel*>()) {
            for (const char* word : {"Keychain", "iCloud", "Mac"}) {
                EXPECT_FALSE(label->text().contains(QLatin1String(word))) << label->text().toStdString();
            }
        }
        EXPECT_TRUE(texts[1]->text().contains("credentials are not synced between computers"));
        EXPECT_TRUE(texts[0]->wordWrap());

        if (byReturn) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // The key goes to the sheet itself, so the test does not depend on which child has the
            // focus.
            QApplication::sendEvent(&sheet, &press);
        } else {
            sheet.findChild<QPushButton*>("gotIt")->click();
        }
        settle();
        EXPECT_FALSE(sheet.isVisible());
        // Closing by Escape or the window's close button would give Rejected, so this tells that
        // both ways accept the dialog.
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace tallimo
