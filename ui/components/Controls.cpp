#include "ui/components/Controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/components/Fonts.h"
#include "ui/components/StatusColors.h"

namespace tallimo {
namespace {

QFont segmentFont() { return Fonts::system(12, QFont::Medium); }

void drawShadowedCapsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& shadow) {
    const double radius = rect.height() / 2;
    // A soft shadow one point below: two faint offset capsules approximate the blur.
    for (int i = 2; i >= 1; --i) {
        QColor layer = shadow;
        layer.setAlphaF(shadow.alphaF() * (i == 2 ? 0.5f : 1.0f));
        painter.setBrush(layer);
        painter.drawRoundedRect(rect.translated(0, i * 0.5).adjusted(-0.5 * i, 0, 0.5 * i, 0.5 * i), radius, radius);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

ThemeDivider::ThemeDivider(const ViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment) {
    setObjectName("divider");
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString());
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

void ThemeDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), environment_.color(ThemeColor::divider));
}

PrimaryButton::PrimaryButton(const ViewEnvironment& environment, const QString& text, QWidget* parent)
    : QPushButton(text, parent), environment_(environment) {
    setObjectName("primaryButton");
    setFont(Fonts::system(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 28, qMax(28, metrics.height() + 12));
}

QColor PrimaryButton::fillColor(ThemeAppearance appearance, bool hovered, bool pressed) {
    const QColor accent = Theme::color(ThemeColor::accent, appearance);
    // The accent is near black in light and near white in dark: move it toward the middle for
    // hover and further for press, so both read on either side.
    const bool dark = appearance.dark;
    if (pressed) return dark ? accent.darker(125) : accent.lighter(190);
    if (hovered) return dark ? accent.darker(110) : accent.lighter(150);
    return accent;
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const ThemeAppearance appearance = environment_.theme();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor(appearance, hovered_ && isEnabled(), isDown()));
    painter.drawRoundedRect(frame, 6, 6);
    if (hasFocus()) {
        QPen focus(StatusColors::withOpacity(Theme::color(ThemeColor::accent, appearance), 0.35), 2);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(-0.5, -0.5, 0.5, 0.5), 6.5, 6.5);
    }
    painter.setPen(Theme::color(ThemeColor::accentForeground, appearance));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void PrimaryButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void PrimaryButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

SegmentedControl::SegmentedControl(const ViewEnvironment& environment, QString label,
                                   std::vector<SegmentedOption> options, QVariant selection, bool fillsWidth,
                                   QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      options_(std::move(options)),
      selection_(std::move(selection)),
      fillsWidth_(fillsWidth) {
    setObjectName("segmentedControl");
    setAccessibleName(label);
    setFont(segmentFont());
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(fillsWidth_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    slide_.setDuration(300);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        thumb_ = value.toRectF();
        update();
    });
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
    }
    moveThumb(false);
}

std::vector<QRectF> SegmentedControl::segmentRects(const std::vector<double>& titleWidths, bool fillsWidth,
                                                   double width, double height) {
    std::vector<QRectF> rects;
    const double n = static_cast<double>(titleWidths.size());
    if (titleWidths.empty()) return rects;
    const double inner = height - 2 * kPadding;
    double shared = 0;
    if (fillsWidth) shared = qMax(0.0, (width - 2 * kPadding - kSpacing * (n - 1)) / n);
    double x = kPadding;
    for (const double title : titleWidths) {
        const double w = fillsWidth ? shared : title + 2 * kTitlePaddingX;
        rects.emplace_back(x, kPadding, w, inner);
        x += w + kSpacing;
    }
    return rects;
}

std::vector<double> SegmentedControl::titleWidths() const {
    const QFontMetricsF metrics(font());
    std::vector<double> widths;
    for (const auto& option : options_) widths.push_back(std::ceil(metrics.horizontalAdvance(option.title)));
    return widths;
}

std::vector<QRectF> SegmentedControl::currentRects() const {
    return segmentRects(titleWidths(), fillsWidth_, width(), height());
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double height = std::ceil(metrics.height() + 2 * kTitlePaddingY + 2 * kPadding);
    if (options_.empty()) return QSize(static_cast<int>(2 * kPadding), static_cast<int>(2 * kPadding));
    const auto rects = segmentRects(titleWidths(), false, 0, height);
    return QSize(static_cast<int>(std::ceil(rects.back().right() + kPadding)), static_cast<int>(height));
}

