/*
 * Shows the usage tracker's commands for one platform at a time, each with a button that puts it
 * on the clipboard. Both guides hold a platform picker, and a change in it deletes the lists built
 * for the earlier platform and builds new ones from TokensTrackerCommands. Inside a list, a click
 * runs copy(), which records the copied text in copied_, starts a single-shot timer and repaints
 * the buttons; the timer ends the mark through clearConfirmation(). The first lists are built for
 * Linux, the picker's own starting choice, so the two must change together.
 */
#include "ui/tokens/TokensSetupGuide.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"
#include "ui/tokens/TokensProfileCard.h"

namespace tallimo {

namespace {

// A 32-pixel icon button that switches between a copy symbol and a check mark. It holds only the
// flag it was last given: the list decides which button is marked, so a click doesn't change the
// icon by itself.
class CopyButton final : public QAbstractButton {
public:
    explicit CopyButton(const ViewEnvironment& env) : env_(env) {
        setObjectName(QStringLiteral("copyCommand"));
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }
    // Sets the icon and the accessible name together, so that a screen reader hears the same state
    // the eye sees. The name is set nowhere else, which is why a new button needs one call even
    // for the unmarked state.
    void setCopied(bool copied) {
        copied_ = copied;
        setAccessibleName(qs(localized(copied ? "Copied" : "Copy command", env_.locale)));
        update();
    }
    bool isCopied() const { return copied_; }

protected:
    // QAbstractButton draws nothing itself, so the icon and the focus ring are both painted here.
    // The 13-pixel icon is centred in logical pixels: (32 - 13) / 2 = 9.5 from the left and from
    // the top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPixmap icon = SymbolIcon::pixmap(copied_ ? "checkmark" : "doc.on.doc", 13,
                                                env_.color(ThemeColor::secondaryText), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - 13) / 2.0, (height() - 13) / 2.0), icon);
        FocusRing::paint(painter, *this, QRectF(rect()), 6, env_.theme());
    }

private:
    // Held by reference here and in the list and guide widgets, so the environment must outlive
    // them.
    const ViewEnvironment& env_;
    bool copied_ = false;
};

QFont monospaced(int pixelSize) {
    QFont font = Fonts::system(pixelSize);
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    // The hint steers Qt to another fixed-width font where the named family isn't installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

// Builds one row per command and fills buttons_ in the same order as commands_. refreshButtons()
// pairs the two by index, so a row without a button, or a later change to commands_ alone, would
// mark the wrong row.
TokensCommandList::TokensCommandList(const ViewEnvironment& env, std::vector<TokensCommand> commands, QWidget* parent)
    : QWidget(parent), env_(env), commands_(std::move(commands)) {
    setObjectName(QStringLiteral("commandList"));
    clear_.setSingleShot(true);
    clear_.setInterval(kConfirmationMilliseconds);
    connect(&clear_, &QTimer::timeout, this, &TokensCommandList::clearConfirmation);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        // The rule goes before every row but the first, so three commands get two rules and none
        // at the box's edge.
        if (i > 0) column->addWidget(new TokensProfileRule(env_, false));
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("commandRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* note = tokensLabel(qs(localized(commands_[i].note, env_.locale)), Fonts::caption(), env_,
                                 ThemeColor::secondaryText);
        note->setObjectName(QStringLiteral("commandNote"));
        note->setWordWrap(true);
        texts->addWidget(note);
        auto* commandLine = new QHBoxLayout;
        commandLine->setSpacing(0);
        // The prompt is a label of its own, so selecting the command with the mouse doesn't pick
        // up the "$ ", and the second line of a wrapped command starts under the first instead of
        // under the prompt.
        commandLine->addWidget(tokensLabel(QStringLiteral("$ "), monospaced(12), env_, ThemeColor::secondaryText), 0,
                               Qt::AlignTop);
        auto* command = tokensLabel(qs(commands_[i].command), monospaced(12), env_, ThemeColor::primaryText);
        command->setObjectName(QStringLiteral("command"));
        command->setWordWrap(true);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        commandLine->addWidget(command, 1);
        texts->addLayout(commandLine);
        line->addLayout(texts, 1);
        auto* button = new CopyButton(env_);
        button->setCopied(false);
        // The handler keeps its own copy of the command, since a reference to the loop's element
        // would depend on commands_ never moving its storage.
        const auto entry = commands_[i];
        connect(button, &QAbstractButton::clicked, this, [this, entry] { copy(entry); });
        buttons_.push_back(button);
        line->addWidget(button, 0, Qt::AlignVCenter);
        column->addWidget(row);
    }
}

