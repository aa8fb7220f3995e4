/*
 * Builds the widget tree of the tokens-today widget and returns its root. The public functions
 * choose between card() and message(); both create a Backdrop, which paints the background, and
 * place their content in the margin layout from backdropColumn(). The root has no parent, so the
 * caller must take ownership of it; the content belongs to the root through its layout.
 */
#include "widget/views/TokensTodayWidgetView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "ui/components/TokensTodayUsageView.h"
#include "widget/views/WidgetStyle.h"
#include "widget/views/WidgetText.h"

namespace tallimo {
namespace {

class Backdrop final : public QWidget {
public:
    explicit Backdrop(TokensTodayStyle style) : style_(style) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        TokensTodayBackground::paint(painter, rect(), style_, kWidgetCornerRadius);
    }

private:
    TokensTodayStyle style_;
};

// A message line of up to two lines that is only as tall as the lines it needs at its width, so the
// title and the detail sit 4 points apart at the bottom.
class MessageText final : public WidgetText {
public:
    using WidgetText::WidgetText;
    // The layout asks for heightForWidth() only when this is true; otherwise it would go by the
    // size hint alone.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The text is wrapped in a rectangle too tall to limit it, and the height is divided by
        // the line spacing to count the lines. With a font height of 18 and a spacing of 20, one
        // line gives 18 and two give 18 + 20 = 38; a third line is not counted. A width of 0 or
        // less is treated as 1.
        const QFontMetricsF metrics(font());
        const QRectF wrapped = metrics.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6), Qt::TextWordWrap, text());
        const int lines = std::clamp(int(std::lround(wrapped.height() / metrics.lineSpacing())), 1, 2);
        return int(std::ceil(metrics.height() + (lines - 1) * metrics.lineSpacing()));
    }
    // The height is taken at the hinted width, so both halves of the hint describe the same
    // wrapping.
    QSize sizeHint() const override {
        return {WidgetText::sizeHint().width(), heightForWidth(WidgetText::sizeHint().width())};
    }
    // A minimum width of 0 lets the column make the line narrower than its text, which then wraps
    // instead of widening the widget.
    QSize minimumSizeHint() const override { return {0, heightForWidth(WidgetText::sizeHint().width())}; }
};

QVBoxLayout* backdropColumn(Backdrop* backdrop, const WidgetRenderEnvironment& environment) {
    auto* layout = new QVBoxLayout(backdrop);
    // A margin of 0 or less from the environment counts as not set and gives way to the default.
    const int m = environment.contentMargin > 0 ? environment.contentMargin : kWidgetContentMargin;
    layout->setContentsMargins(m, m, m, m);
    return layout;
}

// An empty locale or time zone in the environment is replaced by the current one before the usage
// view is built.
QWidget* card(const TokensProfile& profile, Date date, const WidgetRenderEnvironment& environment) {
    const TokensTodayStyle style{environment.colorScheme == WidgetRenderColorScheme::dark};
    auto* backdrop = new Backdrop(style);
    backdrop->setObjectName(QStringLiteral("tokensToday"));
    backdropColumn(backdrop, environment)
        ->addWidget(new TokensTodayUsageView(profile, date, style,
                                             environment.locale.empty() ? currentLocale() : environment.locale,
                                             environment.timeZone.empty() ? currentTimeZone() : environment.timeZone));
    return backdrop;
}

// The title and the detail, pushed to the bottom-leading corner.
QWidget* message(const char* title, const char* detail, const WidgetRenderEnvironment& environment) {
    const bool dark = environment.colorScheme == WidgetRenderColorScheme::dark;
    auto* backdrop = new Backdrop(TokensTodayStyle{dark});
    backdrop->setObjectName(QStringLiteral("tokensToday"));
    auto* column = backdropColumn(backdrop, environment);
    column->setSpacing(4);
    column->addStretch(1);
    const QColor white(255, 255, 255), black(0, 0, 0);
    // The English text is itself the key for localized(), so rewording it in a caller also changes
    // the key that is looked up.
    auto* heading = new MessageText(QString::fromStdString(localized(title)), WidgetStyle::font(18, QFont::DemiBold),
                                    WidgetStyle::withOpacity(dark ? white : black, dark ? 0.95 : 0.88));
    heading->setObjectName(QStringLiteral("tokensTodayMessageTitle"));
    heading->setMaximumLines(2);
    heading->setMinimumScaleFactor(0.8);
    column->addWidget(heading);
    auto* line = new MessageText(QString::fromStdString(localized(detail)), WidgetStyle::font(13),
                                 WidgetStyle::withOpacity(dark ? white : black, dark ? 0.6 : 0.55));
    line->setObjectName(QStringLiteral("tokensTodayMessageDetail"));
    line->setMaximumLines(2);
    column->addWidget(line);
    return backdrop;
}

}  // namespace

// Takes the day from the environment rather than from an entry; isBanned is looked at only in the
// overload for entries.
QWidget* makeTokensTodayWidgetView(const TokensProfile& profile, const WidgetRenderEnvironment& environment) {
    return card(profile, environment.entryDate, environment);
}

QWidget* makeTokensTodayWidgetView(const TokensTodayEntry& entry, const WidgetRenderEnvironment& environment) {
    // The presence check must come before the profile is dereferenced. An entry marked as profile
    // whose profile is absent or banned skips the next test as well and ends at the refresh
    // message.
    if (entry.content == TokensTodayEntry::Content::profile && entry.profile && !entry.profile->isBanned) {
        return card(*entry.profile, entry.date, environment);
    }
    if (entry.content == TokensTodayEntry::Content::unlinked) {
        return message("Track your AI agent usage", "Set it up on the Usage page in Tallimo.", environment);
    }
    return message("Usage unavailable", "Open Tallimo to refresh your usage.", environment);
}

}  // namespace tallimo
