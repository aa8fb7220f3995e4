/*
 * Paints a label character by character so that a change of text can be animated, and carries that
 * animation over when a view is built anew. setRollingText keeps the old text in from_, gives the
 * label the new one at once and starts roll_, whose value runs from 0 to 1; paintEvent blends the
 * two texts by that value. Size hints, the fitted font and painting all measure through
 * cellStarts, so they agree on widths. For a rebuilt view, shownFigures reads the old widgets and
 * rollFrom then starts the new ones, matched by figureKey.
 */
#include "ui/components/RollingNumberLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tallimo {

namespace {

// The number a figure reads as ("1,234.5 M" → 1234.5), to tell up from down.
std::optional<double> numberIn(const QString& text) {
    // Grouping commas, spaces and units are dropped, and a minus counts only before the first
    // digit or point. Text without a digit, or with two points, fails to parse and gives nullopt.
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit() || c == QLatin1Char('.')) digits.append(c);
        if (c == QLatin1Char('-') && digits.isEmpty()) digits.append(c);
    }
    bool ok = false;
    const double value = digits.toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Where each character of `text` starts, in cells, from the text's left edge.
std::vector<qreal> cellStarts(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal cell = RollingNumberLabel::digitCell(font);
    std::vector<qreal> starts;
    qreal x = 0;
    for (const QChar c : text) {
        starts.push_back(x);
        x += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    }
    // The extra last entry is the full width, so i + 1 is a valid index for each character i. With
    // a digit cell of 8 and a point 4 wide, "1.5" gives 0, 8, 12, 20.
    starts.push_back(x);
    return starts;
}

// The object names from below `root` down to `figure`, the unnamed left out; a widget that is one
// of several alike (a row) adds the scope it was given.
QString figureKey(const QWidget* figure, const QWidget* root) {
    QStringList names;
    for (const QWidget* widget = figure; widget && widget != root; widget = widget->parentWidget()) {
        QString name = widget->objectName();
        const QVariant scope = widget->property(RollingNumberLabel::kScopeProperty);
        // A figure "amount" in a row "row" with the scope "a" gets the key "row[a]/amount".
        if (scope.isValid()) name += QLatin1Char('[') + scope.toString() + QLatin1Char(']');
        if (!name.isEmpty()) names.prepend(name);
    }
    return names.join(QLatin1Char('/'));
}

}  // namespace

RollingNumberLabel::ShownFigures RollingNumberLabel::shownFigures(const QWidget* root) {
    ShownFigures shown;
    if (!root) return shown;
    // Figures with the same key overwrite one another and the last one found stays, so rows that
    // are alike need different scopes.
    for (auto* figure : root->findChildren<RollingNumberLabel*>()) shown[figureKey(figure, root)] = figure->text();
    return shown;
}

void RollingNumberLabel::rollFrom(const ShownFigures& before, QWidget* root, bool reducedMotion) {
    if (!root || before.empty()) return;
    for (auto* figure : root->findChildren<RollingNumberLabel*>()) {
        const auto shown = before.find(figureKey(figure, root));
        if (shown == before.end() || shown->second == figure->text()) continue;
        const QString now = figure->text();
        // The old text goes in first because setRollingText rolls from whatever the label holds;
        // that call then puts the final text back, with reduced motion too.
        figure->setText(shown->second);
        figure->setRollingText(now, reducedMotion);
    }
}

RollingNumberLabel::RollingNumberLabel(QWidget* parent) : QLabel(parent) {
    roll_.setStartValue(0.0);
    roll_.setEndValue(1.0);
    roll_.setDuration(kDurationMs);
    roll_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&roll_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&roll_, &QAbstractAnimation::finished, this, [this] {
        // Reached when a roll runs to its end; stopping it early does not emit finished, which is
        // why setRollingText clears from_ itself.
        from_.clear();
        update();
    });
}

