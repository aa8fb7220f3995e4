#pragma once
// The tokens-today card: the day's tokens and cost on the left, the update time under them, and a
// framed panel with the day's top agents (or one agent's models, or a short message) on the right.
// The panel's today card, the tokens-today widget and the phone showcase all draw this one view;
// hosts add the backdrop (TokensTodayBackground) and the outer margin.
#include <QColor>
#include <QLinearGradient>
#include <QWidget>

#include "core/app/presentation/TokensTodayCardModel.h"

namespace tallimo {

struct TokensTodayStyle {
    bool dark = false;

    QColor primaryText() const;
    QColor secondaryText() const;
    QColor tertiaryText() const;
    QColor barTrack() const;
    QColor barFill() const;
    QColor panelFill() const;
    QColor panelShadow() const;
    /// From the leading edge: the primary text colour, then it at 65 % of its opacity.
    QLinearGradient leadingBarGradient(const QRectF& bar) const;
    /// A vertical gradient over `rect`: in dark white at darkTop to white at darkBottom, in light
    /// opaque white to black at lightBottom.
    QLinearGradient edgeGradient(const QRectF& rect, double darkTop, double darkBottom, double lightBottom) const;
};

class TokensTodayUsageView : public QWidget {
public:
    TokensTodayUsageView(const TokensProfile& profile, Date date, TokensTodayStyle style, const std::string& locale,
                         const std::string& timeZone, QWidget* parent = nullptr);

    const TokensTodayCardModel& model() const { return model_; }
    /// Rows that fit a panel whose content is `height` high, for `count` items (at least 1 when
    /// there are any, at most 3).
    static int fittingRows(double height, int count, bool breakdown);
    /// Width of a bar's fill in a bar `width` wide: the fraction clamped to 0…1, never under 3.
    static double barFillWidth(double width, double fraction);
    /// The panel's frame inside a card of `size` (the left column's width given).
    QRectF panelRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double leftColumnWidth() const;

    TokensTodayCardModel model_;
    TokensTodayStyle style_;
};

/// The backdrop hosts put behind the card.
class TokensTodayBackground : public QWidget {
public:
    explicit TokensTodayBackground(TokensTodayStyle style, QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& rect, const TokensTodayStyle& style, double cornerRadius);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TokensTodayStyle style_;
};

}  // namespace tallimo
