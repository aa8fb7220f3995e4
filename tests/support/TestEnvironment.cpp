#include "tests/support/TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "tests/support/HangGuard.h"

namespace tallimo::testing {

namespace {

struct CollectedLines {
    std::mutex mutex;
    std::vector<std::string> lines;
};

CollectedLines& collected() {
    static CollectedLines lines;
    return lines;
}

void collectLine(LogLevel, const std::string& category, const std::string& line) {
    auto& store = collected();
    std::lock_guard lock(store.mutex);
    store.lines.push_back(category + ": " + line);
}

std::filesystem::path makeTemporaryRoot() {
    auto pattern = (std::filesystem::temp_directory_path() / "tallimo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary test folder");
    return pattern;
}

}  // namespace

TestEnvironment::TestEnvironment() : root_(makeTemporaryRoot()), keychain_(std::make_shared<InMemoryKeychain>()) {
    Container::overrideRootForTesting(root_);
    PreferencesSuite::resetForTesting();
    useKeychainBackend(keychain_);
    setCurrentLocaleForTesting("en_US_POSIX");
    setCurrentTimeZoneForTesting("UTC");
    clearLogLines();
    Logger::setSinkForTesting(&collectLine);
}

AppServices TestEnvironment::services(MainQueue& mainQueue, Clock& clock, std::shared_ptr<UrlLoader> loader) {
    return AppServices{
        .loader = loader ? std::move(loader) : loader_,
        .keychain = keychain_,
        .standardDefaults = PreferencesSuite::standard(),
        .sharedDefaults = PreferencesSuite::shared(),
        .clock = clock,
        .mainQueue = mainQueue,
        .notifications = notifications_,
    };
}

TestEnvironment::~TestEnvironment() {
    // Writes and jobs the test's objects left running (their owners do not wait for them) end in
    // this test's world, not in the next one's or in the user's.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    if (!BackgroundWriter::shared().drainUntil(deadline))
        ADD_FAILURE() << "hang guard: the background writes the test left were not done within a minute";
    if (!WorkerThreads::shared().waitUntil(deadline))
        ADD_FAILURE() << "hang guard: the jobs the test left were not done within a minute";
    Logger::setSinkForTesting(nullptr);
    // A failure that happens now and then is read from the run's output alone: what the code under
    // test logged goes with it.
    if (::testing::Test::HasFailure()) {
        for (const auto& line : logLines()) std::fprintf(stderr, "logged during the failed test: %s\n", line.c_str());
    }
    setCurrentTimeZoneForTesting("");
    setCurrentLocaleForTesting("");
    useKeychainBackend(nullptr);
    // Closes the databases before their folder goes away.
    PreferencesSuite::resetForTesting();
    Container::simulateMissingContainerForTesting(false);
    Container::overrideRootForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> TestEnvironment::logLines() {
    auto& store = collected();
    std::lock_guard lock(store.mutex);
    return store.lines;
}

void TestEnvironment::clearLogLines() {
    auto& store = collected();
    std::lock_guard lock(store.mutex);
    store.lines.clear();
}

}  // namespace tallimo::testing
