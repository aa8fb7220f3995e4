#include "ui/receipt/TokensReceiptSheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/ScreenFit.h"
#include "ui/receipt/TokensReceiptShareView.h"

namespace tallimo {

TokensReceiptSheet::TokensReceiptSheet(const ViewEnvironment& environment, TokensReceiptSnapshot receipt,
                                       QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromStdString(localized("Usage Receipt", environment.locale)));
    resize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    shareView_ = new TokensReceiptShareView(environment, std::move(receipt), this);
    column->addWidget(shareView_, 1);
    column->addWidget(new ThemeDivider(environment, this));
    // A failed save is told right above the buttons, where the eye is, not below the scrolled-away
    // end of the preview's column.
    QLabel* saveError = shareView_->saveError();
    saveError->setMinimumWidth(0);
    saveError->setMaximumWidth(QWIDGETSIZE_MAX);
    saveError->setContentsMargins(kFooterPadding, 12, kFooterPadding, 0);
    column->addWidget(saveError);

    // The ways out stay in a footer under the scrolling preview, however short the screen makes
    // the sheet: the share view's own copy and save buttons move here, and the row that held them
    // in its column is left empty and hidden.
    QPushButton* copy = shareView_->copyButton();
    QPushButton* save = shareView_->saveButton();
    QWidget* emptiedRow = copy->parentWidget();
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(kFooterPadding, 12, kFooterPadding, 12);
    footer->setSpacing(12);
    footer->addWidget(copy);
    footer->addWidget(save);
    footer->addStretch(1);
    if (emptiedRow && emptiedRow != shareView_) emptiedRow->hide();
    auto* buttons = new QDialogButtonBox(this);
    auto* done =
        buttons->addButton(QString::fromStdString(localized("Done", environment.locale)), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    footer->addWidget(buttons);
    column->addLayout(footer);
    ScreenFit::keep(this);
}

const TokensReceiptSnapshot& TokensReceiptSheet::receipt() const { return shareView_->receipt(); }

TokensReceiptSheet* TokensReceiptSheet::present(const ViewEnvironment& environment, TokensReceiptSnapshot receipt,
                                                QWidget* parent) {
    auto* sheet = new TokensReceiptSheet(environment, std::move(receipt), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->open();
    return sheet;
}

}  // namespace tallimo
