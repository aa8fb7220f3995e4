/*
 * Builds a column of icon, name, version and OK button, then sizes the dialog to it. Margins,
 * spacing and icon size pass through Fonts::scaled. The title bar is drawn outside the layout,
 * which therefore knows nothing of the title's width; widthForTitle estimates it, and the
 * constructor takes the larger of the two widths as its minimum.
 */
#include "ui/window/AboutBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/SheetChrome.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

QLabel* centred(const QString& words, const QFont& font) {
    // The label has no parent yet; adding it to the dialog's layout gives it one.
    auto* label = new QLabel(words);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Room the title bar keeps beside its title: close, minimise and maximise buttons and the bar's own
// padding, generously, as window managers differ.
constexpr int kTitleBarButtons = 3 * 36 + 2 * 16;

}  // namespace

int AboutBox::widthForTitle(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    // A QFont carries its size either in pixels or in points, and pixelSize is -1 for the latter,
    // so each kind is enlarged in its own unit. A 15 pixel font becomes 18, and 13 becomes 15, as
    // the division drops the fraction.
    if (font.pixelSize() > 0) {
        font.setPixelSize(font.pixelSize() * 6 / 5);
    } else {
        font.setPointSizeF(font.pointSizeF() * 1.2);
    }
    return QFontMetrics(font).horizontalAdvance(title) + Fonts::scaled(kTitleBarButtons);
}

AboutBox::AboutBox(const ViewEnvironment& environment, const QIcon& icon, const QString& version, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(text("About Tallimo"));
    SheetChrome::apply(*this, environment);
    auto* column = new QVBoxLayout(this);
    const int margin = Fonts::scaled(24);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(Fonts::scaled(8));

    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("aboutIcon"));
    const int side = Fonts::scaled(64);
    // The device pixel ratio asks the icon for enough pixels to stay sharp on a dense screen.
    picture->setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));
    picture->setAlignment(Qt::AlignHCenter);
    column->addWidget(picture);
    auto* name = centred(QStringLiteral("Tallimo"), Fonts::system(20, QFont::DemiBold));
    name->setObjectName(QStringLiteral("aboutName"));
    setTextColor(name, environment, ThemeColor::primaryText);
    column->addWidget(name);
    auto* shownVersion =
        centred(QString::fromStdString(localizedFormat("Version %@", {version.toStdString()})), Fonts::body());
    shownVersion->setObjectName(QStringLiteral("aboutVersion"));
    // Selectable, so the version can be copied.
    shownVersion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(shownVersion, environment, ThemeColor::secondaryText);
    column->addWidget(shownVersion);
    column->addSpacing(Fonts::scaled(8));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText(text("OK"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);

    // As wide as its content or its title needs, whichever is wider; as tall as its content.
    column->activate();
    setMinimumWidth(std::max(column->minimumSize().width(), widthForTitle(windowTitle())));
    adjustSize();
}

}  // namespace tallimo
