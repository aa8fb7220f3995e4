#pragma once
// The host's core: the placed widgets of one loaded extension, one timeline scheduler each, their
// requests on worker threads (one in flight per widget), and their windows. Everything here runs on
// the GUI thread; providers block only their own worker, and the disk is reached only behind it: the
// placements are read and the reload folders watched from a worker, and stored on the process's
// BackgroundWriter.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QUrl>

#include "core/platform/Clock.h"
#include "widgethost/host/WidgetPlacementStore.h"
#include "widgethost/widgetkit/WidgetDescriptor.h"
#include "widgethost/widgetkit/WidgetTimelineScheduler.h"

class QScreen;

namespace tallimo {

class WidgetWindow;
class WidgetReloadWatcher;

class WidgetHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::filesystem::path placementFile;
        /// The app-group container whose reload requests the host follows; empty: none.
        std::filesystem::path container;
        /// Source of "now"; the system clock when null.
        Clock* clock = nullptr;
        /// Opens a clicked tallimo:// link; the desktop's URL handler (as the app opens links) when
        /// empty.
        std::function<void(const QUrl&)> openUrl;
        /// Opened for a click outside every link of a widget: the app, at its window.
        QUrl appLink = QUrl(QStringLiteral("tallimo://"));
        double minimumInterval = kMinimumTimelineRequestInterval;
        double safetyTickInterval = kWidgetSafetyTickInterval;
        /// False keeps the windows hidden (tests that only look at what would be drawn).
        bool showWindows = true;
        /// Where new widgets are placed; the free area of the screen under the pointer when empty.
        QRect area;
        /// The areas widgets are kept inside, the primary screen's first: `area` alone when that is
        /// given, else each screen's available area (without the panels). Asked again whenever the
        /// screens change.
        std::function<std::vector<QRect>()> screens;
    };

    WidgetHost(const WidgetBundle& bundle, Options options, QObject* parent = nullptr);
    /// Stops every request in flight and waits for its worker.
    ~WidgetHost() override;

    /// At quit: stops every request in flight and waits for the workers until `deadline` at most.
    /// True when every one has ended; false when one is still stuck (a keyring call that no stop
    /// reaches), and destroying the host would wait for it.
    bool finishWorkers(std::chrono::steady_clock::time_point deadline);

    /// Reads the stored widgets on a worker and, once they are there, places them (before any added
    /// meanwhile), asks each for its first timeline and emits started(); then sets up the reload
    /// watch there (and reloads what was asked for meanwhile).
    void start();
    /// Whether the stored widgets are placed.
    bool isStarted() const { return started_; }
    /// Whether the app's reload requests are followed (always, once started, without a container).
    bool followsReloadRequests() const { return started_ && (options_.container.empty() || watcher_); }
    /// Whether a change of the placed widgets has not reached the disk (still on its way, or
    /// refused): what a quit that gives up on the disk leaves unstored.
    bool placementsOwed() const;
    const std::filesystem::path& placementFile() const { return options_.placementFile; }

    /// Places a new widget of `kind` at `position` (in the free room nearest to it when it would
    /// cover another widget; where it overlaps no other widget when none is given) with its
    /// parameters' defaults; returns its id (empty when the kind or the family is not offered).
    QString addWidget(const std::string& kind, WidgetFamily family, std::optional<QPoint> position = std::nullopt);
    /// Where a new widget of `family` goes (widgetPlacement over the area and the placed widgets).
    QPoint freePosition(WidgetFamily family) const;
    /// Retires the widget, saves at once and destroys its window; the id is a copy, as the window
    /// that holds the original goes.
    void removeWidget(QString id);
    /// Stores the configuration exactly as given and asks for a new timeline.
    void setConfiguration(const QString& id, const WidgetConfigurationValues& configuration);
    /// Where the user dropped the widget, kept on the screens and off the other widgets; stored.
    void moveWidget(const QString& id, QPoint position);
    /// Brings every widget that does not show whole and uncovered on the primary screen onto it,
    /// each into the free room there nearest to it, and stores where every one went.
    void gatherOnPrimaryScreen();
    /// The app asked for a reload of `kind` (every kind when empty).
    void reload(const QString& kind);
    /// Looks at every widget now: starts due requests and shows each one's current entry.
    void evaluate();

    std::vector<PlacedWidget> placedWidgets() const;
    WidgetWindow* window(const QString& id) const;
    const WidgetKindDescriptor* descriptor(const std::string& kind) const;
    const WidgetBundle& bundle() const { return bundle_; }
    /// Whether the widget has asked and not yet been answered.
    bool isRequestInFlight(const QString& id) const;

Q_SIGNALS:
    /// The stored widgets are placed (none, when none was stored).
    void started();
    void editRequested(const QString& id);
    void addRequested();
    /// A widget was added where none was placed: the host should come back with the session.
    void firstWidgetPlaced();

private:
    struct Slot;
    class Worker;
    struct PlacementWrites;
    void startArrived(std::vector<PlacedWidget> stored);
    void watchArrived(WidgetReloadWatcher* watcher, const std::vector<QString>& missed);
    Date now() const;
    Slot* slot(const QString& id) const;
    void place(PlacedWidget placed);
    void startRequest(Slot& slot);
    void timelineArrived(const QString& id, std::uint64_t generation, std::optional<WidgetTimeline> timeline);
    void present(Slot& slot, bool force);
    void scheduleNextLook();
    std::vector<QRect> screenAreas() const;
    static QSize familySize(WidgetFamily family);
    /// Where the widget shows now.
    QRect shownRect(const Slot& slot) const;
    /// Shows every widget where it was stored while the screens show it whole and uncovered, else
    /// in the free room nearest to it (widgetPositionsOnScreens); not stored: a widget goes back to
    /// its own place when its screen comes back.
    void keepOnScreens();
    /// Places `moved` at `wanted` when that is on the screens and covers no other widget, else in
    /// the free room nearest to it; the others stay where they show.
    void keepApart(Slot& moved, QPoint wanted);
    void followScreen(QScreen* screen);
    void save();
    void retire(Slot& slot);

    const WidgetBundle& bundle_;
    Options options_;
    std::shared_ptr<PlacementWrites> writes_;
    bool startAsked_ = false;
    bool started_ = false;
    /// Widgets were added, moved or changed before the stored ones came: stored once they are in.
    bool changedBeforeStart_ = false;
    std::map<QString, std::unique_ptr<Slot>> slots_;
    std::vector<QString> order_;
    /// Workers whose answer is no longer wanted; joined when the host goes.
    std::vector<std::unique_ptr<Worker>> retired_;
    QTimer nextLook_;
    QTimer safetyTick_;
    /// Brings the widgets back inside the screens once a burst of screen changes has settled.
    QTimer screensChanged_;
    WidgetReloadWatcher* watcher_ = nullptr;
};

}  // namespace tallimo
