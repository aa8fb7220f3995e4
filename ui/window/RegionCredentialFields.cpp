/*
 * Builds a form in which one combo box decides which web page a link opens, next to a masked line
 * edit for a secret. The combo box position is the shared state: it indexes regions_, and
 * credentialPageURL() resolves it anew for the tooltip and for each click. Edits and region
 * changes leave as credentialChanged and regionIndexChanged, so an owner listens to those and then
 * reads the text or index back.
 */
#include "ui/window/RegionCredentialFields.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/LinkLabel.h"
#include "ui/components/QtText.h"

namespace tallimo {

// environment and opener are kept as references, so both must outlive the widget. The child
// widgets get this as parent and are destroyed with it.
RegionCredentialFields::RegionCredentialFields(const ViewEnvironment& environment, UrlOpener& opener, Texts texts,
                                               std::vector<Region> regions, QWidget* parent)
    : QWidget(parent), environment_(environment), opener_(opener), regions_(std::move(regions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* pickerRow = new QHBoxLayout;
    auto* pickerTitle = new QLabel(localizedText("Region"), this);
    pickerTitle->setTextFormat(Qt::PlainText);
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("regionPicker"));
    picker_->setAccessibleName(pickerTitle->text());
    // Items go in with the order of regions_, so a picker position is also a vector index. Adding
    // the first item makes it current, which is why a new form starts at 0 when there is at least
    // one region.
    for (const Region& region : regions_) picker_->addItem(QString::fromStdString(region.title));
    pickerTitle->setBuddy(picker_);
    pickerRow->addWidget(pickerTitle);
    pickerRow->addWidget(picker_);
    pickerRow->addStretch();
    layout->addLayout(pickerRow);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("credentialField"));
    field_->setPlaceholderText(localizedText(texts.fieldLabel));
    field_->setAccessibleName(field_->placeholderText());
    field_->setEchoMode(QLineEdit::Password);
    // No completion, prediction or capitalisation of a secret.
    field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase);
    layout->addWidget(field_);

    // One Tab stop with the shared ring; Return or Space opens the page as a click does.
    link_ = new LinkLabel(environment_, localizedText(texts.linkTitle), this);
    link_->setObjectName(QStringLiteral("credentialPageLink"));
    QFont callout = link_->font();
    callout.setPixelSize(12);
    link_->setFont(callout);
    layout->addWidget(link_, 0, Qt::AlignLeft);

    // The tooltip is updated before the signal goes out, so a listener already finds the link
    // describing the new region.
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        link_->setToolTip(QString::fromStdString(credentialPageURL()).toHtmlEscaped());
        Q_EMIT regionIndexChanged(index);
    });
    connect(field_, &QLineEdit::textChanged, this, [this] { Q_EMIT credentialChanged(); });
    // The page of the region chosen at the moment of the click.
    connect(link_, &LinkLabel::activated, this, [this] { opener_.open(credentialPageURL()); });
    // The first item became current before the handler above was connected, so the starting
    // tooltip has to be set by hand.
    link_->setToolTip(QString::fromStdString(credentialPageURL()).toHtmlEscaped());
}

int RegionCredentialFields::regionIndex() const { return picker_->currentIndex(); }

// Choosing the position that is already current emits nothing; a real change runs the same handler
// as a choice by the user.
void RegionCredentialFields::setRegionIndex(int index) { picker_->setCurrentIndex(index); }

QString RegionCredentialFields::credential() const { return field_->text(); }

bool RegionCredentialFields::hasCredential() const { return !field_->text().trimmed().isEmpty(); }

void RegionCredentialFields::clearCredential() { field_->clear(); }

// Returns a reference, hence the static empty string for the case of no valid choice: it outlives
// the call. With two regions, index 1 gives regions_[1].pageURL, while -1 (nothing selected) gives
// the empty string.
const std::string& RegionCredentialFields::credentialPageURL() const {
    static const std::string none;
    const int index = picker_->currentIndex();
    if (index < 0 || index >= static_cast<int>(regions_.size())) return none;
    return regions_[static_cast<std::size_t>(index)].pageURL;
}

}  // namespace tallimo
