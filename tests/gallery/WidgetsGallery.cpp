// Gallery pages of the usage widget: each shared block per service, the small layouts and card, and
// every family of the widget for every service and for several connections, with demonstration
// figures.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/platform/Text.h"
#include "tests/gallery/GalleryRegistry.h"
#include "tests/gallery/WidgetFrame.h"
#include "tests/support/FakeClock.h"
#include "ui/components/ViewEnvironment.h"
#include "widget/content/WidgetDateTexts.h"
#include "widget/content/WidgetDemoEntries.h"
#include "widget/timeline/UsageTimelineProvider.h"
#include "widget/views/ClassicWatermarkSingleWidgetLayout.h"
#include "widget/views/MiniMaxWidgetMetric.h"
#include "widget/views/ModernSmallWidgetTwoMetricLayout.h"
#include "widget/views/ProviderWidgetHeader.h"
#include "widget/views/QoderWidgetMetric.h"
#include "widget/views/SharedSmallWidgetProgressBar.h"
#include "widget/views/SmallUsageWidgetCard.h"
#include "widget/views/TokensTodayWidgetView.h"
#include "widget/views/UsageWidgetView.h"
#include "widget/views/WidgetMetricBar.h"
#include "widget/views/WidgetMetricReset.h"
#include "widget/views/WidgetMetricValue.h"
#include "widget/views/WidgetResetCredits.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"
#include "widgethost/widgetkit/WidgetRenderer.h"

