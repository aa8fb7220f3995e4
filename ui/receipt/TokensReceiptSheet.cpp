#include "ui/receipt/TokensReceiptSheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/receipt/TokensReceiptShareView.h"

namespace tallimo {

TokensReceiptSheet::TokensReceiptSheet(const ViewEnvironment& environment, TokensReceiptSnapshot receipt,
                                       QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromStdString(localized("Usage Receipt", environment.locale)));
    resize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    shareView_ = new TokensReceiptShareView(environment, std::move(receipt), this);
    column->addWidget(shareView_, 1);
    auto* buttons = new QDialogButtonBox(this);
    auto* done =
        buttons->addButton(QString::fromStdString(localized("Done", environment.locale)), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(24, 0, 24, 0);
    row->addWidget(buttons);
    column->addLayout(row);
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
