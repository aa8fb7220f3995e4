// Gallery pages of the shared components: every one of them in its states.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app/presentation/ServiceStyle.h"
#include "tests/gallery/GalleryRegistry.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "ui/components/MenuBarPieces.h"
#include "ui/components/QoderUsageBars.h"
#include "ui/components/SegmentMeter.h"
#include "ui/components/StatusColors.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/Theme.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/UsageMetricRow.h"
#include "ui/components/WidgetSegmentedScale.h"

namespace tallimo::gallery {
namespace {

// Setting the layout also makes the widgets already added to it, nested layouts included, children
// of the new widget. That is why the pages can create their parts without a parent: deleting the
// page deletes them all.
QWidget* page(const ViewEnvironment& env, QLayout* layout) {
    auto* widget = new QWidget;
    setLookColor(widget, env.appearance, ThemeColor::windowBackground, QPalette::Window);
    widget->setLayout(layout);
    return widget;
}

// The font is fixed here, but the colour is set through the environment by its role in the theme,
// not as a fixed colour value.
QLabel* caption(const ViewEnvironment& env, const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(Fonts::caption());
    setTextColor(label, env, ThemeColor::secondaryText);
    return label;
}

// Every palette colour as a labelled swatch, so a change of the palette is seen at a glance.
class ThemeSwatches final : public QWidget {
public:
    /// `increasedContrast` shows the palette as a desktop asking for more contrast sees it.
    explicit ThemeSwatches(const ViewEnvironment& env, bool increasedContrast = false)
        : env_(env), increasedContrast_(increasedContrast) {}

protected:
    // The palette is looked up again on each paint, so a repaint shows the colours of the current
    // theme. Row i starts at 10 + 22 * i and is 18 high, which leaves a gap of 4 to the next one;
    // row 3, for example, covers 76 to 94.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The flag can only add contrast: with it unset, the page still follows an environment
        // that already asks for more.
        const ThemeAppearance appearance{env_.theme().dark, increasedContrast_ || env_.theme().increasedContrast};
        const auto color = [&](ThemeColor role) { return Theme::color(role, appearance); };
        painter.fillRect(rect(), color(ThemeColor::windowBackground));
        painter.setFont(Fonts::system(11));
        // The cast below needs the colour roles to be numbered from 0 without gaps up to
        // kThemeColorCount.
        for (int i = 0; i < kThemeColorCount; ++i) {
            const auto role = static_cast<ThemeColor>(i);
            const QRect row(12, 10 + i * 22, width() - 24, 18);
            const QRect swatch(row.left(), row.top(), 40, 18);
            painter.fillRect(swatch, color(role));
            painter.setPen(color(ThemeColor::divider));
            // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's right
            // and bottom edges, so the rectangle is shrunk by one to keep the border on the
            // swatch.
            painter.drawRect(swatch.adjusted(0, 0, -1, -1));
            painter.setPen(color(ThemeColor::primaryText));
            // The text starts 52 from the row's left edge: the swatch's 40 plus a gap of 12.
            painter.drawText(row.adjusted(52, 0, 0, 0), Qt::AlignVCenter, QString::fromUtf8(Theme::name(role).data()));
        }
    }

private:
    ViewEnvironment env_;
    bool increasedContrast_;
};

// The height grows with the palette: 22 for each colour plus 20 for the margins. It has to change
// together with the row step and the top offset in paintEvent, or the last rows are cut off.
const GalleryRegistration themePage{"components-theme", QSize(320, 22 * kThemeColorCount + 20),
                                    [](const ViewEnvironment& env) { return new ThemeSwatches(env); }};
const GalleryRegistration contrastThemePage{"components-theme-contrast", QSize(320, 22 * kThemeColorCount + 20),
                                            [](const ViewEnvironment& env) { return new ThemeSwatches(env, true); }};

const GalleryRegistration symbolsPage{
    "components-symbols", QSize(760, 0), [](const ViewEnvironment& env) {
        auto* grid = new QGridLayout;
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setHorizontalSpacing(10);
        int i = 0;
        // Walking the table itself means that a symbol added there appears on this page without a
        // change here.
        for (const auto& entry : SymbolIcon::table()) {
            auto* icon = new QLabel;
            setLookPixmap(icon, env.appearance, entry.symbol, 16, ThemeColor::primaryText);
            // Three symbols share a grid row, each taking two columns, one for the icon and one
            // for its name. The symbol with index 4 lands in row 1, with its icon in column 2 and
            // its name in column 3.
            grid->addWidget(icon, i / 3, (i % 3) * 2);
            // The length is passed explicitly, so the conversion does not depend on a terminating
            // zero after the symbol's name.
            grid->addWidget(caption(env, QString::fromUtf8(entry.symbol.data(), static_cast<int>(entry.symbol.size()))),
                            i / 3, (i % 3) * 2 + 1);
            ++i;
        }
        return page(env, grid);
    }};

const GalleryRegistration iconsPage{
    "components-icons", QSize(0, 0), [](const ViewEnvironment& env) {
        auto* column = new QVBoxLayout;
        column->setContentsMargins(12, 12, 12, 12);
        column->addWidget(caption(env, "Services"));
        auto* services = new QHBoxLayout;
        // One cell for each provider in the shared list, with the icon above its name; the page's
        // width therefore follows the number of providers.
        for (const auto provider : kAllUsageProviders) {
            auto* cell = new QVBoxLayout;
            cell->addWidget(new ProviderIcon(env, provider, 28), 0, Qt::AlignHCenter);
            cell->addWidget(caption(env, QString::fromStdString(serviceName(provider))), 0, Qt::AlignHCenter);
            services->addLayout(cell);
        }
        column->addLayout(services);
        column->addWidget(caption(
            env,
            "Models: gpt-4o, claude-sonnet, gemini-3-pro-image-preview, glm-4.5v, muse-spark, ace-step-v1, unknown"));
        auto* models = new QHBoxLayout;
        // The last name belongs to no known model and shows what the icon falls back to. The
        // caption above shortens some names, so the two lists have to be kept in step by hand.
        for (const char* model : {"gpt-4o", "claude-sonnet-4", "gemini-3-pro-image-preview", "glm-4.5v", "muse-spark",
                                  "ace-step-v1", "mystery-model"}) {
            models->addWidget(new ModelIcon(env, model, 24));
        }
        // The stretch takes up the spare width, which keeps the icons together at the left.
        models->addStretch();
        column->addLayout(models);
        column->addWidget(caption(env, "Clients (brand, then ink): claude, kilo, cline, devin-cli, devin"));
        auto* clients = new QHBoxLayout;
        for (const auto style : {ClientIconStyle::brand, ClientIconStyle::ink}) {
            // Two of the names carry capitals although the caption writes them in lower case, so
            // the page also shows how the icon lookup deals with case.
            for (const char* client : {"Claude", "kilo", "cline", "Devin-CLI", "devin"}) {
                clients->addWidget(new ClientIcon(env, client, 24, style));
            }
            clients->addSpacing(16);
        }
        clients->addStretch();
        column->addLayout(clients);
        return page(env, column);
    }};

// The quotas' figures agree with one another, so the bars show a plausible account. The plan has
// 1260.5 used and 739.5 left of 2000, about 63%. The add-on has no total, but 120 used and 380
// left make 500, hence 24%. The organization quota leaves out its percentage, which 50 of 1000
// would put at 5%. The overall 63 is the plan's figure, not a sum over the three.
QoderUsage qoderSample() {
    QoderUsage usage;
    usage.usedPercent = 63;
    usage.quotas = {QoderQuota{QoderQuota::Kind::plan, 1260.5, 2000, 739.5, 63},
                    QoderQuota{QoderQuota::Kind::addOn, 120, std::nullopt, 380, 24},
                    QoderQuota{QoderQuota::Kind::organization, 50, 1000, 950, std::nullopt}};
    return usage;
}

const GalleryRegistration metersPage{
    "components-meters", QSize(380, 0), [](const ViewEnvironment& env) {
        auto* column = new QVBoxLayout;
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        // Read once, so that the resets of all rows are counted from the same moment.
        const Date now = env.now();
        // The optional arguments let the calls below cover the combinations a row can meet: a
        // percentage with a reset time, a percentage with an amount, an amount alone, and nothing
        // at all.
        const auto row = [&](const char* title, std::optional<double> percent, std::optional<Date> reset,
                             std::optional<std::string> amount, UsageProvider provider, UsageMeterStyle style,
                             UsageDisplayPreference display) {
            column->addWidget(new UsageMetricRow(
                env, UsageMetricRowValues{title, percent, reset, amount, provider, std::nullopt, style, display}));
        };
        // Offsets are in seconds: 42 * 60 puts the reset 42 minutes ahead, and the next two rows
        // use three days and five hours, so that different lengths of countdown are seen.
        row("Session", 42, now.adding(42 * 60), {}, UsageProvider::claude, UsageMeterStyle::segmented,
            UsageDisplayPreference::used);
        row("Weekly", 81, now.adding(3 * 86400), {}, UsageProvider::codex, UsageMeterStyle::segmented,
            UsageDisplayPreference::used);
        // The only row here that asks for what remains instead of what is used.
        row("Monthly", 96, now.adding(5 * 3600), {}, UsageProvider::grok, UsageMeterStyle::segmented,
            UsageDisplayPreference::remaining);
        row("Requests", 30, {}, "300 / 1,000", UsageProvider::cursor, UsageMeterStyle::solid,
            UsageDisplayPreference::used);
        row("Balance", {}, {}, "$12.40", UsageProvider::deepseek, UsageMeterStyle::segmented,
            UsageDisplayPreference::used);
        row("Unknown", {}, {}, {}, UsageProvider::kimi, UsageMeterStyle::solid, UsageDisplayPreference::used);
        column->addWidget(caption(env, "Segment meters: 0, 0.5 of 5, 0.04 of 20, 1"));
        // The progress values are chosen around segment borders: 0.5 of 5 segments is 2.5 and ends
        // inside the third, while 0.04 of 20 is 0.8, less than one whole segment. The values 0 and
        // 1 are the two ends.
        for (const auto& [progress, count] :
             std::initializer_list<std::pair<double, int>>{{0, 20}, {0.5, 5}, {0.04, 20}, {1, 20}}) {
            auto* meter = new SegmentMeter;
            meter->setStyle(SegmentMeterStyle{progress, StatusColors::serviceTint(UsageProvider::codex, env.theme()),
                                              0.2, count, false});
            column->addWidget(meter);
        }
        column->addWidget(caption(env, "Qoder credits"));
        column->addWidget(new QoderUsageBars(env, qoderSample(), UsageDisplayPreference::used,
                                             StatusColors::serviceTint(UsageProvider::qoder, env.theme()),
                                             UsageMeterStyle::segmented));
        // The same bars without any usage, to show what stands in their place while there is no
        // data.
        column->addWidget(new QoderUsageBars(env, std::nullopt, UsageDisplayPreference::used,
                                             StatusColors::serviceTint(UsageProvider::qoder, env.theme()),
                                             UsageMeterStyle::solid));
        return page(env, column);
    }};

const GalleryRegistration scalePage{
    "components-scale", QSize(360, 0), [](const ViewEnvironment& env) {
        auto* column = new QVBoxLayout;
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);
        // The colours follow the look, as the app's own scales take theirs.
        const auto scale = [&](double progress, double width, int extended, std::optional<double> included,
                               bool annotations) {
            // Everything is captured by value because followAppearance is handed this function to
            // run later, when the page's builder has returned and its parameters are gone. The
            // theme colours are asked for inside the body, so that each call gives those of the
            // current look; computed outside, they would stay as they were at the start.
            const auto values = [env, progress, extended, included, annotations] {
                return WidgetSegmentedScaleValues{progress,
                                                  StatusColors::serviceTint(UsageProvider::claude, env.theme()),
                                                  env.color(ThemeColor::primaryText),
                                                  env.color(ThemeColor::secondaryText),
                                                  14.0,
                                                  10,
                                                  Fonts::system(9),
                                                  0.7,
                                                  annotations,
                                                  extended,
                                                  included,
                                                  QColor(0x34, 0xC7, 0x59),
                                                  env.color(ThemeColor::windowBackground)};
            };
            // The first values come from the same function as the later ones, so a change of look
            // alters the colours and nothing else.
            auto* widget = new WidgetSegmentedScale(values());
            widget->setFixedWidth(static_cast<int>(width));
            followAppearance(widget, env.appearance, [widget, values] { widget->setValues(values()); });
            column->addWidget(widget);
        };
        column->addWidget(caption(env, "0.5 at 300 points, annotated"));
        scale(0.5, 300, 0, std::nullopt, true);
        column->addWidget(caption(env, "0.8 with 0.3 included"));
        scale(0.8, 300, 0, 0.3, false);
        column->addWidget(caption(env, "0.5 at 90 points (15 segments), 2 extended per side"));
        // At 90 points, 15 segments leave 6 points for each. The narrow width and the extended
        // segments are shown together here.
        scale(0.5, 90, 2, std::nullopt, false);
        column->addWidget(caption(env, "1.7 (full) and -0.2 (empty)"));
        // Progress outside 0 to 1 is passed on purpose, to show that the scale stops at full and
        // at empty instead of drawing past its ends.
        scale(1.7, 300, 0, std::nullopt, false);
        scale(-0.2, 300, 0, std::nullopt, true);
        return page(env, column);
    }};

