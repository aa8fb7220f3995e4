#pragma once
// A light environment for one tokens-page section on its own: a fixed clock at noon of a day of the
// demo profile, English texts in UTC, and helpers that read what a section shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <memory>

#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensProfile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo::testing {

class TokensSectionTest : public ::testing::Test {
protected:
    TokensSectionTest() { ensureQtApplication("test_ui_tokens"); }

    const ViewEnvironment& environment() {
        if (!host_) host_ = std::make_unique<ViewEnvironmentHost>(testViewEnvironmentOptions(clock_));
        return host_->environment();
    }
    std::string today() { return tokensLocalDayKey(environment().now(), "UTC"); }
    /// A year of the demo ending today.
    TokensProfile demoProfile() { return TokensProfile::demo(TokensProfilePeriod::all, clock_.now()); }

    /// The texts of the labels named `name` under `root`, in tree order (full texts of eliding labels).
    static QStringList texts(const QWidget& root, const char* name) {
        QStringList result;
        for (auto* label : root.findChildren<QLabel*>(QString::fromLatin1(name))) {
            auto* elided = qobject_cast<ElidedLabel*>(label);
            result << (elided ? elided->fullText() : label->text());
        }
        return result;
    }
    static QString text(const QWidget& root, const char* name) {
        const auto all = texts(root, name);
        return all.isEmpty() ? QString() : all.front();
    }
    static void click(QWidget& widget, QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&widget, &release);
    }
    static void hover(QWidget& widget, QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
    }

    TestEnvironment env_;
    FakeClock clock_{Date{786974400}};  // noon of 2025-12-09
    std::unique_ptr<ViewEnvironmentHost> host_;
};

}  // namespace tallimo::testing
