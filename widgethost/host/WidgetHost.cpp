#include "widgethost/host/WidgetHost.h"

#include "ui/components/WindowCorners.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QUuid>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/platform/BackgroundWriter.h"
#include "core/platform/Logger.h"
#include "core/platform/Tasks.h"
#include "core/platform/Text.h"
#include "widgethost/host/WidgetPlacement.h"
#include "widgethost/host/WidgetReloadWatcher.h"
#include "widgethost/host/WidgetWindow.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo {

// One thread per placed widget for its whole life: the GUI thread hands it a request and never waits
// for it. Joining a worker that had just posted its answer would wait for a thread still ending.
class WidgetHost::Worker {
public:
    using Job = std::function<void(std::stop_token)>;

    Worker() : thread_([this](std::stop_token stop) { run(stop); }) {}

    /// Runs `job` once the one before it has returned; the host starts none while one is in flight.
    void post(Job job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_one();
    }
    /// The running job sees it through its token; the thread ends after it.
    void requestStop() { thread_.request_stop(); }
    /// Waits until the thread has left its loop, or `deadline`; true when it has.
    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return endedChanged_.wait_until(lock, deadline, [this] { return ended_; });
    }

private:
    void run(std::stop_token stop) {
        struct Ends {
            Worker& worker;
            ~Ends() {
                {
                    std::lock_guard lock(worker.mutex_);
                    worker.ended_ = true;
                }
                worker.endedChanged_.notify_all();
            }
        } ends{*this};
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait(lock, stop, [this] { return job_ != nullptr; })) return;
                job = std::exchange(job_, nullptr);
            }
            job(stop);
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable endedChanged_;
    bool ended_ = false;
    Job job_;
    std::jthread thread_;  // last: stopped and joined before the members it uses go
};

struct WidgetHost::Slot {
    PlacedWidget placed;
    const WidgetKindDescriptor* descriptor = nullptr;
    WidgetTimelineScheduler scheduler;
    std::unique_ptr<WidgetWindow> window;
    std::unique_ptr<Worker> worker;
    std::uint64_t generation = 0;
    WidgetEntryPointer shown;
    bool showsPlaceholder = false;
    WidgetRenderColorScheme shownScheme = WidgetRenderColorScheme::light;
    bool shownRounded = true;
    // The pixels the next picture is drawn into: the window hands back the ones it stopped showing.
    QImage canvas;

    explicit Slot(double minimumInterval) : scheduler(minimumInterval) {}
};

// The placements on their way to the disk: the latest list only, stored behind on the process's
// writer, so the GUI thread never waits on the disk and a burst of changes is one write.
struct WidgetHost::PlacementWrites {
    explicit PlacementWrites(std::filesystem::path placementFile) : file(std::move(placementFile)) {}
    const std::filesystem::path file;
    mutable std::mutex mutex;
    std::optional<std::vector<PlacedWidget>> next;
    std::uint64_t handed = 0;  // lists handed over
    std::uint64_t landed = 0;  // the last of them stored

    void post(std::vector<PlacedWidget> widgets, const std::shared_ptr<PlacementWrites>& self) {
        {
            std::lock_guard lock(mutex);
            next = std::move(widgets);
            ++handed;
        }
        BackgroundWriter::shared().post([self] { self->storeLatest(); });
    }
    void storeLatest() {
        std::vector<PlacedWidget> widgets;
        std::uint64_t number = 0;
        {
            std::lock_guard lock(mutex);
            if (!next) return;  // a later job's list went with an earlier write
            widgets = std::move(*next);
            next.reset();
            number = handed;
        }
        const bool stored = WidgetPlacementStore(file).save(widgets);
        std::lock_guard lock(mutex);
        if (stored) landed = std::max(landed, number);
    }
    bool owed() const {
        std::lock_guard lock(mutex);
        return landed < handed;
    }
};

