/*
 * Builds a fixed dialog from a static table: a header, one icon-and-text line per row, and a
 * closing button. While building, the constructor files each label under primaryLabels_,
 * secondaryLabels_ or icons_, and applyAppearance later walks these lists to colour everything. A
 * label left out of them would keep its default look when the appearance changes. The lists only
 * point to the labels; the dialog owns them as their parent.
 */
#include "ui/window/CredentialInfoView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SheetChrome.h"
#include "ui/components/SymbolIcon.h"

namespace tallimo {

namespace {

// Plain text keeps Qt from reading markup into a translated string, which its automatic format
// detection could do.
QLabel* plainLabel(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

}  // namespace

const std::vector<CredentialInfoView::Row>& CredentialInfoView::rows() {
    // Where this build keeps credentials: the system keyring, never synced between computers.
    static const std::vector<Row> list = {
        {"key", "Saved in the system keyring",
         "Your sign-in tokens are stored in the system keyring. Tallimo and its widgets use them to retrieve your "
         "usage."},
        {"icloud", "Sync is optional",
         "Sync is off by default. If you enable it, connection details sync through a folder you keep in step "
         "between your computers; credentials are not synced between computers."},
        {"person.crop.circle.badge.minus", "You control your connections",
         "Disconnecting removes credentials from the active connection library. With sync on, this also removes the "
         "connection from your other computers. Separate local copies are kept. Turning sync off does not delete "
         "synced copies."},
    };
    return list;
}

CredentialInfoView::CredentialInfoView(const ViewEnvironment& environment, QWidget* parent)
    : QDialog(parent), environment_(environment) {
    setObjectName(QStringLiteral("CredentialInfoView"));
    setWindowTitle(localizedText("How we store your credentials"));
    SheetChrome::apply(*this, environment_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    // The layout sets the dialog's size from its own hint, so the user cannot resize it and the
    // height follows the length of the translated texts.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    headerIcon_ = new QLabel(this);
    icons_.emplace_back(headerIcon_, "lock.shield");
    auto* title = plainLabel(localizedText("How we store your credentials"), Fonts::system(17, QFont::DemiBold), this);
    title->setObjectName(QStringLiteral("credentialInfoTitle"));
    // The header stays on one line, unlike the other labels from plainLabel.
    title->setWordWrap(false);
    primaryLabels_.push_back(title);
    header->addWidget(headerIcon_);
    header->addWidget(title, 1);
    column->addLayout(header);

    // What is left beside the margins, the icon column (24) and the gap after it (12): 480 - 56 -
    // 24 - 12 = 388. Change these numbers together with setFixedWidth and setSpacing below.
    const int textWidth = kWidth - 2 * kPadding - 24 - 12;
    for (const Row& row : rows()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        auto* icon = new QLabel(this);
        icon->setFixedWidth(24);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icons_.emplace_back(icon, row.symbol);
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(6);
        auto* rowTitle = plainLabel(localizedText(row.title), Fonts::headline(), this);
        rowTitle->setObjectName(QStringLiteral("rowTitle"));
        auto* rowText = plainLabel(localizedText(row.text), Fonts::callout(), this);
        rowText->setObjectName(QStringLiteral("rowText"));
        // A wrapping label has no definite height until its width is known; fixing the width lets
        // the layout reserve all its lines.
        rowText->setFixedWidth(textWidth);
        primaryLabels_.push_back(rowTitle);
        secondaryLabels_.push_back(rowText);
        words->addWidget(rowTitle);
        words->addWidget(rowText);
        line->addLayout(words, 1);
        column->addLayout(line);
    }

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* gotIt = new PrimaryButton(environment_, localizedText("Got it"), this);
    gotIt->setObjectName(QStringLiteral("gotIt"));
    // As the default button it also answers Return.
    gotIt->setDefault(true);
    connect(gotIt, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(gotIt);
    column->addLayout(footer);
    setFixedWidth(kWidth);

    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    // Must come after all labels are listed, since it colours only what the lists hold at that
    // moment.
    applyAppearance();
}

void CredentialInfoView::applyAppearance() {
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    for (QLabel* label : primaryLabels_) setTextColor(label, primary);
    for (QLabel* label : secondaryLabels_) setTextColor(label, secondary);
    // Icons are pixmaps with the colour drawn in, so they are rendered anew here instead of being
    // recoloured. The header icon is told apart by its pointer and gets the larger size and the
    // primary colour.
    for (const auto& [label, symbol] : icons_) {
        const int size = label == headerIcon_ ? 20 : 18;
        label->setPixmap(
            SymbolIcon::pixmap(symbol, size, label == headerIcon_ ? primary : secondary, devicePixelRatioF()));
    }
}

}  // namespace tallimo