// The three credits differ in what they carry: an expiry without a title, a title with an expiry,
// and neither. The count of 3 is set separately and has to match the length of the list.
ConnectionUsageSnapshot creditsSample(Date now) {
    ConnectionUsageSnapshot snapshot;
    snapshot.resetCredits = 3;
    ResetCredit a;
    a.id = "a";
    // This is noon UTC, so the day reads the same in time zones up to almost twelve hours either
    // way. The second credit's expiry, in contrast, moves with the given time and is 21 days
    // ahead.
    a.expiresAt = Date::fromUnix(1773316800);  // 12 March 2026
    ResetCredit b;
    b.id = "b";
    b.title = "Welcome credit";
    b.expiresAt = now.adding(21 * 86400);
    ResetCredit c;
    c.id = "c";
    snapshot.availableResetCredits = {a, b, c};
    return snapshot;
}

const GalleryRegistration controlsPage{
    "components-controls", QSize(520, 0), [](const ViewEnvironment& env) {
        auto* column = new QVBoxLayout;
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);

        column->addWidget(caption(env, "Primary button: rest, pressed, disabled"));
        auto* primaries = new QHBoxLayout;
        auto* rest = new PrimaryButton(env, "Continue");
        auto* pressed = new PrimaryButton(env, "Continue");
        // Sets the pressed look directly, with no mouse involved, so it stays for as long as the
        // page is shown.
        pressed->setDown(true);
        auto* disabled = new PrimaryButton(env, "Continue");
        disabled->setEnabled(false);
        primaries->addWidget(rest);
        primaries->addWidget(pressed);
        primaries->addWidget(disabled);
        primaries->addStretch();
        column->addLayout(primaries);

        column->addWidget(caption(env, "Segmented control: fitted, filling, no selection"));
        // The number in each option is its identity, and the control's selection names that
        // number, not a position. Here 2 selects "Week"; the long title shows how uneven widths
        // are handled.
        const std::vector<SegmentedOption> options{{1, "Day"}, {2, "Week"}, {3, "Month"}, {4, "A very long title"}};
        column->addWidget(new SegmentedControl(env, "Period", options, 2, false), 0, Qt::AlignLeft);
        // Added without an alignment, so the layout gives it the column's full width; the fitted
        // controls around it are aligned left and keep their own.
        column->addWidget(new SegmentedControl(env, "Period", {{1, "Models"}, {2, "Clients"}}, 1, true));
        // No option has the number 9, which gives the state without a selection.
        column->addWidget(new SegmentedControl(env, "Period", {{1, "Models"}, {2, "Clients"}}, 9, false), 0,
                          Qt::AlignLeft);
        column->addWidget(new ThemeDivider(env));

        column->addWidget(caption(env, "Menu-bar buttons: rest, selected, pressed, disabled; pill, disabled pill"));
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(MenuBarButton::circle(env, "arrow.clockwise", "Refresh"));
        // The trailing true makes this the selected button of the row.
        buttons->addWidget(MenuBarButton::circle(env, "gearshape", "Settings", true));
        auto* down = MenuBarButton::circle(env, "power", "Quit");
        down->setDown(true);
        buttons->addWidget(down);
        auto* off = MenuBarButton::circle(env, "plus", "Connect");
        off->setEnabled(false);
        buttons->addWidget(off);
        buttons->addWidget(MenuBarButton::pill(env, "Connect Account"));
        auto* offPill = MenuBarButton::pill(env, "Update available");
        offPill->setEnabled(false);
        buttons->addWidget(offPill);
        buttons->addStretch();
        column->addLayout(buttons);

        column->addWidget(caption(env, "Eye: rest, hovered, selected; metric toggle that cannot toggle; plan badge"));
        auto* eyes = new QHBoxLayout;
        // Each pair is selected, then hovered, in the order the caption gives. Both at once is not
        // among the states shown.
        for (const auto& [selected, hovered] :
             std::initializer_list<std::pair<bool, bool>>{{false, false}, {false, true}, {true, false}}) {
            auto* eye = new MenuBarEyeIcon(env);
            eye->setState(selected, hovered);
            eyes->addWidget(eye);
        }
        eyes->addWidget(new MenuBarMetricButton(env, "Weekly", false, false, false, [] {}));
        eyes->addWidget(new PlanBadge(env, "PRO"));
        eyes->addWidget(new PlanBadge(env, "TEAM PLUS"));
        eyes->addStretch();
        column->addLayout(eyes);

        column->addWidget(caption(env, "Reset credits: badge, empty badge, list"));
        auto* credits = new QHBoxLayout;
        credits->addWidget(new MenuBarResetCredits(env, creditsSample(env.now())));
        // The count is set while the list stays empty, so the badge shows a number with no credits
        // behind it; 1200 also tries out a four-digit count.
        ConnectionUsageSnapshot none;
        none.resetCredits = 1200;
        credits->addWidget(new MenuBarResetCredits(env, none));
        // The sample is a temporary, but it lives until the end of this statement, so its list is
        // still there while makeList reads it.
        credits->addWidget(MenuBarResetCredits::makeList(env, creditsSample(env.now()).availableResetCredits, nullptr));
        credits->addStretch();
        column->addLayout(credits);
        return page(env, column);
    }};

}  // namespace
}  // namespace tallimo::gallery
