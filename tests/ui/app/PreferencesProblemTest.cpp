// The app started on a preferences database it cannot use: damaged, read-only (the file or its
// folder) or on a full disk. The window says which file and what to do, never the first-run screen
// that would invite connections that cannot be kept, and adding one is refused with a message.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "tests/support/HangGuard.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WriteAheadLog.h"
#include "ui/app/CorvaneApp.h"
#include "ui/app/PreferencesProblemView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/overview/OverviewView.h"
#include "ui/window/AccountsView.h"

namespace tallimo {
namespace {

namespace fs = std::filesystem;

// Root passes every permission check; without these two capabilities its writes obey the modes,
// as a user's do. Only this thread's capabilities change, and they come back (they stay permitted).
class ObeyFileModes {
public:
    ObeyFileModes() { set(false); }
    ~ObeyFileModes() { set(true); }

private:
    static void set(bool override) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        constexpr unsigned kBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = override ? (data[0].effective | (data[0].permitted & kBits)) : (data[0].effective & ~kBits);
        ::syscall(SYS_capset, &header, data);
    }
};

struct Case {
    const char* what;
    // Prepares the shared database file (its folder exists); true when the app may go on with an
    // empty one (a damaged file kept aside).
    std::function<bool(const fs::path& file)> prepare;
};

// Leaves a value in `file` as an earlier run of the app left it: stored, not still on its way when
// the case then takes the file or its folder away. A suite written on this (the GUI) thread writes
// behind, so it is written from a thread of its own, where a suite stores at once.
void storeSomething(const fs::path& file) {
    auto result = std::make_shared<std::promise<bool>>();
    auto stored = result->get_future();
    std::thread([file, result] {
        bool kept = false;
        {
            auto suite = PreferencesSuite::open(file.string());
            kept = suite && suite->setString("kept", "value");
        }  // closed before the case goes on with the file
        result->set_value(kept);
    }).detach();
    ASSERT_EQ(stored.wait_for(testing::kHangGuard), std::future_status::ready)
        << "hang guard: storing the case's value took a minute";
    ASSERT_TRUE(stored.get());
    // As a later writer leaves it: the log folded in, and no file beside it that a start could
    // use without making it anew.
    ASSERT_TRUE(testing::foldWriteAheadLog(file.string()));
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
}

class PreferencesProblemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication("test_ui_app"); }

    std::unique_ptr<CorvaneApp> makeApp(testing::TestEnvironment& environment) {
        return testing::makeTestApp(environment, fetch_);
    }

    testing::HeldFetch fetch_{true, ConnectionUsageSnapshot{}};
};

TEST_F(PreferencesProblemTest, AnUnusableDatabaseShowsItsProblemNotTheFirstRunScreen) {
    const Case cases[] = {
        {"damaged",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
             return true;
         }},
        {"read-only file",
         [](const fs::path& file) {
             storeSomething(file);
             fs::permissions(file, fs::perms::owner_read);
             return false;
         }},
        {"read-only folder",
         [](const fs::path& file) {
             storeSomething(file);
             fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
             return false;
         }},
        {"full disk",
         [](const fs::path& file) {
             // Every write to it fails with "no space left on device".
             fs::create_symlink("/dev/full", file);
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TestEnvironment environment;
        const auto folder = *Container::appGroupFolder();
        fs::create_directories(folder);
        const auto file = folder / "group.org.pelmark.tallimo.sqlite";
        const bool usable = c.prepare(file);
        std::unique_ptr<CorvaneApp> app;
        {
            ObeyFileModes modes;
            app = makeApp(environment);
        }
        auto* overview = app->accountsView().overview();
        ASSERT_TRUE(overview);
        ASSERT_TRUE(testing::processEventsUntil([&] {
            auto* view = overview->findChild<PreferencesProblemView*>();
            return view && view->isVisible();
        }));
        auto* view = overview->findChild<PreferencesProblemView*>();
        for (auto* onboarding : overview->findChildren<OnboardingView*>()) EXPECT_FALSE(onboarding->isVisible());
        QString texts;
        for (auto* label : view->findChildren<QLabel*>()) texts += label->text() + "\n";
        EXPECT_TRUE(texts.contains(QString::fromStdString(file.string()))) << texts.toStdString();
        auto* next = view->findChild<QPushButton*>(QStringLiteral("preferencesProblemContinue"));
        if (usable) {
            EXPECT_TRUE(texts.contains(QString::fromStdString(file.string() + ".damaged-"))) << texts.toStdString();
            ASSERT_TRUE(next);
            next->click();
            EXPECT_TRUE(testing::processEventsUntil([&] {
                auto* onboarding = overview->findChild<OnboardingView*>();
                return onboarding && onboarding->isVisible();
            }));
        } else {
            EXPECT_TRUE(texts.contains("cannot add connections")) << texts.toStdString();
            EXPECT_FALSE(next);
            // A connection that could not be kept is refused, with a message.
            std::optional<std::optional<Uuid>> answer;
            {
                ObeyFileModes modes;
                app->model().catalog().addOAuthConnection(OAuthLoginResult{ClaudeCredentials{}},
                                                          [&](std::optional<Uuid> id) { answer = id; });
            }
            ASSERT_TRUE(answer);
            EXPECT_FALSE(*answer);
            ASSERT_TRUE(app->model().catalog().actionErrorMessage());
            EXPECT_NE(app->model().catalog().actionErrorMessage()->find("cannot store connections"), std::string::npos);
            EXPECT_TRUE(app->model().catalog().connections().empty());
        }
        app.reset();
        fs::permissions(folder, fs::perms::owner_all);
        if (fs::is_regular_file(file) && !fs::is_symlink(file)) fs::permissions(file, fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace tallimo
