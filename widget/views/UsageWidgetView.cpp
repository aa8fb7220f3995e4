#include "widget/views/UsageWidgetView.h"

#include "widget/views/MissingTokenWidgetView.h"
#include "widget/views/NoReadingWidgetView.h"

#include <QVBoxLayout>

#include <algorithm>

#include "core/platform/Clock.h"
#include "widget/content/ProviderWidgetContent.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/ProviderWidgetSurface.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widget/views/extralarge/ExtraLargeUsageWidgetView.h"
#include "widget/views/large/LargeUsageWidgetView.h"
#include "widget/views/medium/MediumUsageWidgetView.h"
#include "widget/views/small/SmallUsageWidgetView.h"

namespace tallimo {

int usageWidgetContentMargin(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    // DeepSeek's wallet runs to the edges; without a reading it has no wallet to show.
    if (entry.items.size() == 1 && entry.items.front().provider == UsageProvider::deepseek &&
        entry.items.front().hasToken && !entry.items.front().missingReadingText())
        return 0;
    if (environment.family == WidgetFamily::systemSmall) return 12;
    return environment.contentMargin > 0 ? environment.contentMargin : kWidgetContentMargin;
}

namespace {

QWidget* makeUnlinkedUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    WidgetRenderEnvironment env = WidgetStyle::resolved(environment, entry);
    env.contentMargin = usageWidgetContentMargin(entry, env);
    const bool anyToken = std::any_of(entry.items.begin(), entry.items.end(),
                                      [](const ProviderUsageItem& item) { return item.hasToken; });
    if (!anyToken) {
        // The set-up request, the same in every size; it paints on its own background.
        auto* missing = new MissingTokenWidgetView(env.colorScheme == WidgetRenderColorScheme::dark);
        QPalette palette = missing->palette();
        palette.setColor(QPalette::Window, missing->background());
        missing->setPalette(palette);
        missing->setAutoFillBackground(true);
        return missing;
    }
    if (entry.items.size() == 1 && entry.items.front().missingReadingText()) {
        ProviderWidgetContent content;
        content.entry = entry;
        return new NoReadingWidgetView(content, env, now);
    }
    switch (env.family) {
        case WidgetFamily::systemSmall:
            return makeSmallUsageWidgetView(entry, env, now);
        case WidgetFamily::systemMedium:
            return makeMediumUsageWidgetView(entry, env, now);
        case WidgetFamily::systemLarge:
            return makeLargeUsageWidgetView(entry, env, now);
        case WidgetFamily::systemExtraLarge:
            return makeExtraLargeUsageWidgetView(entry, env, now);
    }
    return makeSmallUsageWidgetView(entry, env, now);
}

}  // namespace

QWidget* makeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    QWidget* view = makeUnlinkedUsageWidgetView(entry, environment, now);
    // A widget of one connection opens the app on it wherever it is clicked; with several, each
    // connection's block carries its own link and the host opens the window for the rest.
    if (entry.items.size() == 1) linkWidgetAccount(view, entry.items.front());
    return view;
}

QWidget* makeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    return makeUsageWidgetView(entry, environment, SystemClock::shared().now());
}

}  // namespace tallimo
