// The tokens page against a leaderboard answered by the fake loader: its four states, linking with
// the name check, refreshing, unlinking, the failed state's buttons, the page actions, the demo
// profile in demo mode, and the safe forms of links, avatars and profile texts.
#include "ui/tokens/TokensProfileView.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "core/app/presentation/TokensProfileLinks.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensClientNames.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/BackgroundWriter.h"
#include "core/platform/Tasks.h"
#include "core/platform/UrlOpener.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "tests/core/app/tokens/TokensTestData.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/HandDrivenAnimations.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HeldReceiptPrinter.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestAppModel.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/TokensColors.h"
#include "ui/components/TokensReceiptPrinter.h"
#include "ui/tokens/ContributionsDaySummary.h"
#include "ui/tokens/TokensAvatarView.h"
#include "ui/tokens/TokensDayBarButton.h"
#include "ui/tokens/TokensHeatmapGrid.h"
#include "ui/tokens/TokensOnboarding.h"
#include "ui/tokens/TokensProfileCard.h"
#include "ui/tokens/TokensSetupGuide.h"
#include "ui/tokens/TokensTodaySection.h"
#include "ui/tokens/TokensUsageChart.h"
#include "ui/tokens/TokensUsageChartSection.h"

namespace tallimo {
namespace {

using testing::FakeUrlLoader;
using State = TokensProfileView::State;

const std::string kUsers = std::string(endpoints::kTokenLeaderboardBaseURL) + "/api/users/";

class RecordingOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

// A leaderboard whose answers wait until the test lets them through.
class GatedLeaderboard {
public:
    TokensProfileStore::Loader loader() {
        return [this](const std::string& name, TokensProfilePeriod period, std::stop_token stop) {
            gate_.wait();
            return TokensProfile::fetch(name, period, http, stop);
        };
    }
    void open() { opened_.set_value(); }
    FakeUrlLoader http;

private:
    std::promise<void> opened_;
    std::shared_future<void> gate_ = opened_.get_future().share();
};

std::string replyFor(const std::string& name, const std::string& extra = {}) {
    return R"({"user":{"username":")" + name + R"(","displayName":"<b>Coder</b> One","rank":12,"verified":true},)" +
           R"("period":"all","updatedAt":"2025-03-10T11:00:00Z","stats":{"totalTokens":1234567,"totalCost":45.2},)" +
           R"("dateRange":{"start":"2025-03-01","end":"2025-03-10"},)" +
           R"("contributions":[{"date":"2025-03-10","totals":{"tokens":500,"cost":2},"tokenBreakdown":{"input":500},)" +
           R"("clients":[{"client":"claude","modelId":"m1","cost":2,"tokens":{"input":500}}]}])" + extra + "}";
}

class TokensProfileViewTest : public ::testing::Test {
protected:
    TokensProfileViewTest() { testing::ensureQtApplication("test_ui_tokens"); }

    const ViewEnvironment& environment() {
        if (!host_) {
            host_ = std::make_unique<ViewEnvironmentHost>(testing::testViewEnvironmentOptions(clock_));
            host_->environment().urlOpener = &opener_;
        }
        return host_->environment();
    }
    std::unique_ptr<TokensProfileStore> makeStore(TokensProfileStore::Loader loader) {
        return std::make_unique<TokensProfileStore>(PreferencesSuite::standard(), env_.root() / "TokensProfile",
                                                    nullptr, queue_, std::move(loader), [](const std::string&) {});
    }
    TokensProfileStore::Loader httpLoader() {
        return [this](const std::string& name, TokensProfilePeriod period, std::stop_token stop) {
            return TokensProfile::fetch(name, period, http_, stop);
        };
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            queue_.drain();
            QCoreApplication::processEvents();
        }
    }
    bool settleUntil(const std::function<bool()>& done) {
        const bool reached = queue_.drainUntil(done);
        settle();
        return reached;
    }
    template <class T = QWidget>
    static T* child(const QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }
    static bool shown(const QWidget& root, const char* name) {
        auto* widget = child(root, name);
        return widget && widget->isVisibleTo(&root);
    }

    testing::TestEnvironment env_;
    testing::FakeClock clock_{Date{tokensDateOf("2025-03-10") + 12 * 3600}};
    testing::ManualMainQueue queue_;
    FakeUrlLoader http_;
    RecordingOpener opener_;
    std::unique_ptr<ViewEnvironmentHost> host_;