namespace {

Logger& hostLog() {
    static Logger logger("WidgetHost");
    return logger;
}

WidgetRenderColorScheme desktopColorScheme() {
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? WidgetRenderColorScheme::dark
                                                                             : WidgetRenderColorScheme::light;
}

}  // namespace

WidgetHost::WidgetHost(const WidgetBundle& bundle, Options options, QObject* parent)
    : QObject(parent),
      bundle_(bundle),
      options_(std::move(options)),
      writes_(std::make_shared<PlacementWrites>(options_.placementFile)) {
    if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    nextLook_.setSingleShot(true);
    connect(&nextLook_, &QTimer::timeout, this, &WidgetHost::evaluate);
    // Timers sleep through a suspend and miss a clock change; the tick catches both.
    safetyTick_.setInterval(static_cast<int>(options_.safetyTickInterval * 1000));
    connect(&safetyTick_, &QTimer::timeout, this, &WidgetHost::evaluate);
    // A compositing manager came or went: the corners are drawn rounded or cut by the window's shape.
    connect(&DesktopCompositing::shared(), &DesktopCompositing::activeChanged, this, [this] {
        for (const auto& id : order_) {
            if (Slot* entry = slot(id)) present(*entry, true);
        }
    });
    // A screen that comes, goes or changes its panels: every widget stays where it can be seen and
    // grabbed. Once the changes of one reconfiguration have all arrived, and after Qt has moved the
    // windows of a screen that went.
    screensChanged_.setSingleShot(true);
    screensChanged_.setInterval(0);
    connect(&screensChanged_, &QTimer::timeout, this, &WidgetHost::keepOnScreens);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        followScreen(screen);
        screensChanged_.start();
    });
    connect(qApp, &QGuiApplication::screenRemoved, &screensChanged_, qOverload<>(&QTimer::start));
    connect(qApp, &QGuiApplication::primaryScreenChanged, &screensChanged_, qOverload<>(&QTimer::start));
    for (QScreen* screen : QGuiApplication::screens()) followScreen(screen);
}

WidgetHost::~WidgetHost() {
    for (auto& [id, slot] : slots_) {
        if (slot->worker) slot->worker->requestStop();
    }
    for (auto& worker : retired_) worker->requestStop();
    slots_.clear();  // joins the workers before anything they post to is gone
    retired_.clear();
}

bool WidgetHost::finishWorkers(std::chrono::steady_clock::time_point deadline) {
    for (auto& [id, slot] : slots_) {
        if (slot->worker) slot->worker->requestStop();
    }
    for (auto& worker : retired_) worker->requestStop();
    bool ended = true;
    for (auto& [id, slot] : slots_) {
        if (slot->worker) ended = slot->worker->waitUntilEnded(deadline) && ended;
    }
    for (auto& worker : retired_) ended = worker->waitUntilEnded(deadline) && ended;
    return ended;
}

void WidgetHost::retire(Slot& entry) {
    if (!entry.worker) return;
    entry.worker->requestStop();
    retired_.push_back(std::move(entry.worker));
    ++entry.generation;  // an answer already on its way is dropped
}

Date WidgetHost::now() const { return options_.clock ? options_.clock->now() : SystemClock::shared().now(); }

WidgetHost::Slot* WidgetHost::slot(const QString& id) const {
    auto found = slots_.find(id);
    return found == slots_.end() ? nullptr : found->second.get();
}

const WidgetKindDescriptor* WidgetHost::descriptor(const std::string& kind) const {
    for (const auto& widget : bundle_.widgets) {
        if (widget.kind == kind) return &widget;
    }
    return nullptr;
}

