/*
 * Gives a menu bar panel small Qt widgets and helpers that take their colours from ViewEnvironment
 * and the service styles. serviceTint picks a service's colour, which ProviderIcon stores and
 * SegmentMeter can be given as its tint; both paint themselves. The label classes and textLabel
 * instead set size, weight and palette on a QLabel, and EyeButton gets its icon from symbol. The
 * meter, icon and eye button take their values in the constructor and have no setters for them, so
 * a changed value needs a new widget.
 */
#pragma once
// Stand-ins for the shared pieces that are still being built (meter, service mark, metric and eye
// buttons, plan badge, reset-credit badge, Qoder bars, panel button style, symbols). Each is the
// least that lets the panel lay out; they go away as the shared components arrive.
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <optional>

#include "corvaneMac/components/ViewEnvironment.h"
#include "corvaneMac/presentation/ServiceStyle.h"
#include "corvaneMac/presentation/UsageMetricLine.h"
#include "corvaneMac/snapshots/ConnectionUsageSnapshot.h"

namespace tallimo::pending {

// Finds the theme icon for a symbol name by a linear search. A name outside the table gives a null
// QIcon, so a new symbol needs its own row here; the result also depends on what the current icon
// theme provides.
inline QIcon symbol(const char* name) {
    static const std::pair<const char*, const char*> names[] = {
        {"clock.arrow.circlepath", "appointment-soon-symbolic"},
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"arrow.up.right.square", "window-new-symbolic"},
        {"chart.line.uptrend.xyaxis", "utilities-system-monitor-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"arrow.down.circle", "software-update-available-symbolic"},
        {"person.crop.circle", "avatar-default-symbolic"},
        {"theatermasks", "applications-games-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"eye.fill", "view-reveal-symbolic"},
        {"eye.slash", "view-conceal-symbolic"},
        {"arrow.counterclockwise", "edit-undo-symbolic"},
    };
    for (const auto& [symbolName, themeName] : names) {
        // Wrapping one side in a string_view compares characters; two plain pointers would compare
        // addresses.
        if (std::string_view(symbolName) == name) return QIcon::fromTheme(QString::fromLatin1(themeName));
    }
    return {};
}

// Declared ahead because ProviderIcon's constructor calls it before the definition further down.
QColor serviceTint(const ViewEnvironment& env, std::optional<UsageProvider> provider);

/// The segmented meter.
class SegmentMeter final : public QWidget {
public:
    SegmentMeter(const ViewEnvironment& env, double progress, QColor tint, double trackOpacity, QWidget* parent = nullptr)
        : QWidget(parent), progress_(progress), tint_(tint), trackOpacity_(trackOpacity) {
        (void)env;
        setFixedHeight(16);
        setMinimumWidth(20);
    }
    double progress() const { return progress_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int count = meterTickCount(width());
        // The 2-pixel gaps lie only between segments, so the segments share the width less 2 *
        // (count - 1). At a width of 98 with 20 segments, 98 - 38 = 60 leaves 3 pixels each.
        const double segment = (width() - 2.0 * (count - 1)) / count;
        // Clamping keeps filled between 0 and count for progress outside 0 to 1. Rounding goes to
        // the nearest segment: 0.52 of 20 is 10.4, so 10 are filled.
        const int filled = static_cast<int>(std::round(std::clamp(progress_, 0.0, 1.0) * count));
        for (int i = 0; i < count; ++i) {
            QColor color = tint_;
            // The track scales the tint's own alpha instead of replacing it: a tint at 0.5 with a
            // track opacity of 0.2 is drawn at 0.1.
            if (i >= filled) color.setAlphaF(color.alphaF() * trackOpacity_);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(QRectF(i * (segment + 2), 0, segment, 16), segment / 2, segment / 2);
        }
    }

private:
    double progress_;
    QColor tint_;
    double trackOpacity_;
};

/// The service's mark.
class ProviderIcon final : public QWidget {
public:
    // The monogram is read by pointer and length, so it need not end in a zero byte.
    ProviderIcon(const ViewEnvironment& env, UsageProvider provider, int side, QWidget* parent = nullptr)
        : QWidget(parent), tint_(serviceTint(env, provider)), letters_(QString::fromUtf8(serviceStyle(provider).monogram.data(), int(serviceStyle(provider).monogram.size()))) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint_);
        painter.drawRoundedRect(rect(), width() / 4.0, width() / 4.0);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        // Half the side, but at least 6 pixels: a side of 20 gives 10, a side of 10 gives 6
        // instead of 5.
        font.setPixelSize(std::max(6, width() / 2));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, letters_);
    }