namespace tallimo::gallery {

Date galleryNow();

namespace {

// Locale, time zone and date are fixed, so a page's texts do not follow the machine it is drawn
// on; of the gallery's environment only the theme's darkness is used. The content margin is left
// as it is, and the pages that draw whole widgets set it themselves.
WidgetRenderEnvironment renderEnvironment(const ViewEnvironment& env, WidgetFamily family = WidgetFamily::systemSmall) {
    WidgetRenderEnvironment out;
    out.family = family;
    out.colorScheme = env.theme().dark ? WidgetRenderColorScheme::dark : WidgetRenderColorScheme::light;
    out.locale = "en_US";
    out.timeZone = "UTC";
    out.entryDate = galleryNow();
    return out;
}

// A panel in a palette's background colour, as a widget would show it.
class Panel final : public QWidget {
public:
    explicit Panel(QColor background) : background_(std::move(background)) {}

protected:
    // The temporary painter is destroyed at the end of the statement, so painting has ended before
    // the handler returns and the children paint over the fill.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), background_); }

private:
    QColor background_;
};

// The layout may be filled before its widget exists: setLayout gives the widgets already in it to
// the new panel, which then owns them. The caller owns the returned page.
QWidget* page(QLayout* layout, QColor background) {
    auto* widget = new Panel(std::move(background));
    widget->setLayout(layout);
    return widget;
}

// The number of services is repeated as the 6 in the size of the "widgets-blocks" page, so a
// service added here needs a wider page there.
constexpr UsageProvider kBlockServices[] = {UsageProvider::codex,  UsageProvider::claude,  UsageProvider::kimi,
                                            UsageProvider::cursor, UsageProvider::minimax, UsageProvider::antigravity};

// One column per service: header, full and compact metric blocks, the value, bar and reset line.
QWidget* blocksPage(const ViewEnvironment& env) {
    const auto environment = renderEnvironment(env);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    int column = 0;
    for (const auto provider : kBlockServices) {
        // Built from an entry with a single service, so the content, and the palette taken from
        // it, belong to this column alone.
        const auto content = ProviderWidgetContent::build(widgetDemoEntry({provider}, galleryNow()), "en_US");
        const auto palette = WidgetStyle::palette(content, environment);
        const QColor fg = WidgetStyle::color(palette.foreground);
        const QColor secondary = WidgetStyle::color(palette.secondary);
        // Has no parent yet; page() gives it one when it sets the grid on the page's widget.
        auto* panel = new Panel(WidgetStyle::color(palette.background));
        panel->setFixedWidth(170);
        auto* stack = new QVBoxLayout(panel);
        stack->setContentsMargins(10, 10, 10, 10);
        stack->setSpacing(8);
        stack->addWidget(new ProviderWidgetHeader(content, environment, galleryNow(), true, false));
        stack->addWidget(new ProviderWidgetHeader(content, environment, galleryNow(), false, true));
        // The content must have at least one metric, since front() and back() of an empty list are
        // undefined. With exactly one, the full and the compact block below show the same metric.
        const WidgetMetric& first = content.metrics.front();
        stack->addWidget(new MiniMaxWidgetMetric(first, content, environment, 28, false));
        stack->addWidget(new MiniMaxWidgetMetric(content.metrics.back(), content, environment, 18, true));
        stack->addWidget(new MiniMaxCompactWidgetMetric(first, content, environment, true));
        auto* valueRow = new WidgetBaselineRow(6);
        auto* title = new WidgetText(WidgetStyle::title(first.title), WidgetStyle::font(12, QFont::DemiBold), fg);
        // The stretch of 1 gives the title the spare width, which pushes the value to the right
        // end of the row.
        valueRow->addWidget(title, 1);
        valueRow->addWidget(new WidgetMetricValue(first, content.entry.highlightMetric,
                                                  WidgetStyle::font(20, QFont::Bold), fg, "en_US"));
        stack->addLayout(valueRow);
        stack->addWidget(new WidgetMetricBar(first, content, environment, 10));
        stack->addWidget(new WidgetMetricReset(first.resetAt, 10, QFont::Normal, secondary, environment));
        // Left out where the content has no reset credits; such a column is just shorter.
        if (content.resetCredits) stack->addWidget(new WidgetResetCredits(*content.resetCredits, fg));
        // Takes up the spare height, so the blocks of a short column stay at the top instead of
        // spreading out.
        stack->addStretch(1);
        grid->addWidget(panel, 0, column++);
    }
    return page(grid, env.theme().dark ? QColor(30, 30, 30) : QColor(228, 228, 232));
}

// 186 is a 170 wide panel and the 16 spacing beside it. The grid needs 6 * 170 + 5 * 16 + 24 =
// 1124, and 6 * 186 + 12 = 1128 holds it.
const GalleryRegistration blocks{"widgets-blocks", QSize(6 * 186 + 12, 420), blocksPage};

// The small layouts and the small card, each in a small widget's frame.
QWidget* smallLayoutsPage(const ViewEnvironment& env) {
    const auto environment = renderEnvironment(env);
    const auto scheme = environment.colorScheme;
    const bool dark = scheme == WidgetRenderColorScheme::dark;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    // Puts `inner` on a panel of the palette's background, 12 in from each edge, and appends the
    // panel to the row, so the order of the calls is the order from left to right. It uses the row
    // by reference and is called only while this function runs.
    const auto frame = [&](QWidget* inner, const UsageWidgetPalette& palette) {
        auto* panel = new Panel(WidgetStyle::color(palette.background));
        panel->setFixedSize(widgetSize(WidgetFamily::systemSmall).width, widgetSize(WidgetFamily::systemSmall).height);
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(12, 12, 12, 12);
        l->addWidget(inner);
        row->addWidget(panel);
    };
    const auto standard = UsageWidgetPalette::standard(scheme);
    // The texts and the bar's fraction are given separately and nothing here ties them together:
    // 62% goes with 0.62, and 38% is what remains of 100. Changing one means changing the others.
    frame(new ClassicWatermarkSingleWidgetLayout(
              {UsageProvider::codex, false, "Just now", "62%", "38%", std::nullopt, "2d 14:00", 2, 0.62,
               WidgetStyle::tint(UsageProvider::codex, environment), SmallWidgetLayoutPalette::from(standard), true}),
          standard);
    const auto claude = UsageWidgetPalette::claude(scheme);
    // Here too each text has its own fraction beside it: 64% with 0.64 for the week, 27% with 0.27
    // for the session.
    frame(new ModernSmallWidgetTwoMetricLayout({UsageProvider::claude, false, "4 min ago", "Weekly", "64%",
                                                QString("3d 15:00"), 0.64, "Session", "27%", QString("2h 14m"), 0.27,
                                                WidgetStyle::tint(UsageProvider::claude, environment),
                                                SmallWidgetLayoutPalette::from(claude), 0.23,
                                                WidgetStyle::color(fableAccentColor()), QString("Fable 54% LEFT")}),
          claude);
    // Unlike the two layouts above, the card takes its content after it is made, through
    // contentLayout(), so the bar is put in before the card is framed.
    auto* card = new SmallUsageWidgetCard(UsageProvider::opencodego, "4 min ago", standard, dark);
    auto* bar = new SharedSmallWidgetProgressBar(
        {0.48, WidgetStyle::tint(UsageProvider::opencodego, environment), true, std::nullopt, {}, {}});
    bar->setFixedHeight(10);
    card->contentLayout()->addWidget(bar);
    frame(card, standard);
    return page(row, dark ? QColor(30, 30, 30) : QColor(228, 228, 232));
}

// These are plain numbers, while the three panels take their size from widgetSize(); a change of
// the small family's size has to be carried over here.
const GalleryRegistration smallLayouts{"widgets-small-layouts", QSize(3 * 186 + 12, 194), smallLayoutsPage};

// Qoder's credit pieces: rows full and compact, a column, the footer.
QWidget* qoderPage(const ViewEnvironment& env) {
    const auto environment = renderEnvironment(env);
    const UsageEntry entry = widgetDemoEntry({UsageProvider::qoder}, galleryNow());
    auto content = ProviderWidgetContent::build(entry, "en_US");
    // A copy, so that taking the percentage away below leaves the content's own first metric whole
    // for the other rows and the columns.
    WidgetMetric amountOnly = content.metrics.front();
    amountOnly.usedPercent.reset();
    const auto palette = WidgetStyle::palette(content, environment);
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);
    // This page reads metrics[0] and metrics[1] by index, so the demonstration entry has to give
    // Qoder at least two metrics.
    stack->addWidget(new QoderWidgetMetricRow(content.metrics[0], content, environment, 20, false));
    stack->addWidget(new QoderWidgetMetricRow(content.metrics[1], content, environment, 14, true));
    // The same compact row as the one above, but for a metric without a percentage.
    stack->addWidget(new QoderWidgetMetricRow(amountOnly, content, environment, 14, true));
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    columns->addWidget(new QoderWidgetMetricColumn(content.metrics[0], content, environment, 22));
    columns->addWidget(new QoderWidgetMetricColumn(content.metrics[1], content, environment, 22));
    stack->addLayout(columns);
    stack->addWidget(QoderWidgetFooter::make(entry, WidgetStyle::color(palette.secondary), environment));
    stack->addStretch(1);
    // The pieces lie straight on the page, so it takes the widget's own background instead of the
    // desktop grey of the other pages.
    return page(stack, WidgetStyle::color(palette.background));
}

const GalleryRegistration qoder{"widgets-qoder-blocks", QSize(260, 300), qoderPage};

}  // namespace
}  // namespace tallimo::gallery

