/*
 * Puts the tokens-today card on a painted backdrop. The colour scheme yields one style that both
 * the backdrop and the card use, so they match.
 */
#include "quorvel/views/TokensTodayWidgetView.h"

#include <QPainter>
#include <QVBoxLayout>

#include "corvaneMac/components/TokensTodayUsageView.h"
#include "platform/Text.h"

namespace tallimo {
namespace {

// Repaints the background over its whole current rectangle, so it follows a change of size.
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

}  // namespace

QWidget* makeTokensTodayWidgetView(const TokensProfile& profile, const WidgetRenderEnvironment& environment) {
    const TokensTodayStyle style{environment.colorScheme == WidgetRenderColorScheme::dark};
    auto* backdrop = new Backdrop(style);
    auto* layout = new QVBoxLayout(backdrop);
    // A margin of zero or less counts as unset and takes the default, as an empty locale or time
    // zone below takes the current one.
    const int m = environment.contentMargin > 0 ? environment.contentMargin : kWidgetContentMargin;
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(new TokensTodayUsageView(profile, environment.entryDate, style,
                                               environment.locale.empty() ? currentLocale() : environment.locale,
                                               environment.timeZone.empty() ? currentTimeZone() : environment.timeZone));
    return backdrop;
}

}  // namespace tallimo
