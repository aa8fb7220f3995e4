/*
 * Chooses and builds the view of the usage widget. The environment is resolved against the entry
 * first, then the content margin is worked out and stored in that copy, and the size views receive
 * the result. An entry without a single token gets the set-up view whatever the size; otherwise
 * the widget family decides.
 */
#include "quorvel/views/UsageWidgetView.h"

#include <QVBoxLayout>

#include <algorithm>

#include "platform/Clock.h"
#include "quorvel/content/ProviderWidgetContent.h"
#include "quorvel/views/ProviderWidgetHeader.h"
#include "quorvel/views/ProviderWidgetSurface.h"
#include "quorvel/views/WidgetStyle.h"
#include "quorvel/views/WidgetText.h"
#include "quorvel/views/large/LargeUsageWidgetView.h"
#include "quorvel/views/medium/MediumUsageWidgetView.h"
#include "quorvel/views/small/SmallUsageWidgetView.h"

namespace tallimo {

// The order of the checks matters: a lone deepseek item with a token gets no margin even in the
// small size. Without a token it shows the set-up view and keeps the usual margin.
int usageWidgetContentMargin(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    if (entry.items.size() == 1 && entry.items.front().provider == WidgetUsageProvider::deepseek &&
        entry.items.front().hasToken)
        return 0;
    // The small size has a fixed margin and ignores the one from the environment.
    if (environment.family == WidgetFamily::systemSmall) return 12;
    return environment.contentMargin > 0 ? environment.contentMargin : kWidgetContentMargin;
}

MissingTokenWidgetView::MissingTokenWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& env,
                                               QWidget* parent)
    : QWidget(parent) {
    // Filled with the entry alone, since this view draws no metrics.
    ProviderWidgetContent content;
    content.entry = entry;
    const auto palette = UsageWidgetPalette::standard(env.colorScheme);
    auto* surface = new ProviderWidgetSurface(content, env, std::nullopt);
    auto* stack = surface->contentLayout();
    stack->setSpacing(6);
    // An entry may have no items, and front() on an empty list is undefined, so a default mark is
    // used then.
    const WidgetUsageProvider provider = entry.items.empty() ? WidgetUsageProvider::codex : entry.items.front().provider;
    // This stretch and the one after the title centre the mark and the title vertically.
    stack->addStretch(1);
    stack->addWidget(new WidgetServiceMark(provider, 24, WidgetStyle::color(palette.foreground),
                                           WidgetStyle::color(palette.background),
                                           env.colorScheme == WidgetRenderColorScheme::dark),
                     0, Qt::AlignHCenter);
    auto* title = new WidgetText(WidgetStyle::title("Set up"), WidgetStyle::font(13, QFont::DemiBold),
                                 WidgetStyle::color(palette.foreground));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    stack->addWidget(title);
    stack->addStretch(1);
    // With no item there is no account to link to. With several, the whole surface links to the
    // first.
    if (!entry.items.empty()) linkWidgetAccount(surface, entry.items.front());
    auto* root = new QVBoxLayout(this);
    // The surface brings its own margin, so the outer layout adds none.
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(surface);
}

QWidget* makeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now) {
    WidgetRenderEnvironment env = WidgetStyle::resolved(environment, entry);
    env.contentMargin = usageWidgetContentMargin(entry, env);
    const bool anyToken =
        std::any_of(entry.items.begin(), entry.items.end(), [](const ProviderUsageItem& item) { return item.hasToken; });
    // Also taken for an empty item list, for which any_of is false. If just some items lack a
    // token, the size views have to deal with those themselves.
    if (!anyToken) return new MissingTokenWidgetView(entry, env);
    switch (env.family) {
    case WidgetFamily::systemSmall: return makeSmallUsageWidgetView(entry, env, now);
    case WidgetFamily::systemMedium: return makeMediumUsageWidgetView(entry, env, now);
    case WidgetFamily::systemLarge: return makeLargeUsageWidgetView(entry, env, now);
    case WidgetFamily::systemExtraLarge: return makeExtraLargeUsageWidgetView(entry, env, now);
    }
    // Reached for a family value that the switch does not name; the small view is the fallback.
    return makeSmallUsageWidgetView(entry, env, now);
}

QWidget* makeUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    return makeUsageWidgetView(entry, environment, SystemClock::shared().now());
}

}  // namespace tallimo
