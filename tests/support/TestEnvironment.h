#pragma once
// Isolates a test from the user's files and keyring: a fresh temporary root for the container and
// the preferences, an in-memory keyring, en_US_POSIX and UTC, and a log sink that keeps the lines.
// Everything is restored when the object goes away. Use one per test (e.g. as a fixture member).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/AppServices.h"
#include "core/platform/Keychain.h"
#include "core/platform/Logger.h"
#include "tests/support/FakeUrlLoader.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/InMemoryKeychain.h"

namespace tallimo::testing {

class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    /// The temporary root (removed at the end).
    const std::filesystem::path& root() const { return root_; }
    /// The in-memory keyring installed for this test.
    InMemoryKeychain& keychain() { return *keychain_; }
    /// The application's services for this test over `mainQueue`: a loader that answers only what
    /// it was told to (loader()), this test's keyring and preference suites, the system clock and a
    /// notification centre in memory (notifications()).
    /// `clock` and `loader` replace the system clock and loader() when given.
    AppServices services(MainQueue& mainQueue, Clock& clock = SystemClock::shared(),
                         std::shared_ptr<UrlLoader> loader = nullptr);
    FakeUrlLoader& loader() { return *loader_; }
    FakeUserNotificationCenter& notifications() { return notifications_; }
    /// Log lines written during the test: "category: text".
    static std::vector<std::string> logLines();
    static void clearLogLines();

private:
    std::filesystem::path root_;
    std::shared_ptr<InMemoryKeychain> keychain_;
    std::shared_ptr<FakeUrlLoader> loader_ = std::make_shared<FakeUrlLoader>();
    FakeUserNotificationCenter notifications_;
};

}  // namespace tallimo::testing
