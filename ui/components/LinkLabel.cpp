#include "ui/components/LinkLabel.h"

#include "ui/components/Fonts.h"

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
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    applyAppearance();
}

void LinkLabel::setTitle(const QString& title) {
    title_ = title;
    setText(QStringLiteral("<a href=\"#\">%1</a>").arg(title.toHtmlEscaped()));
    setAccessibleName(title);
}

void LinkLabel::applyAppearance() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Link, environment_.color(ThemeColor::accent));
    setPalette(palette);
}

}  // namespace tallimo