void WidgetHost::start() {
    if (startAsked_) return;
    startAsked_ = true;
    safetyTick_.start();
    // The placements and the reload folders live on disks that may not answer (a share, a disk that
    // hangs): the host keeps its tray, its menu and its quit meanwhile, and the widgets come as soon
    // as their file is read, whatever the reload folders' disk does.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t since = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const QPointer<WidgetHost> self(this);
    try {
        WorkerThreads::shared().start(
            [self, since, file = options_.placementFile, container = options_.container](std::stop_token) {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, stored = WidgetPlacementStore(file).load()]() mutable {
                        if (self) self->startArrived(std::move(stored));
                    },
                    Qt::QueuedConnection);
                if (container.empty()) return;
                // A request the app made between the start and the watch is read from the folders.
                WidgetReloadWatcher::Watch watch = WidgetReloadWatcher::open(container);
                const auto missed = WidgetReloadWatcher::requestsSince(container, since);
                QMetaObject::invokeMethod(
                    qApp,
                    [self, watch, missed]() mutable {
                        if (self) {
                            self->watchArrived(new WidgetReloadWatcher(watch), missed);
                        } else {
                            WidgetReloadWatcher::close(watch);
                        }
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::exception& failure) {
        hostLog().error("Could not read the placed widgets: {}", Public(failure.what()));
    }
}

void WidgetHost::startArrived(std::vector<PlacedWidget> stored) {
    // The stored widgets first, then any added while they were read.
    std::vector<QString> meanwhile = std::exchange(order_, {});
    const bool storedNone = stored.empty();
    for (auto& placed : stored) place(std::move(placed));
    for (const auto& id : meanwhile) {
        if (std::find(order_.begin(), order_.end(), id) == order_.end()) order_.push_back(id);
    }
    // Each where it was stored, or in free room where the screens there are now do not show it
    // whole and uncovered; shown once there.
    keepOnScreens();
    for (const auto& id : order_) {
        if (Slot* entry = slot(id); entry && options_.showWindows) entry->window->show();
    }
    started_ = true;
    if (changedBeforeStart_) save();
    if (storedNone && !meanwhile.empty()) Q_EMIT firstWidgetPlaced();
    evaluate();
    Q_EMIT started();
}

void WidgetHost::watchArrived(WidgetReloadWatcher* watcher, const std::vector<QString>& missed) {
    watcher_ = watcher;
    watcher_->setParent(this);
    connect(watcher_, &WidgetReloadWatcher::reloadRequested, this, &WidgetHost::reload);
    for (const auto& kind : missed) reload(kind);
}

bool WidgetHost::placementsOwed() const { return (changedBeforeStart_ && !started_) || writes_->owed(); }

void WidgetHost::place(PlacedWidget placed) {
    if (slot(QString::fromStdString(placed.id))) {
        // A second entry of one id (a hand-edited file) would replace the first one's window and
        // wait for its worker.
        hostLog().notice("Skipped a second placed widget with the same id");
        return;
    }
    const auto* kind = descriptor(placed.kind);
    if (!kind) {
        hostLog().notice("Skipped a placed widget of a kind the extension no longer offers: {}", Public(placed.kind));
        return;
    }
    auto entry = std::make_unique<Slot>(options_.minimumInterval);
    entry->placed = std::move(placed);
    entry->descriptor = kind;
    const QString id = QString::fromStdString(entry->placed.id);
    entry->window = std::make_unique<WidgetWindow>(id);
    auto* window = entry->window.get();
    window->move(entry->placed.x, entry->placed.y);
    connect(window, &WidgetWindow::linkActivated, this,
            [this](const QString& url) { options_.openUrl(url.isEmpty() ? options_.appLink : QUrl(url)); });
    connect(window, &WidgetWindow::moved, this, &WidgetHost::moveWidget);
    // Queued: removing destroys the window, and an editor or the gallery opened from inside its
    // event handler would run there.
    connect(window, &WidgetWindow::removeRequested, this, &WidgetHost::removeWidget, Qt::QueuedConnection);
    connect(window, &WidgetWindow::editRequested, this, &WidgetHost::editRequested, Qt::QueuedConnection);
    connect(window, &WidgetWindow::addRequested, this, &WidgetHost::addRequested, Qt::QueuedConnection);
    // A new look shows at once, not at the widget's next scheduled redraw.
    connect(window, &WidgetWindow::lookChanged, this, [this](const QString& changed) {
        if (Slot* entry = slot(changed)) present(*entry, false);
    });
    order_.push_back(id);
    slots_[id] = std::move(entry);
    present(*slots_[id], true);
}

QPoint WidgetHost::freePosition(WidgetFamily family) const {
    QRect area = options_.area;
    if (area.isEmpty()) {
        // The screen the user is on: the pointer's, else the primary one.
        const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    }
    std::vector<QRect> taken;
    for (const auto& id : order_) {
        if (const Slot* entry = slot(id)) taken.push_back(shownRect(*entry));
    }
    std::optional<QRect> last;
    if (!taken.empty()) last = taken.back();
    return widgetPlacement(area, taken, last, familySize(family));
}

QString WidgetHost::addWidget(const std::string& kind, WidgetFamily family, std::optional<QPoint> wanted) {
    const auto* offered = descriptor(kind);
    if (!offered) return {};
    if (std::find(offered->supportedFamilies.begin(), offered->supportedFamilies.end(), family) ==
        offered->supportedFamilies.end()) {
        return {};
    }
    const QPoint position = wanted ? *wanted : freePosition(family);
    PlacedWidget placed;
    placed.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    placed.kind = kind;
    placed.family = family;
    placed.x = position.x();
    placed.y = position.y();
    for (const auto& parameter : offered->parameters) {
        if (parameter.kind == WidgetConfigurationParameter::Kind::enumeration && !parameter.defaultCase.empty()) {
            placed.configuration.setEnumCase(parameter.key, parameter.defaultCase);
        }
    }
    const QString id = QString::fromStdString(placed.id);
    // Before the stored widgets are in, whether this is the first one is told once they are.
    const bool first = started_ && slots_.empty();
    place(std::move(placed));
    if (Slot* entry = slot(id)) {
        // Where it was asked for when that is free, else in the free room nearest to it.
        keepApart(*entry, position);
        if (options_.showWindows && started_) entry->window->show();
    }
    save();
    evaluate();
    if (first) Q_EMIT firstWidgetPlaced();
    return id;
}

void WidgetHost::removeWidget(QString id) {
    auto found = slots_.find(id);
    if (found == slots_.end()) return;
    retire(*found->second);
    // Out of the list and saved before the window goes, so nothing brings it back.
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    std::unique_ptr<Slot> gone = std::move(found->second);
    slots_.erase(found);
    save();
    if (gone->window) gone->window->hide();
}

void WidgetHost::setConfiguration(const QString& id, const WidgetConfigurationValues& configuration) {
    Slot* entry = slot(id);
    if (!entry) return;
    entry->placed.configuration = configuration;
    save();
    entry->scheduler.markDirty();
    // A changed choice should show at once, not after the floor meant for the app's reloads.
    if (entry->scheduler.isRequestInFlight()) {
        retire(*entry);
        entry->scheduler.requestFailed(now());
    }
    startRequest(*entry);
    scheduleNextLook();
}

void WidgetHost::moveWidget(const QString& id, QPoint dropped) {
    Slot* entry = slot(id);
    if (!entry) return;
    keepApart(*entry, dropped);
    save();
}

void WidgetHost::keepApart(Slot& moved, QPoint wanted) {
    // The others stay where they show; this one goes where it was wanted, or the nearest free room.
    std::vector<QRect> rects;
    for (const auto& id : order_) {
        if (const Slot* entry = slot(id); entry && entry != &moved) rects.push_back(shownRect(*entry));
    }
    rects.emplace_back(wanted, familySize(moved.placed.family));
    const QPoint position = widgetPositionsOnScreens(rects, screenAreas()).back();
    moved.placed.x = position.x();
    moved.placed.y = position.y();
    if (moved.window->pos() != position) moved.window->move(position);
}

void WidgetHost::gatherOnPrimaryScreen() {
    const std::vector<QRect> areas = screenAreas();
    if (areas.empty()) return;
    // Those that show whole and uncovered on it stay where they are; the others take the free room
    // there nearest to them, in placing order. Every one keeps the place it now has.
    std::vector<Slot*> entries;
    std::vector<QRect> shown;
    for (const auto& id : order_) {
        if (Slot* entry = slot(id)) {
            entries.push_back(entry);
            shown.push_back(shownRect(*entry));
        }
    }
    const std::vector<QPoint> positions = widgetPositionsOnScreens(shown, {areas.front()});
    bool changed = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Slot& entry = *entries[i];
        const QPoint position = positions[i];
        changed = changed || entry.placed.x != position.x() || entry.placed.y != position.y();
        entry.placed.x = position.x();
        entry.placed.y = position.y();
        if (entry.window->pos() != position) entry.window->move(position);
    }
    if (changed) save();
}

std::vector<QRect> WidgetHost::screenAreas() const {
    if (options_.screens) return options_.screens();
    if (!options_.area.isEmpty()) return {options_.area};
    std::vector<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas.push_back(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) areas.push_back(screen->availableGeometry());
    }
    return areas;
}

