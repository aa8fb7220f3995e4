/*
 * Lists two parts of a balance, one per row, with the word on the left and the amount on the
 * right. The texts are fixed in the constructor, so a changed balance needs a new widget.
 */
#include "ui/tray/DeepSeekBalanceDetails.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "ui/components/PanelText.h"

namespace tallimo {

DeepSeekBalanceDetails::DeepSeekBalanceDetails(const ViewEnvironment& env,
                                               const std::optional<DeepSeekBalance>& balance, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("DeepSeekBalanceDetails"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Each amount reads in the language of its row's word.
    const auto amount = [&](const char* key, const Decimal DeepSeekBalance::*field) -> std::string {
        // Without a balance both rows remain and show a dash in place of the amount.
        if (!balance) return "\u2014";
        return formatCurrency(((*balance).*field).toDouble(), balance->currency, textLocale(key, env.locale), 2, 2);
    };
    // The key finds the translated word and also names the amount label, so it must stay
    // untranslated: "Granted" gives the object name "granted".
    const std::pair<const char*, std::string> rows[] = {{"Granted", amount("Granted", &DeepSeekBalance::granted)},
                                                        {"Topped", amount("Topped", &DeepSeekBalance::toppedUp)}};
    for (const auto& [key, value] : rows) {
        auto* row = new QHBoxLayout;
        const auto keyText = QString::fromStdString(localized(key, env.locale));
        row->addWidget(PanelText::label(env, keyText, 11, QFont::Normal, ThemeColor::secondaryText));
        row->addStretch(1);
        // The stretch can shrink to nothing in a narrow panel; this keeps 8 pixels between word
        // and amount.
        row->addSpacing(8);
        auto* amountLabel =
            PanelText::figure(env, QString::fromStdString(value), 11, QFont::Normal, ThemeColor::primaryText);
        amountLabel->setObjectName(QString::fromLatin1(key).toLower());
        amountLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        amountLabel->setAccessibleName(keyText);
        row->addWidget(amountLabel);
        layout->addLayout(row);
    }
}

}  // namespace tallimo
