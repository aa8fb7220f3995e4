#pragma once
// A text link in the callout font and the accent colour. Its title is always escaped, so an address
// from a service shows as the plain text it is; a click or the keyboard runs `activated`, and where
// it leads is the owner's business, so no address ever becomes markup. It is one Tab stop (Return or
// Space opens it) with the shared focus ring round its box, which keeps room for the ring.
#include <QLabel>

#include "ui/components/ViewEnvironment.h"

namespace tallimo {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const ViewEnvironment& environment, const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }
    /// Shows another title (escaped, as always).
    void setTitle(const QString& title);

Q_SIGNALS:
    void activated();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    const ViewEnvironment& environment_;
    QString title_;
};

}  // namespace tallimo
