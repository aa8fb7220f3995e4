#pragma once
// The one long-lived object the application's views share. It owns the connection catalog and the
// two tokens-profile stores, publishes the requests by which the panel and the commands steer the
// main window, remembers which connection and which metrics the status item shows, holds the
// demo-mode switch and the refresh interval, and runs the refresh loop.
//
// Main thread only: every operation and every change happens there, and views observe `changed`,
// which names the field that was assigned (every assignment is announced, also an equal one).
// The loop's waits are a timer on the main queue; the model cancels it when destroyed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/app/tokens/TokensProfileStore.h"
#include "core/app/tokens/TokensReceiptSnapshot.h"
#include "core/platform/AppServices.h"
#include "core/platform/Clock.h"
#include "core/platform/Date.h"
#include "core/platform/MainQueue.h"
#include "core/platform/OwedStoreRetry.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Timer.h"
#include "core/platform/Uuid.h"
#include "core/platform/WorkerJobs.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/UsageProvider.h"
#include "core/services/snapshots/ClaudeMenuBarMetric.h"
#include "core/services/snapshots/ConnectionUsageSnapshot.h"
#include "core/services/snapshots/CursorMenuBarMetric.h"
#include "core/services/snapshots/MenuBarMetricSelection.h"
#include "core/services/snapshots/WindowMenuBarMetric.h"

namespace tallimo {

// Standard-suite keys of the model.
inline constexpr const char* kMacMenuBarConnectionIDKey = "macMenuBarConnectionID";
inline constexpr const char* kMacClaudeMenuBarMetricsKey = "macClaudeMenuBarMetrics";
inline constexpr const char* kMacClaudeMenuBarMetricLegacyKey = "macClaudeMenuBarMetric";
inline constexpr const char* kMacCursorMenuBarMetricsKey = "macCursorMenuBarMetrics";
inline constexpr const char* kMacCursorMenuBarMetricLegacyKey = "macCursorMenuBarMetric";
inline constexpr const char* kMacWindowMenuBarMetricsKey = "macWindowMenuBarMetrics";
inline constexpr const char* kMacRefreshIntervalSecondsKey = "macRefreshIntervalSeconds";

class AppModel {
public:
    /// Asks the main window to show one connection. A fresh `id` per request makes asking twice for
    /// the same connection a change as well.
    struct AccountRequest {
        Uuid id;
        Uuid connectionID;
        bool operator==(const AccountRequest&) const = default;
    };

    /// The published fields, named in `changed`.
    enum class Property {
        isConnectPresented,
        settingsRequest,
        usageRequest,
        accountRequest,
        receiptPrintRequest,
        menuBarConnectionID,
        connectingProvider,
        cursorMenuBarMetrics,
        isRefreshing,
        claudeMenuBarMetrics,
        windowMenuBarMetricValues,
        lastRefresh,
        isDemoMode,
        demoDate,
        refreshInterval,
    };

    using WindowMenuBarMetricValues = std::map<std::string, std::vector<std::string>>;

    /// What the model is built from. The catalog is made first by the caller, so it exists (library
    /// loaded, legacy migration done) before anything of the model.
    struct Dependencies {
        MainQueue& mainQueue;
        Clock& clock;
        std::unique_ptr<ConnectionCatalog> catalog;
        std::unique_ptr<TokensProfileStore> tokensProfile;
        std::unique_ptr<TokensProfileStore> demoTokensProfile;
        /// The standard suite; null when it cannot be opened (nothing is read or written then).
        std::shared_ptr<PreferencesSuite> defaults;
        /// The application's own data folder; the retired "TokenUsage" folder is removed only inside
        /// it. None skips that removal.
        std::optional<std::filesystem::path> dataFolder;
        /// False leaves the refresh loop to `startRefreshLoop` (a window shown at start draws its
        /// first frame before the first pass starts its requests).
        bool startsRefreshLoop = true;
    };

    /// Seconds between two passes of the refresh loop.
    static constexpr double kLoopTickSeconds = 30;
    /// The interval used when the stored one is absent or not one of 0, 60 and 900.
    static constexpr std::int64_t kDefaultRefreshInterval = 300;