    static double tokensDateOf(const char* key);
};

double TokensProfileViewTest::tokensDateOf(const char* key) {
    // 2025-03-01 is 762480000 seconds after 1 January 2001.
    const int day = std::atoi(key + 8);
    return 762480000.0 + (day - 1) * 86400.0;
}

TEST_F(TokensProfileViewTest, LinkingValidatesTheNameThenShowsTheProfileAndUnlinkingReturnsToTheForm) {
    http_.route(kUsers, FakeUrlLoader::json(200, replyFor("Coder1")));
    auto store = makeStore(httpLoader());
    TokensProfileView page(environment(), *store);
    page.show();
    settle();
    ASSERT_EQ(page.state(), State::unlinked);
    EXPECT_EQ(page.subtitle(), QStringLiteral("Link a profile"));
    EXPECT_FALSE(shown(page, "pageActions"));
    auto* field = child<QLineEdit>(page, "usernameField");
    auto* link = child<QPushButton>(page, "linkButton");
    ASSERT_TRUE(field && link);
    // Blank input keeps the button off; Return still tries and shows the name check's message.
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(link->isEnabled());
    Q_EMIT field->returnPressed();
    settle();
    EXPECT_TRUE(shown(page, "formError"));
    EXPECT_EQ(child<QLabel>(page, "formError")->text(),
              QStringLiteral("Enter a GitHub username or a Token Leaderboard profile link."));
    EXPECT_TRUE(http_.requests().empty());
    // A profile link of the service links its user.
    field->setText(QStringLiteral(" https://www.tokens-leaderboard.invalid/u/coder1?tab=x "));
    EXPECT_TRUE(link->isEnabled());
    link->click();
    ASSERT_TRUE(settleUntil([&] { return page.state() == State::linked; }));
    ASSERT_EQ(http_.requests().size(), 1u);
    EXPECT_NE(http_.requests()[0].url.find("/api/users/coder1"), std::string::npos);
    // The service's form of the name is the one linked.
    EXPECT_EQ(page.subtitle(), QStringLiteral("@Coder1"));
    EXPECT_TRUE(shown(page, "pageActions"));
    EXPECT_TRUE(shown(page, "shareMenu"));
    EXPECT_TRUE(shown(page, "profileActions"));
    // The header: names are plain text, the rank links to the leaderboard, verified has its badge.
    EXPECT_EQ(child<QLabel>(page, "profileName")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>(page, "profileName")->toolTip(), QString());
    EXPECT_EQ(static_cast<ElidedLabel*>(child<QLabel>(page, "profileName"))->fullText(),
              QStringLiteral("<b>Coder</b> One"));
    EXPECT_EQ(child<QLabel>(page, "profileUsername")->text(), QStringLiteral("@Coder1"));
    EXPECT_NE(child(page, "verifiedBadge"), nullptr);
    child<QToolButton>(page, "rankLink")->click();
    ASSERT_EQ(opener_.opened.size(), 1u);
    EXPECT_EQ(opener_.opened.back(), std::string(endpoints::kTokenLeaderboardBaseURL) + "/leaderboard");
    // The overview's five statistics.
    EXPECT_EQ(page.findChildren<QWidget*>(QStringLiteral("overviewStat")).size(), 5);
    // "Open on …" opens the user's public page.
    page.openPublicProfile();
    EXPECT_EQ(opener_.opened.back(), std::string(endpoints::kTokenLeaderboardBaseURL) + "/u/Coder1");
    // Today has tokens: the share menu offers today and the three ranges.
    child<QToolButton>(page, "shareMenu")->menu()->aboutToShow();
    EXPECT_EQ(child<QToolButton>(page, "shareMenu")->menu()->actions().size(), 4);

    // Unlink: the form is back with what was typed, and the actions go.
    page.unlinkProfile();
    settle();
    EXPECT_EQ(page.state(), State::unlinked);
    EXPECT_FALSE(shown(page, "pageActions"));
    EXPECT_EQ(field->text(), QStringLiteral(" https://www.tokens-leaderboard.invalid/u/coder1?tab=x "));
    EXPECT_FALSE(store->username());
}

TEST_F(TokensProfileViewTest, AStoredNameLoadsOnShowingThenFailsAndTryAgainLoadsIt) {
    PreferencesSuite::standard()->setString(kTokensProfileUsernameKey, "ghost");
    GatedLeaderboard leaderboard;
    leaderboard.http.route(kUsers, FakeUrlLoader::json(404, "{}"), std::nullopt, 1);
    leaderboard.http.route(kUsers + "ghost", FakeUrlLoader::json(200, replyFor("ghost")));
    leaderboard.http.route(kUsers, FakeUrlLoader::json(404, "{}"), std::nullopt, 1);
    auto store = makeStore(leaderboard.loader());
    TokensProfileView page(environment(), *store);
    EXPECT_EQ(page.subtitle(), QStringLiteral("@ghost"));
    page.show();  // asks the store to load
    settle();
    EXPECT_EQ(page.state(), State::loading);
    EXPECT_TRUE(shown(page, "loadingState"));
    // While it loads: Refresh is replaced by its spinner, no share menu yet, profile actions stay.
    EXPECT_FALSE(shown(page, "refreshUsage"));
    EXPECT_TRUE(shown(page, "refreshSpinner"));
    EXPECT_FALSE(shown(page, "shareMenu"));
    EXPECT_TRUE(shown(page, "profileActions"));

    leaderboard.open();  // the first answer is a 404
    ASSERT_TRUE(settleUntil([&] { return !store->isLoading(); }));
    ASSERT_EQ(page.state(), State::failed);
    EXPECT_EQ(
        child<QLabel>(page, "failedMessage")->text(),
        QStringLiteral("No usage found for this GitHub username yet. Finish step 1 on your computer, then try again."));
    child<QPushButton>(page, "tryAgain")->click();
    ASSERT_TRUE(settleUntil([&] { return page.state() == State::linked; }));

    // A failed refresh keeps the profile and adds the error line.
    leaderboard.http.route(kUsers, FakeUrlLoader::json(500, "{}"));
    child<QToolButton>(page, "refreshUsage")->click();
    ASSERT_TRUE(settleUntil([&] { return !store->isLoading(); }));
    EXPECT_EQ(page.state(), State::linked);
    ASSERT_TRUE(shown(page, "errorLine"));
    EXPECT_EQ(child<QLabel>(page, "errorLine")->text(),
              QStringLiteral("Could not load usage. Check the connection and try again."));
    // A build that names no leaderboard (its host found nowhere) says so rather than blaming the connection.
    FakeUrlLoader::Reply nowhere;
    nowhere.transportError = UrlError::Code::cannotFindHost;
    leaderboard.http.route(kUsers, nowhere);
    child<QToolButton>(page, "refreshUsage")->click();
    ASSERT_TRUE(settleUntil([&] { return !store->isLoading(); }));
    EXPECT_EQ(
        child<QLabel>(page, "errorLine")->text(),
        QStringLiteral("Could not load usage: this build of Tallimo has no Token Leaderboard address configured."));

    // Unlink from the failed state's own button works the same as the menu.
    child<QToolButton>(page, "profileActions")->menu()->findChild<QAction*>(QStringLiteral("unlinkAction"))->trigger();
    settle();
    EXPECT_EQ(page.state(), State::unlinked);
}

// At start the cached profile is read on the background writer; a page shown before that read is
// back is loading, never "Could not load usage" with nothing having failed.
TEST_F(TokensProfileViewTest, APageShownWhileTheCachedProfileIsReadIsLoadingNotFailed) {
    PreferencesSuite::standard()->setString(kTokensProfileUsernameKey, "ghost");
    http_.route(kUsers, FakeUrlLoader::json(200, replyFor("ghost")));
    std::promise<void> release;
    BackgroundWriter::shared().post([held = release.get_future().share()] { held.wait(); });
    auto store = makeStore(httpLoader());
    TokensProfileView page(environment(), *store);
    page.show();
    settle();
    EXPECT_EQ(page.state(), State::loading);
    EXPECT_TRUE(shown(page, "loadingState"));
    EXPECT_FALSE(shown(page, "failedState"));
    EXPECT_TRUE(http_.requests().empty());  // the cache comes first

    release.set_value();
    ASSERT_TRUE(settleUntil([&] { return page.state() == State::linked; }));
    EXPECT_EQ(http_.requests().size(), 1u);
}

TEST_F(TokensProfileViewTest, ABannedProfileShowsTheNoticeInsteadOfTheSections) {
    http_.route(kUsers, FakeUrlLoader::json(200, replyFor("coder1", R"(,"banned":true,"banReason":"  Spam\n")")));
    auto store = makeStore(httpLoader());
    TokensProfileView page(environment(), *store);
    store->link("coder1");
    ASSERT_TRUE(settleUntil([&] { return page.state() == State::linked; }));
    EXPECT_TRUE(shown(page, "unavailableNotice"));
    EXPECT_EQ(child<QLabel>(page, "banReason")->text(), QStringLiteral("Spam"));
    EXPECT_EQ(child(page, "overviewSection"), nullptr);
    EXPECT_EQ(child(page, "attribution"), nullptr);
    EXPECT_FALSE(shown(page, "shareMenu"));
}

TEST_F(TokensProfileViewTest, ExploreDemoShowsTheDemoProfileWithoutProfileActions) {
    testing::TestAppModel world(clock_.now());
    // The environment's bridges follow the model's stores; they go before the model.
    ViewEnvironmentHost::Options options;
    options.useModel(world.model());
    options.clock = &clock_;
    options.standard = world.standard();
    options.desktop = std::make_unique<StaticDesktopAppearanceSource>(DesktopAppearance{});
    options.paletteIsDark = false;
    options.runsMinuteTimer = false;
    options.locale = "en_US";
    options.timeZone = "UTC";
    ViewEnvironmentHost host(std::move(options));
    TokensProfileView page(host.environment());
    page.show();
    world.queue().drain();
    QCoreApplication::processEvents();
    ASSERT_EQ(page.state(), State::unlinked);
    child<QPushButton>(page, "exploreDemo")->click();
    ASSERT_TRUE(world.queue().drainUntil([&] {
        QCoreApplication::processEvents();
        return page.state() == State::linked;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(world.model().isDemoMode());
    EXPECT_TRUE(page.store().isDemo());
    EXPECT_FALSE(shown(page, "profileActions"));
    EXPECT_TRUE(shown(page, "shareMenu"));
    // The demo's attribution names no user: it leads to the home page.
    auto* attribution = child<TokensLinkLine>(page, "attribution");
    ASSERT_NE(attribution, nullptr);
    EXPECT_EQ(attribution->url(), std::string(endpoints::kTokenLeaderboardBaseURL));
    EXPECT_EQ(page.findChildren<QWidget*>(QStringLiteral("overviewStat")).size(), 5);
}

TEST_F(TokensProfileViewTest, LinksEscapeTheNameAndAvatarsLoadOnlyOverHttps) {
    const std::string base = endpoints::kTokenLeaderboardBaseURL;
    EXPECT_EQ(TokensProfileLinks::publicProfile("coder-1"), base + "/u/coder-1");
    EXPECT_EQ(TokensProfileLinks::publicProfile("a/../b?c#d"), base + "/u/a%2F..%2Fb%3Fc%23d");
    EXPECT_EQ(TokensProfileLinks::publicProfile(""), std::nullopt);
    EXPECT_EQ(TokensProfileLinks::attribution(std::nullopt), base);

    TokensProfile profile;
    profile.user.username = "coder1";
    struct Case {
        std::optional<std::string> avatar;
        std::optional<std::string> loadable;
    };
    for (const auto& c : {Case{"https://img.invalid/a.png", "https://img.invalid/a.png"},
                          Case{"http://img.invalid/a.png", std::nullopt}, Case{"file:///etc/passwd", std::nullopt},
                          Case{"HTTPS://img.invalid/b.png", "HTTPS://img.invalid/b.png"},
                          Case{std::nullopt, "https://github.com/coder1.png"}}) {
        profile.user.avatarUrl = c.avatar;
        EXPECT_EQ(TokensProfileLinks::loadableAvatar(profile), c.loadable) << c.avatar.value_or("none");
    }

    // The view loads an https picture off the GUI thread and never asks for anything else.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto pictures = std::make_shared<FakeUrlLoader>();
    pictures->route("https://img.invalid/", FakeUrlLoader::Reply{200, {}, png.toStdString()});
    auto& env = const_cast<ViewEnvironment&>(environment());
    env.imageLoader = pictures;
    profile.user.avatarUrl = "https://img.invalid/a.png";
    profile.user.displayName = "ada lovelace";
    TokensAvatarView loaded(env, profile);
    EXPECT_EQ(loaded.initialsText(), QStringLiteral("AD"));
    bool arrived = false;
    QObject::connect(&loaded, &TokensAvatarView::pictureLoaded, [&arrived] { arrived = true; });
    // The picture arrives through the event loop once the worker has it (bounded, not timed).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    EXPECT_TRUE(loaded.hasPicture());
    profile.user.avatarUrl = "http://img.invalid/b.png";
    TokensAvatarView refused(env, profile);
    EXPECT_FALSE(refused.requestedUrl());
    EXPECT_EQ(pictures->requests().size(), 1u);
    // A blank display name still gives its blanks as initials; none gives the user name's.
    profile.user.displayName = " ";
    EXPECT_EQ(TokensAvatarView::initials(profile.user), QStringLiteral(" "));
    profile.user.displayName.reset();
    EXPECT_EQ(TokensAvatarView::initials(profile.user), QStringLiteral("CO"));
    env.imageLoader = nullptr;
}

std::string encodedPng(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toStdString();
}

double residentPeakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024;
    }
    return 0;
}

// Left half red, right half blue.
QImage halvedPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter(&image).fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

TEST_F(TokensProfileViewTest, AvatarsAreDecodedToTheDrawnSizeAndHugeOnesAreRefusedUndecoded) {
    // A small file may state a huge picture (7000 x 4500 would decode to 126 MB).
    QImage huge(7000, 4500, QImage::Format_Mono);
    huge.fill(0);
    const std::string hugePng = encodedPng(huge);
    ASSERT_LT(hugePng.size(), TokensAvatarView::kMaximumBytes);
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    for (const auto& c :
         {Case{"7000 x 4500", hugePng, false},
          Case{"one side above the limit", encodedPng(QImage(2049, 8, QImage::Format_Mono)), false},
          Case{"4096 x 4096", encodedPng(QImage(4096, 4096, QImage::Format_Mono)), false},
          Case{"an SVG",
               std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80">)"
                           R"(<rect width="40" height="80" fill="red"/><rect x="40" width="40" )"
                           R"(height="80" fill="blue"/></svg>)"),
               false},
          Case{"at the limit", encodedPng(halvedPicture(2048, 2048)), true},
          Case{"not a picture", std::string("<html>not a picture</html>"), false},
          Case{"nothing", std::string(), false}, Case{"wide", encodedPng(halvedPicture(1200, 800)), true},
          Case{"tiny", encodedPng(halvedPicture(4, 4)), true}}) {
        // The peak of resident memory starts again from here: a decode stays far below 64 MB.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double idle = residentPeakMegabytes();
        const QImage picture = TokensAvatarView::decodePicture(c.bytes, 80);
        EXPECT_LT(residentPeakMegabytes() - idle, 64) << c.name;
        EXPECT_EQ(!picture.isNull(), c.decodes) << c.name;
        if (picture.isNull()) continue;
        EXPECT_EQ(picture.size(), QSize(80, 80)) << c.name;
        // The middle of the picture, covering the square: red on the left, blue on the right.
        EXPECT_EQ(picture.pixelColor(5, 40).red(), 255) << c.name;
        EXPECT_EQ(picture.pixelColor(75, 40).blue(), 255) << c.name;
    }

    // In the view: the huge one never arrives, a large one arrives as the small square it is drawn as.
    auto pictures = std::make_shared<FakeUrlLoader>();
    pictures->route("https://img.invalid/huge.png", FakeUrlLoader::Reply{200, {}, hugePng});
    pictures->route("https://img.invalid/large.png",
                    FakeUrlLoader::Reply{200, {}, encodedPng(halvedPicture(1200, 800))});
    auto& env = const_cast<ViewEnvironment&>(environment());
    env.imageLoader = pictures;
    TokensProfile profile;
    profile.user.username = "coder1";
    profile.user.avatarUrl = "https://img.invalid/huge.png";
    TokensAvatarView refused(env, profile);
    profile.user.avatarUrl = "https://img.invalid/large.png";
    TokensAvatarView loaded(env, profile);
    bool arrived = false;
    QObject::connect(&loaded, &TokensAvatarView::pictureLoaded, [&arrived] { arrived = true; });
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    // Both answers are in the event loop now.
    for (int turn = 0; turn < 20 && !arrived; ++turn) QCoreApplication::processEvents();
    ASSERT_TRUE(arrived);
    EXPECT_FALSE(refused.hasPicture());
    const int side = static_cast<int>(std::ceil(TokensAvatarView::kSide * loaded.devicePixelRatioF()));
    EXPECT_EQ(loaded.picture().size(), QSize(side, side));

    // One paint draws the kept square as it is.
    QImage canvas(loaded.size() * loaded.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(loaded.devicePixelRatioF());
    canvas.fill(Qt::transparent);
    loaded.render(&canvas);
    EXPECT_EQ(canvas.pixelColor(8, TokensAvatarView::kSide / 2).red(), 255);
    env.imageLoader = nullptr;
}

TEST_F(TokensProfileViewTest, AnAvatarViewGoesAtOnceWhileItsFetchIsStuckAndTheFetchKeepsItsLoader) {
    std::latch entered(1);
    std::latch open(1);
    auto pictures = std::make_shared<FakeUrlLoader>();
    // A server that never answers and a loader that does not watch the stop token.
    pictures->route([](const HttpRequest&) { return true; },
                    [&](const HttpRequest&) {
                        entered.count_down();
                        open.wait();
                        return FakeUrlLoader::Reply{200, {}, encodedPng(halvedPicture(4, 4))};
                    });
    auto& env = const_cast<ViewEnvironment&>(environment());
    env.imageLoader = pictures;
    TokensProfile profile;
    profile.user.username = "coder1";
    profile.user.avatarUrl = "https://img.invalid/a.png";
    auto view = std::make_unique<TokensAvatarView>(env, profile);
    QObject::connect(view.get(), &TokensAvatarView::pictureLoaded,
                     [] { ADD_FAILURE() << "a picture for a gone view"; });
    if (!testing::downWithinHangGuard(entered)) {
        open.count_down();
        FAIL() << "hang guard: the picture was never asked for";
    }

    // The fetch stays stuck until the test opens it, so a view that waited for it would never go.
    view.reset();
    // The loader goes from everywhere but the fetch (as at quit); the fetch still holds it.
    env.imageLoader = nullptr;
    std::weak_ptr<FakeUrlLoader> loader = pictures;
    pictures.reset();
    EXPECT_FALSE(loader.expired());

    open.count_down();
    ASSERT_TRUE(WorkerThreads::shared().waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_TRUE(loader.expired()) << "the loader went with the fetch";
    QCoreApplication::processEvents();
}

TEST_F(TokensProfileViewTest, TheDisplayedDayFollowsTheSelectionInsideTheRangeAndResetsForAnotherUser) {
    http_.route(kUsers, FakeUrlLoader::json(200, replyFor("coder1")));
    http_.route(kUsers + "other", FakeUrlLoader::json(200, replyFor("other")));
    auto store = makeStore(httpLoader());
    TokensProfileView page(environment(), *store);
    store->link("coder1");
    ASSERT_TRUE(settleUntil([&] { return page.state() == State::linked; }));
    EXPECT_EQ(page.displayedDay(), "2025-03-10");  // today, inside the range
    page.setSelectedDate("2025-03-04");
    EXPECT_EQ(page.displayedDay(), "2025-03-04");
    page.setSelectedDate("2025-02-01");  // outside the range: ignored
    EXPECT_EQ(page.displayedDay(), "2025-03-10");
    clock_.set(Date{tokensDateOf("2025-03-10") + 30 * 86400.0});  // today beyond the range: its last day
    EXPECT_EQ(page.displayedDay(), "2025-03-10");
    page.setSelectedDate("2025-03-05");
    store->link("other");
    ASSERT_TRUE(settleUntil([&] { return store->username() == std::optional<std::string>("other"); }));
    EXPECT_FALSE(page.selectedDate());
}

TEST_F(TokensProfileViewTest, TheSetupGuideListsEachPlatformsCommandsAndCopiesThem) {
    TokensCLISetupGuide guide(environment());
    EXPECT_EQ(guide.picker()->platform(), TokensPlatform::linuxOS) << "opens on the platform the app runs on";
    EXPECT_EQ(guide.list()->copyButtons().size(), TokensTrackerCommands::setup(TokensPlatform::linuxOS).size());
    guide.picker()->setSelection(QStringLiteral("windows"));
    Q_EMIT guide.picker()->selectionChanged(QStringLiteral("windows"));
    ASSERT_EQ(guide.list()->copyButtons().size(), 2u);
    auto* list = guide.list();
    list->copyButtons()[1]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              TokensTrackerCommands::setup(TokensPlatform::windows)[1].command);
    EXPECT_EQ(list->copyButtons()[1]->accessibleName(), QStringLiteral("Copied"));
    EXPECT_EQ(list->copyButtons()[0]->accessibleName(), QStringLiteral("Copy command"));
    list->clearConfirmation();
    EXPECT_EQ(list->copyButtons()[1]->accessibleName(), QStringLiteral("Copy command"));
    EXPECT_FALSE(list->copiedCommand());
    // Every row but the first has a rule above it; commands are plain, selectable text.
    for (auto* command : list->findChildren<QLabel*>(QStringLiteral("command"))) {
        EXPECT_EQ(command->textFormat(), Qt::PlainText);
        EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

}  // namespace
}  // namespace tallimo

// The sections that follow the page's displayed day, over the demo profile.
namespace tallimo {
namespace {

class TokensDaySectionsTest : public TokensProfileViewTest {
protected:
    static constexpr const char* kToday = "2025-03-10";

    // The page over the demo profile of the test's clock, laid out at the window's size.
    std::unique_ptr<TokensProfileView> demoPage(TokensProfileStore& store) {
        auto page = std::make_unique<TokensProfileView>(environment(), store);
        page->resize(900, 640);
        page->show();
        store.link("coder1");
        EXPECT_TRUE(settleUntil([&] { return page->state() == State::linked; }));
        return page;
    }
    std::unique_ptr<TokensProfileStore> demoStore() {
        return makeStore([this](const std::string&, TokensProfilePeriod period, std::stop_token) {
            return TokensProfile::demo(period, clock_.now());
        });
    }
    // The day each day-bound section shows, as its date line reads it.
    struct ShownDays {
        QString today;
        QString summary;
        std::optional<std::string> chart;
    };
    static ShownDays shownDays(const TokensProfileView& page) {
        ShownDays days;
        auto* today = child<TokensTodaySection>(page, "todaySection");
        auto* summary = child<ContributionsDaySummary>(page, "contributionsDaySummary");
        auto* chart = child<TokensUsageChart>(page, "usageChart");
        if (today) days.today = child<QLabel>(*today, "dayTitle")->text();
        if (summary) days.summary = child<QLabel>(*summary, "dayTitle")->text();
        if (chart && chart->displayedDay()) days.chart = chart->model().dayKey(*chart->displayedDay());
        return days;
    }
    static QString longTitle(const std::string& key) { return TokensColors::longDayTitle(key, "en_US"); }
    static void click(QWidget* widget, QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        release(widget, at);
    }
    static void release(QWidget* widget, QPointF at) {
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }
};

TEST_F(TokensDaySectionsTest, ADayPickedInAnySectionMovesEveryDayBoundSectionAtOnce) {
    auto store = demoStore();
    auto page = demoPage(*store);
    auto expectShowing = [&](const std::string& key, const char* step) {
        EXPECT_EQ(page->displayedDay(), key) << step;
        const auto days = shownDays(*page);
        EXPECT_EQ(days.today, longTitle(key)) << step;
        EXPECT_EQ(days.summary, longTitle(key)) << step;
        EXPECT_EQ(days.chart, std::optional<std::string>(key)) << step;
        // Only another day than today offers the way back.
        EXPECT_EQ(shown(*page, "todayButton"), key != kToday) << step;
    };
    expectShowing(kToday, "at first");

    // The header is not made again for another day (its picture would be fetched again).
    const QPointer<QWidget> header = child(*page, "profileHeader");
    auto* scroll = child<QScrollArea>(*page, "loadedScroll");
    scroll->verticalScrollBar()->setValue(300);
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 300);

    // A click on the heatmap's square of the chart's fifth day.
    auto* chart = child<TokensUsageChart>(*page, "usageChart");
    const std::string fifth = *chart->model().dayKey(4);
    auto* grid = child<TokensHeatmapGrid>(*page, "heatmapGrid");
    const auto square = TokensHeatmapGeometry::cellOf(grid->heatmap(), fifth);
    ASSERT_TRUE(square.has_value());
    release(grid, grid->cellCenter(*square));
    settle();
    expectShowing(fifth, "heatmap click");
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 300) << "the reader stays where they were";
    EXPECT_EQ(child(*page, "profileHeader"), header.data());

    // A day bar of the Today section: the strip now ends at the chart's day; its bar before that is
    // the chart's fourth day.
    auto* today = child<TokensTodaySection>(*page, "todaySection");
    auto bars = today->findChildren<TokensDayBarButton*>();
    ASSERT_EQ(bars.size(), 7);
    EXPECT_EQ(bars.back()->bar().key, fifth);
    const std::string earlier = bars[5]->bar().key;
    // (The page made its sections anew for the new day.)
    chart = child<TokensUsageChart>(*page, "usageChart");
    EXPECT_EQ(earlier, *chart->model().dayKey(3));
    bars[5]->click();
    settle();
    expectShowing(earlier, "day bar");

    // The Today button brings today back.
    child<QPushButton>(*page, "todayButton")->click();
    settle();
    expectShowing(kToday, "Today button");

    // A day outside the profile's range is not shown: the page stays on today.
    page->selectDay(QStringLiteral("2019-01-01"));
    settle();
    expectShowing(kToday, "outside the range");
}

TEST_F(TokensDaySectionsTest, NoClickOnTheUsageChartChangesTheDisplayedDay) {
    auto store = demoStore();
    auto page = demoPage(*store);
    ASSERT_EQ(page->displayedDay(), kToday);
    auto* chart = child<TokensUsageChart>(*page, "usageChart");
    const auto plot = chart->plotArea();
    const double slots = chart->model().dayDomain();
    ASSERT_GT(slots, 1);
    // The middle of every day slot, a bar's top and the axis labels below; the last day (today)
    // first, so that a click that selected would leave another day showing.
    for (double slot = slots - 0.5; slot > 0; slot -= 1) {
        for (const double y : {plot.y + 2, plot.y + plot.height / 2, plot.y + plot.height + 8}) {
            click(chart, QPointF(plot.x + plot.width * slot / slots, y));
        }
    }
    settle();
    EXPECT_EQ(page->displayedDay(), kToday);
    EXPECT_EQ(shownDays(*page).summary, longTitle(kToday));
    EXPECT_FALSE(shown(*page, "todayButton"));
    EXPECT_EQ(child<TokensUsageChart>(*page, "usageChart")->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TokensDaySectionsTest, TheHeatmapsDaysAreReachedWithTabMovedWithArrowsAndSelectedWithEnterOrSpace) {
    auto store = demoStore();
    auto page = demoPage(*store);
    page->activateWindow();
    QApplication::setActiveWindow(page.get());
    ASSERT_TRUE(settleUntil([&] { return page->isActiveWindow(); }));
    auto key = [this](int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        settle();
    };
    auto focusedDay = []() -> std::optional<std::string> {
        auto* grid = qobject_cast<TokensHeatmapGrid*>(QApplication::focusWidget());
        if (!grid || !grid->focusedCell()) return std::nullopt;
        return grid->heatmap().cells[*grid->focusedCell()].date;
    };
    // Tab through the page until the keyboard lands in the heatmap.
    for (auto* button : page->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus)) {
            button->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    for (int i = 0; i < 200 && !qobject_cast<TokensHeatmapGrid*>(QApplication::focusWidget()); ++i) key(Qt::Key_Tab);
    ASSERT_TRUE(qobject_cast<TokensHeatmapGrid*>(QApplication::focusWidget())) << "Tab never reached the heatmap";
    EXPECT_EQ(focusedDay(), std::optional<std::string>(kToday)) << "the keyboard starts on the displayed day";

    struct Step {
        int key;
        const char* focused;    // the keyboard's day after the key
        const char* displayed;  // the page's displayed day after it
    };
    const Step steps[] = {
        {Qt::Key_Left, "2025-03-03", kToday},          // a week back, Monday again
        {Qt::Key_Up, "2025-03-02", kToday},            // the day before: Sunday of the week before
        {Qt::Key_Return, "2025-03-02", "2025-03-02"},  // selects; the rebuilt heatmap keeps the keyboard
        {Qt::Key_Down, "2025-03-03", "2025-03-02"},
        {Qt::Key_Right, kToday, "2025-03-02"},
        {Qt::Key_Right, kToday, "2025-03-02"},  // no later day: it stays
        {Qt::Key_Space, kToday, kToday},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        key(step.key);
        EXPECT_EQ(focusedDay(), std::optional<std::string>(step.focused));
        EXPECT_EQ(page->displayedDay(), step.displayed);
    }
    EXPECT_EQ(shownDays(*page).summary, longTitle(kToday));
}

using testing::HandDrivenAnimations;

TEST_F(TokensDaySectionsTest, TheDaysFiguresRollToTheNewDaysValues) {
    HandDrivenAnimations animations;
    auto store = demoStore();
    auto page = demoPage(*store);
    // The cost, a count and the comparison with the average day, and the contributions' day cost.
    const auto figures = [&] {
        auto* today = child(*page, "todaySection");
        return std::vector<RollingNumberLabel*>{
            child<RollingNumberLabel>(*today, "dayCost"),
            child<RollingNumberLabel>(*child(*today, "tokensMetric"), "metricValue"),
            child<RollingNumberLabel>(*today, "averageComparison"),
            child<RollingNumberLabel>(*child(*page, "contributionsDaySummary"), "dayCost")};
    };
    std::vector<QString> todays;
    for (auto* figure : figures()) {
        todays.push_back(figure->text());
        EXPECT_FALSE(figure->isRolling());
    }
    page->selectDay(QStringLiteral("2025-03-03"));
    settle();
    // The new page's figures read the new day's values and roll to them from today's.
    const auto rolled = figures();
    for (std::size_t i = 0; i < rolled.size(); ++i) {
        SCOPED_TRACE(rolled[i]->objectName().toStdString());
        ASSERT_NE(rolled[i]->text(), todays[i]);
        EXPECT_TRUE(rolled[i]->isRolling());
        EXPECT_LT(rolled[i]->progress(), 1);
    }
    animations.advanceBy(RollingNumberLabel::kDurationMs + 1);
    ASSERT_TRUE(testing::processEventsUntil([&] {
        const auto now = figures();
        return std::none_of(now.begin(), now.end(), [](auto* figure) { return figure->isRolling(); });
    }));
}

TEST_F(TokensDaySectionsTest, EverySectionShowsTheDemoDaysFigures) {
    auto store = demoStore();
    auto page = demoPage(*store);
    const auto& profile = *store->profile();
    const auto day = profile.day(kToday);
    ASSERT_GT(day.totals.cost, 0);
    const auto& locale = tokensDisplayLocale();

    auto* today = child<TokensTodaySection>(*page, "todaySection");
    EXPECT_TRUE(shown(*today, "todayLabel"));
    EXPECT_EQ(child<QLabel>(*today, "dayCost")->text(), QString::fromStdString(formatCost(day.totals.cost, locale)));
    EXPECT_EQ(child<QLabel>(*child(*today, "tokensMetric"), "metricValue")->text(),
              QString::fromStdString(formatTokenCount(day.totals.tokens, locale)));
    EXPECT_TRUE(shown(*today, "averageComparison"));
    EXPECT_TRUE(child(*today, "shareDay")->isEnabled());

    auto* chart = child<TokensUsageChartSection>(*page, "usageChartSection");
    EXPECT_EQ(chart->state(), TokensUsageChartState{});  // 30 days of cost, all agents
    EXPECT_EQ(chart->model().series.dates.size(), 30u);
    EXPECT_FALSE(chart->model().bars.empty());
    EXPECT_FALSE(child(*chart, "smoothingPicker"));
    EXPECT_EQ(chart->findChildren<QLabel*>(QStringLiteral("legendLabel")).size(),
              static_cast<qsizetype>(chart->model().series.seriesIDs.size()));

    auto* summary = child<ContributionsDaySummary>(*page, "contributionsDaySummary");
    EXPECT_EQ(child<QLabel>(*summary, "dayCost")->text(), QString::fromStdString(formatCost(day.totals.cost, locale)));
    const auto chips = summary->findChildren<QWidget*>(QStringLiteral("agentChip"));
    EXPECT_EQ(chips.size(), static_cast<qsizetype>(std::min<std::size_t>(4, day.clientDetails().size())));
    ASSERT_FALSE(chips.empty());
    EXPECT_EQ(chips.front()->toolTip(), QString::fromStdString(tokensClientDisplayName(day.clientDetails()[0].client)));
}

TEST_F(TokensDaySectionsTest, ANarrowWindowKeepsTheNameWholeAndThePageWithinIt) {
    auto store = demoStore();
    auto page = demoPage(*store);
    auto* name = static_cast<ElidedLabel*>(child<QLabel>(*page, "profileName"));
    auto* updated = child<QToolButton>(*page, "updatedPill");
    auto* scroll = child<QScrollArea>(*page, "loadedScroll");
    ASSERT_TRUE(name && updated && scroll);
    const QString fullText = updated->text();
    // Width to spare: the pill reads "Updated …".
    EXPECT_EQ(updated->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Too narrow for everything at its natural size: the pill keeps its symbol, and still names
    // itself; the name is whole and nothing scrolls sideways.
    page->resize(470, 640);
    settle();
    EXPECT_EQ(updated->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(updated->accessibleName(), fullText);
    EXPECT_EQ(name->text(), name->fullText());
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    page->resize(900, 640);
    settle();
    EXPECT_EQ(updated->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

// The demo profile was updated 8 minutes ago: the pill says so in one language, German where its
// words are translated, English where they are not. The page's other words ("Today", "Tokens") have
// no translation, so its dates and weekday initials read in English with them.
TEST_F(TokensDaySectionsTest, ThePageReadsInOneLanguage) {
    for (const auto& [locale, text] :
         {std::pair{"en_US", "Updated 8 minutes ago"}, std::pair{"de_DE", "Aktualisiert vor 8 Minuten"},
          std::pair{"ja_JP", "Updated 8 minutes ago"}}) {
        SCOPED_TRACE(locale);
        const_cast<ViewEnvironment&>(environment()).locale = locale;
        auto store = demoStore();
        auto page = demoPage(*store);
        auto* updated = child<QToolButton>(*page, "updatedPill");
        ASSERT_NE(updated, nullptr);
        EXPECT_EQ(updated->text(), QString::fromUtf8(text));
        auto* today = child<TokensTodaySection>(*page, "todaySection");
        ASSERT_NE(today, nullptr);
        EXPECT_EQ(child<QLabel>(*today, "todayLabel")->text(), "Today");
        EXPECT_EQ(shownDays(*page).today, longTitle(kToday));
        EXPECT_EQ(shownDays(*page).summary, longTitle(kToday));
        const auto bars = today->findChildren<TokensDayBarButton*>();
        ASSERT_FALSE(bars.isEmpty());
        for (const auto* bar : bars) {
            EXPECT_EQ(bar->initial(), TokensTodaySection::weekdayInitial(bar->bar().key, "en_US")) << bar->bar().key;
            EXPECT_EQ(bar->accessibleName(), longTitle(bar->bar().key));
        }
    }
}

TEST_F(TokensDaySectionsTest, TheSectionsKeepTheirChoicesWhenTheDayChanges) {
    auto store = demoStore();
    auto page = demoPage(*store);
    page->setBreakdownScope(BreakdownScope::of(TokensAnalysisRange::week));
    page->setBreakdownGrouping(BreakdownGrouping::models);
    page->setMixRange(TokensAnalysisRange::year);
    auto* section = child<TokensUsageChartSection>(*page, "usageChartSection");
    TokensUsageChartState chosen;
    chosen.range = TokensAnalysisRange::year;
    chosen.metric = TokensUsageSeries::Metric::tokens;
    chosen.averaged = false;
    chosen.providerID = "codex";
    section->setState(chosen);
    page->selectDay(QStringLiteral("2025-03-08"));
    settle();
    section = child<TokensUsageChartSection>(*page, "usageChartSection");
    EXPECT_EQ(section->state(), chosen);
    EXPECT_EQ(page->usageChartState(), chosen);
    EXPECT_EQ(section->model().series.seriesIDs, std::vector<std::string>{"codex"});
    EXPECT_EQ(page->breakdownScope(), BreakdownScope::of(TokensAnalysisRange::week));
    EXPECT_EQ(page->breakdownGrouping(), BreakdownGrouping::models);
    EXPECT_EQ(page->mixRange(), TokensAnalysisRange::year);
    // The token mix's range analysis is the derived one, the same as analysing on the spot.
    EXPECT_EQ(page->rangeAnalysis(TokensAnalysisRange::week), store->profile()->analysis(TokensAnalysisRange::week));
}

TEST_F(TokensDaySectionsTest, TheShareButtonPrintsTheDisplayedDayAndWaitsForTheReceipt) {
    testing::HeldReceiptPrinter printer;
    environment();
    host_->environment().receiptPrinter = &printer;
    auto store = demoStore();
    auto page = demoPage(*store);
    page->selectDay(QStringLiteral("2025-03-08"));
    settle();
    auto* share = child<QToolButton>(*page, "shareDay");
    ASSERT_TRUE(share->isEnabled());
    // The screen reader tells the printer from the page's Share menu.
    const auto spoken = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    EXPECT_EQ(spoken(share), QStringLiteral("Share usage receipt"));
    EXPECT_EQ(spoken(child<QToolButton>(*page, "shareMenu")), QStringLiteral("Share"));
    share->click();
    ASSERT_EQ(printer.requests.size(), 1u);
    EXPECT_EQ(printer.requests[0].dayKey, std::optional<std::string>("2025-03-08"));
    // The receipt's figures run up to today, not up to the printed day.
    EXPECT_EQ(printer.requests[0].insights, TokensInsights::make(*store->profile(), kToday));
    EXPECT_FALSE(share->isEnabled());
    EXPECT_TRUE(page->isPrinting());
    printer.pending();
    EXPECT_TRUE(share->isEnabled());
    EXPECT_FALSE(page->isPrinting());
}

}  // namespace
}  // namespace tallimo

// The sections on their own, over small profiles.
namespace tallimo {
namespace {

using testing::dayOfRows;
using testing::row;

TokensProfile marchProfile() {
    TokensProfile profile;
    profile.user.username = "coder1";
    profile.dateRange = {"2025-03-01", "2025-03-10"};
    for (const auto& key : tokensDayKeys(std::string("2025-03-04"), "2025-03-10")) {
        if (key == "2025-03-07") continue;  // a day without an entry
        profile.contributions.push_back(
            dayOfRows(key, {row("claude", "opus", 1000, 2), row("my-own-agent", "m", 10, 0)}));
    }
    return profile;
}

TEST_F(TokensDaySectionsTest, TheTodaySectionOffersTodayBackAndStepsBetweenDays) {
    const auto profile = marchProfile();
    TokensInsights insights;
    insights.tokensPerActiveDay = 505;
    TokensTodaySection onAnEmptyDay(environment(), profile, "2025-03-07", kToday, insights, false);
    std::vector<QString> picked;
    QObject::connect(&onAnEmptyDay, &TokensTodaySection::daySelected,
                     [&](const QString& key) { picked.push_back(key); });

    EXPECT_FALSE(child(onAnEmptyDay, "todayLabel"));
    EXPECT_EQ(child<QLabel>(onAnEmptyDay, "dayTitle")->text(), QStringLiteral("Friday, March 7, 2025"));
    EXPECT_EQ(child<QLabel>(*child(onAnEmptyDay, "messagesMetric"), "metricValue")->text(), QStringLiteral("0"));
    EXPECT_FALSE(child(onAnEmptyDay, "averageComparison"));
    EXPECT_FALSE(child(onAnEmptyDay, "shareDay")->isEnabled());  // nothing to print
    child<QPushButton>(onAnEmptyDay, "todayButton")->click();

    const auto bars = onAnEmptyDay.findChildren<TokensDayBarButton*>();
    ASSERT_EQ(bars.size(), 7);
    EXPECT_EQ(bars.front()->bar().key, "2025-03-04");
    EXPECT_TRUE(bars[3]->bar().selected);
    EXPECT_EQ(bars[0]->toolTip(), QStringLiteral("Mar 4, 2025 \u00B7 $2.00"));
    EXPECT_EQ(bars[3]->toolTip(), QStringLiteral("Mar 7, 2025 \u00B7 $0.00"));
    bars[1]->click();
    EXPECT_EQ(picked, (std::vector<QString>{QString::fromLatin1(kToday), QStringLiteral("2025-03-05")}));

    TokensTodaySection today(environment(), profile, kToday, kToday, insights, false);
    EXPECT_TRUE(child(today, "todayLabel"));
    EXPECT_FALSE(child(today, "todayButton"));
    EXPECT_EQ(child<QLabel>(today, "averageComparison")->text(), QStringLiteral("2.0\u00D7 your average active day"));
    EXPECT_TRUE(child(today, "shareDay")->isEnabled());
    today.setPrinting(true);
    EXPECT_FALSE(child(today, "shareDay")->isEnabled());

    EXPECT_EQ(TokensTodaySection::weekdayInitial("2025-03-10", "en_US"), QStringLiteral("M"));
    EXPECT_EQ(TokensTodaySection::weekdayInitial("2025-03-09", "en_US"), QStringLiteral("S"));
    EXPECT_EQ(TokensTodaySection::weekdayInitial("not a day", "en_US"), QString());
}

TEST_F(TokensDaySectionsTest, TheChartsControlsChangeWhatItDrawsAndItsLegend) {
    std::vector<TokensProfile::Day> days;
    for (const auto& key : tokensDayKeys(std::string("2024-03-11"), "2025-03-10")) {
        days.push_back(dayOfRows(key, {row("claude", "opus", 1000, 2), row("my-own-agent", "m", 10, 0.5)}));
    }
    TokensProfile profile;
    profile.user.username = "coder1";
    profile.dateRange = {"2024-03-11", "2025-03-10"};
    profile.contributions = std::move(days);
    std::map<TokensAnalysisRange, TokensProfile> analyses;
    for (const auto range : kAllTokensAnalysisRanges) analyses.emplace(range, profile.analysis(range));
    const auto legend = [](const QWidget& section) {
        std::vector<QString> texts;
        for (auto* label : section.findChildren<QLabel*>(QStringLiteral("legendLabel"))) {
            if (label->isVisibleTo(&section)) texts.push_back(label->text());
        }
        return texts;
    };

    TokensUsageChartSection section(environment(), std::make_shared<const TokensProfile>(profile),
                                    TokensUsageChartModel::chartWindows(analyses), {"claude", "my-own-agent"}, {},
                                    kToday);
    section.resize(800, 400);
    section.show();
    std::vector<TokensUsageChartState> reported;
    QObject::connect(&section, &TokensUsageChartSection::stateChanged,
                     [&](const TokensUsageChartState& state) { reported.push_back(state); });
    EXPECT_FALSE(child(section, "smoothingPicker"));  // 30 days: nothing to smooth
    EXPECT_EQ(legend(section), (std::vector<QString>{QStringLiteral("Claude Code"), QStringLiteral("my-own-agent")}));
    EXPECT_EQ(section.chart()->valueLabels().back(), QStringLiteral("$3"));

    child<TokensSectionHeader>(section, "")->picker()->choose(static_cast<int>(TokensAnalysisRange::year));
    QCoreApplication::processEvents();
    auto* smoothing = child<TokensRangePicker>(section, "smoothingPicker");
    ASSERT_TRUE(smoothing);
    EXPECT_EQ(legend(section), (std::vector<QString>{QStringLiteral("Claude Code"), QStringLiteral("my-own-agent"),
                                                     QStringLiteral("30-day average")}));
    EXPECT_DOUBLE_EQ(section.chart()->model().barOpacity(), 0.4);

    smoothing->choose(0);  // "Daily"
    QCoreApplication::processEvents();
    EXPECT_TRUE(child(section, "smoothingPicker"));
    EXPECT_EQ(legend(section).size(), 2u);
    EXPECT_TRUE(section.chart()->model().averagePoints.empty());

    auto* provider = child<TokensRangePicker>(section, "providerPicker");
    EXPECT_EQ(provider->options().back().title, QStringLiteral("my-own-agent"));
    provider->choose(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(legend(section), std::vector<QString>{QStringLiteral("my-own-agent")});
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported.back().range, TokensAnalysisRange::year);
    EXPECT_FALSE(reported.back().averaged);
    EXPECT_EQ(reported.back().providerID, "my-own-agent");

    // A window with nothing in it: the note instead of the chart, the controls stay.
    TokensUsageChartState state;
    state.providerID = "absent";
    TokensUsageChartSection empty(environment(), std::make_shared<const TokensProfile>(profile),
                                  TokensUsageChartModel::chartWindows(analyses), {"claude"}, state, kToday);
    EXPECT_TRUE(child(empty, "emptyChart"));
    EXPECT_FALSE(empty.chart());
    EXPECT_TRUE(child(empty, "providerPicker"));
}

}  // namespace
}  // namespace tallimo

namespace tallimo {
namespace {

TEST_F(TokensDaySectionsTest, PastMidnightTheSectionsFollowTheNewToday) {
    auto store = demoStore();
    auto page = demoPage(*store);
    ASSERT_TRUE(shown(*page, "todayLabel"));
    // The demo's data end with the day before: the page shows that day, no longer called today.
    clock_.set(Date{tokensDateOf("2025-03-11") + 30});
    host_->minuteTick().poll();
    settle();
    EXPECT_EQ(page->displayedDay(), kToday);
    EXPECT_FALSE(shown(*page, "todayLabel"));
    EXPECT_EQ(shownDays(*page).today, longTitle(kToday));
}

}  // namespace
}  // namespace tallimo
