#pragma once
// How the rest of the application shows a receipt: the tokens page and the panel make a snapshot
// (TokensReceiptSnapshot::today / day / range) and call present(). The sheet holds the share view,
// 520 by 780 where the screen has room (less where it has not: the preview scrolls), over a footer
// with "Copy Image", "Save Image…" and "Done" (and, after a failed save, the reason above them);
// closing it in any way ends it.
#include <QDialog>

#include "core/app/tokens/TokensReceiptSnapshot.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class TokensReceiptShareView;

class TokensReceiptSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 780;
    static constexpr int kFooterPadding = 24;

    TokensReceiptSheet(const ViewEnvironment& environment, TokensReceiptSnapshot receipt, QWidget* parent = nullptr);
    /// The share view above the footer (its copy and save buttons sit in the footer).
    TokensReceiptShareView* shareView() const { return shareView_; }
    const TokensReceiptSnapshot& receipt() const;

    /// Opens the share sheet for `receipt`, window-modal over `parent`, without blocking; it deletes
    /// itself when closed.
    static TokensReceiptSheet* present(const ViewEnvironment& environment, TokensReceiptSnapshot receipt,
                                       QWidget* parent);

private:
    TokensReceiptShareView* shareView_;
};

}  // namespace tallimo