qreal RollingNumberLabel::digitCell(const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

qreal RollingNumberLabel::textWidth(const QString& text, const QFont& font) { return cellStarts(text, font).back(); }

void RollingNumberLabel::setRollingText(const QString& text, bool reducedMotion) {
    if (text == this->text()) return;
    // If a roll is still running, this is the text it was heading for, so the next roll starts
    // from there and not from the half-way picture.
    const QString before = this->text();
    roll_.stop();
    from_.clear();
    if (!reducedMotion && !before.isEmpty()) {
        from_ = before;
        const auto was = numberIn(before);
        const auto now = numberIn(text);
        // Equal numbers, and texts in which no number can be read, count as upward.
        upward_ = !was || !now || *now >= *was;
        roll_.start();
    }
    setText(text);
    updateGeometry();
    update();
}

bool RollingNumberLabel::isOnScreen(const QWidget* widget) {
    if (!widget || !widget->isVisible()) return false;
    const QWindow* window = widget->window()->windowHandle();
    // A widget scrolled out of its parent still reports isVisible, so its visible region is asked
    // as well. The window handle is null until the native window exists.
    return window && window->isExposed() && !widget->visibleRegion().isEmpty();
}

void RollingNumberLabel::setMinimumScale(double scale) {
    minimumScale_ = std::clamp(scale, 0.1, 1.0);
    updateGeometry();
    update();
}

qreal RollingNumberLabel::widestText(const QFont& font) const {
    qreal width = textWidth(text(), font);
    if (isRolling()) width = std::max(width, textWidth(from_, font));
    return width;
}

QFont RollingNumberLabel::fittedFont() const {
    QFont fitted = font();
    if (minimumScale_ >= 1) return fitted;
    const qreal available = contentsRect().width() - 2 * margin();
    const qreal wanted = widestText(fitted);
    // An empty text has no width, and leaving here also keeps it out of the division below.
    if (wanted <= available || wanted <= 0) return fitted;
    // With 80 available and 100 wanted the scale is 0.8, so a 20 pixel font becomes 16. With 30
    // available and a minimum of 0.5 it stays at 0.5, and the text is then wider than the label.
    const double scale = std::max(minimumScale_, available / wanted);
    // A font whose size was set in points reports a pixel size of -1 and is scaled in points
    // instead.
    if (fitted.pixelSize() > 0) {
        fitted.setPixelSize(std::max(1, static_cast<int>(std::floor(fitted.pixelSize() * scale))));
    } else {
        fitted.setPointSizeF(fitted.pointSizeF() * scale);
    }
    return fitted;
}

double RollingNumberLabel::progress() const { return isRolling() ? roll_.currentValue().toDouble() : 1.0; }

void RollingNumberLabel::seek(double fraction) {
    if (!isRolling()) return;
    // A paused animation is not Stopped, so isRolling stays true and paintEvent keeps drawing both
    // texts.
    roll_.pause();
    // The time at which the eased course (1 − (1 − t)³) has come `fraction` of its way.
    const double time = 1 - std::cbrt(1 - std::clamp(fraction, 0.0, 1.0));
    // For a fraction of 0.5 the time is 1 − ∛0.5 ≈ 0.206, which is 103 ms of a 500 ms roll.
    roll_.setCurrentTime(static_cast<int>(std::lround(roll_.duration() * time)));
    update();
}

QSize RollingNumberLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(widestText(font()))) + m.left() + m.right() + 2 * margin(),
            static_cast<int>(std::ceil(metrics.height())) + m.top() + m.bottom() + 2 * margin()};
}

QSize RollingNumberLabel::minimumSizeHint() const {
    QSize size = sizeHint();
    // Lets a layout squeeze the label this far; fittedFont then shrinks the font to match.
    if (minimumScale_ < 1) size.setWidth(static_cast<int>(std::ceil(size.width() * minimumScale_)));
    return size;
}

void RollingNumberLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = fittedFont();
    painter.setFont(font);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetricsF metrics(font);
    const QRectF area = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
    const QString& to = text();
    const bool rolling = isRolling() && !from_.isEmpty();
    const qreal p = rolling ? roll_.currentValue().toDouble() : 1.0;
    const auto toStarts = cellStarts(to, font);
    const auto fromStarts = rolling ? cellStarts(from_, font) : std::vector<qreal>{0};
    // At rest fromStarts holds a single 0, so the new text alone sets the width.
    const qreal width = std::max(toStarts.back(), fromStarts.back());
    // Both texts end at the same edge, so units stay over units.
    qreal left = area.left();
    if (alignment() & Qt::AlignRight) left = area.right() - width;
    if (alignment() & Qt::AlignHCenter) left = area.left() + (area.width() - width) / 2;
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    const qreal travel = metrics.height() * 0.8;
    const qreal toLeft = left + width - toStarts.back();
    const qreal fromLeft = left + width - fromStarts.back();

    auto draw = [&](QChar c, qreal cellLeft, qreal cellWidth, qreal dy, qreal opacity) {
        if (opacity <= 0) return;
        painter.setOpacity(opacity);
        const qreal advance = metrics.horizontalAdvance(c);
        painter.drawText(QPointF(cellLeft + (cellWidth - advance) / 2, baseline + dy), QString(c));
    };
    const qsizetype toCount = to.size();
    const qsizetype fromCount = rolling ? from_.size() : 0;
    // Characters are paired from the end: the same character in the same place stays still.
    for (qsizetype back = 1; back <= std::max(toCount, fromCount); ++back) {
        // From "99" to "100" the last two places pair 9 with 0, and the leading 1 has no partner,
        // so it only slides in.
        const qsizetype ti = toCount - back;
        const qsizetype fi = fromCount - back;
        const bool hasTo = ti >= 0;
        const bool hasFrom = rolling && fi >= 0;
        const qreal toX = hasTo ? toLeft + toStarts[static_cast<std::size_t>(ti)] : 0;
        const qreal fromX = hasFrom ? fromLeft + fromStarts[static_cast<std::size_t>(fi)] : 0;
        // The position has to match too, as a narrower or wider character further right can shift
        // an equal one. The tolerance absorbs rounding in the summed widths.
        if (hasTo && hasFrom && to[ti] == from_[fi] && std::abs(toX - fromX) < 0.01) {
            draw(to[ti], toX, toStarts[static_cast<std::size_t>(ti) + 1] - toStarts[static_cast<std::size_t>(ti)], 0,
                 1);
            continue;
        }
        // Painter y grows downwards, so -1 moves up. With a travel of 16 and p at 0.25, an upward
        // roll draws the old character 4 above the baseline at opacity 0.75 and the new one 12
        // below it at 0.25.
        const qreal direction = upward_ ? -1 : 1;
        if (hasFrom) {
            draw(from_[fi], fromX,
                 fromStarts[static_cast<std::size_t>(fi) + 1] - fromStarts[static_cast<std::size_t>(fi)],
                 direction * travel * p, 1 - p);
        }
        if (hasTo) {
            draw(to[ti], toX, toStarts[static_cast<std::size_t>(ti) + 1] - toStarts[static_cast<std::size_t>(ti)],
                 -direction * travel * (1 - p), p);
        }
    }
}

}  // namespace tallimo
