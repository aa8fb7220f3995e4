#pragma once
// The application as tests build it in-process: no tray icon (unless asked for, on a display with a
// tray host), the test's own services, and every refresh answered through `fetch`, which holds it for
// as long as the test needs.
#include <memory>
#include <stop_token>

#include "core/services/credentials/AccountConnectionRecord.h"
#include "tests/support/HeldFetch.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/TestEnvironment.h"
#include "ui/app/CorvaneApp.h"

namespace tallimo::testing {

inline std::unique_ptr<CorvaneApp> makeTestApp(TestEnvironment& environment, HeldFetch& fetch, bool tray = false) {
    CorvaneApp::Options options;
    options.fetch = [&fetch](const AccountConnectionRecord& r, std::stop_token stop) { return fetch(r, stop); };
    options.useSystemTray = tray;
    options.services = [&environment](MainQueue& queue) { return environment.services(queue); };
    return std::make_unique<CorvaneApp>(std::move(options));
}

/// A library of one Claude connection, "Work".
inline void saveOneConnection() {
    AccountConnectionRecord record;
    record.id = Uuid::random();
    record.providerRaw = "claude";
    record.name = "Work";
    record.createdAt = Date{800000000};
    testing::storeLibrary({record});
}

/// What a held fetch answers once let through: a fifth of the quota used.
inline ConnectionUsageSnapshot fifthUsed() {
    ConnectionUsageSnapshot snapshot;
    snapshot.usedPercent = 20;
    return snapshot;
}

}  // namespace tallimo::testing
