// A small widget extension for the host's tests: one kind, "test", whose timeline counts the
// requests it answered and whose view shows that count on a coloured background with one link.
#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "widgethost/widgetkit/WidgetDescriptor.h"
#include "widgethost/widgetkit/WidgetLinkRegion.h"

#ifndef TEST_PLUGIN_ABI_VERSION
// A build that defines this macro beforehand gets a plugin reporting another ABI number from the
// same source; otherwise it reports the number of the headers it was compiled with.
#define TEST_PLUGIN_ABI_VERSION kWidgetKitAbiVersion
#endif

namespace {

using namespace tallimo;

// Shared by all widgets of the loaded plugin and never reset, so two widgets asking in turn get 1
// and 2. Tests should compare with an earlier count. Atomic because requests may be answered on
// different threads.
std::atomic<int> requests{0};

// The count also tells the entry's origin: 0 for the placeholder, -1 for a snapshot, 1 or more for
// a timeline.
struct CountEntry : WidgetEntry {
    int count;
    std::string chosen;
    CountEntry(Date date, int n, std::string ids) : WidgetEntry(date), count(n), chosen(std::move(ids)) {}
};

Date wallClock() {
    using namespace std::chrono;
    return Date::fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
}

class CountProvider : public WidgetTimelineProvider {
public:
    WidgetEntryPointer placeholder(const WidgetTimelineContext&) override {
        return std::make_shared<CountEntry>(Date{}, 0, "");
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext&, const WidgetConfigurationValues&,
                                std::stop_token) override {
        // Leaves the request counter alone, so a snapshot never shifts the numbers that timelines
        // report.
        return std::make_shared<CountEntry>(wallClock(), -1, "");
    }
    WidgetTimeline timeline(const WidgetTimelineContext&, const WidgetConfigurationValues& configuration,
                            std::stop_token stop) override {
        // A test holds a request, as a slow network does: it says the request came (a file
        // "entered" in the gate folder) and lets it answer by making the file "open" there.
        if (const char* gate = std::getenv("TEST_WIDGET_PLUGIN_GATE")) {
            const std::filesystem::path folder(gate);
            // The temporary stream closes at the end of this statement, so "entered" is on disk
            // before the wait starts.
            std::ofstream(folder / "entered").put('\n');
            // A stop request ends the wait too; the request then still takes a number and returns
            // an entry.
            while (!std::filesystem::exists(folder / "open") && !stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Taken after the gate, so numbers follow the order in which requests get through, not the
        // order in which they came.
        const int count = ++requests;
        std::string chosen;
        // An unset parameter counts as an empty list; ids A and B give "A,B,".
        for (const auto& id : configuration.entityIds("connections").value_or(std::vector<std::string>{})) {
            chosen += id + ",";
        }
        const Date now = wallClock();
        return {{std::make_shared<CountEntry>(now, count, chosen)}, TimelineReloadPolicy::after(now.adding(3600))};
    }
};

class Connections : public WidgetEntityQuery {
public:
    std::vector<WidgetEntity> suggestedEntities(std::stop_token) override {
        return {{"A", "Work", "Codex", R"({"id":"A"})"}, {"B", "Home", "Claude", R"({"id":"B"})"}};
    }
    std::vector<WidgetEntity> entities(const std::vector<std::string>& ids, std::stop_token stop) override {
        std::vector<WidgetEntity> found;
        // Walks the suggestions rather than the ids: asking for B, X, B, A yields A, B, with
        // unknown ids and repeats dropped.
        for (auto& entity : suggestedEntities(stop)) {
            if (std::find(ids.begin(), ids.end(), entity.id) != ids.end()) found.push_back(entity);
        }
        return found;
    }
    std::optional<WidgetEntity> defaultResult(std::stop_token stop) override { return suggestedEntities(stop).front(); }
};

QWidget* makeView(const WidgetEntry& entry, const WidgetRenderEnvironment& environment) {
    // Unchecked cast: it holds because this kind's provider makes only CountEntry objects.
    const auto& counted = static_cast<const CountEntry&>(entry);
    auto* view = new QWidget;
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    // Blue means a timeline's entry; the display test looks for this exact colour on screen to
    // know the widget has arrived.
    palette.setColor(QPalette::Window, counted.count > 0 ? QColor(20, 120, 220) : QColor(128, 128, 128));
    view->setPalette(palette);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(environment.contentMargin, environment.contentMargin, environment.contentMargin,
                               environment.contentMargin);
    // With nothing chosen the text ends in a space, as in "count 3 "; tests split at spaces and
    // read the second word.
    auto* label = new QLabel(QString("count %1 %2").arg(counted.count).arg(QString::fromStdString(counted.chosen)));
    label->setObjectName("count");
    // The layout makes the label a child of the view, so deleting the view deletes it.
    layout->addWidget(label);
    auto* link = new QLabel("open");
    link->setObjectName("link");
    setWidgetLink(link, "tallimo://connection/TEST");
    layout->addWidget(link);
    return view;
}

WidgetBundle makeBundle() {
    WidgetKindDescriptor kind;
    kind.kind = "test";
    kind.displayName = "Test Widget";
    kind.description = "Counts its timelines.";
    kind.supportedFamilies = {WidgetFamily::systemSmall, WidgetFamily::systemMedium};
    kind.provider = std::make_shared<CountProvider>();
    kind.makeView = makeView;
    WidgetConfigurationParameter connections;
    connections.key = "connections";
    connections.title = "Connection";
    connections.kind = WidgetConfigurationParameter::Kind::entityList;
    connections.query = std::make_shared<Connections>();
    WidgetConfigurationParameter appearance;
    appearance.key = "appearance";
    appearance.title = "Color Scheme";
    appearance.kind = WidgetConfigurationParameter::Kind::enumeration;
    appearance.cases = {{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}};
    appearance.defaultCase = "system";
    kind.parameters = {connections, appearance};
    return WidgetBundle{{kind}};
}

}  // namespace

// C linkage and default visibility keep the plain name exported for lookup in the shared library.
extern "C" __attribute__((visibility("default"))) int tallimo_widgetkit_abi_version() {
    return TEST_PLUGIN_ABI_VERSION;
}
extern "C" __attribute__((visibility("default"))) const tallimo::WidgetBundle* tallimo_widget_bundle() {
    // Built on the first call and kept, so each call returns the same pointer, which the caller
    // must not delete.
    static const tallimo::WidgetBundle bundle = makeBundle();
    return &bundle;
}
