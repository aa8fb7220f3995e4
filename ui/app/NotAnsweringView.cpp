#include "ui/app/NotAnsweringView.h"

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

std::unique_ptr<NotAnsweringView> NotAnsweringView::forDataFolder(const QString& folder) {
    return std::make_unique<NotAnsweringView>(
        localizedText("Tallimo is waiting for its data folder"),
        QString::fromStdString(localizedFormat(
            "The folder %@ is not answering, so Tallimo cannot read your settings yet. It opens as soon as the "
            "folder answers. If the folder is on a network share or an external disk, check that it is connected.",
            {folder.toStdString()})));
}

std::unique_ptr<NotAnsweringView> NotAnsweringView::forRunningInstance() {
    return std::make_unique<NotAnsweringView>(
        localizedText("Tallimo is not answering"),
        localizedText("Tallimo is already running but did not answer. It will come forward once it can; if it "
                      "does not, quit it (or end it with your system's task manager) and open Tallimo again."));
}

NotAnsweringView::NotAnsweringView(const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("NotAnsweringView"));
    setWindowTitle(title);
    AppStyle::install();
    ViewEnvironmentHost::Options options;
    options.clock = &SystemClock::shared();
    options.desktop = std::make_unique<PortalDesktopAppearanceSource>();
    options.runsMinuteTimer = false;
    views_ = std::make_unique<ViewEnvironmentHost>(std::move(options));
    const ViewEnvironment& environment = views_->environment();
    setAutoFillBackground(true);
    setLookColor(this, environment.appearance, ThemeColor::windowBackground, QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("notAnsweringTitle"));
    heading->setFont(Fonts::system(17, QFont::Bold));
    setTextColor(heading, environment, ThemeColor::primaryText);
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("notAnsweringText"));
    body->setFont(Fonts::system(13));
    setTextColor(body, environment, ThemeColor::secondaryText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body);
    auto* quit = new PrimaryButton(environment, localizedText("Quit"), this);
    quit->setObjectName(QStringLiteral("notAnsweringQuit"));
    connect(quit, &QPushButton::clicked, this, &NotAnsweringView::quitRequested);
    column->addWidget(quit, 0, Qt::AlignRight);
    resize(460, sizeHint().height());
}

NotAnsweringView::~NotAnsweringView() = default;

}  // namespace tallimo
