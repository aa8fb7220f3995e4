/*
 * Shows a profile's MCP server names as a titled, wrapping group of outlined chips. The section
 * builds its children once, in its constructor, so a changed list needs a new section. Chips keep
 * a reference to the ViewEnvironment and read it while painting, so it must outlive them.
 */
#include "ui/tokens/TokensMcpServersSection.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"
#include "ui/tokens/FlowLayout.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

TokensMcpServerChip::TokensMcpServerChip(const ViewEnvironment& env, const QString& name, QWidget* parent)
    : QLabel(name, parent), env_(env) {
    setObjectName(QStringLiteral("mcpServerChip"));
    // A name from the service is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setFont(Fonts::monospaced(Fonts::caption()));
    setTextColor(this, env_, ThemeColor::primaryText);
    // These margins inset the text and are also read back by sizeHint(), so changing them resizes
    // the chip with no edit there.
    setContentsMargins(8, 4, 8, 4);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TokensMcpServerChip::sizeHint() const {
    // Measured unrounded and rounded up: at 2x the rounded whole-pixel advance falls a pixel short.
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    // A text 50.2 wide gives 51 + 1 + 8 + 8 = 68.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 1 + margins.left() + margins.right(),
            static_cast<int>(std::ceil(metrics.height())) + 1 + margins.top() + margins.bottom()};
}

void TokensMcpServerChip::paintEvent(QPaintEvent* event) {
    // The label paints its text first and the outline goes over it.
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Stroked inside the edge: the one-point line is inset by half its width.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    // Half the height as radius makes round ends: a chip 24 high has a shape 23 high and a radius
    // of 11.5.
    capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.setPen(QPen(env_.color(ThemeColor::divider), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(capsule);
}

TokensMcpServersSection::TokensMcpServersSection(const ViewEnvironment& env, const std::vector<std::string>& servers,
                                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("mcpServersSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new TokensSectionTitle(env, QString::fromStdString(localized("MCP servers", env.locale))));
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("mcpServerChips"));
    auto* flow = new FlowLayout(8, chips);
    // An empty list would leave the title over nothing; TokensProfileView makes the section only
    // when there are names.
    for (const auto& server : servers) flow->addWidget(new TokensMcpServerChip(env, QString::fromStdString(server)));
    column->addWidget(chips);
}

}  // namespace tallimo
