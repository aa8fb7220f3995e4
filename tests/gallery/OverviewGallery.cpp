// Gallery pages of the quota overview: the page with one account of every service, the same page
// scrolled to its end with a card open, and one card in each state.
#include <QScrollBar>

#include <memory>

#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/Text.h"
#include "core/services/providers/UsageRequestCooldownError.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/support/DemoLibrary.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/support/TestEnvironment.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/overview/OverviewView.h"
#include "ui/overview/QuotaCard.h"
#include "ui/overview/QuotaDetails.h"
#include "ui/overview/QuotaList.h"

namespace tallimo::gallery {

// Shows the quota overview on a private catalog filled with demo accounts, without asking a
// service for figures. OverviewWorld pins the locale and time zone, prepares a library of
// connections and snapshots, loads it into the catalog and then builds the page on an environment
// pointing at that catalog. For the states page, stateLibrary replaces the library with five
// variants of one account. The locale and time zone overrides reach beyond the widget, so the
// destructor takes them back.
Date galleryNow();

namespace {

// A catalog of its own in a temporary container, holding one account of each service, or (for
// `states`) one account in each state a card can be in.
class OverviewWorld final : public QWidget {
public:
    explicit OverviewWorld(const ViewEnvironment& base, bool expandLast, bool states = false) : environment_(base) {
        setCurrentLocaleForTesting(base.locale);
        setCurrentTimeZoneForTesting(base.timeZone);
        ConnectionCatalog::Options options;
        // A refresh ends as cancelled at once, so the prepared snapshots are not replaced by
        // fetched figures.
        options.fetch = [](const AccountConnectionRecord&, std::stop_token) -> ConnectionUsageSnapshot {
            throw CancelledError();
        };
        options.reloadTimelines = [](const std::string&) {};
        options.now = [] { return galleryNow(); };
        catalog_ = std::make_unique<ConnectionCatalog>(queue_, std::move(options));
        // Built for the same time, locale and time zone as the page. The fixed indexes below need
        // it to hold at least ten connections.
        auto library = testing::DemoLibrary::make(galleryNow(), base.locale, base.timeZone);
        // Two cards show how a failure reads: a rejected request and a cooldown.
        library.snapshots[library.connections[2].id].errorMessage = UsageRequestCooldownError(galleryNow()).message();
        library.snapshots[library.connections[9].id].isLoading = true;
        // Comes after the two edits above, which therefore do not reach the states page:
        // stateLibrary copies the account at index 1 only.
        if (states) library = stateLibrary(library);
        catalog_->setLibraryConnections(library.connections);
        catalog_->setSnapshots(library.snapshots);
        bridge_ = std::make_unique<CoreChangeBridge>(catalog_->changed);
        environment_.catalog = catalog_.get();
        environment_.catalogChanges = bridge_.get();
        // Opens the "Failed" card (index 2) on the states page and the first account otherwise.
        if (expandLast) expanded_ = library.connections[states ? 2 : 0].id;
        OverviewView::Options pageOptions;
        // The page gets the address of the member, so expanded_ has to be set before this and must
        // outlive the page.
        pageOptions.expandedID = &expanded_;
        page_ = new OverviewView(environment_, std::move(pageOptions), this);
        if (expandLast && !states) {
            if (auto* card = page_->list()->card(*expanded_)) {
                if (auto* details = card->findChild<QuotaDetails*>()) details->setExpanded(true);
            }
        }
    }
    // The page goes first, while the catalog, the bridge and expanded_ it points to still exist.
    // Members are destroyed before QWidget deletes its children, so leaving it to the parent would
    // be too late.
    ~OverviewWorld() override {
        delete page_;
        setCurrentLocaleForTesting({});
        setCurrentTimeZoneForTesting({});
    }
    OverviewView* page() const { return page_; }

    // Loaded, loading before the first figures, failed, waiting for credentials, cooling down.
    static testing::DemoLibrary stateLibrary(const testing::DemoLibrary& all) {
        testing::DemoLibrary states;
        const auto& claude = all.connections[1];
        const char* names[] = {"Loaded", "Loading", "Failed", "Waiting for credentials", "Cooldown"};
        for (int i = 0; i < 5; ++i) {
            auto record = claude;
            // A fresh id per copy: snapshots are keyed by id, so sharing the original one would
            // fold the five states into a single entry.
            record.id = Uuid::random();
            record.name = names[i];
            auto snapshot = all.snapshots.at(claude.id);
            if (i == 2) snapshot.errorMessage = "Server error (HTTP 500). <Try again later.>";
            if (i == 3) {
                // Starts from an empty snapshot, so this state has a message and no figures, while
                // "Failed" and "Cooldown" keep the copied figures beside theirs.
                snapshot = ConnectionUsageSnapshot{};
                snapshot.errorMessage =
                    "Waiting for this account’s login credentials on this computer. Credentials are not synced "
                    "between devices.";
            }
            if (i == 4) snapshot.errorMessage = UsageRequestCooldownError(galleryNow()).message();
            // The "Loading" account is left without a snapshot, which is how the catalog sees an
            // account before its first figures.
            if (i != 1) states.snapshots[record.id] = snapshot;
            states.connections.push_back(record);
        }
        return states;
    }

protected:
    // There is no layout, so the page is fitted to the widget by hand on each resize.
    void resizeEvent(QResizeEvent*) override { page_->setGeometry(rect()); }

private:
    // The first member, so it is set up before the queue and catalog and torn down after them.
    testing::TestEnvironment isolation_;
    // Stays above catalog_, which is constructed with it and must be destroyed before it.
    testing::ManualMainQueue queue_;
    std::unique_ptr<ConnectionCatalog> catalog_;
    std::unique_ptr<CoreChangeBridge> bridge_;
    ViewEnvironment environment_;
    std::optional<Uuid> expanded_;
    OverviewView* page_ = nullptr;
};

const GalleryRegistration overviewPage{"overview-page", QSize(900, 640),
                                       [](const ViewEnvironment& env) { return new OverviewWorld(env, false); }};

const GalleryRegistration overviewAll{"overview-all-services", QSize(900, 2000),
                                      [](const ViewEnvironment& env) { return new OverviewWorld(env, true); }};

// Both flags are set: the second argument opens a card, and the third swaps in the five states and
// moves the open card to index 2.
const GalleryRegistration overviewStates{"overview-card-states", QSize(760, 1000),
                                         [](const ViewEnvironment& env) { return new OverviewWorld(env, true, true); }};

}  // namespace
}  // namespace tallimo::gallery