    /// Reads the stored choices, removes retired data and starts the refresh loop (first pass at once)
    /// unless the dependencies leave that for later.
    explicit AppModel(Dependencies dependencies);
    /// Stops and joins the loop; refreshes under way end with the catalog and the stores.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    /// The real profile store: standard suite, the "TokensProfile" cache folder of the container and
    /// the shared suite.
    static std::unique_ptr<TokensProfileStore> makeTokensProfileStore(MainQueue& mainQueue);
    /// The same over the application's services (their suites and main queue).
    static std::unique_ptr<TokensProfileStore> makeTokensProfileStore(const AppServices& services);
    /// The application's data folder ($XDG_DATA_HOME/tallimo); none when it cannot be determined.
    static std::optional<std::filesystem::path> defaultDataFolder();

    ConnectionCatalog& catalog() { return *catalog_; }
    const ConnectionCatalog& catalog() const { return *catalog_; }
    TokensProfileStore& tokensProfile() { return *tokensProfile_; }
    TokensProfileStore& demoTokensProfile() { return *demoTokensProfile_; }

    // Published fields.

    /// Asks the main window to show the connect-account sheet; the window clears it when the sheet closes.
    bool isConnectPresented() const { return isConnectPresented_; }
    void setIsConnectPresented(bool value);
    /// A new value asks the main window to show its settings page.
    const std::optional<Uuid>& settingsRequest() const { return settingsRequest_; }
    /// A new value asks the main window to show the tokens-profile page.
    const std::optional<Uuid>& usageRequest() const { return usageRequest_; }
    /// Asks the main window to show one connection.
    const std::optional<AccountRequest>& accountRequest() const { return accountRequest_; }
    /// A pending receipt to print; the views read and write it.
    const std::optional<TokensReceiptSnapshot>& receiptPrintRequest() const { return receiptPrintRequest_; }
    void setReceiptPrintRequest(std::optional<TokensReceiptSnapshot> value);
    /// The connection chosen for the status item; every assignment writes "macMenuBarConnectionID".
    const std::optional<Uuid>& menuBarConnectionID() const { return menuBarConnectionID_; }
    void setMenuBarConnectionID(std::optional<Uuid> value);
    /// The service preselected in the connect-account sheet.
    UsageProvider connectingProvider() const { return connectingProvider_; }
    void setConnectingProvider(UsageProvider value);
    /// Metrics shown for every Cursor connection.
    const MenuBarMetricSelection<CursorMenuBarMetric>& cursorMenuBarMetrics() const { return cursorMenuBarMetrics_; }
    /// True while a refresh runs.
    bool isRefreshing() const { return isRefreshing_; }
    /// Metrics shown for every Claude connection.
    const MenuBarMetricSelection<ClaudeMenuBarMetric>& claudeMenuBarMetrics() const { return claudeMenuBarMetrics_; }
    /// For every other service: its raw value mapped to the raw values of its chosen metrics.
    const WindowMenuBarMetricValues& windowMenuBarMetricValues() const { return windowMenuBarMetricValues_; }
    /// Every assignment writes the whole dictionary under "macWindowMenuBarMetrics".
    void setWindowMenuBarMetricValues(WindowMenuBarMetricValues value);
    /// When the last refresh finished.
    const std::optional<Date>& lastRefresh() const { return lastRefresh_; }
    /// Demo mode: the views show fixed sample connections and data. Never stored.
    bool isDemoMode() const { return isDemoMode_; }
    /// Every assignment, also an equal one, pauses or resumes sync, resets demoDate, clears the
    /// receipt request, and then closes the connect sheet (on) or starts an unforced refresh (off).
    void setIsDemoMode(bool value);
    /// The moment the demo data is computed against.
    Date demoDate() const { return demoDate_; }
    /// The automatic refresh interval in seconds; below 1 means only on demand.
    std::int64_t refreshInterval() const { return refreshInterval_; }
    /// Stores the value unchanged (no range test); the loop uses it from its next pass.
    void setRefreshInterval(std::int64_t seconds);

    // Operations.

    /// Preselects `provider` and shows the connect sheet; nothing in demo mode.
    void presentConnectSheet(UsageProvider provider);
    /// Clears the usage request, then asks for the connection (the settings request stays).
    void showAccount(const Uuid& connectionID);
    /// Clears the account and settings requests, then asks for the tokens-profile page.
    void showUsage();
    /// Clears the usage request, then asks for the settings page (the account request stays).
    void showSettings();