QSize WidgetHost::familySize(WidgetFamily family) {
    const WidgetSize size = widgetSize(family);
    return {size.width, size.height};
}

QRect WidgetHost::shownRect(const Slot& entry) const { return {entry.window->pos(), familySize(entry.placed.family)}; }

void WidgetHost::keepOnScreens() {
    std::vector<Slot*> entries;
    std::vector<QRect> stored;
    for (const auto& id : order_) {
        if (Slot* entry = slot(id)) {
            entries.push_back(entry);
            stored.emplace_back(QPoint(entry->placed.x, entry->placed.y), familySize(entry->placed.family));
        }
    }
    const std::vector<QPoint> positions = widgetPositionsOnScreens(stored, screenAreas());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->window->pos() != positions[i]) entries[i]->window->move(positions[i]);
    }
}

void WidgetHost::followScreen(QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, &screensChanged_, qOverload<>(&QTimer::start));
    connect(screen, &QScreen::geometryChanged, &screensChanged_, qOverload<>(&QTimer::start));
}

void WidgetHost::reload(const QString& kind) {
    for (auto& [id, entry] : slots_) {
        if (kind.isEmpty() || entry->placed.kind == kind.toStdString()) entry->scheduler.markDirty();
    }
    evaluate();
}

void WidgetHost::evaluate() {
    const Date current = now();
    for (const auto& id : order_) {
        Slot* entry = slot(id);
        if (!entry) continue;
        if (entry->scheduler.isRequestDue(current)) startRequest(*entry);
        present(*entry, false);
    }
    // The tick comes a whole interval after the last look: while a countdown's entries bring a
    // look every minute it never wakes the host for a look of its own.
    if (safetyTick_.isActive()) safetyTick_.start();
    scheduleNextLook();
}