// The clipboard is written before the check for a repeat, so a second click on a marked row still
// restores the command if something else was copied in between.
void TokensCommandList::copy(const TokensCommand& command) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(qs(command.command));
    }
    if (copied_ == command.command) return;  // the running confirmation keeps its time
    copied_ = command.command;
    // Starting a running timer begins its interval again, so a newly copied command gets its full
    // time. With one command copied at 0 ms and another at 1000 ms, the mark moves at 1000 ms and
    // goes at 2600 ms.
    clear_.start();
    refreshButtons();
}

void TokensCommandList::clearConfirmation() {
    // Stopping matters when this is called ahead of the timer: a timeout left pending has nothing
    // more to clear.
    clear_.stop();
    copied_.reset();
    refreshButtons();
}

void TokensCommandList::refreshButtons() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // The cast relies on the constructor putting only CopyButton objects into buttons_. An
        // empty copied_ equals no string, so after a reset each button returns to the copy symbol.
        // Rows are matched by text, so two rows with the same command would be marked together.
        static_cast<CopyButton*>(buttons_[i])->setCopied(copied_ == commands_[i].command);
    }
}

void TokensCommandList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The pen is 0.5 wide and centred on the path, so it reaches 0.25 to each side. Moving the
    // path in by 0.25 keeps the whole outline inside the widget, where it would otherwise be
    // clipped to half its width.
    box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
    painter.fillPath(box, env_.color(ThemeColor::subtleBackground));
    painter.setPen(QPen(env_.color(ThemeColor::divider), 0.5));
    painter.drawPath(box);
}

// The options are built by a lambda called on the spot, because the base class needs them before
// this constructor's body runs. Each option's value is the platform's raw string, which platform()
// turns back into the enum.
TokensPlatformPicker::TokensPlatformPicker(const ViewEnvironment& env, QWidget* parent)
    : SegmentedControl(
          env, QString::fromStdString(localized("Platform", env.locale)),
          [] {
              std::vector<SegmentedOption> options;
              for (const auto platform : kAllTokensPlatforms) {
                  options.push_back({QVariant(qs(rawValue(platform))), qs(title(platform))});
              }
              return options;
          }(),
          QVariant(qs(rawValue(TokensPlatform::linuxOS))), false, parent) {
    setObjectName(QStringLiteral("platformPicker"));
}

TokensPlatform TokensPlatformPicker::platform() const {
    // A selection that doesn't parse as a platform falls back to Linux, the same value the picker
    // starts with.
    return tokensPlatformFromRaw(selection().toString().toStdString()).value_or(TokensPlatform::linuxOS);
}

