/*
 * Builds the iPhone page once as a scrollable pair of columns, text and phone, and afterwards only
 * rearranges and recolours it. The constructor leaves marks on the labels, object names and the
 * properties "colorRole" and "symbol", by which applyColors finds them and gives them the theme's
 * colours and freshly drawn symbols. resizeEvent compares the width with the side-by-side limit
 * and lets arrange switch the layout. Texts are localised during construction and are not looked
 * up again.
 */
#include "ui/onboarding/IPhoneView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/QRCode.h"
#include "ui/onboarding/ShowcasePhone.h"

namespace tallimo {

namespace {

// One feature row. The title and text are keys that the constructor passes through localized();
// the symbol name is stored on the row's tile for drawing later.
struct Feature {
    const char* symbol;
    const char* title;
    const char* text;
};

// The last row promises our own sync of the connection list, not the phone platform's cloud.
constexpr Feature kFeatures[] = {
    {"gauge.with.dots.needle.50percent", "Usage Display", "Quotas for one account, or several side by side."},
    {"chart.bar", "Today's Usage", "See today's AI agent tokens and cost at a glance."},
    {"icloud", "Connection Sync", "Turn on sync on both devices to bring your connected accounts along."},
};

// Makes a wrapping label that has no colour of its own yet: the role is stored as a property, and
// applyColors turns it into a palette colour. Plain text keeps Qt from reading a translation as
// rich text. The label has no parent until a layout takes it in.
QLabel* label(const std::string& text, const QFont& font, const char* role) {
    auto* l = new QLabel(QString::fromStdString(text));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(font);
    l->setProperty("colorRole", role);
    return l;
}

}  // namespace

const std::string& IPhoneView::storeLink() {
    static const std::string link = "https://pelmark.org/tallimo/iphone";
    return link;
}

QString IPhoneView::title(const ViewEnvironment& environment) {
    return QString::fromStdString(localized("Use on iPhone", environment.locale));
}

IPhoneView::IPhoneView(const ViewEnvironment& environment, QWidget* parent)
    : QScrollArea(parent), environment_(environment) {
    setObjectName(QStringLiteral("IPhoneView"));
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which lets the stacked layout shrink and its texts
    // wrap; there is no horizontal scroll bar to reach anything wider.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // It holds no control: no Tab stop, as no scroll area of the app is one.
    setFocusPolicy(Qt::NoFocus);
    const std::string& locale = environment.locale;

    // A widget and not just a layout, because arrange sets the width and alignment of the column
    // as a whole.
    textColumn_ = new QWidget;
    auto* text = new QVBoxLayout(textColumn_);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(28);
    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* eyebrow = new QHBoxLayout;
    eyebrow->setSpacing(5);
    auto* phoneSymbol = new QLabel;
    phoneSymbol->setObjectName(QStringLiteral("eyebrowSymbol"));
    // Reserves the symbol's place; the pixmap itself comes from applyColors.
    phoneSymbol->setFixedSize(14, 14);
    eyebrow->addWidget(phoneSymbol);
    eyebrow->addWidget(label(localized("Tallimo for iPhone", locale), Fonts::system(12, QFont::DemiBold), "secondary"));
    eyebrow->addStretch(1);
    header->addLayout(eyebrow);
    auto* titleLabel =
        label(localized("Your usage, one glance away", locale), Fonts::system(30, QFont::Bold), "primary");
    titleLabel->setAccessibleName(titleLabel->text());
    header->addWidget(titleLabel);
    header->addWidget(
        label(localized("Add Tallimo widgets to your iPhone Home Screen to check every coding agent's quota "
                        "and today's token usage without opening an app.",
                        locale),
              Fonts::system(14), "secondary"));
    text->addLayout(header);
    qrCode_ = new QRCode(environment);
    text->addWidget(qrCode_);
    auto* features = new QVBoxLayout;
    features->setSpacing(16);
    for (const Feature& feature : kFeatures) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(12);
        auto* tile = new QLabel;
        tile->setObjectName(QStringLiteral("featureSymbol"));
        // Kept on the tile so that applyColors can draw the symbol again whenever the appearance
        // changes.
        tile->setProperty("symbol", feature.symbol);
        tile->setFixedSize(30, 30);
        rowLayout->addWidget(tile, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(3);
        const std::string title = localized(feature.title, locale);
        const std::string body = localized(feature.text, locale);
        words->addWidget(label(title, Fonts::system(13, QFont::DemiBold), "primary"));
        words->addWidget(label(body, Fonts::system(12), "secondary"));
        rowLayout->addLayout(words, 1);
        // Gives assistive technology the row as one phrase, such as "Usage Display, Quotas for one
        // account, or several side by side."
        row->setAccessibleName(QString::fromStdString(title + ", " + body));
        features->addWidget(row);
    }
    text->addLayout(features);

    phoneColumn_ = new QWidget;
    auto* phone = new QVBoxLayout(phoneColumn_);
    phone->setContentsMargins(0, 0, 0, 0);
    phone->setSpacing(14);
    phone_ = new ShowcasePhone(environment);
    phone->addWidget(phone_, 0, Qt::AlignHCenter);
    auto* caption = label(localized("Widgets shown with sample data.", locale), Fonts::system(11), "secondary");
    // Undoes the wrapping that label() turns on, so the caption stays on one line.
    caption->setWordWrap(false);
    caption->setAlignment(Qt::AlignHCenter);
    phone->addWidget(caption, 0, Qt::AlignHCenter);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("iphoneContent"));
    columns_ = new QBoxLayout(QBoxLayout::LeftToRight, content_);
    // Together with the stretch at the other end, this keeps the columns centred when there is
    // room to spare.
    columns_->addStretch(1);
    columns_->addWidget(textColumn_);
    columns_->addWidget(phoneColumn_);
    columns_->addStretch(1);
    setWidget(content_);
    // resizeEvent calls arrange only when the mode changes. Since the page starts out as side by
    // side, margins, spacing and column width must be set here, or a wide window would never get
    // them.
    arrange(true);
    // Has to come after the columns are placed in the content, as it finds the labels by searching
    // the content's children.
    applyColors();
    if (environment.appearance)
        connect(environment.appearance, &AppearanceService::changed, this, [this] { applyColors(); });
}

