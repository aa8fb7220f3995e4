/*
 * Connects the usage provider to the widget host and builds the root widget for an entry. The
 * adapter turns the host's configuration values into a ConfigurationAppIntent, asks the provider,
 * and wraps the answers as UsageWidgetEntry; the descriptor's view factory unwraps them again.
 * Drawing then splits on credentials: with at least one token the usage view takes over, otherwise
 * a plain root holds the missing-token view. Both paths take their margin from contentMargin.
 */
#include "widget/UsageWidget.h"

#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "core/platform/Localization.h"
#include "widget/timeline/ConfigurationAppIntent.h"
#include "widget/views/MissingTokenWidgetView.h"
#include "widget/views/UsageWidgetView.h"

namespace tallimo {

namespace {

constexpr int kSmallFamilyMargin = 12;

class UsageWidgetTimelineProvider final : public WidgetTimelineProvider {
public:
    explicit UsageWidgetTimelineProvider(std::shared_ptr<UsageTimelineProvider> provider)
        : provider_(std::move(provider)) {}

    WidgetEntryPointer placeholder(const WidgetTimelineContext& context) override {
        return std::make_shared<UsageWidgetEntry>(provider_->placeholder(context.family));
    }
    WidgetEntryPointer snapshot(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                                std::stop_token) override {
        return std::make_shared<UsageWidgetEntry>(
            provider_->snapshot(ConfigurationAppIntent::fromValues(configuration), context));
    }
    WidgetTimeline timeline(const WidgetTimelineContext& context, const WidgetConfigurationValues& configuration,
                            std::stop_token stop) override {
        // The host's untyped values are converted anew on each request, so the adapter keeps no
        // configuration between calls.
        const UsageTimeline timeline =
            provider_->timeline(ConfigurationAppIntent::fromValues(configuration), context, std::move(stop));
        WidgetTimeline answer;
        for (const auto& entry : timeline.entries) answer.entries.push_back(std::make_shared<UsageWidgetEntry>(entry));
        answer.policy = TimelineReloadPolicy::after(timeline.reloadAfter);
        return answer;
    }

private:
    std::shared_ptr<UsageTimelineProvider> provider_;
};

}  // namespace

WidgetKindDescriptor UsageWidget::descriptor(std::shared_ptr<UsageTimelineProvider> provider,
                                             std::shared_ptr<WidgetEntityQuery> connections) {
    WidgetKindDescriptor kind;
    kind.kind = kKind;
    kind.displayName = localized("Usage Display");
    kind.description = localized("View used and remaining usage for connected accounts.");
    kind.supportedFamilies = {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge,
                              WidgetFamily::systemExtraLarge};
    kind.keepsContentMargins = false;  // the root view sets its own
    kind.parameters = ConfigurationAppIntent::parameters(std::move(connections));
    kind.provider = std::make_shared<UsageWidgetTimelineProvider>(std::move(provider));
    // The adapter produces nothing but UsageWidgetEntry, which makes the unchecked cast valid; a
    // provider with another entry type would need a matching factory.
    kind.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) {
        return makeView(static_cast<const UsageWidgetEntry&>(entry).entry, environment);
    };
    return kind;
}

// The entry's own light or dark choice wins; only the system choice falls through to the scheme
// the host renders in.
bool UsageWidget::rendersDark(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    switch (entry.colorScheme) {
        case WidgetColorScheme::light:
            return false;
        case WidgetColorScheme::dark:
            return true;
        case WidgetColorScheme::system:
            break;
    }
    return environment.colorScheme == WidgetRenderColorScheme::dark;
}

// The order of the tests matters: a lone DeepSeek item with a token and a reading gets 0 even in
// the small family, where other entries get 12. A second item, no token or a missing reading
// brings back the usual margin.
int UsageWidget::contentMargin(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    if (entry.items.size() == 1 && entry.items[0].hasToken && entry.items[0].provider == UsageProvider::deepseek &&
        !entry.items[0].missingReadingText()) {
        return 0;
    }
    if (environment.family == WidgetFamily::systemSmall) return kSmallFamilyMargin;
    return kWidgetContentMargin;
}

// One item with a token is enough for the usage view, even when the others have none. An entry
// with no items counts as having no token and gets the missing-token view.
QWidget* UsageWidget::makeView(const UsageEntry& entry, const WidgetRenderEnvironment& environment) {
    const bool anyToken = std::any_of(entry.items.begin(), entry.items.end(),
                                      [](const ProviderUsageItem& item) { return item.hasToken; });
    // The size views draw their own backgrounds and apply the margin themselves.
    if (anyToken) {
        // The environment is const and belongs to the caller, so the margin is set on a copy that
        // goes to the size view.
        WidgetRenderEnvironment sized = environment;
        sized.contentMargin = contentMargin(entry, environment);
        QWidget* view = makeUsageWidgetView(entry, sized);
        view->setObjectName("usageWidget");
        return view;
    }
    const bool dark = rendersDark(entry, environment);
    auto* root = new QWidget;
    root->setObjectName("usageWidget");
    auto* layout = new QVBoxLayout(root);
    // The request fills the widget: its circle runs off the widget's rounded corner (inside the
    // margin it was cut into a quarter disc), and the margin holds its text in.
    layout->setContentsMargins(0, 0, 0, 0);
    // No item has a token on this path, so the zero margin of the DeepSeek case can't occur here.
    const int margin = contentMargin(entry, environment);
    QPalette palette = root->palette();
    // Without this a plain QWidget child would not paint its Window colour, which is set below
    // from the missing-token view's background; that view must therefore exist before the palette
    // is applied.
    root->setAutoFillBackground(true);
    auto* missing = new MissingTokenWidgetView(dark);
    missing->layout()->setContentsMargins(margin, margin, margin, margin);
    palette.setColor(QPalette::Window, missing->background());
    root->setPalette(palette);
    layout->addWidget(missing);
    return root;
}

}  // namespace tallimo