void WidgetHost::startRequest(Slot& entry) {
    if (!entry.worker) entry.worker = std::make_unique<Worker>();
    entry.scheduler.requestStarted(now());
    const std::uint64_t generation = ++entry.generation;
    const QString id = QString::fromStdString(entry.placed.id);
    WidgetTimelineContext context;
    context.family = entry.placed.family;
    context.displaySize = widgetSize(entry.placed.family);
    auto provider = entry.descriptor->provider;
    auto configuration = entry.placed.configuration;
    entry.worker->post([this, id, generation, provider, context, configuration](std::stop_token stop) {
        std::optional<WidgetTimeline> timeline;
        try {
            if (provider) timeline = provider->timeline(context, configuration, stop);
        } catch (const std::exception& failure) {
            hostLog().error("A widget's timeline request failed: {}", Public(failure.what()));
        }
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            this,
            [this, id, generation, timeline = std::move(timeline)]() mutable {
                timelineArrived(id, generation, std::move(timeline));
            },
            Qt::QueuedConnection);
    });
}

void WidgetHost::timelineArrived(const QString& id, std::uint64_t generation, std::optional<WidgetTimeline> timeline) {
    Slot* entry = slot(id);
    if (!entry || entry->generation != generation) return;
    if (timeline) {
        entry->scheduler.timelineArrived(std::move(*timeline), now());
    } else {
        entry->scheduler.requestFailed(now());
    }
    present(*entry, true);
    // A reload asked for while this request ran is due now: the next look comes one turn later.
    scheduleNextLook();
}

