/*
 * Builds a top-level window that names a folder and offers one button. The constructor makes a
 * look host of its own first, because the widgets below take their colours from that host's
 * environment. Nothing here watches the folder: the window only emits quitRequested, and closing
 * it or going on once the folder answers is left to the code that uses it.
 */
#include "ui/app/DataFolderWaitView.h"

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

// Qt::Window keeps this a window of its own even when a parent is given.
DataFolderWaitView::DataFolderWaitView(const QString& folder, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("DataFolderWaitView"));
    setWindowTitle(localizedText("Tallimo is waiting for its data folder"));
    AppStyle::install();
    ViewEnvironmentHost::Options options;
    options.clock = &SystemClock::shared();
    options.desktop = std::make_unique<PortalDesktopAppearanceSource>();
    // Nothing in this window shows a time, so it needs no minute tick.
    options.runsMinuteTimer = false;
    views_ = std::make_unique<ViewEnvironmentHost>(std::move(options));
    // This refers into the host that views_ owns, so the host has to be built before this line.
    const ViewEnvironment& environment = views_->environment();
    setAutoFillBackground(true);
    setLookColor(this, environment.appearance, ThemeColor::windowBackground, QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(12);
    auto* title = new QLabel(localizedText("Tallimo is waiting for its data folder"), this);
    title->setObjectName(QStringLiteral("dataFolderWaitTitle"));
    title->setFont(Fonts::system(17, QFont::Bold));
    setTextColor(title, environment, ThemeColor::primaryText);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* body = new QLabel(describe(folder), this);
    body->setObjectName(QStringLiteral("dataFolderWaitText"));
    body->setFont(Fonts::system(13));
    setTextColor(body, environment, ThemeColor::secondaryText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body);
    auto* quit = new PrimaryButton(environment, localizedText("Quit"), this);
    quit->setObjectName(QStringLiteral("dataFolderWaitQuit"));
    connect(quit, &QPushButton::clicked, this, &DataFolderWaitView::quitRequested);
    column->addWidget(quit, 0, Qt::AlignRight);
    // The height is asked for last, when the column holds all its widgets.
    resize(460, sizeHint().height());
}

// Defined here because the header only forward-declares ViewEnvironmentHost, and deleting it
// through the unique_ptr needs the full type.
DataFolderWaitView::~DataFolderWaitView() = default;

QString DataFolderWaitView::describe(const QString& folder) {
    return QString::fromStdString(localizedFormat(
        "The folder %@ is not answering, so Tallimo cannot read your settings yet. It opens as soon as the "
        "folder answers. If the folder is on a network share or an external disk, check that it is connected.",
        {folder.toStdString()}));
}

}  // namespace tallimo
