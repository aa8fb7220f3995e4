#include "core/app/catalog/AppModel.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "core/app/tokens/TokensProfile.h"
#include "core/platform/Container.h"
#include "core/platform/Error.h"

namespace tallimo {

namespace {

// Standard-suite keys of features that no longer exist, removed at every launch.
constexpr std::array<const char*, 7> kRetiredKeys = {
    "codexUsage.folderBookmark.v1", "grokUsage.folderBookmark.v1",     "claudeUsage.folderBookmark.v1",
    "kimiUsage.folderBookmark.v1",  "opencodeUsage.folderBookmark.v1", "codexUsage.importPaused",
    "cursorUsage.enabled.v1",
};
// The retired folder inside the application's data folder.
constexpr const char* kRetiredUsageFolder = "TokenUsage";

// A list of strings, or nothing when any element has another type.
std::optional<std::vector<std::string>> stringArray(const PreferenceArray& array) {
    std::vector<std::string> strings;
    strings.reserve(array.size());
    for (const auto& element : array) {
        const auto* text = std::get_if<std::string>(&element.value);
        if (!text) return std::nullopt;
        strings.push_back(*text);
    }
    return strings;
}

std::optional<std::vector<std::string>> storedStringArray(const PreferencesSuite* defaults, const char* key) {
    if (!defaults) return std::nullopt;
    const auto array = defaults->array(key);
    if (!array) return std::nullopt;
    return stringArray(*array);
}

PreferenceValue stringArrayValue(const std::vector<std::string>& strings) {
    PreferenceArray array;
    array.reserve(strings.size());
    for (const auto& text : strings) array.push_back(PreferenceValue{text});
    return PreferenceValue{std::move(array)};
}

// The stored dictionary when every value is a list of strings; one bad entry discards it all.
AppModel::WindowMenuBarMetricValues loadWindowMenuBarMetrics(const PreferencesSuite* defaults) {
    if (!defaults) return {};
    const auto dictionary = defaults->dictionary(kMacWindowMenuBarMetricsKey);
    if (!dictionary) return {};
    AppModel::WindowMenuBarMetricValues values;
    for (const auto& [service, value] : *dictionary) {
        const auto* array = std::get_if<PreferenceArray>(&value.value);
        if (!array) return {};
        auto strings = stringArray(*array);
        if (!strings) return {};
        values.emplace(service, std::move(*strings));
    }
    return values;
}

// Only 0 (on demand), 60 and 900 are kept as stored; anything else means the default.
std::int64_t normalizedRefreshInterval(std::optional<std::int64_t> stored) {
    if (stored && (*stored == 0 || *stored == 60 || *stored == 900)) return *stored;
    return AppModel::kDefaultRefreshInterval;
}

// The metric a window-based service shows when nothing usable is stored.
WindowMenuBarMetric windowFallbackMetric(UsageProvider provider, const ConnectionUsageSnapshot& snapshot) {
    const auto offered = offeredMetrics(provider, snapshot);
    if (!offered.empty()) return offered.front();
    switch (provider) {
        case UsageProvider::antigravity:
            return WindowMenuBarMetric::geminiSession;
        case UsageProvider::glm:
        case UsageProvider::minimax:
            return WindowMenuBarMetric::session;
        default:
            return WindowMenuBarMetric::weekly;
    }
}

}  // namespace

AppModel::AppModel(Dependencies dependencies)
    : mainQueue_(dependencies.mainQueue),
      clock_(dependencies.clock),
      catalog_(std::move(dependencies.catalog)),
      tokensProfile_(std::move(dependencies.tokensProfile)),
      demoTokensProfile_(std::move(dependencies.demoTokensProfile)),
      defaults_(std::move(dependencies.defaults)),
      dataFolder_(std::move(dependencies.dataFolder)),
      demoDate_(clock_.now()) {
    loadStoredChoices();
    removeLegacyUsageFolderData();
    if (dependencies.startsRefreshLoop) startRefreshLoop();
}

// The timer and the loop's posted work end with the model; passes already posted find it gone.
AppModel::~AppModel() = default;

std::unique_ptr<TokensProfileStore> AppModel::makeTokensProfileStore(MainQueue& mainQueue) {
    return std::make_unique<TokensProfileStore>(PreferencesSuite::standard(), TokensProfile::cacheDirectory(),
                                                PreferencesSuite::shared(), mainQueue);
}

std::unique_ptr<TokensProfileStore> AppModel::makeTokensProfileStore(const AppServices& services) {
    return std::make_unique<TokensProfileStore>(services.standardDefaults, TokensProfile::cacheDirectory(),
                                                services.sharedDefaults, services.mainQueue);
}

std::optional<std::filesystem::path> AppModel::defaultDataFolder() {
    // The container lives directly inside the application's data folder.
    const auto container = Container::appGroupFolder();
    if (!container) return std::nullopt;
    return container->parent_path();
}

void AppModel::loadStoredChoices() {
    const PreferencesSuite* defaults = defaults_.get();
    windowMenuBarMetricValues_ = loadWindowMenuBarMetrics(defaults);
    const auto legacyString = [defaults](const char* key) { return defaults ? defaults->string(key) : std::nullopt; };
    claudeMenuBarMetrics_ = MenuBarMetricSelection<ClaudeMenuBarMetric>(
        storedStringArray(defaults, kMacClaudeMenuBarMetricsKey), legacyString(kMacClaudeMenuBarMetricLegacyKey),
        ClaudeMenuBarMetric::weekly);
    cursorMenuBarMetrics_ = MenuBarMetricSelection<CursorMenuBarMetric>(
        storedStringArray(defaults, kMacCursorMenuBarMetricsKey), legacyString(kMacCursorMenuBarMetricLegacyKey),
        CursorMenuBarMetric::automatic);
    if (const auto stored = legacyString(kMacMenuBarConnectionIDKey)) menuBarConnectionID_ = Uuid::parse(*stored);
    // The normalised interval is not written back: the stored value changes only when the user sets one.
    refreshInterval_ =
        normalizedRefreshInterval(defaults ? defaults->integer(kMacRefreshIntervalSecondsKey) : std::nullopt);
}

void AppModel::removeLegacyUsageFolderData() {
    if (defaults_) {
        for (const char* key : kRetiredKeys) defaults_->remove(key);
    }
    if (!dataFolder_) return;
    // remove_all removes a symbolic link itself, never what it points to, so nothing outside the
    // data folder is touched even when the retired folder (or something in it) is a link.
    std::error_code ignored;
    std::filesystem::remove_all(*dataFolder_ / kRetiredUsageFolder, ignored);
}

void AppModel::startRefreshLoop() {
    if (std::exchange(loopStarted_, true)) return;
    jobs_.post([this] { runLoopPass(); });
}

// The next wait starts once the pass (and the refresh it started) has ended.
void AppModel::runLoopPass() {
    runRefreshPass(jobs_.guarded([this] { refreshTimer_.start(kLoopTickSeconds, [this] { runLoopPass(); }); }));
}

void AppModel::runRefreshPass(std::function<void()> done) {
    // The interval is read afresh on every pass, so a changed one takes effect within one tick.
    const bool due = refreshInterval_ >= 1 &&
                     (!lastRefresh_ || now().secondsSince(*lastRefresh_) >= static_cast<double>(refreshInterval_));
    if (!due) {
        done();
        return;
    }
    refresh(false, std::move(done));
}

void AppModel::refresh(bool force, std::function<void()> done) {
    // Overlapping requests collapse: a dropped request's force flag has no effect.
    if (isDemoMode_ || isRefreshing_) {
        if (done) done();
        return;
    }
    setIsRefreshing(true);

    // The profile and the connections refresh side by side; the refresh ends when both have.
    auto remaining = std::make_shared<int>(2);
    auto childEnded = jobs_.guarded([this, remaining, done = std::move(done)]() mutable {
        if (--*remaining > 0) return;
        setLastRefresh(now());
        setIsRefreshing(false);
        if (done) std::exchange(done, {})();
    });
    refreshTokensProfile(childEnded);
    // The widgets judge the age of an export by the interval of the refreshes that renew it.
    catalog_->setWidgetRefreshInterval(static_cast<double>(refreshInterval_));
    catalog_->refreshAll(force, childEnded);
}

void AppModel::refreshTokensProfile(std::function<void()> done) {
    // The demo store is never reloaded here.
    const auto username = tokensProfile_->username();
    if (!username) {
        done();
        return;
    }
    tokensProfile_->load(*username, std::move(done));
}

void AppModel::didChangeDemoMode() {
    auto& sync = catalog_->cloudSync();
    if (sync.isDemoMode != isDemoMode_) {
        sync.isDemoMode = isDemoMode_;
        if (isDemoMode_) sync.pauseForDemoMode();
    }
    setDemoDate(now());
    setReceiptPrintRequest(std::nullopt);
    if (isDemoMode_) {
        setIsConnectPresented(false);
        return;
    }
    jobs_.post([this] { refresh(false); });
}

Date AppModel::now() const { return clock_.now(); }

// Operations.

void AppModel::presentConnectSheet(UsageProvider provider) {
    if (isDemoMode_) return;
    setConnectingProvider(provider);
    setIsConnectPresented(true);
}

void AppModel::showAccount(const Uuid& connectionID) {
    setUsageRequest(std::nullopt);
    setAccountRequest(AccountRequest{Uuid::random(), connectionID});
}

void AppModel::showUsage() {
    setAccountRequest(std::nullopt);
    setSettingsRequest(std::nullopt);
    setUsageRequest(Uuid::random());
}

void AppModel::showSettings() {
    setUsageRequest(std::nullopt);
    setSettingsRequest(Uuid::random());
}

std::optional<AccountConnectionRecord> AppModel::menuBarConnection() const {
    // Looked up in place: the tray label asks on every change it follows, and a copy of the
    // library for each would cost as much as the library.
    const auto& candidates = isDemoMode_ ? ConnectionCatalog::demoConnections() : catalog_->libraryConnections();
    const AccountConnectionRecord* first = nullptr;
    for (const auto& candidate : candidates) {
        if (!AccountConnectionRecord::isSupportedProvider(candidate.providerRaw)) continue;
        if (menuBarConnectionID_ && candidate.id == *menuBarConnectionID_) return candidate;
        if (!first) first = &candidate;
        if (!menuBarConnectionID_) break;
    }
    // The stored choice stays as it is; it counts again once its connection is back.
    if (!first) return std::nullopt;
    return *first;
}

MenuBarMetricSelection<WindowMenuBarMetric> AppModel::windowMenuBarMetrics(
    UsageProvider provider, const ConnectionUsageSnapshot& snapshot) const {
    std::optional<std::vector<std::string>> stored;
    if (const auto it = windowMenuBarMetricValues_.find(std::string(rawValue(provider)));
        it != windowMenuBarMetricValues_.end()) {
        stored = it->second;
    }
    return MenuBarMetricSelection<WindowMenuBarMetric>(stored, std::nullopt, windowFallbackMetric(provider, snapshot));
}

namespace {

template <class Metric>
MenuBarMetricSelection<Metric> toggled(MenuBarMetricSelection<Metric> current, Metric metric,
                                       bool onMenuBarConnection) {
    // Picking a metric on another connection starts that connection's selection afresh.
    if (!onMenuBarConnection) return MenuBarMetricSelection<Metric>({metric});
    current.toggle(metric);
    return current;
}

}  // namespace

void AppModel::toggleClaudeMenuBarMetric(ClaudeMenuBarMetric metric, const Uuid& connectionID) {
    const auto shown = menuBarConnection();
    setClaudeMenuBarMetrics(toggled(claudeMenuBarMetrics_, metric, shown && shown->id == connectionID));
    if (defaults_) defaults_->set(kMacClaudeMenuBarMetricsKey, stringArrayValue(claudeMenuBarMetrics_.rawValues()));
    setMenuBarConnectionID(connectionID);
}

void AppModel::toggleCursorMenuBarMetric(CursorMenuBarMetric metric, const Uuid& connectionID) {
    const auto shown = menuBarConnection();
    setCursorMenuBarMetrics(toggled(cursorMenuBarMetrics_, metric, shown && shown->id == connectionID));
    if (defaults_) defaults_->set(kMacCursorMenuBarMetricsKey, stringArrayValue(cursorMenuBarMetrics_.rawValues()));
    setMenuBarConnectionID(connectionID);
}

void AppModel::toggleWindowMenuBarMetric(WindowMenuBarMetric metric, const Uuid& connectionID, UsageProvider provider,
                                         const ConnectionUsageSnapshot& snapshot) {
    const auto shown = menuBarConnection();
    const auto selection =
        toggled(windowMenuBarMetrics(provider, snapshot), metric, shown && shown->id == connectionID);
    auto values = windowMenuBarMetricValues_;
    values[std::string(rawValue(provider))] = selection.rawValues();
    setWindowMenuBarMetricValues(std::move(values));
    setMenuBarConnectionID(connectionID);
}

// Published fields. Every assignment is announced, also an equal one.

void AppModel::setIsConnectPresented(bool value) {
    isConnectPresented_ = value;
    changed.emit(Property::isConnectPresented);
}

void AppModel::setSettingsRequest(std::optional<Uuid> value) {
    settingsRequest_ = value;
    changed.emit(Property::settingsRequest);
}

void AppModel::setUsageRequest(std::optional<Uuid> value) {
    usageRequest_ = value;
    changed.emit(Property::usageRequest);
}

void AppModel::setAccountRequest(std::optional<AccountRequest> value) {
    accountRequest_ = value;
    changed.emit(Property::accountRequest);
}

void AppModel::setReceiptPrintRequest(std::optional<TokensReceiptSnapshot> value) {
    receiptPrintRequest_ = std::move(value);
    changed.emit(Property::receiptPrintRequest);
}

void AppModel::setMenuBarConnectionID(std::optional<Uuid> value) {
    menuBarConnectionID_ = value;
    if (defaults_) {
        if (value) {
            defaults_->setString(kMacMenuBarConnectionIDKey, value->uuidString());
        } else {
            defaults_->remove(kMacMenuBarConnectionIDKey);
        }
    }
    changed.emit(Property::menuBarConnectionID);
}

void AppModel::setConnectingProvider(UsageProvider value) {
    connectingProvider_ = value;
    changed.emit(Property::connectingProvider);
}

void AppModel::setCursorMenuBarMetrics(MenuBarMetricSelection<CursorMenuBarMetric> value) {
    cursorMenuBarMetrics_ = std::move(value);
    changed.emit(Property::cursorMenuBarMetrics);
}

void AppModel::setIsRefreshing(bool value) {
    isRefreshing_ = value;
    changed.emit(Property::isRefreshing);
}

void AppModel::setClaudeMenuBarMetrics(MenuBarMetricSelection<ClaudeMenuBarMetric> value) {
    claudeMenuBarMetrics_ = std::move(value);
    changed.emit(Property::claudeMenuBarMetrics);
}

void AppModel::setWindowMenuBarMetricValues(WindowMenuBarMetricValues value) {
    windowMenuBarMetricValues_ = std::move(value);
    if (defaults_) {
        PreferenceDictionary dictionary;
        for (const auto& [service, raws] : windowMenuBarMetricValues_)
            dictionary.emplace(service, stringArrayValue(raws));
        defaults_->set(kMacWindowMenuBarMetricsKey, PreferenceValue{std::move(dictionary)});
    }
    changed.emit(Property::windowMenuBarMetricValues);
}

void AppModel::setLastRefresh(std::optional<Date> value) {
    lastRefresh_ = value;
    changed.emit(Property::lastRefresh);
}

void AppModel::setIsDemoMode(bool value) {
    isDemoMode_ = value;
    changed.emit(Property::isDemoMode);
    didChangeDemoMode();
}

void AppModel::setDemoDate(Date value) {
    demoDate_ = value;
    changed.emit(Property::demoDate);
}

void AppModel::setRefreshInterval(std::int64_t seconds) {
    refreshInterval_ = seconds;
    if (defaults_) defaults_->setInteger(kMacRefreshIntervalSecondsKey, seconds);
    changed.emit(Property::refreshInterval);
}

}  // namespace tallimo