TokensCLISetupGuide::TokensCLISetupGuide(const ViewEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("setupGuide"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    picker_ = new TokensPlatformPicker(env_);
    column->addWidget(picker_, 0, Qt::AlignLeft);
    connect(picker_, &SegmentedControl::selectionChanged, this, [this] { showPlatform(picker_->platform()); });
    // The picker's starting choice was made before the connection above, so no signal reports it
    // and the first list has to be built by hand.
    showPlatform(TokensPlatform::linuxOS);
}

// Deleting a widget also takes it out of its layout, so the new list lands below the picker again.
// The first call deletes a null pointer, which does nothing. The change comes from the picker,
// which is outside the list, so the signal's sender survives the delete. A running "Copied" mark
// goes with the old list and its timer.
void TokensCLISetupGuide::showPlatform(TokensPlatform platform) {
    delete list_;
    list_ = new TokensCommandList(env_, TokensTrackerCommands::setup(platform));
    layout()->addWidget(list_);
}

TokensSubmitGuide::TokensSubmitGuide(const ViewEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("submitGuide"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    // Used twice: as the visible note under the diagram and as the diagram's accessible name, so
    // the picture's meaning is also available as words.
    const QString sentence =
        qs(localized("Usage here updates when the tracker on your computer sends it.", env_.locale));
    auto* diagram = new QWidget;
    diagram->setObjectName(QStringLiteral("flowDiagram"));
    diagram->setAccessibleName(sentence);
    auto* nodes = new QHBoxLayout(diagram);
    nodes->setContentsMargins(0, 0, 0, 0);
    nodes->setSpacing(0);
    // The appearance callback keeps `symbol` as a view and can run after this constructor has
    // returned, so callers must pass text that lives as long as the icon, such as the string
    // literals below.
    const auto node = [this](std::string_view symbol, const QString& caption) {
        auto* box = new QWidget;
        box->setFixedWidth(84);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        auto* icon = new QLabel;
        icon->setFixedSize(46, 46);
        icon->setAlignment(Qt::AlignCenter);
        // The pixmap and the style sheet both contain resolved colours, so they are set inside the
        // callback, not once at construction. The radius of 23 is half the 46-pixel side, which
        // makes the background a circle.
        followAppearance(icon, env_.appearance, [this, icon, symbol] {
            icon->setPixmap(
                SymbolIcon::pixmap(symbol, 22, env_.color(ThemeColor::primaryText), icon->devicePixelRatioF()));
            icon->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 23px; border: 1px solid %2;")
                    .arg(env_.color(ThemeColor::subtleBackground).name(), env_.color(ThemeColor::divider).name()));
        });
        stack->addWidget(icon, 0, Qt::AlignHCenter);
        stack->addWidget(tokensLabel(caption, Fonts::system(10, QFont::Medium), env_, ThemeColor::secondaryText), 0,
                         Qt::AlignHCenter);
        return box;
    };
    const auto connector = [this] {
        auto* line = new QLabel(QStringLiteral("· · · ›"));
        line->setFont(Fonts::system(10, QFont::Bold));
        setTextColor(line, env_, ThemeColor::secondaryText);
        // The bottom margin lifts the dots from the middle of the node to the middle of its icon.
        // With a caption 14 pixels tall, a node is 46 + 6 + 14 = 66 high, and (66 - 20) / 2 = 23
        // is the icon's centre.
        line->setContentsMargins(0, 0, 0, 20);
        return line;
    };
    nodes->addStretch(1);
    nodes->addWidget(node("laptopcomputer", qs(localized("Your computer", env_.locale))));
    nodes->addWidget(connector());
    nodes->addWidget(node("chart.bar", qs(endpoints::kTokenLeaderboardName)));
    nodes->addWidget(connector());
    nodes->addWidget(node("macbook", QStringLiteral("Tallimo")));
    nodes->addStretch(1);
    column->addWidget(diagram);
    auto* note = tokensLabel(sentence, Fonts::footnote(), env_, ThemeColor::secondaryText);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);

    picker_ = new TokensPlatformPicker(env_);
    column->addWidget(picker_, 0, Qt::AlignHCenter);
    connect(picker_, &SegmentedControl::selectionChanged, this, [this] { showPlatform(picker_->platform()); });
    showPlatform(TokensPlatform::linuxOS);
}

// Replaces both cards at once by deleting their shared container, which takes the command lists
// and any running copy marks with it. The new container is appended to the guide's layout, so it
// stays last, under the picker.
void TokensSubmitGuide::showPlatform(TokensPlatform platform) {
    delete cards_;
    cards_ = new QWidget;
    auto* stack = new QVBoxLayout(cards_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    // Takes the commands by value so that they can be moved into the list, which then owns them.
    // The title and detail are the untranslated strings; they are looked up here with the
    // environment's locale.
    const auto card = [this](const char* title, const char* detail, bool recommended,
                             std::vector<TokensCommand> commands) {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("methodCard"));
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(
            tokensLabel(qs(localized(title, env_.locale)), Fonts::headline(), env_, ThemeColor::primaryText));
        if (recommended) {
            auto* badge = tokensLabel(qs(localized("Recommended", env_.locale)), Fonts::system(10, QFont::DemiBold),
                                      env_, ThemeColor::accent);
            badge->setObjectName(QStringLiteral("recommended"));
            titleRow->addWidget(badge);
        }
        // The stretch takes the spare width, keeping the title and its badge together at the left.
        titleRow->addStretch(1);
        column->addLayout(titleRow);
        auto* text =
            tokensLabel(qs(localized(detail, env_.locale)), Fonts::subheadline(), env_, ThemeColor::secondaryText);
        text->setWordWrap(true);
        column->addWidget(text);
        column->addWidget(new TokensCommandList(env_, std::move(commands)));
        return new TokensProfileCard(env_, content, 16);
    };
    stack->addWidget(card("Automatically", "Keep the tracker running and it sends new usage in the background.", true,
                          TokensTrackerCommands::automatic(platform)));
    stack->addWidget(card("Right now", "Send your latest usage once, then refresh this page.", false,
                          TokensTrackerCommands::manual(platform)));
    layout()->addWidget(cards_);
}

}  // namespace tallimo
