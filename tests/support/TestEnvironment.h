#pragma once
// Isolates a test from the user's files and keyring: a fresh temporary root for the container and
// the preferences, an in-memory keyring, en_US_POSIX and UTC, and a log sink that keeps the lines.
// Everything is restored when the object goes away. Use one per test (e.g. as a fixture member).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Keychain.h"
#include "platform/Logger.h"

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
    /// Log lines written during the test: "category: text".
    static std::vector<std::string> logLines();
    static void clearLogLines();

private:
    std::filesystem::path root_;
    std::shared_ptr<InMemoryKeychain> keychain_;
};

}  // namespace tallimo::testing
