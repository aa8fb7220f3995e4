/*
 * Builds a fixture in which window views run on one thread, with time and posted work under the
 * test's control. SetUp makes the catalog, the token stores, the model and then the view
 * environment, each from the ones before it, and TearDown takes them down the other way round.
 * Subclasses change the catalog through two virtual hooks, which run before it exists, and drop
 * their views in closeViews. Work posted to the shared queue runs only when a test drains it, so a
 * test acts, calls settle or settleUntil, and then checks.
 */
#pragma once
// A world for the main window's views: a real catalog and model over a temporary container and an
// in-memory keyring, a fake clock, a scripted loader for the sign-ins, a browser that records what
// it was asked to open, and the view environment with its bridges.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/catalog/AppModel.h"
#include "core/app/signin/ProviderLogin.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestViewEnvironment.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo::testing {

inline const Date kWindowNow = Date::fromUnix(1767607200);

class RecordingOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

class WindowTestWorld : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApplication("test_ui_window");
        ConnectionCatalog::Options options;
        options.fetch = catalogFetch();
        options.reloadTimelines = [](const std::string&) {};
        // Reads the clock at each call, so a test that moves the fake clock moves the catalog's
        // time too.
        options.now = [this] { return clock.now(); };
        // Runs after the three defaults are set and before the options are moved away, so an
        // override can replace any of them.
        configureCatalog(options);
        auto catalog = std::make_unique<ConnectionCatalog>(queue, std::move(options));
        auto tokens = std::make_unique<TokensProfileStore>(
            PreferencesSuite::standard(), std::nullopt, nullptr, queue,
            [](const std::string&, TokensProfilePeriod, std::stop_token) -> TokensProfile {
                // Loads through this store fail as not found; a test that needs a filled profile
                // uses the model's demo store.
                throw TokensProfileError(TokensProfileError::Case::notFound);
            },
            [](const std::string&) {});
        model = std::make_unique<AppModel>(AppModel::Dependencies{queue, clock, std::move(catalog), std::move(tokens),
                                                                  TokensProfileStore::makeDemo(nullptr, queue, clock),
                                                                  PreferencesSuite::standard(), std::nullopt});
        auto hostOptions = testing::testViewEnvironmentOptions(clock);
        hostOptions.useModel(*model);
        hostOptions.fixedDisplay = UsageDisplayPreference::used;
        host = std::make_unique<ViewEnvironmentHost>(std::move(hostOptions));
        settle();
    }

    // The order matters: views use the environment, and the environment was given the model, so
    // each goes before what it relies on.
    void TearDown() override {
        closeViews();
        host.reset();
        model.reset();
    }
    /// Views made by a test go here, before the world they live in.
    virtual void closeViews() {}
    /// The catalog's refresh: a fixed snapshot unless a test fetches for real.
    virtual ConnectionCatalog::Fetch catalogFetch() {
        return [](const AccountConnectionRecord&, std::stop_token) {
            ConnectionUsageSnapshot snapshot;
            snapshot.weeklyUsedPercent = 10;
            return snapshot;
        };
    }
    /// A test's own catalog options (a sync controller, say), before the catalog is made.
    virtual void configureCatalog(ConnectionCatalog::Options& options) { (void)options; }

    const ViewEnvironment& environment() const { return host->environment(); }
    ConnectionCatalog& catalog() { return model->catalog(); }

    // The activation callback holds this fixture, so nothing built from the environment may call
    // it after the test ends.
    ProviderLogin::Environment loginEnvironment() {
        ProviderLogin::Environment env{queue, browser, loader, clock};
        env.activateApplication = [this] { ++activations; };
        // Port 0: the redirect listener takes any free port, so a test never needs a fixed one.
        env.listenerPort = [](UsageProvider, std::uint16_t) { return std::uint16_t{0}; };
        return env;
    }

    /// Runs posted work and lets the views follow the bridges.
    void settle() {
        // Draining can cause Qt events and handling those can post more work, so the two
        // alternate. Five rounds is a fixed bound: work that keeps posting itself can't hang the
        // test, but longer chains need settleUntil.
        for (int i = 0; i < 5; ++i) {
            queue.drain();
            QApplication::processEvents();
        }
    }
    // The guard measures real time, since the fake clock may stand still. A timeout records a
    // failure without ending the test, so callers assert the result.
    bool settleUntil(const std::function<bool()>& done) {
        QElapsedTimer guard;
        guard.start();
        while (guard.elapsed() < testing::kHangGuardMs) {
            queue.drainUntil([&] { return done(); }, 0.01);
            QApplication::processEvents();
            if (done()) return true;
        }
        ADD_FAILURE() << "hang guard: the window never reached the awaited state";
        return false;
    }

    // Appends to the present list and writes it back whole, so earlier connections stay. Each call
    // makes a new id, even for a repeated name.
    AccountConnectionRecord addConnection(const std::string& provider, const std::string& name) {
        AccountConnectionRecord record;
        record.id = Uuid::random();
        record.providerRaw = provider;
        record.name = name;
        record.createdAt = clock.now();
        auto library = catalog().libraryConnections();
        library.push_back(record);
        catalog().setLibraryConnections(library);
        settle();
        return record;
    }

    void answerDeepSeek() {
        loader->route(DeepSeekBalanceService::balanceURL(),
                      FakeUrlLoader::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",
                          "total_balance":"5.00","granted_balance":"0.00","topped_up_balance":"5.00"}]})"));
    }

    // Sends both events straight to the widget's centre: 80×24 is hit at (40, 12). A null widget
    // fails the test but returns only from this helper.
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
        QApplication::processEvents();
    }
    // Visibility is judged relative to root, so a child counts as shown even while root itself is
    // not. A missing child gives false.
    static bool shown(QWidget* root, const char* name) {
        auto* child = root->findChild<QWidget*>(name);
        return child && child->isVisibleTo(root);
    }

    // Members are destroyed in reverse, so the environment, queue and clock outlive the model and
    // host declared below them.
    TestEnvironment testEnvironment;
    ManualMainQueue queue;
    FakeClock clock{kWindowNow};
    std::shared_ptr<FakeUrlLoader> loader = std::make_shared<FakeUrlLoader>();
    RecordingOpener browser;
    int activations = 0;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ViewEnvironmentHost> host;
};

}  // namespace tallimo::testing
