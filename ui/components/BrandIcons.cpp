/*
 * Draws square monogram badges for services, models and clients, and a tinted symbol for a model
 * or client without a match. Each widget's paintEvent hands its stored values to a static paint,
 * which can equally draw into a painter that belongs to something else. The constructors taking a
 * ViewEnvironment build on the plain ones and then follow the appearance's changed signal, whose
 * handlers store the new colours and schedule a repaint.
 */
#include "ui/components/BrandIcons.h"

#include <QPainterPath>

#include "core/app/presentation/ClientIconAsset.h"
#include "core/app/presentation/ModelIconMatcher.h"
#include "core/app/presentation/ServiceStyle.h"
#include "ui/components/Fonts.h"
#include "ui/components/StatusColors.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {
namespace {

void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view symbol, const QColor& tint) {
    // At least 1, so an empty rect still asks for a real pixmap size. Pass a square rect, as inset
    // returns: drawPixmap below stretches the pixmap over the whole rect.
    const int side = qMax(1, qRound(qMin(rect.width(), rect.height())));
    const QPixmap pixmap = SymbolIcon::pixmap(symbol, side, tint, SymbolIcon::scaleOf(painter));
    if (pixmap.isNull()) return;
    painter.drawPixmap(rect.toRect(), pixmap);
}

// Letters drawn on a badge read well in white on a colour, and in the background colour on ink.
QColor inkOn(const QColor& fill) {
    // The channels run from 0 to 1 and the weights add up to 1, so black gives 0 and white 1. Pure
    // yellow gives 0.2126 + 0.7152 = 0.93 and takes dark letters; pure red gives 0.21 and takes
    // white ones.
    const double luminance = 0.2126 * fill.redF() + 0.7152 * fill.greenF() + 0.0722 * fill.blueF();
    return luminance > 0.62 ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
}

}  // namespace

QRectF MonogramBadge::inset(const QRectF& rect, double fraction) {
    // The shorter side decides and the result stays centred: a 40 by 20 rect at the origin with
    // fraction 0.1 has side 20 and edge 2, which gives a 16 by 16 square at (12, 2). The fraction
    // must stay below 0.5 for anything to be left.
    const double side = qMin(rect.width(), rect.height());
    const double by = side * fraction;
    return QRectF(rect.center().x() - side / 2 + by, rect.center().y() - side / 2 + by, side - 2 * by, side - 2 * by);
}

QString MonogramBadge::lettersOf(const QString& name) {
    QString capitals;
    for (const QChar c : name) {
        // Digits count as capitals, so "Abc4" gives "A4". A single hit is not enough: "Abc" falls
        // through to its first two letters, "Ab". A one-letter name gives one letter and an empty
        // name gives none.
        if (c.isUpper() || c.isDigit()) capitals.append(c);
    }
    if (capitals.size() >= 2) return capitals.left(2);
    QString letters = name.left(2);
    if (!letters.isEmpty()) letters[0] = letters[0].toUpper();
    return letters;
}

void MonogramBadge::paint(QPainter& painter, const QRectF& rect, const QString& letters, const QColor& fill,
                          const QColor& ink) {
    const double side = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // The painter belongs to the caller, so the hint, pen, brush and font set here are undone by
    // the restore at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(square, cornerRadius(side), cornerRadius(side));
    // One letter has more room than two and is set larger: at side 20 a pair gets 20 * 0.42 = 8.4,
    // rounded to 8, and a single letter gets 11. Small badges stop at 6.
    QFont font = Fonts::exact(qMax(6, qRound(side * (letters.size() > 1 ? 0.42 : 0.55))), QFont::Bold);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(square, Qt::AlignCenter, letters);
    painter.restore();
}

ProviderIcon::ProviderIcon(UsageProvider provider, int size, ThemeAppearance appearance, QWidget* parent)
    : QWidget(parent), provider_(provider), size_(size), appearance_(appearance) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

ProviderIcon::ProviderIcon(const ViewEnvironment& environment, UsageProvider provider, int size, QWidget* parent)
    : ProviderIcon(provider, size, environment.theme(), parent) {
    // Without an appearance service the icon keeps the look it was built with. The captured bare
    // pointer is used only while that same object is emitting, and `this` as the context ends the
    // connection with the widget.
    if (auto* appearance = environment.appearance) {
        connect(appearance, &AppearanceService::changed, this,
                [this, appearance] { setAppearance(appearance->theme()); });
    }
}

void ProviderIcon::setAppearance(ThemeAppearance appearance) {
    appearance_ = appearance;
    update();
}

