#pragma once
// The drawing vocabulary the onboarding, the widget guide and the phone page share: their theme roles
// (canvas, control fill, border, on-accent) resolved from the palette, rounded shapes, tinted symbols
// and single-line text. Every scene of this folder paints through these, so they agree on the look.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>

#include <string_view>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class OnboardingDrawing {
public:
    OnboardingDrawing() = delete;

    static QColor canvas(const ViewEnvironment& e) { return e.color(ThemeColor::cardBackground); }
    static QColor controlFill(const ViewEnvironment& e) { return e.color(ThemeColor::controlBackground); }
    static QColor border(const ViewEnvironment& e) { return e.color(ThemeColor::divider); }
    static QColor onAccent(const ViewEnvironment& e) { return e.color(ThemeColor::accentForeground); }
    static QColor withAlpha(QColor color, double opacity);

    static void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color);
    /// A stroke drawn inside the rectangle's edge.
    static void strokeRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width);
    static void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color);
    /// The symbol fitted into `rect`, tinted.
    static void symbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& tint);
    /// One line of text in `rect` with `alignment`; elided at the end when it does not fit.
    static void text(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    /// Width of `text` in `font`.
    static double textWidth(const QString& text, const QFont& font);
    static QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
};

}  // namespace tallimo
