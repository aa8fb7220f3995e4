/*
 * Bridges a tokens-today provider to the host's general widget interface. The descriptor gives the
 * host an adapter and a view factory: the adapter copies the provider's results into shared entry
 * pointers, and the factory later gets those entries back as plain WidgetEntry references to draw.
 * Both ends must agree on TokensTodayEntry, because nothing checks the type in between.
 */
#include "widget/TokensTodayWidget.h"

#include <utility>

#include "core/platform/Localization.h"
#include "widget/views/TokensTodayWidgetView.h"

namespace tallimo {

namespace {

class TokensTodayTimelineAdapter final : public WidgetTimelineProvider {
public:
    explicit TokensTodayTimelineAdapter(std::shared_ptr<TokensTodayTimelineProvider> provider)
        : provider_(std::move(provider)) {}

    WidgetEntryPointer placeholder(const WidgetTimelineContext&) override {
        return std::make_shared<TokensTodayEntry>(provider_->placeholder());
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext& context, const WidgetConfigurationValues&,
                                std::stop_token stop) override {
        // The gallery shows the demonstration at once.
        if (context.isPreview) return std::make_shared<TokensTodayEntry>(provider_->placeholder());
        // Outside the gallery the entry is really loaded, and the host's stop token goes along so
        // that the load can be told to end.
        return std::make_shared<TokensTodayEntry>(provider_->loadEntry(std::move(stop)));
    }
    WidgetTimeline timeline(const WidgetTimelineContext&, const WidgetConfigurationValues&,
                            std::stop_token stop) override {
        const TokensTodayTimeline timeline = provider_->loadTimeline(std::move(stop));
        WidgetTimeline answer;
        // Each entry gets a shared copy of its own, since the local timeline is gone once this
        // method returns.
        for (const auto& entry : timeline.entries) answer.entries.push_back(std::make_shared<TokensTodayEntry>(entry));
        answer.policy = TimelineReloadPolicy::after(timeline.reloadAfter);
        return answer;
    }

private:
    std::shared_ptr<TokensTodayTimelineProvider> provider_;
};

}  // namespace

WidgetKindDescriptor TokensTodayWidget::descriptor(std::shared_ptr<TokensTodayTimelineProvider> provider) {
    WidgetKindDescriptor kind;
    kind.kind = kKind;
    kind.displayName = localized("Today's Usage");
    kind.description = localized("See today's AI agent tokens and cost at a glance.");
    kind.supportedFamilies = {WidgetFamily::systemMedium};
    kind.provider = std::make_shared<TokensTodayTimelineAdapter>(std::move(provider));
    // The cast is unchecked and holds because the adapter above creates TokensTodayEntry objects
    // only.
    kind.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) {
        return makeView(static_cast<const TokensTodayEntry&>(entry), environment);
    };
    return kind;
}

QWidget* TokensTodayWidget::makeView(const TokensTodayEntry& entry, const WidgetRenderEnvironment& environment) {
    return makeTokensTodayWidgetView(entry, environment);
}

}  // namespace tallimo