    /// The connection the status item shows: the chosen one when it is among the candidates (demo
    /// connections in demo mode, else the catalog's connections), otherwise the first candidate.
    std::optional<AccountConnectionRecord> menuBarConnection() const;
    /// The selection of a window-based service for a connection's snapshot.
    MenuBarMetricSelection<WindowMenuBarMetric> windowMenuBarMetrics(UsageProvider provider,
                                                                     const ConnectionUsageSnapshot& snapshot) const;
    /// On the menu-bar connection the metric is toggled; on another connection the status item moves
    /// there with exactly that metric. Writes the selection and "macMenuBarConnectionID".
    void toggleClaudeMenuBarMetric(ClaudeMenuBarMetric metric, const Uuid& connectionID);
    void toggleCursorMenuBarMetric(CursorMenuBarMetric metric, const Uuid& connectionID);
    void toggleWindowMenuBarMetric(WindowMenuBarMetric metric, const Uuid& connectionID, UsageProvider provider,
                                   const ConnectionUsageSnapshot& snapshot);

    /// Reloads the tokens profile and, alongside, refreshes every connection; a forced refresh also
    /// starts a cloud sync. Returns at once (with `done` called) in demo mode or while a refresh runs:
    /// overlapping requests collapse. Otherwise `done` runs on the main thread after lastRefresh was
    /// set and isRefreshing cleared.
    void refresh(bool force, std::function<void()> done = {});

    /// Emitted after a published field was assigned.
    Signal<Property> changed;

    /// Starts the refresh loop, its first pass on the next turn of the main queue; once (later calls
    /// do nothing).
    void startRefreshLoop();

private:
    void loadStoredChoices();
    void removeLegacyUsageFolderData();
    void runLoopPass();
    void runRefreshPass(std::function<void()> done);
    void refreshTokensProfile(std::function<void()> done);
    void didChangeDemoMode();
    Date now() const;

    void setSettingsRequest(std::optional<Uuid> value);
    void setUsageRequest(std::optional<Uuid> value);
    void setAccountRequest(std::optional<AccountRequest> value);
    void setCursorMenuBarMetrics(MenuBarMetricSelection<CursorMenuBarMetric> value);
    void setClaudeMenuBarMetrics(MenuBarMetricSelection<ClaudeMenuBarMetric> value);
    void setIsRefreshing(bool value);
    void setLastRefresh(std::optional<Date> value);
    void setDemoDate(Date value);

    MainQueue& mainQueue_;
    Clock& clock_;
    std::unique_ptr<ConnectionCatalog> catalog_;
    std::unique_ptr<TokensProfileStore> tokensProfile_;
    std::unique_ptr<TokensProfileStore> demoTokensProfile_;
    std::shared_ptr<PreferencesSuite> defaults_;
    std::optional<std::filesystem::path> dataFolder_;
    // Stores again what the standard suite owes (the catalog does so for the shared one).
    OwedStoreRetry standardRetry_{clock_, mainQueue_, defaults_};

    bool isConnectPresented_ = false;
    std::optional<Uuid> settingsRequest_;
    std::optional<Uuid> usageRequest_;
    std::optional<AccountRequest> accountRequest_;
    std::optional<TokensReceiptSnapshot> receiptPrintRequest_;
    std::optional<Uuid> menuBarConnectionID_;
    UsageProvider connectingProvider_ = UsageProvider::codex;
    MenuBarMetricSelection<CursorMenuBarMetric> cursorMenuBarMetrics_;
    bool isRefreshing_ = false;
    bool loopStarted_ = false;
    MenuBarMetricSelection<ClaudeMenuBarMetric> claudeMenuBarMetrics_;
    WindowMenuBarMetricValues windowMenuBarMetricValues_;
    std::optional<Date> lastRefresh_;
    bool isDemoMode_ = false;
    Date demoDate_;
    std::int64_t refreshInterval_ = kDefaultRefreshInterval;

    // Declared last: stopped and joined before anything they could reach goes away.
    WorkerJobs jobs_{mainQueue_};
    Timer refreshTimer_{clock_, mainQueue_};
};

}  // namespace tallimo