void ProviderIcon::paint(QPainter& painter, const QRectF& rect, UsageProvider provider, ThemeAppearance appearance) {
    const QColor fill = StatusColors::serviceTint(provider, appearance);
    // A badge in the text colour (services without a colour of their own) gets letters in the
    // background colour, so it turns over with light and dark.
    const bool inkBadge = !serviceStyle(provider).tint;
    const QColor ink = inkBadge ? Theme::color(ThemeColor::cardBackground, appearance) : inkOn(fill);
    MonogramBadge::paint(painter, rect,
                         QString::fromUtf8(serviceStyle(provider).monogram.data(),
                                           static_cast<int>(serviceStyle(provider).monogram.size())),
                         fill, ink);
}

void ProviderIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), provider_, appearance_);
}

ModelIcon::ModelIcon(QString model, int size, QColor foreground, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), size_(size), foreground_(foreground) {
    setFixedSize(size, size);
}

ModelIcon::ModelIcon(const ViewEnvironment& environment, QString model, int size, QWidget* parent)
    : ModelIcon(std::move(model), size, environment.color(ThemeColor::primaryText), parent) {
    if (auto* appearance = environment.appearance) {
        connect(appearance, &AppearanceService::changed, this,
                [this, appearance] { setForeground(appearance->color(ThemeColor::primaryText)); });
    }
}

void ModelIcon::setForeground(QColor foreground) {
    foreground_ = foreground;
    update();
}

void ModelIcon::paint(QPainter& painter, const QRectF& rect, const std::string& model, const QColor& foreground,
                      const QColor& knockout) {
    const auto suffix = modelIconSuffix(model);
    if (!suffix) {
        paintSymbol(painter, MonogramBadge::inset(rect, 0.08), "cpu", foreground);
        return;
    }
    MonogramBadge::paint(painter, rect,
                         MonogramBadge::lettersOf(QString::fromUtf8(suffix->data(), static_cast<int>(suffix->size()))),
                         foreground, knockout);
}

void ModelIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Looked up at each paint rather than stored, so the letters follow a replaced palette while
    // the badge takes the stored foreground.
    const QColor knockout = palette().color(QPalette::Base);
    paint(painter, rect(), model_.toStdString(), foreground_, knockout);
}

ClientIcon::ClientIcon(QString client, int size, ClientIconStyle style, QColor foreground, QWidget* parent)
    : QWidget(parent), client_(std::move(client)), size_(size), style_(style), foreground_(foreground) {
    setFixedSize(size, size);
}

ClientIcon::ClientIcon(const ViewEnvironment& environment, QString client, int size, ClientIconStyle style,
                       QWidget* parent)
    : ClientIcon(std::move(client), size, style, environment.color(ThemeColor::primaryText), parent) {
    if (auto* appearance = environment.appearance) {
        connect(appearance, &AppearanceService::changed, this,
                [this, appearance] { setForeground(appearance->color(ThemeColor::primaryText)); });
    }
}

void ClientIcon::setForeground(QColor foreground) {
    foreground_ = foreground;
    update();
}

QColor ClientIcon::markColor(const std::string& client, ClientIconStyle style, const QColor& foreground) {
    const auto asset = ClientIconAsset::lookup(client);
    // An unknown client, ink style or a missing brand colour each lead to the foreground. A brand
    // colour does not pass through the theme, so it is the same in light and dark.
    if (asset && style == ClientIconStyle::brand && asset->brand) {
        return StatusColors::fromRgb(RgbColor::packed(*asset->brand));
    }
    return foreground;
}

void ClientIcon::paint(QPainter& painter, const QRectF& rect, const std::string& client, ClientIconStyle style,
                       const QColor& foreground) {
    const auto asset = ClientIconAsset::lookup(client);
    if (!asset) {
        paintSymbol(painter, MonogramBadge::inset(rect, 0.1), "terminal", foreground);
        return;
    }
    // Keeps what follows the first hyphen of the mark: "x-Foo-Bar" becomes "Foo-Bar", whose
    // letters are "FB". The mark needs that hyphen, since without one the name is empty and the
    // badge has no letters.
    const QString name = QString::fromUtf8(asset->mark.data(), static_cast<int>(asset->mark.size())).section('-', 1);
    const QColor fill = markColor(client, style, foreground);
    // The letters are chosen from the fill itself, because it may be a brand colour or the
    // foreground: a nearly white foreground gets dark letters.
    MonogramBadge::paint(painter, rect, MonogramBadge::lettersOf(name), fill, inkOn(fill));
}

void ClientIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), client_.toStdString(), style_, foreground_);
}

}  // namespace tallimo
