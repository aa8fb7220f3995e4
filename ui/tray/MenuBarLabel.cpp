#include "ui/tray/MenuBarLabel.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <cmath>

#include "core/app/presentation/ServiceStyle.h"
#include "core/services/credentials/UsageDisplayPreference.h"
#include "ui/components/BrandIcons.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/tray/PanelText.h"

namespace tallimo {

namespace {

QFont labelFont(double pixelSize) {
    return Fonts::monospacedDigits(Fonts::system(static_cast<int>(pixelSize), QFont::Medium));
}

StatusItemExtent extent(const QFontMetricsF& metrics, const QString& text) {
    return {metrics.horizontalAdvance(text), metrics.height()};
}

double markSide(const StatusItemLabelContent& content) {
    return content.provider ? StatusItemLabelLayout::kServiceIconSide : StatusItemLabelLayout::kApplicationIconSide;
}

// The mark of the service (or of the application) in the ink colour, inside `box`: the service's
// badge with its letters cut out, so the tray's own background shows through them.
void paintMark(QPainter& painter, const QRectF& box, std::optional<UsageProvider> provider, const QColor& ink) {
    if (!provider) {
        const qreal ratio = SymbolIcon::scaleOf(painter);
        const QPixmap symbol = SymbolIcon::pixmap("chart.bar.xaxis", static_cast<int>(box.width()), ink, ratio);
        if (!symbol.isNull()) painter.drawPixmap(box, symbol, QRectF(symbol.rect()));
        return;
    }
    const auto monogram = serviceStyle(*provider).monogram;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    MonogramBadge::paint(painter, box, QString::fromUtf8(monogram.data(), static_cast<int>(monogram.size())), ink,
                         Qt::transparent);
    painter.restore();
}

// Tooltips turn into rich text when they look like markup; account names come from the user.
QImage blankImage(QSizeF logical, qreal devicePixelRatio) {
    QImage image((logical * devicePixelRatio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

}  // namespace

MenuBarLabel::MenuBarLabel(const ViewEnvironment& env, QObject* parent) : QObject(parent), env_(env) {
    const auto announce = [this] { Q_EMIT changed(); };
    if (env_.modelChanges) connect(env_.modelChanges, &CoreChangeBridge::changed, this, announce);
    if (env_.catalogChanges) connect(env_.catalogChanges, &CoreChangeBridge::changed, this, announce);
    if (env_.sharedPreferences) {
        connect(env_.sharedPreferences, &PreferencesBridge::keyChanged, this, [this](const QString& key) {
            if (key == QLatin1String(kUsageDisplayPreferenceKey)) Q_EMIT changed();
        });
    }
    if (env_.appearance) connect(env_.appearance, &AppearanceService::changed, this, announce);
    connect(this, &MenuBarLabel::changed, this, &MenuBarLabel::refreshTray);
}

MenuBarLabel::~MenuBarLabel() = default;

StatusItemLabelContent MenuBarLabel::content() const {
    if (!env_.model) return StatusItemLabelLayout::content({});
    return StatusItemLabelLayout::content(StatusItemLabelLayout::input(*env_.model, env_.display(), env_.locale));
}

QImage MenuBarLabel::statusItemImage(const StatusItemLabelContent& content, const QColor& ink, qreal devicePixelRatio) {
    using Geometry = StatusItemImageGeometry;
    const double side = markSide(content);
    const StatusItemExtent icon{side, side};

    if (content.form == StatusItemLabelForm::iconAndText) {
        // The mark, 4 apart, then the one value.
        const QFont font = labelFont(13);
        const QFontMetricsF metrics(font);
        const auto value = qs(content.singleValue);
        const auto valueExtent = extent(metrics, value);
        const double width = side + Geometry::kIconGap + std::ceil(valueExtent.width);
        QImage image = blankImage({width, Geometry::kHeight}, devicePixelRatio);
        QPainter painter(&image);
        paintMark(painter, QRectF(0, (Geometry::kHeight - side) / 2, side, side), content.provider, ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(
            QPointF(side + Geometry::kIconGap, (Geometry::kHeight - valueExtent.height) / 2 + metrics.ascent()), value);
        return image;
    }

    const auto n = content.entries.size();
    const QFont font = labelFont(StatusItemLabelLayout::fontSize(n));
    const QFontMetricsF metrics(font);
    std::vector<StatusItemExtent> titles;
    std::vector<StatusItemExtent> values;
    for (const auto& entry : content.entries) {
        titles.push_back(extent(metrics, qs(entry.title)));
        values.push_back(extent(metrics, qs(entry.value)));
    }
    const auto geometry =
        StatusItemLabelLayout::imageGeometry(icon, titles, values, extent(metrics, QStringLiteral("100%")));
    QImage image = blankImage({geometry.width, Geometry::kHeight}, devicePixelRatio);
    QPainter painter(&image);
    paintMark(painter, QRectF(geometry.iconX, geometry.iconY, side, side), content.provider, ink);
    painter.setFont(font);
    painter.setPen(ink);
    for (std::size_t i = 0; i < n; ++i) {
        if (geometry.drawsTitles) {
            const auto& origin = geometry.titleOrigins[i];
            painter.drawText(QPointF(origin.x, origin.y + metrics.ascent()), qs(content.entries[i].title));
        }
        const auto& origin = geometry.valueOrigins[i];
        painter.drawText(QPointF(origin.x, origin.y + metrics.ascent()), qs(content.entries[i].value));
    }
    return image;
}

QImage MenuBarLabel::squareImage(const StatusItemLabelContent& content, int side, const QColor& ink,
                                 qreal devicePixelRatio) {
    QImage image = blankImage({static_cast<double>(side), static_cast<double>(side)}, devicePixelRatio);
    QPainter painter(&image);
    QString value;
    if (content.form == StatusItemLabelForm::iconAndText) {
        value = qs(content.singleValue);
    } else if (const auto urgent = StatusItemLabelLayout::mostUrgentEntry(content.entries)) {
        value = qs(content.entries[*urgent].value);
    }
    if (value.isEmpty()) {
        const double mark = content.provider ? side * 16.0 / 22.0 : side;
        paintMark(painter, QRectF((side - mark) / 2, (side - mark) / 2, mark, mark), content.provider, ink);
        return image;
    }
    // The mark above, the value below, shrunk until it fits the width.
    const double markHeight = side * 0.45;
    paintMark(painter, QRectF((side - markHeight) / 2, 0, markHeight, markHeight), content.provider, ink);
    QFont font = labelFont(std::max(6.0, std::floor(side * 0.5)));
    font.setWeight(QFont::DemiBold);
    for (int pixels = font.pixelSize(); pixels > 5; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(value) <= side) break;
    }
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(0, markHeight, side, side - markHeight), Qt::AlignCenter, value);
    return image;
}

QColor MenuBarLabel::inkColor() const {
    QColor ink = env_.color(ThemeColor::primaryText);
    ink.setAlphaF(1);
    return ink;
}

QIcon MenuBarLabel::trayIcon(const StatusItemLabelContent& content) const {
    const QColor ink = inkColor();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1;
    QIcon icon;
    const QRect slot = tray_ ? tray_->geometry() : QRect();
    if (!StatusItemLabelLayout::isSquareSlot(slot.width(), slot.height())) {
        icon.addPixmap(QPixmap::fromImage(statusItemImage(content, ink, ratio)));
        return icon;
    }
    for (const int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(squareImage(content, side, ink, 1)));
    return icon;
}

void MenuBarLabel::attach(QSystemTrayIcon* tray) {
    tray_ = tray;
    refreshTray();
}

void MenuBarLabel::refreshTray() {
    if (!tray_) return;
    const auto current = content();
    tray_->setIcon(trayIcon(current));
    tray_->setToolTip(PanelText::plainTooltip(qs(current.accessibilityText)));
}

}  // namespace tallimo
