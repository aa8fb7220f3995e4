// The app's style: a menu bar no longer reads its overflow button's icon when it is made, and the
// icon, once drawn, is the base style's own.
#include "ui/app/AppStyle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>

#include "tests/support/QtTestApplication.h"

namespace tallimo {
namespace {

// The base style, counting how often the overflow icon is asked of it.
class CountingStyle final : public QProxyStyle {
public:
    CountingStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton) ++asked;
        return QProxyStyle::standardIcon(which, option, widget);
    }
    mutable int asked = 0;
};

QImage pixels(const QIcon& icon) { return icon.pixmap(QSize(16, 16), 1.0).toImage(); }

TEST(AppStyleTest, InstallsItselfOnceOverTheStyleInPlace) {
    testing::ensureQtApplication("test_ui_app");
    QStyle* before = QApplication::style();
    AppStyle::install();
    auto* installed = qobject_cast<AppStyle*>(QApplication::style());
    ASSERT_NE(installed, nullptr);
    if (!qobject_cast<AppStyle*>(before)) {
        EXPECT_EQ(installed->baseStyle(), before) << "the style in place becomes the base";
    }
    AppStyle::install();
    EXPECT_EQ(QApplication::style(), installed);
}

TEST(AppStyleTest, MenuBarOverflowIconIsReadWhenFirstDrawn) {
    testing::ensureQtApplication("test_ui_app");
    auto* counting = new CountingStyle;
    QApplication::setStyle(new AppStyle(counting));

    QMenuBar bar;
    bar.addMenu(QStringLiteral("File"));
    auto* overflow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    EXPECT_EQ(counting->asked, 0);
    EXPECT_FALSE(overflow->icon().isNull());

    const QImage drawn = pixels(overflow->icon());
    EXPECT_EQ(counting->asked, 1);
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    EXPECT_EQ(drawn, pixels(fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
    delete fusion;
    pixels(overflow->icon());
    EXPECT_EQ(counting->asked, 1) << "read once";

    // Back to a plain app style for the other tests of this program.
    QApplication::setStyle(new AppStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
}

}  // namespace
}  // namespace tallimo
