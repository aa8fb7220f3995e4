/*
 * Offers today's token usage to the widget host as one medium-sized widget kind. The descriptor
 * wraps the typed provider in an adapter that hands out entries as base pointers, and its makeView
 * callback casts them back and builds the view. The view shows tokens and cost for the calendar
 * day of the entry's own date in the environment's time zone, so an entry drawn ahead of time
 * shows its own day. Without a usable profile it shows a message instead.
 */
#include "quorvel/TokensTodayWidget.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "corvaneMac/tokens/TokensCalendar.h"
#include "platform/Localization.h"

namespace tallimo {

namespace {

// Translates between the host's untyped entries and the typed provider. Each method here wraps its
// result in a TokensTodayEntry, and the cast in the descriptor's makeView relies on that.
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
        // Outside the gallery the snapshot is loaded for real, and the stop token goes along so
        // that the provider can see a cancellation.
        return std::make_shared<TokensTodayEntry>(provider_->loadEntry(std::move(stop)));
    }
    WidgetTimeline timeline(const WidgetTimelineContext&, const WidgetConfigurationValues&,
                            std::stop_token stop) override {
        const TokensTodayTimeline timeline = provider_->loadTimeline(std::move(stop));
        WidgetTimeline answer;
        // Each entry is copied into its own shared pointer, because the local timeline is gone
        // when this method returns.
        for (const auto& entry : timeline.entries) answer.entries.push_back(std::make_shared<TokensTodayEntry>(entry));
        answer.policy = TimelineReloadPolicy::after(timeline.reloadAfter);
        return answer;
    }

private:
    std::shared_ptr<TokensTodayTimelineProvider> provider_;
};

// Returns a label without a parent. Adding it to the layout of a widget hands it over to that
// widget, so the callers here never delete it.
QLabel* plainLabel(const QString& text, const char* name, int pixelSize, bool bold, QColor color) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Profile texts come from the leaderboard service: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

WidgetKindDescriptor TokensTodayWidget::descriptor(std::shared_ptr<TokensTodayTimelineProvider> provider) {
    WidgetKindDescriptor kind;
    kind.kind = kKind;
    kind.displayName = localized("Today's Usage");
    kind.description = localized("See today's AI agent tokens and cost at a glance.");
    kind.supportedFamilies = {WidgetFamily::systemMedium};
    kind.provider = std::make_shared<TokensTodayTimelineAdapter>(std::move(provider));
    // The cast is unchecked. It holds because this kind's provider is the adapter above, so any
    // other provider put here would have to produce TokensTodayEntry too.
    kind.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) {
        return makeView(static_cast<const TokensTodayEntry&>(entry), environment);
    };
    return kind;
}

QWidget* TokensTodayWidget::makeView(const TokensTodayEntry& entry, const WidgetRenderEnvironment& environment) {
    const bool dark = environment.colorScheme == WidgetRenderColorScheme::dark;
    QColor primary = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    // The text colours are white or black with reduced opacity, so they blend with the background
    // set below.
    primary.setAlphaF(dark ? 0.95f : 0.88f);
    QColor detail = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    detail.setAlphaF(dark ? 0.6f : 0.55f);

    auto* root = new QWidget;
    root->setObjectName("tokensToday");
    // Without this a child widget would not fill itself with the Window colour set in its palette.
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, dark ? QColor(28, 28, 30) : QColor(255, 255, 255));
    root->setPalette(palette);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(environment.contentMargin, environment.contentMargin, environment.contentMargin,
                               environment.contentMargin);
    layout->setSpacing(4);

    // The content kind alone is not enough: the profile must also be present and not banned. A
    // banned or absent profile ends in the "Usage unavailable" message below.
    const bool showsProfile =
        entry.content == TokensTodayEntry::Content::profile && entry.profile && !entry.profile->isBanned;
    if (showsProfile) {
        // Stands in for the tokens-today card until it lands: today's tokens and cost as plain text.
        const auto today = entry.profile->day(tokensLocalDayKey(entry.date, environment.timeZone));
        layout->addWidget(plainLabel(QString::fromStdString(localized("Today")), "tokensTodayTitle", 13, true, detail));
        // The total is a floating-point number and is rounded to a whole count, halves away from
        // zero: 1234.5 becomes "1235 tokens".
        layout->addWidget(plainLabel(QString("%1 tokens").arg(std::llround(today.totals.tokens)), "tokensTodayTokens", 18,
                                     true, primary));
        // Fixed notation with two decimals, so 0.5 reads "$0.50".
        layout->addWidget(plainLabel(QString("$%1").arg(today.totals.cost, 0, 'f', 2), "tokensTodayCost", 13, false,
                                     detail));
        // The stretch comes last and keeps the figures at the top. The message branch below puts
        // it first, which moves its text to the bottom.
        layout->addStretch(1);
        return root;
    }
    // Separates a user who has yet to set up usage from one whose data can't be shown; the two get
    // different titles and advice.
    const bool unlinked = entry.content == TokensTodayEntry::Content::unlinked;
    layout->addStretch(1);
    layout->addWidget(plainLabel(QString::fromStdString(localized(unlinked ? "Track your AI agent usage" : "Usage unavailable")),
                                 "tokensTodayMessageTitle", 18, true, primary));
    layout->addWidget(plainLabel(
        QString::fromStdString(localized(unlinked ? "Set it up on the Usage page in Tallimo." : "Open Tallimo to refresh your usage.")),
        "tokensTodayMessageDetail", 13, false, detail));
    return root;
}

}  // namespace tallimo
