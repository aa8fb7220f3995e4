#pragma once
// A view environment of the tests' own: a fake clock, a desktop that says light (or dark), no
// preference suites unless asked, English in UTC, percentages in their used form.
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo::testing {

class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApplication("test_ui_components");
        makeHost(false);
    }

    void makeHost(bool dark, bool reducedMotion = false, std::shared_ptr<PreferencesSuite> shared = nullptr,
                  std::optional<UsageDisplayPreference> display = UsageDisplayPreference::used) {
        host_.reset();
        ViewEnvironmentHost::Options options;
        options.clock = &clock_;
        options.shared = std::move(shared);
        desktop_ = new StaticDesktopAppearanceSource(
            DesktopAppearance{dark ? DesktopColorScheme::dark : DesktopColorScheme::light, false, reducedMotion});
        options.desktop.reset(desktop_);
        options.paletteIsDark = false;
        options.runsMinuteTimer = false;
        options.locale = "en_US";
        options.timeZone = "UTC";
        options.fixedDisplay = display;
        host_ = std::make_unique<ViewEnvironmentHost>(std::move(options));
    }

    const ViewEnvironment& env() const { return host_->environment(); }

    /// The widget drawn at its own size on a transparent image.
    static QImage render(QWidget& widget) {
        widget.ensurePolished();
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    FakeClock clock_{Date::fromUnix(1776160800)};  // 2026-04-14 10:00 UTC
    StaticDesktopAppearanceSource* desktop_ = nullptr;
    std::unique_ptr<ViewEnvironmentHost> host_;
};

/// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace tallimo::testing