// Sets direction, margins, spacing and text column width for one of the two modes. The
// side-by-side numbers are the ones summed up in kSideBySideWidth, 756.24, so a change to either
// must be made in both; whole widths fit from 757 on.
void IPhoneView::arrange(bool sideBySide) {
    sideBySide_ = sideBySide;
    if (sideBySide) {
        columns_->setDirection(QBoxLayout::LeftToRight);
        columns_->setContentsMargins(40, 36, 40, 36);
        columns_->setSpacing(56);
        columns_->setAlignment(textColumn_, Qt::AlignVCenter);
        textColumn_->setFixedWidth(static_cast<int>(kTextColumnWidth));
    } else {
        columns_->setDirection(QBoxLayout::TopToBottom);
        columns_->setContentsMargins(28, 36, 28, 36);
        columns_->setSpacing(36);
        // Lifts both limits that setFixedWidth set, so the stacked text column can take the full
        // width; lifting only one would still hold it at 320 from one side.
        textColumn_->setMinimumWidth(0);
        textColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void IPhoneView::resizeEvent(QResizeEvent* event) {
    // For a scroll area this event carries the viewport's size, so the space a vertical scroll bar
    // takes is already left out.
    const bool fits = event->size().width() >= kSideBySideWidth;
    if (fits != sideBySide_) arrange(fits);
    QScrollArea::resizeEvent(event);
}

// Applies the current theme to the page and can be repeated at will: palettes are set anew and the
// symbol pixmaps redrawn from scratch. It runs at the end of construction and on each appearance
// change.
void IPhoneView::applyColors() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, OnboardingDrawing::canvas(environment_));
    setPalette(palette);
    // The viewport and the content each paint a background of their own, so both need the canvas
    // colour for the page to look like one surface.
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);
    content_->setAutoFillBackground(true);
    content_->setPalette(palette);
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    for (auto* l : content_->findChildren<QLabel*>()) {
        // The search also goes into nested widgets. Labels without a role, such as the symbol
        // tiles, keep their palette; a role other than "primary" gets the secondary colour.
        const QVariant role = l->property("colorRole");
        if (role.isValid()) {
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, role.toString() == QLatin1String("primary") ? primary : secondary);
            l->setPalette(p);
        }
    }
    const qreal ratio = devicePixelRatioF();
    for (auto* tile : content_->findChildren<QLabel*>(QStringLiteral("featureSymbol"))) {
        // Sized in device pixels but painted in logical units: at a ratio of 2 the tile has 60 ×
        // 60 pixels and is still drawn as 30 × 30. A new pixmap's contents are undefined, hence
        // the transparent fill.
        QPixmap pixmap(QSize(30, 30) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        OnboardingDrawing::fillRounded(painter, QRectF(0, 0, 30, 30), 8, OnboardingDrawing::controlFill(environment_));
        // The 14 wide symbol sits in the middle of the tile: 8 + 14 + 8 = 30.
        OnboardingDrawing::symbol(painter, tile->property("symbol").toString().toStdString(), QRectF(8, 8, 14, 14),
                                  primary);
        // The painter must let go of the pixmap before the label takes it.
        painter.end();
        tile->setPixmap(pixmap);
    }
    if (auto* eyebrow = content_->findChild<QLabel*>(QStringLiteral("eyebrowSymbol"))) {
        QPixmap pixmap(QSize(14, 14) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        OnboardingDrawing::symbol(painter, "iphone", QRectF(0, 0, 14, 14), secondary);
        painter.end();
        eyebrow->setPixmap(pixmap);
    }
}

}  // namespace tallimo
