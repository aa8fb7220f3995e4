#pragma once
// What a placed widget's window shows, for the widget host's tests, and a host started with its
// stored widgets in place. Header-only, because the shared test support library is Qt-free.
#include <QLabel>
#include <QString>

#include "core/platform/BackgroundWriter.h"
#include "tests/support/QtTestApplication.h"
#include "ui/components/TokensTodayUsageView.h"
#include "widget/views/WidgetText.h"
#include "widgethost/host/WidgetHost.h"
#include "widgethost/host/WidgetWindow.h"

namespace tallimo::testing {

/// Starts `host` and turns the event loop until its stored widgets are placed and it follows the
/// app's reload requests (both are set up on a worker); false at the hang guard.
inline bool startHost(WidgetHost& host) {
    host.start();
    return processEventsUntil([&host] { return host.isStarted() && host.followsReloadRequests(); });
}

/// What `host`'s placement file holds once the writes it handed the process's writer have landed
/// (a failure at the hang guard when they never do).
inline std::vector<PlacedWidget> storedPlacements(const WidgetHost& host) {
    if (!BackgroundWriter::shared().drainUntil(std::chrono::steady_clock::now() + kHangGuard))
        ADD_FAILURE() << "hang guard: the placements were never written";
    return WidgetPlacementStore(host.placementFile()).load();
}

/// Every text the widget's view shows, joined: the size views draw theirs with WidgetText, the
/// tokens-today card paints the texts of its model.
inline QString shownTexts(WidgetWindow* window) {
    QString joined;
    if (!window || !window->view()) return joined;
    const auto add = [&](const std::string& text) { joined += QString::fromStdString(text) + QLatin1Char('\n'); };
    for (auto* child : window->view()->findChildren<QWidget*>()) {
        if (auto* text = dynamic_cast<WidgetText*>(child)) joined += text->text() + QLatin1Char('\n');
        if (auto* card = dynamic_cast<TokensTodayUsageView*>(child)) {
            const TokensTodayCardModel& model = card->model();
            add(model.totalTokens);
            add(model.totalCost);
            if (model.updatedLine) add(*model.updatedLine);
            if (!model.header.empty()) add(model.header);
            for (const auto& row : model.rows) {
                add(row.name);
                add(row.tokens);
                add(row.cost);
            }
        }
    }
    for (auto* label : window->view()->findChildren<QLabel*>()) joined += label->text() + QLatin1Char('\n');
    return joined;
}

/// The text of the label named `name` in the window's view; empty when there is none.
inline QString labelText(WidgetWindow* window, const char* name) {
    auto* label = window && window->view() ? window->view()->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

}  // namespace tallimo::testing
