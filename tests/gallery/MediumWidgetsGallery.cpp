// Gallery page of the medium usage widget's edge cases: Claude without a session window or
// Fable share, Codex with dated and undated credits, Antigravity without windows and with weekly
// windows only, Grok at no credits (showing what remains), DeepSeek's breakdown beside one other
// connection, and a grid of four with rings, bar columns and dot-marked concentric rings.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "core/platform/Text.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/gallery/WidgetFrame.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/timeline/UsageTimelineProvider.h"
#include "widget/views/UsageWidgetView.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo::gallery {

// Turns demo usage entries into a three-column grid of framed medium widgets. mediumCases starts
// each case from widgetDemoEntry and then removes or replaces single fields, so a case differs
// from the demo data only where it needs to. mediumCasesPage sends the entries through
// makeWidgetView with one shared descriptor and one shared environment. The entries, the view and
// the environment all take their time from galleryNow(), so relative dates agree between them. The
// registration at the end runs during static initialization and only stores the page function; the
// widgets are made when that function is called.
Date galleryNow();

namespace {

using P = UsageProvider;

std::vector<UsageEntry> mediumCases() {
    const Date now = galleryNow();
    std::vector<UsageEntry> cases;

    UsageEntry claude = widgetDemoEntry({P::claude}, now);
    // A reset leaves the figure absent, which is a different case from a figure of 0 percent.
    claude.items[0].snapshot.sessionUsedPercent.reset();
    claude.items[0].snapshot.fableUsedPercent.reset();
    cases.push_back(claude);

    UsageEntry codex = widgetDemoEntry({P::codex}, now);
    // Tomorrow at 09:05 UTC: start of day plus 86400 + 32400 + 300 = 119100 seconds. Adding a flat
    // 86400 is right because UTC has no daylight saving shift.
    const Date tomorrow{startOfDay(now, "UTC").secondsSinceReferenceDate + 86400 + 9 * 3600 + 5 * 60};
    codex.items[0].snapshot.availableResetCredits = std::vector<WidgetResetCredit>{{tomorrow}, {std::nullopt}};
    cases.push_back(codex);

    UsageEntry noWindows = widgetDemoEntry({P::antigravity}, now);
    // Only the list is emptied; the usage value itself stays present, unlike an account with no
    // usage at all.
    noWindows.items[0].snapshot.antigravityUsage->windows.clear();
    cases.push_back(noWindows);

    UsageEntry weeklyOnly = widgetDemoEntry({P::antigravity}, now);
    // This must be a reference: the erase below has to change weeklyOnly itself before it is
    // copied into the cases.
    auto& windows = weeklyOnly.items[0].snapshot.antigravityUsage->windows;
    std::erase_if(windows, [](const AntigravityUsage::Window& w) {
        return w.kind == AntigravityWindowKind::geminiSession || w.kind == AntigravityWindowKind::otherSession;
    });
    cases.push_back(weeklyOnly);

    UsageEntry grok = widgetDemoEntry({P::grok}, now, WidgetColorScheme::system, UsageDisplayPreference::remaining);
    grok.items[0].snapshot.resetCredits = 0;
    cases.push_back(grok);

    cases.push_back(widgetDemoEntry({P::deepseek, P::musecode}, now));
    cases.push_back(widgetDemoEntry({P::cursor, P::claude, P::qoder, P::opencodego}, now));
    return cases;
}

QWidget* mediumCasesPage(const ViewEnvironment& env) {
    WidgetKindDescriptor descriptor;
    descriptor.kind = "weeklyUsage";
    descriptor.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) -> QWidget* {
        // An entry of another type gives a null pointer here, and the factory then returns no
        // view.
        const auto* usage = dynamic_cast<const UsageWidgetEntry*>(&entry);
        return usage ? makeUsageWidgetView(usage->entry, environment, galleryNow()) : nullptr;
    };
    WidgetRenderEnvironment environment;
    environment.family = WidgetFamily::systemMedium;
    environment.colorScheme = env.theme().dark ? WidgetRenderColorScheme::dark : WidgetRenderColorScheme::light;
    // Fixed locale and time zone keep the texts independent of the machine that renders them.
    environment.locale = "en_US";
    environment.timeZone = "UTC";
    environment.entryDate = galleryNow();
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    int index = 0;
    const QColor desktop = env.theme().dark ? QColor(30, 30, 30) : QColor(228, 228, 232);
    for (const auto& entry : mediumCases()) {
        // Fills row by row: the seventh entry has index 6 and lands in row 2, column 0.
        grid->addWidget(new WidgetFrame(makeWidgetView(descriptor, UsageWidgetEntry(entry), environment),
                                        WidgetFamily::systemMedium, desktop),
                        index / 3, index % 3);
        ++index;
    }
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, desktop);
    page->setPalette(palette);
    page->setLayout(grid);
    return page;
}

// Defined before the registration because objects in one source file are initialized in order, and
// the page size below reads it.
const WidgetSize kMedium = widgetSize(WidgetFamily::systemMedium);
const GalleryRegistration mediumCasesRegistration{
    "widgets-medium-cases", QSize(24 + 3 * kMedium.width + 2 * 12, 24 + 3 * kMedium.height + 2 * 12), mediumCasesPage};

}  // namespace
}  // namespace tallimo::gallery
