#pragma once
// The "Use on iPhone" page of the main window: the pitch for the phone edition, its QR code, three
// feature rows and the drawn phone with sample widgets. Static: it never shows the user's data, and
// follows only the used-or-remaining choice. Side by side when the width allows, else stacked.
#include <QScrollArea>

#include <string>

#include "ui/components/ViewEnvironment.h"

class QBoxLayout;
class QLabel;

namespace tallimo {

class QRCode;
class ShowcasePhone;

class IPhoneView final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double kTextColumnWidth = 320;
    /// 40 + 320 + 56 + 300.24 + 40: narrower windows stack the columns.
    static constexpr double kSideBySideWidth = 40 + 320 + 56 + 300.24 + 40;

    explicit IPhoneView(const ViewEnvironment& environment, QWidget* parent = nullptr);

    /// The phone edition's store page, the address the QR code holds.
    static const std::string& storeLink();
    /// The page's title, localised.
    static QString title(const ViewEnvironment& environment);

    ShowcasePhone* phone() const { return phone_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool sideBySide);
    void applyColors();

    ViewEnvironment environment_;
    QWidget* content_ = nullptr;
    QBoxLayout* columns_ = nullptr;
    QWidget* textColumn_ = nullptr;
    QWidget* phoneColumn_ = nullptr;
    ShowcasePhone* phone_ = nullptr;
    QRCode* qrCode_ = nullptr;
    bool sideBySide_ = true;
};

}  // namespace tallimo
