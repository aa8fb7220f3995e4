/*
 * Builds the small widgets around linking a usage profile: an introduction, a numbered step that
 * wraps any content widget, and a painted link line with two factory functions for its credit
 * texts. Texts are translated once, on construction, while colours are tied to the look and follow
 * it. The link line opens its address through the ViewEnvironment it was made with, so that object
 * must outlive the line.
 */
#include "ui/tokens/TokensOnboarding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app/presentation/TokensProfileLinks.h"
#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "ui/components/Controls.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

TokensUsageIntro::TokensUsageIntro(const ViewEnvironment& env, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("usageIntro"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(tokensLabel(qs(localized("Track your AI agent usage", env.locale)),
                                  Fonts::system(20, QFont::Bold), env, ThemeColor::primaryText));
    auto* line =
        tokensLabel(qs(localized("Tokens, cost and trends across Claude Code, Codex, Cursor and more.", env.locale)),
                    Fonts::subheadline(), env, ThemeColor::secondaryText);
    line->setWordWrap(true);
    column->addWidget(line);
}

TokensSetupStep::TokensSetupStep(const ViewEnvironment& env, int number, const char* title, const char* detail,
                                 QWidget* content, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("setupStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* badge = tokensLabel(QString::number(number), Fonts::system(10, QFont::Bold), env, ThemeColor::primaryText);
    badge->setObjectName(QStringLiteral("stepNumber"));
    badge->setFixedSize(20, 20);
    badge->setAlignment(Qt::AlignCenter);
    // The callback keeps its own copy of the appearance pointer instead of reaching through env
    // later. With no appearance service the default look is used. The radius of 10 is half the
    // fixed size of 20, which makes the badge a circle; change the two together.
    followAppearance(badge, env.appearance, [badge, appearance = env.appearance] {
        const ThemeAppearance look = appearance ? appearance->theme() : ThemeAppearance{};
        // The style sheet sets the text colour too: it would otherwise keep the one it first saw.
        badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 10px;")
                                 .arg(Theme::color(ThemeColor::controlBackground, look).name(),
                                      Theme::color(ThemeColor::primaryText, look).name()));
    });
    header->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = tokensLabel(qs(localized(title, env.locale)), Fonts::headline(), env, ThemeColor::primaryText);
    heading->setObjectName(QStringLiteral("stepTitle"));
    // A long step title at a large desktop text goes on a second line rather than past the column.
    heading->setWordWrap(true);
    texts->addWidget(heading);
    // A null or empty detail adds no label at all, so the heading is not followed by an empty line
    // and its spacing.
    if (detail && *detail) {
        auto* text =
            tokensLabel(qs(localized(detail, env.locale)), Fonts::subheadline(), env, ThemeColor::secondaryText);
        text->setObjectName(QStringLiteral("stepDetail"));
        text->setWordWrap(true);
        texts->addWidget(text);
    }
    header->addLayout(texts, 1);
    column->addLayout(header);
    // Null content is accepted and leaves a step with just its header. Otherwise the layout makes
    // this step the content's parent, which then deletes it.
    if (content) column->addWidget(content);
}

TokensLinkLine::TokensLinkLine(const ViewEnvironment& env, QString text, std::string url, LookColor color, QFont font,
                               QWidget* parent)
    : QAbstractButton(parent), url_(std::move(url)) {
    // Painted in the palette's button text, which follows the look.
    setLookColor(this, env.appearance, std::move(color), QPalette::ButtonText);
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // The environment is captured by reference, and the address is read from url_ at the moment of
    // the click. A keyboard press that activates the button takes the same path.
    connect(this, &QAbstractButton::clicked, this, [&env, this] { env.openUrl(url_); });
}

namespace {
// Room round the symbol and the text for the focus ring.
constexpr int kLinkRoomX = FocusRing::kRoom + 3;
// sizeHint() adds this room on both sides, and paintEvent() takes the horizontal part off again to
// find the content's width. Both must use the same constants or the line is drawn off centre.
constexpr int kLinkRoomY = FocusRing::kRoom + 1;
}  // namespace

QSize TokensLinkLine::sizeHint() const {
    const QFontMetrics metrics(font());
    // The symbol takes 14, the gap 6, and 2 are spare after the text, so a text 100 wide needs 122
    // plus the room on both sides. The height is never less than 16, which keeps the symbol whole
    // beside a small font.
    return {kLinkRoomX + 14 + 6 + metrics.horizontalAdvance(text()) + 2 + kLinkRoomX,
            kLinkRoomY + std::max(16, metrics.height()) + kLinkRoomY};
}

void TokensLinkLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize hint = sizeHint() - QSize(2 * kLinkRoomX, 0);
    // A layout may give the line more width than it asked for, so the content is centred. With 122
    // of content in a width of 200, the symbol starts at 39 and the text at 39 + 20 = 59, where 20
    // is the symbol and its gap.
    const int left = (width() - hint.width()) / 2;
    const QColor color = palette().color(QPalette::ButtonText);
    painter.drawPixmap(QPointF(left, (height() - 14) / 2.0),
                       SymbolIcon::pixmap("chart.bar", 14, color, devicePixelRatioF()));
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(QRect(left + 20, 0, hint.width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // Painted last so that the ring lies over the content. The look is worked out from the palette
    // because the line keeps no environment of its own.
    FocusRing::paint(painter, *this, QRectF(rect()), 6, ThemeControlStyle::appearanceOf(palette()));
}

TokensLinkLine* makeTokensPartnershipNote(const ViewEnvironment& env, LookColor color) {
    auto* note = new TokensLinkLine(env,
                                    qs(localizedFormat("The tracker is made by our partner %@",
                                                       {std::string(endpoints::kTokenLeaderboardName)}, env.locale)),
                                    TokensProfileLinks::home(), color, Fonts::footnote());
    note->setObjectName(QStringLiteral("partnershipNote"));
    return note;
}

TokensLinkLine* makeTokensAttribution(const ViewEnvironment& env, const std::optional<std::string>& username,
                                      LookColor color) {
    auto* line = new TokensLinkLine(
        env,
        qs(localizedFormat("Token usage powered by %@", {std::string(endpoints::kTokenLeaderboardName)}, env.locale)),
        TokensProfileLinks::attribution(username), color, Fonts::system(10, QFont::Medium));
    line->setObjectName(QStringLiteral("attribution"));
    // Assistive tools get what a click does, while the painted text remains the credit line.
    line->setAccessibleName(
        qs(localizedFormat("Open on %@", {std::string(endpoints::kTokenLeaderboardName)}, env.locale)));
    return line;
}

}  // namespace tallimo