void WidgetHost::present(Slot& entry, bool force) {
    const Date current = now();
    WidgetEntryPointer shown = entry.scheduler.currentEntry(current);
    const auto scheme = desktopColorScheme();
    const bool placeholder = shown == nullptr;
    // Without compositing the window's transparent corners would show black: it draws them square and
    // its shape cuts them round.
    const bool rounded = DesktopCompositing::shared().active();
    if (!force && shown == entry.shown && placeholder == entry.showsPlaceholder && scheme == entry.shownScheme &&
        rounded == entry.shownRounded) {
        return;
    }
    WidgetTimelineContext context;
    context.family = entry.placed.family;
    context.displaySize = widgetSize(entry.placed.family);
    if (placeholder && entry.descriptor->provider) {
        shown = entry.descriptor->provider->placeholder(context);
    }
    entry.shown = placeholder ? nullptr : shown;
    entry.showsPlaceholder = placeholder;
    entry.shownScheme = scheme;
    entry.shownRounded = rounded;
    if (!shown || !entry.descriptor->makeView) return;
    const auto environment = widgetRenderEnvironment(*entry.descriptor, entry.placed.family, scheme, shown->date);
    // Until the widget's own entry comes (a service may be slow, or never answer) it shows the
    // placeholder's shapes only: its sample figures are nobody's.
    std::unique_ptr<QWidget> view = placeholder ? makeRedactedWidgetView(*entry.descriptor, *shown, environment)
                                                : makeWidgetView(*entry.descriptor, *shown, environment);
    renderWidgetView(view.get(), entry.placed.family, entry.window->devicePixelRatioF(), rounded, entry.canvas);
    entry.window->present(std::move(view), entry.canvas);
}

void WidgetHost::scheduleNextLook() {
    const Date current = now();
    std::optional<Date> next;
    for (const auto& [id, entry] : slots_) {
        auto candidate = entry->scheduler.nextEvent(current);
        if (candidate && (!next || *candidate < *next)) next = candidate;
    }
    if (!next) {
        nextLook_.stop();
        return;
    }
    const double seconds = std::max(0.0, next->secondsSince(current));
    // Beyond the safety tick the tick itself looks again.
    if (seconds > options_.safetyTickInterval) {
        nextLook_.stop();
        return;
    }
    nextLook_.start(static_cast<int>(seconds * 1000) + 1);
}

void WidgetHost::save() {
    // Before the stored widgets are in, a write would replace them with only the new ones.
    if (!started_) {
        changedBeforeStart_ = true;
        return;
    }
    writes_->post(placedWidgets(), writes_);
}

std::vector<PlacedWidget> WidgetHost::placedWidgets() const {
    std::vector<PlacedWidget> widgets;
    for (const auto& id : order_) {
        if (const Slot* entry = slot(id)) widgets.push_back(entry->placed);
    }
    return widgets;
}

WidgetWindow* WidgetHost::window(const QString& id) const {
    const Slot* entry = slot(id);
    return entry ? entry->window.get() : nullptr;
}

bool WidgetHost::isRequestInFlight(const QString& id) const {
    const Slot* entry = slot(id);
    return entry && entry->scheduler.isRequestInFlight();
}

}  // namespace tallimo