namespace tallimo::gallery {
namespace {

// Every service alone, then two, three and four connections, as the host renders each family: a
// DeepSeek balance with and without its breakdown, Qoder's credits with and without their notes.
std::vector<std::vector<UsageProvider>> familyEntries() {
    std::vector<std::vector<UsageProvider>> entries;
    for (const auto provider : kAllWidgetUsageProviders) entries.push_back({provider});
    entries.push_back({UsageProvider::claude, UsageProvider::codex});
    entries.push_back({UsageProvider::cursor, UsageProvider::deepseek, UsageProvider::qoder});
    entries.push_back(
        {UsageProvider::kimi, UsageProvider::minimax, UsageProvider::musecode, UsageProvider::antigravity});
    entries.push_back({UsageProvider::deepseek, UsageProvider::qoder});
    entries.push_back({UsageProvider::grok, UsageProvider::deepseek, UsageProvider::glm, UsageProvider::qoder});
    return entries;
}

// Lays out one framed widget per entry of familyEntries(), row by row, in the given family. The
// descriptor has just the kind and the view function filled in, and the views are made here
// directly, without a provider or a timeline.
QWidget* familyPage(const ViewEnvironment& env, WidgetFamily family) {
    WidgetKindDescriptor descriptor;
    descriptor.kind = "weeklyUsage";
    descriptor.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) -> QWidget* {
        const auto* usage = dynamic_cast<const UsageWidgetEntry*>(&entry);
        return usage ? makeUsageWidgetView(usage->entry, environment, galleryNow()) : nullptr;
    };
    WidgetRenderEnvironment environment = renderEnvironment(env, family);
    // One environment serves all the widgets of the page, since they share family, theme and
    // margin.
    environment.contentMargin = kWidgetContentMargin;
    const auto entries = familyEntries();
    const WidgetSize size = widgetSize(family);
    // Wide families go three to a row and narrow ones six. familyPageSize makes the same choice,
    // and the two must change together, or the page's size no longer fits its grid.
    const int columns = size.width > 300 ? 3 : 6;
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    int index = 0;
    const QColor desktop = env.theme().dark ? QColor(30, 30, 30) : QColor(228, 228, 232);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& providers = entries[i];
        UsageEntry entry = widgetDemoEntry(providers, galleryNow());
        // With N single services at 0 to N - 1, the pair of Claude and Codex is at N and the group
        // of Cursor, DeepSeek and Qoder at N + 1. The second item of that group loses its token.
        // An entry inserted before the group would move the mark to another one.
        if (i == kAllWidgetUsageProviders.size() + 1) entry.items[1].hasToken = false;  // one dimmed, set-up row
        // The usage entry is a temporary that ends with this statement, after the view has been
        // made from it. The cell follows from the index: with six columns, index 7 lands in row 1,
        // column 1.
        grid->addWidget(
            new WidgetFrame(makeWidgetView(descriptor, UsageWidgetEntry(entry), environment), family, desktop),
            index / columns, index % columns);
        ++index;
    }
    return page(grid, desktop);
}

