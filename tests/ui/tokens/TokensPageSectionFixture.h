#pragma once
// What the token mix, habits and MCP server tests share (apart from the breakdown and heatmap
// fixture, which builds its own environment): the components' test environment (English, UTC, a
// fixed clock), the demo profile of that clock with its derived data, the texts a section shows,
// and the page over a store that answers with a given profile.
#include <QLabel>

#include <memory>

#include "core/app/presentation/TokensProfileDerived.h"
#include "core/app/tokens/TokensCalendar.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"
#include "tests/ui/components/ComponentsFixture.h"
#include "ui/tokens/TokensProfileView.h"

namespace tallimo::testing {

class TokensPageSectionTest : public ComponentsTest {
protected:
    std::string today() const { return tokensLocalDayKey(clock_.now(), "UTC"); }
    TokensProfile demoProfile() const { return TokensProfile::demo(TokensProfilePeriod::all, clock_.now()); }
    TokensProfileDerived derivedOf(const TokensProfile& profile) const {
        return TokensProfileDerived::make(profile, today(), {});
    }

    /// The texts of the labels named `name` under `root`, in order.
    static QStringList texts(const QWidget& root, const char* name) {
        QStringList result;
        for (auto* label : root.findChildren<QLabel*>(QString::fromLatin1(name))) result << label->text();
        return result;
    }

    /// The page, linked and loaded with `profile`.
    TokensProfileView& pageWith(TokensProfile profile) {
        store_ = std::make_unique<TokensProfileStore>(
            PreferencesSuite::standard(), std::nullopt, nullptr, queue_,
            [profile](const std::string&, TokensProfilePeriod, std::stop_token) { return profile; },
            [](const std::string&) {});
        page_ = std::make_unique<TokensProfileView>(env(), *store_);
        store_->link(profile.user.username);
        queue_.drainUntil([this] {
            QCoreApplication::processEvents();
            return page_->state() == TokensProfileView::State::linked;
        });
        QCoreApplication::processEvents();
        return *page_;
    }

    void TearDown() override {
        page_.reset();
        store_.reset();
    }

    TestEnvironment files_;
    ManualMainQueue queue_;
    std::unique_ptr<TokensProfileStore> store_;
    std::unique_ptr<TokensProfileView> page_;
};

}  // namespace tallimo::testing
