/*
 * Builds one kind of window for three situations: a data folder that does not answer, a running
 * instance that does not answer, and one still saving after a quit. Each situation has a function
 * for its words and two factories, one that makes its own desktop look and one that borrows the
 * caller's environment. All of them end in the same constructor, so layout, focus and keys are
 * alike. The window decides nothing itself: the button, Enter and Escape all lead to
 * quitRequested.
 */
#include "ui/app/NotAnsweringView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/platform/Clock.h"
#include "core/platform/Localization.h"
#include "ui/app/AppStyle.h"
#include "ui/components/Controls.h"
#include "ui/components/DesktopAppearanceSource.h"
#include "ui/components/Fonts.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

// The title serves as both window title and heading; the text is the body. Both are already
// localized when they get here.
struct NotAnsweringView::Words {
    QString title;
    QString text;
};

NotAnsweringView::Words NotAnsweringView::dataFolderWords(const QString& folder) {
    return {localizedText("Tallimo is waiting for its data folder"),
            QString::fromStdString(localizedFormat(
                "The folder %@ is not answering, so Tallimo cannot read your settings yet. It opens as soon as the "
                "folder answers. If the folder is on a network share or an external disk, check that it is "
                "connected.",
                {folder.toStdString()}))};
}

NotAnsweringView::Words NotAnsweringView::runningInstanceWords() {
    return {localizedText("Tallimo is not answering"),
            localizedText("Tallimo is already running but did not answer. It will come forward once it can; if it "
                          "does not, quit it (or end it with your system's task manager) and open Tallimo again.")};
}

NotAnsweringView::Words NotAnsweringView::quittingInstanceWords() {
    return {localizedText("Tallimo is finishing saving"),
            localizedText("Tallimo was quit and is still saving your changes. It opens as soon as that is done.")};
}

// Makes the look for a view that is given no environment: it follows the desktop, and the minute
// tick is off because the window shows no time.
std::unique_ptr<ViewEnvironmentHost> NotAnsweringView::desktopLook() {
    AppStyle::install();
    ViewEnvironmentHost::Options options;
    options.clock = &SystemClock::shared();
    options.desktop = std::make_unique<PortalDesktopAppearanceSource>();
    options.runsMinuteTimer = false;
    return std::make_unique<ViewEnvironmentHost>(std::move(options));
}

// Hands the new view both the look and a reference into it, so the environment its widgets use is
// owned by the view itself.
std::unique_ptr<NotAnsweringView> NotAnsweringView::inDesktopLook(const Words& words) {
    auto look = desktopLook();
    // Taken before the move, as look is empty afterwards. The reference stays good because the
    // move passes on the pointer and leaves the host where it is on the heap.
    const ViewEnvironment& environment = look->environment();
    return std::unique_ptr<NotAnsweringView>(new NotAnsweringView(std::move(look), environment, words));
}

std::unique_ptr<NotAnsweringView> NotAnsweringView::forDataFolder(const QString& folder) {
    return inDesktopLook(dataFolderWords(folder));
}

std::unique_ptr<NotAnsweringView> NotAnsweringView::forRunningInstance() {
    return inDesktopLook(runningInstanceWords());
}

std::unique_ptr<NotAnsweringView> NotAnsweringView::forQuittingInstance() {
    return inDesktopLook(quittingInstanceWords());
}

// The overloads with an environment pass a null look: the view owns none, and the caller's
// environment stays the caller's to keep.
std::unique_ptr<NotAnsweringView> NotAnsweringView::forDataFolder(const ViewEnvironment& environment,
                                                                  const QString& folder) {
    return std::unique_ptr<NotAnsweringView>(new NotAnsweringView(nullptr, environment, dataFolderWords(folder)));
}

std::unique_ptr<NotAnsweringView> NotAnsweringView::forRunningInstance(const ViewEnvironment& environment) {
    return std::unique_ptr<NotAnsweringView>(new NotAnsweringView(nullptr, environment, runningInstanceWords()));
}

std::unique_ptr<NotAnsweringView> NotAnsweringView::forQuittingInstance(const ViewEnvironment& environment) {
    return std::unique_ptr<NotAnsweringView>(new NotAnsweringView(nullptr, environment, quittingInstanceWords()));
}

// ownLook may be null; the colours are set through environment in either case, so the body never
// reads ownLook_.
NotAnsweringView::NotAnsweringView(std::unique_ptr<ViewEnvironmentHost> ownLook, const ViewEnvironment& environment,
                                   const Words& words)
    : QWidget(nullptr, Qt::Window), ownLook_(std::move(ownLook)) {
    setObjectName(QStringLiteral("NotAnsweringView"));
    setWindowTitle(words.title);
    setAutoFillBackground(true);
    setLookColor(this, environment.appearance, ThemeColor::windowBackground, QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(12);
    // Plain text: the folder's name is the user's, not markup.
    auto* heading = new QLabel(words.title, this);
    heading->setObjectName(QStringLiteral("notAnsweringTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Fonts::system(17, QFont::Bold));
    setTextColor(heading, environment, ThemeColor::primaryText);
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new QLabel(words.text, this);
    body->setObjectName(QStringLiteral("notAnsweringText"));
    body->setTextFormat(Qt::PlainText);
    body->setFont(Fonts::system(13));
    setTextColor(body, environment, ThemeColor::secondaryText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body);
    quit_ = new PrimaryButton(environment, localizedText("Quit"), this);
    quit_->setObjectName(QStringLiteral("notAnsweringQuit"));
    connect(quit_, &QPushButton::clicked, this, &NotAnsweringView::quitRequested);
    column->addWidget(quit_, 0, Qt::AlignRight);
    // The window's one control has the focus as it opens: no Tab is needed to reach Quit.
    quit_->setFocus(Qt::OtherFocusReason);
    // The wrapped labels make the height depend on the width, so it is asked for at 460, after the
    // column is filled. Qt answers -1 when a layout has no such dependence, and then the size
    // hint's height is used.
    resize(460, heightForWidth(460) > 0 ? heightForWidth(460) : sizeHint().height());
}

NotAnsweringView::~NotAnsweringView() = default;

QString NotAnsweringView::title() const { return windowTitle(); }

// Reads the text back from the label by its object name, so the name here must match the one set
// in the constructor; without a match the result is empty.
QString NotAnsweringView::text() const {
    const auto* body = findChild<QLabel*>(QStringLiteral("notAnsweringText"));
    return body ? body->text() : QString();
}

void NotAnsweringView::keyPressEvent(QKeyEvent* event) {
    // A plain window has no default button: Enter and Escape reach here from the button, which
    // takes only Space, and choose the window's one way out.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // The keypad's Enter arrives with KeypadModifier set, so that one is let through. With
            // another modifier, such as Ctrl+Enter, the break leaves the switch and the key goes
            // to QWidget.
            if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier) break;
            // Goes through the button's clicked signal, so a key press takes the same path to
            // quitRequested as the mouse.
            quit_->click();
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tallimo
