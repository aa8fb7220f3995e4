#pragma once
// The small sheet that tells where sign-in credentials are kept, what sync does with them and what
// disconnecting removes. Its content is fixed; "Got it" (or Return) closes it.
#include <QDialog>

#include <vector>

#include "ui/components/ViewEnvironment.h"

class QLabel;

namespace tallimo {

class CredentialInfoView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kPadding = 28;
    static constexpr int kSpacing = 24;

    /// One explanation row: its symbol, title and text (keys of the string table).
    struct Row {
        const char* symbol;
        const char* title;
        const char* text;
    };
    static const std::vector<Row>& rows();

    explicit CredentialInfoView(const ViewEnvironment& environment, QWidget* parent = nullptr);

private:
    void applyAppearance();

    const ViewEnvironment& environment_;
    QLabel* headerIcon_ = nullptr;
    std::vector<QLabel*> primaryLabels_;
    std::vector<QLabel*> secondaryLabels_;
    std::vector<std::pair<QLabel*, const char*>> icons_;
};

}  // namespace tallimo