QSize SegmentedControl::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // Filling segments may shrink (titles are cut short); a fitted control keeps its titles whole.
    return fillsWidth_ ? QSize(static_cast<int>(2 * kPadding), hint.height()) : hint;
}

int SegmentedControl::selectedIndex() const {
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].value == selection_) return static_cast<int>(i);
    }
    return -1;
}

QRectF SegmentedControl::segmentRect(int index) const {
    const auto rects = currentRects();
    if (index < 0 || index >= static_cast<int>(rects.size())) return {};
    return rects[static_cast<std::size_t>(index)];
}

void SegmentedControl::setSelection(const QVariant& value) {
    selection_ = value;
    moveThumb(false);
}

void SegmentedControl::moveThumb(bool animated) {
    // Assistive technology hears the label and the chosen segment's title.
    const int selected = selectedIndex();
    setAccessibleDescription(selected >= 0 ? options_[static_cast<std::size_t>(selected)].title : QString());
    const QRectF target = segmentRect(selected);
    slide_.stop();
    if (animated && !environment_.reducedMotion() && !thumb_.isEmpty() && !target.isEmpty()) {
        slide_.setStartValue(thumb_);
        slide_.setEndValue(target);
        slide_.start();
    } else {
        thumb_ = target;
    }
    update();
}

int SegmentedControl::indexAt(const QPointF& point) const {
    const auto rects = currentRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // The whole capsule of a segment is its hit area.
        QPainterPath capsule;
        capsule.addRoundedRect(rects[i], rects[i].height() / 2, rects[i].height() / 2);
        if (capsule.contains(point)) return static_cast<int>(i);
    }
    return -1;
}

void SegmentedControl::choose(int index) {
    if (index < 0 || index >= static_cast<int>(options_.size())) return;
    const QVariant value = options_[static_cast<std::size_t>(index)].value;
    const bool changed = value != selection_;
    selection_ = value;
    moveThumb(true);
    if (changed) Q_EMIT selectionChanged(value);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const ThemeAppearance appearance = environment_.theme();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(ThemeColor::controlBackground, appearance));
    const QRectF track = QRectF(rect());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    if (!thumb_.isEmpty()) {
        drawShadowedCapsule(painter, thumb_, Theme::color(ThemeColor::selectedSegmentBackground, appearance),
                            Theme::color(ThemeColor::shadow, appearance));
    }
    const auto rects = currentRects();
    const int selected = selectedIndex();
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const bool isSelected = static_cast<int>(i) == selected;
        const bool isHovered = static_cast<int>(i) == hovered_ && isEnabled();
        painter.setPen(
            Theme::color(isSelected || isHovered ? ThemeColor::primaryText : ThemeColor::secondaryText, appearance));
        const QRectF textRect = rects[i].adjusted(kTitlePaddingX, 0, -kTitlePaddingX, 0);
        // One line; a long title is cut short rather than wrapped.
        painter.drawText(textRect, Qt::AlignCenter,
                         metrics.elidedText(options_[i].title, Qt::ElideRight, qMax(0, qFloor(textRect.width()))));
    }
    if (hasFocus() && selected >= 0) {
        painter.setPen(QPen(StatusColors::withOpacity(Theme::color(ThemeColor::accent, appearance), 0.35), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rects[static_cast<std::size_t>(selected)], rects[0].height() / 2,
                                rects[0].height() / 2);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) choose(indexAt(event->position()));
}

void SegmentedControl::mouseMoveEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    if (index != hovered_) {
        hovered_ = index;
        update();
    }
}

void SegmentedControl::leaveEvent(QEvent*) {
    hovered_ = -1;
    update();
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(options_.size());
    if (count == 0) return QWidget::keyPressEvent(event);
    const int current = selectedIndex();
    if (event->key() == Qt::Key_Left) {
        choose(current <= 0 ? 0 : current - 1);
    } else if (event->key() == Qt::Key_Right) {
        choose(current < 0 ? 0 : qMin(count - 1, current + 1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

void SegmentedControl::resizeEvent(QResizeEvent*) { moveThumb(false); }

}  // namespace tallimo
