#include "ui/components/LinkLabel.h"

#include "ui/components/Fonts.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

LinkLabel::LinkLabel(const ViewEnvironment& environment, const QString& title, QWidget* parent)
    : QLabel(parent), environment_(environment), title_(title) {
    setTextFormat(Qt::RichText);  // the title escaped; the target stays out of the markup
    setTitle(title);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFont(Fonts::callout());
    setCursor(Qt::PointingHandCursor);
    connect(this, &QLabel::linkActivated, this, [this] { Q_EMIT activated(); });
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