// Computes the size the grid of familyPage needs. It runs while the registrations below are being
// initialised, so widgetSize() and the list of services must not depend on another source file's
// dynamic initialisation, whose order is not fixed.
QSize familyPageSize(WidgetFamily family) {
    const WidgetSize size = widgetSize(family);
    const int columns = size.width > 300 ? 3 : 6;
    const int count = int(familyEntries().size());
    // Rounds up, so a last row that is not full still counts: 14 entries in 3 columns give (14 +
    // 2) / 3 = 5 rows.
    const int rows = (count + columns - 1) / columns;
    // 24 is the two outer margins of 12, and there is one gap of 12 fewer than there are columns
    // or rows.
    return QSize(24 + columns * size.width + (columns - 1) * 12, 24 + rows * size.height + (rows - 1) * 12);
}

// The page function receives the environment alone, so each lambda fixes its family. The size and
// the lambda of a registration must name the same one.
const GalleryRegistration smallFamily{
    "widgets-small", familyPageSize(WidgetFamily::systemSmall),
    [](const ViewEnvironment& env) { return familyPage(env, WidgetFamily::systemSmall); }};
const GalleryRegistration mediumFamily{
    "widgets-medium", familyPageSize(WidgetFamily::systemMedium),
    [](const ViewEnvironment& env) { return familyPage(env, WidgetFamily::systemMedium); }};
const GalleryRegistration largeFamily{
    "widgets-large", familyPageSize(WidgetFamily::systemLarge),
    [](const ViewEnvironment& env) { return familyPage(env, WidgetFamily::systemLarge); }};
const GalleryRegistration extraLargeFamily{
    "widgets-extra-large", familyPageSize(WidgetFamily::systemExtraLarge),
    [](const ViewEnvironment& env) { return familyPage(env, WidgetFamily::systemExtraLarge); }};

}  // namespace
}  // namespace tallimo::gallery

namespace tallimo::gallery {
namespace {

// The tokens-today widget in its four states: the demonstration profile, a profile with nothing
// today, no linked user, and no profile to be had.
QWidget* tokensTodayPage(const ViewEnvironment& env) {
    WidgetRenderEnvironment environment = renderEnvironment(env, WidgetFamily::systemMedium);
    environment.contentMargin = kWidgetContentMargin;
    const Date now = galleryNow();
    using Content = TokensTodayEntry::Content;
    // The entries live in this array until the function returns, so they are still there while the
    // loop below makes the views from them.
    const TokensTodayEntry entries[] = {
        {now, Content::profile, TokensProfile::demo(TokensProfilePeriod::all, now)},
        {now, Content::profile, TokensProfile{}},
        {now, Content::unlinked},
        {now, Content::unavailable},
    };
    WidgetKindDescriptor descriptor;
    descriptor.kind = "tokensToday";
    // The cast is unchecked, unlike the one for usage entries: this descriptor may be given
    // nothing but a TokensTodayEntry.
    descriptor.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) -> QWidget* {
        return makeTokensTodayWidgetView(static_cast<const TokensTodayEntry&>(entry), environment);
    };
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    const QColor desktop = env.theme().dark ? QColor(30, 30, 30) : QColor(228, 228, 232);
    // The 4 is the length of `entries` and has to follow it. Two columns put index 2 at the start
    // of the second row.
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(
            new WidgetFrame(makeWidgetView(descriptor, entries[i], environment), WidgetFamily::systemMedium, desktop),
            i / 2, i % 2);
    }
    return page(grid, desktop);
}