private:
    QColor tint_;
    QString letters_;
};

/// The eye toggle of a metric (or of a single-value account).
class EyeButton final : public QToolButton {
public:
    EyeButton(const ViewEnvironment&, bool isSelected, bool canToggle, QWidget* parent = nullptr) : QToolButton(parent) {
        setAutoRaise(true);
        setFixedSize(28, 28);
        setIcon(symbol(isSelected ? "eye.fill" : "eye.slash"));
        // A disabled button emits no clicked signal, so the owner's handler does not run while
        // toggling is barred.
        setEnabled(canToggle);
        // A click must not flip a state inside the button; it goes on showing the selection given
        // at construction.
        setCheckable(false);
        setProperty("isSelected", isSelected);
    }
    void setHovered(bool) {}
};

/// A small capsule with the plan's name.
class PlanBadge final : public QLabel {
public:
    PlanBadge(const ViewEnvironment& env, const QString& title, QWidget* parent = nullptr) : QLabel(title, parent) {
        // QLabel guesses the format by default and could render a title that looks like markup as
        // rich text.
        setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setPixelSize(9);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        setContentsMargins(6, 2, 6, 2);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, env.color(ThemeColor::secondaryText));
        setPalette(p);
    }
};

/// The reset-credit badge.
class ResetCredits final : public QLabel {
public:
    ResetCredits(const ViewEnvironment& env, const ConnectionUsageSnapshot& snapshot, QWidget* parent = nullptr)
        : QLabel(QStringLiteral("\u21BA %1").arg(snapshot.resetCredits), parent) {
        setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        setFont(f);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, env.color(ThemeColor::secondaryText));
        setPalette(p);
        setObjectName(QStringLiteral("resetCredits"));
    }
};

// A service with a fixed tint uses it as it is. One without follows the theme's primary text
// colour, its alpha scaled by primaryOpacity, and no provider at all gives that text colour
// unscaled.
inline QColor serviceTint(const ViewEnvironment& env, std::optional<UsageProvider> provider) {
    if (provider) {
        const auto& style = serviceStyle(*provider);
        if (style.tint) return QColor::fromRgbF(style.tint->red, style.tint->green, style.tint->blue, style.tint->alpha);
        QColor color = env.color(ThemeColor::primaryText);
        color.setAlphaF(color.alphaF() * style.primaryOpacity);
        return color;
    }
    return env.color(ThemeColor::primaryText);
}

/// Tooltips turn into rich text when they look like markup; names come from users and services.
inline QString plainTooltip(const QString& text) {
    // Text that looks like markup is escaped and wrapped in a qt tag, so "<b>x" shows literally.
    // Other text passes unchanged, since escaping it would make "&" appear as "&amp;" in a plain
    // tooltip.
    return Qt::mightBeRichText(text) ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>") : text;
}

/// A plain-text label in a pixel size, weight and theme colour.
inline QLabel* textLabel(const ViewEnvironment& env, const QString& text, int pixelSize, QFont::Weight weight,
                         ThemeColor color, QWidget* parent = nullptr) {
    // With no parent given, the caller owns the label until it is put into a widget's layout.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, env.color(color));
    label->setPalette(palette);
    return label;
}

}  // namespace tallimo::pending
