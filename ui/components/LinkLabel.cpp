#include "ui/components/LinkLabel.h"

#include <QKeyEvent>

#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

LinkLabel::LinkLabel(const ViewEnvironment& environment, const QString& title, QWidget* parent)
    : QLabel(parent), environment_(environment), title_(title) {
    setTextFormat(Qt::RichText);  // the title escaped; the target stays out of the markup
    setTitle(title);
    setOpenExternalLinks(false);
    // The keyboard reaches the whole label, not the link inside it: Tab moves on after one stop.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::TabFocus);
    setContentsMargins(FocusRing::kRoom + 1, 2, FocusRing::kRoom + 1, 2);
    FocusRing::attach(this, 4);
    setFont(Fonts::callout());
    setCursor(Qt::PointingHandCursor);
    connect(this, &QLabel::linkActivated, this, [this] { Q_EMIT activated(); });
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            event->accept();
            Q_EMIT activated();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

void LinkLabel::setTitle(const QString& title) {
    title_ = title;
    // In the accent of the look it is shown in, set again after each change of look.
    setLookText(this, environment_.appearance, [this](ThemeAppearance look) {
        return linkMarkup(QStringLiteral("#"), title_, Theme::color(ThemeColor::accent, look));
    });
    setAccessibleName(title);
}

}  // namespace tallimo