// What a placed widget shows until its own entry comes: each family's placeholder redacted, as the
// host draws it, never the sample's figures.
QWidget* placeholdersPage(const ViewEnvironment& env) {
    const Date now = galleryNow();
    // Set to the gallery's time, so the samples are dated like the other entries of the page.
    testing::FakeClock clock(now);
    WidgetKindDescriptor usage;
    usage.kind = "weeklyUsage";
    usage.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) -> QWidget* {
        const auto* shown = dynamic_cast<const UsageWidgetEntry*>(&entry);
        return shown ? makeUsageWidgetView(shown->entry, environment, galleryNow()) : nullptr;
    };
    WidgetKindDescriptor tokens;
    tokens.kind = "tokensToday";
    tokens.makeView = [](const WidgetEntry& entry, const WidgetRenderEnvironment& environment) -> QWidget* {
        return makeTokensTodayWidgetView(static_cast<const TokensTodayEntry&>(entry), environment);
    };
    const QColor desktop = env.theme().dark ? QColor(30, 30, 30) : QColor(228, 228, 232);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(12);
    // Null until the first newRow(), which therefore has to come before the first add().
    QHBoxLayout* row = nullptr;
    const auto add = [&](const WidgetKindDescriptor& kind, const WidgetEntry& entry, WidgetFamily family) {
        WidgetRenderEnvironment environment = renderEnvironment(env, family);
        // The margin depends on the kind here: the tokens widget gets the content margin and the
        // usage widget gets none.
        environment.contentMargin = kind.kind == "tokensToday" ? kWidgetContentMargin : 0;
        row->addWidget(new WidgetFrame(makeRedactedWidgetView(kind, entry, environment), family, desktop));
    };
    const auto sample = [&](WidgetFamily family) {
        return UsageWidgetEntry(
            UsageEntry::sample(family, WidgetColorScheme::system, UsageDisplayPreference::used, clock));
    };
    // Closes the row before, if there is one, with a stretch that keeps its frames to the left at
    // their own size, then starts the next. The last row has no successor to close it, so its
    // stretch is added by hand at the end.
    const auto newRow = [&] {
        if (row) row->addStretch(1);
        row = new QHBoxLayout;
        row->setSpacing(12);
        rows->addLayout(row);
    };
    newRow();
    add(usage, sample(WidgetFamily::systemSmall), WidgetFamily::systemSmall);
    add(usage, sample(WidgetFamily::systemMedium), WidgetFamily::systemMedium);
    add(tokens,
        TokensTodayEntry{now, TokensTodayEntry::Content::profile, TokensProfile::demo(TokensProfilePeriod::all, now)},
        WidgetFamily::systemMedium);
    newRow();
    add(usage, sample(WidgetFamily::systemLarge), WidgetFamily::systemLarge);
    add(usage, sample(WidgetFamily::systemExtraLarge), WidgetFamily::systemExtraLarge);
    row->addStretch(1);
    rows->addStretch(1);
    return page(rows, desktop);
}

// The second row sets the width: its two frames, 364 and 754, with the gap of 12 and the margins
// make 1154. The height is the two rows, 170 and 382, which with gap and margins make 588. These
// are plain numbers and do not follow widgetSize().
const GalleryRegistration placeholders{"widgets-placeholders", QSize(24 + 364 + 12 + 754, 24 + 170 + 12 + 382),
                                       placeholdersPage};

// Two by two medium widgets with one gap each way, matching the grid of tokensTodayPage.
const GalleryRegistration tokensToday{"widgets-tokens-today",
                                      QSize(24 + 2 * widgetSize(WidgetFamily::systemMedium).width + 12,
                                            24 + 2 * widgetSize(WidgetFamily::systemMedium).height + 12),
                                      tokensTodayPage};

}  // namespace
}  // namespace tallimo::gallery
