/*
 * Shows the sync controller's state and passes the user's actions back to it. A click ends in one
 * of the controller's calls; the controller's change signal comes back through a CoreChangeBridge
 * to FolderSyncPopover::reload(), which reads everything afresh and reloads the state label and
 * the details block in turn. Demo mode is fixed at construction and stops each action before it
 * reaches the controller. The width is fixed, so after new texts the popover works out its height
 * again. The controller is held by reference and must outlive these widgets.
 */
#include "ui/overview/FolderSyncPopover.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app/sync/CloudConnectionSyncController.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "ui/components/Controls.h"
#include "ui/components/CoreChangeBridge.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The label has no parent yet; the layout it is added to hands it to the widget that layout
// belongs to.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, bool wraps = false) {
    auto* label = new QLabel(text);
    // Texts from the folder and from failures are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    setTextColor(label, color);
    return label;
}

// The same in a colour of the look, set again when the look changes.
QLabel* plainLabel(const QString& text, const QFont& font, const ViewEnvironment& environment, ThemeColor color,
                   bool wraps = false) {
    // The colour passed here is only a filler: the role's colour is set on the next line.
    auto* label = plainLabel(text, font, QColor(), wraps);
    setTextColor(label, environment, color);
    return label;
}

// A failure often names a file deep in the folder ("Connections/<writer>/<record>.json"), one word
// far wider than the popover that would run past its edge: such a word may wrap after each slash,
// dash or dot, as a file manager wraps a long name.
QString wrappablePaths(const QString& text) {
    // "Cannot read Connections/ab/x.json" changes in its last word only, which gets a break after
    // both slashes and after the dot. Splitting keeps empty parts, so runs of spaces survive the
    // join.
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words) {
        // Only words with a slash count as paths; "sign-in" in an ordinary sentence stays whole.
        if (!word.contains(QLatin1Char('/'))) continue;
        QString wrappable;
        for (const QChar c : word) {
            wrappable += c;
            // U+200B is the zero-width space: it shows nothing but allows a line break. It does
            // become part of the text, so the result is for display only, not for use as a path.
            if (c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.')) wrappable += QChar(0x200B);
        }
        word = wrappable;
    }
    return words.join(QLatin1Char(' '));
}

// The row becomes the parent of `value`, so deleting the row deletes both labels. The stretch
// between them pushes the value to the right edge.
QWidget* labelledRow(const QString& title, QWidget* value, const ViewEnvironment& environment) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(title, Fonts::body(), environment, ThemeColor::primaryText));
    layout->addStretch();
    layout->addWidget(value);
    return row;
}

}  // namespace

FolderSyncStateLabel::FolderSyncStateLabel(const ViewEnvironment& environment, CloudConnectionSyncController& sync,
                                           bool isDemoMode, QWidget* parent)
    : QWidget(parent), environment_(environment), sync_(sync), isDemoMode_(isDemoMode) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    spinner_ = new QProgressBar;
    // An empty range makes Qt show a busy indicator without a percentage, as the length of a sync
    // is not known here.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(32, 6);
    row->addWidget(spinner_);
    title_ = plainLabel({}, Fonts::body(), environment_, ThemeColor::secondaryText);
    row->addWidget(title_);
    // Needs both children, so it runs after they are made.
    reload();
}

void FolderSyncStateLabel::reload() {
    // Demo mode wins over the controller: even if a sync is running, the label reads "Paused" and
    // shows no spinner.
    spinner_->setVisible(sync_.isBusy() && !isDemoMode_);
    title_->setText(isDemoMode_ ? qt(localized("Paused")) : qt(sync_.statusTitle()));
    setAccessibleName(title_->text());
}

QString FolderSyncStateLabel::text() const { return title_->text(); }

FolderSyncMetadata::FolderSyncMetadata(const ViewEnvironment& environment, CloudConnectionSyncController& sync,
                                       QWidget* parent)
    : QWidget(parent), environment_(environment), sync_(sync) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    reload();
}

// Builds the rows from nothing each time, so a row whose value has gone simply does not come back.
// Pointers to these rows or labels do not survive a call.
void FolderSyncMetadata::reload() {
    // takeAt() hands over the layout item but not its widget, so both are deleted here; without
    // the first delete the old rows would stay visible as children. It returns null once the
    // column is empty, which ends the loop.
    while (auto* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ThemeColor secondary = ThemeColor::secondaryText;
    // Before the first sync there is no date, and the row is left out instead of showing a blank.
    if (const auto last = sync_.lastSynced()) {
        // A skeleton, so the locale decides the order and whether the hour has an AM/PM marker.
        const QString text = qt(formatDateSkeleton(*last, "MMMdjmm", environment_.locale, environment_.timeZone));
        column_->addWidget(labelledRow(qt(localized("Last connection sync")),
                                       plainLabel(text, Fonts::body(), environment_, secondary), environment_));
    }
    // A count of zero gets no row; the same goes for the missing sign-in details below.
    if (sync_.pendingCount() >= 1) {
        column_->addWidget(labelledRow(
            qt(localized("Pending connections")),
            plainLabel(QString::number(sync_.pendingCount()), Fonts::body(), environment_, secondary), environment_));
    }
    if (sync_.waitingForCredentials() >= 1) {
        column_->addWidget(labelledRow(
            qt(localized("Accounts missing sign-in details")),
            plainLabel(QString::number(sync_.waitingForCredentials()), Fonts::body(), environment_, secondary),
            environment_));
        // Only a sync that went through says the list has synced: beside a failure, or a retry
        // still owed, the explanation names what is missing and nothing more.
        const bool synced = !sync_.errorMessage() && !sync_.waitingForAutomaticRetry();
        auto* explanation = plainLabel(
            synced ? qt(localized("Your account list has synced. Credentials are not synced between computers: sign "
                                  "in to these accounts on this computer to see their usage."))
                   : qt(localized("Credentials are not synced between computers: sign in to these accounts on this "
                                  "computer to see their usage.")),
            Fonts::callout(), environment_, secondary, true);
        explanation->setObjectName(QStringLiteral("missingCredentials"));
        column_->addWidget(explanation);
    }
    if (const auto& message = sync_.errorMessage()) {
        // The visible text carries the extra break points, while the accessible name keeps the
        // message as it came, so a screen reader does not meet zero-width spaces inside a path.
        auto* label = plainLabel(wrappablePaths(qt(*message)), Fonts::body(), environment_, secondary, true);
        label->setObjectName(QStringLiteral("syncFailure"));
        label->setAccessibleName(qt(*message));
        column_->addWidget(label);
    }
}

FolderSyncPopover::FolderSyncPopover(const ViewEnvironment& environment, CloudConnectionSyncController& sync,
                                     bool isDemoMode, FolderPicker pickFolder, QWidget* parent)
    : QFrame(parent),
      environment_(environment),
      sync_(sync),
      isDemoMode_(isDemoMode),
      pickFolder_(std::move(pickFolder)) {
    // Filling in the default here lets chooseFolder() call the picker without a check; calling an
    // empty std::function would throw. The Qt dialog also returns an empty string on cancel, as a
    // FolderPicker must.
    if (!pickFolder_) {
        pickFolder_ = [](QWidget* owner, const QString& current) {
            return QFileDialog::getExistingDirectory(owner, qt(localized("Choose a Sync Folder")), current);
        };
    }
    setObjectName("syncPopover");
    setAutoFillBackground(true);
    followAppearance(this, environment_.appearance, [this] { setPalette(Theme::palette(environment_.theme())); });
    setFixedWidth(Fonts::scaled(320));
    const ThemeColor primary = ThemeColor::primaryText;
    const ThemeColor secondary = ThemeColor::secondaryText;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(qt(localized("Connection Sync")), Fonts::headline(), environment_, primary));
    header->addStretch();
    toggle_ = new ThemeSwitch(environment_);
    toggle_->setObjectName("syncToggle");
    toggle_->setAccessibleName(qt(localized("Connection Sync")));
    header->addWidget(toggle_);
    column->addLayout(header);
    connect(toggle_, &ThemeSwitch::clicked, this, [this](bool on) { setSyncOn(on); });

    auto* folderRow = new QHBoxLayout;
    // A long path is cut in its middle, so its beginning and the folder's own name both show.
    folder_ = new ElidedLabel({}, Qt::ElideMiddle);
    folder_->setFont(Fonts::callout());
    setTextColor(folder_, environment_, secondary);
    folder_->setObjectName("syncFolder");
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderRow->addWidget(folder_, 1);
    chooseButton_ = new QPushButton;
    chooseButton_->setObjectName("chooseSyncFolder");
    folderRow->addWidget(chooseButton_);
    column->addLayout(folderRow);
    connect(chooseButton_, &QPushButton::clicked, this, [this] { chooseFolder(); });

    column->addWidget(plainLabel(
        qt(localized("Connection names and account identities are stored in this folder as plain files, so any "
                     "program that can read the folder can read them. Credentials are not synced: sign in on each "
                     "computer.")),
        Fonts::caption(), environment_, secondary, true));

    // One widget holds the divider, the status, the metadata and "Sync Now", so reload() can show
    // or hide the block with a single call.
    details_ = new QWidget;
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(14);
    detailColumn->addWidget(new ThemeDivider(environment_));
    stateLabel_ = new FolderSyncStateLabel(environment_, sync_, isDemoMode_);
    detailColumn->addWidget(labelledRow(qt(localized("Sync Status")), stateLabel_, environment_));
    metadata_ = new FolderSyncMetadata(environment_, sync_);
    detailColumn->addWidget(metadata_);
    syncNowButton_ = new PrimaryButton(environment_, qt(localized("Sync Now")));
    syncNowButton_->setObjectName("syncNow");
    detailColumn->addWidget(syncNowButton_);
    column->addWidget(details_);
    connect(syncNowButton_, &QPushButton::clicked, this, [this] { syncNow(); });

    footnote_ = plainLabel({}, Fonts::caption(), environment_, secondary, true);
    column->addWidget(footnote_);

    // Connected only after the widgets exist, since reload() touches nearly all of them. Owned by
    // the popover, the bridge goes when the popover does.
    changes_ = std::make_unique<CoreChangeBridge>(sync_.changed);
    connect(changes_.get(), &CoreChangeBridge::changed, this, [this] { reload(); });
    // Gives the folder label, the choose button and the footnote their first texts; they were made
    // empty above.
    reload();
}

// Defined here because the header only declares CoreChangeBridge, and the unique_ptr needs the
// complete type to delete it.
FolderSyncPopover::~FolderSyncPopover() = default;

void FolderSyncPopover::reload() {
    // The switch follows what the controller says, not the last click, so an action that was
    // refused or cancelled puts it back.
    toggle_->setChecked(sync_.syncRequested());
    toggle_->setEnabled(!isDemoMode_);
    const auto folder = sync_.syncFolder();
    folder_->setFullText(folder ? qt(*folder) : qt(localized("No sync folder chosen")));
    // The whole path, wherever the label cuts it.
    folder_->setToolTip(folder ? PanelText::plainTooltip(qt(*folder)) : QString());
    folder_->setAccessibleDescription(folder ? qt(*folder) : QString());
    chooseButton_->setText(folder ? qt(localized("Change…")) : qt(localized("Choose…")));
    chooseButton_->setEnabled(!isDemoMode_);
    // The block can outlast the switch: turned off during a run, or with a failure still reported,
    // it stays until the controller is idle and has no message. "Sync Now" has a stricter rule
    // below and goes as soon as sync is no longer requested.
    details_->setVisible(sync_.syncRequested() || sync_.isBusy() || sync_.errorMessage().has_value());
    stateLabel_->reload();
    metadata_->reload();
    syncNowButton_->setVisible(sync_.syncRequested());
    syncNowButton_->setEnabled(!sync_.isBusy() && !isDemoMode_);
    footnote_->setText(isDemoMode_ ? qt(localized("Connection sync is paused in Demo Mode."))
                                   : qt(localized("Keep your connection list the same on every computer that uses "
                                                  "this folder. Any file-sync tool or network share can carry it.")));
    // Comes last, when the texts and visibility that decide the height are settled.
    fitHeight();
}

bool FolderSyncPopover::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    // Paragraphs added while the popover is open show only later (and a text may change): each
    // time the layout changes, the height follows.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void FolderSyncPopover::fitHeight() {
    // As tall as the wrapped paragraphs are at the popover's own width. adjustSize() would take the
    // height for the wider width the labels ask for by themselves, and squeeze every paragraph
    // into it, the longest (a failure) the most.
    if (auto* column = layout()) column->activate();
    // heightForWidth() gives -1 when nothing in the layout depends on the width, hence the test
    // for a positive value. Resizing only on a real difference keeps the layout requests that call
    // this from causing needless resizes.
    const int fitting = heightForWidth(width());
    if (fitting > 0 && fitting != height()) resize(width(), fitting);
}

// Turning on has three outcomes. With no folder the user is asked for one; with sync already
// requested it runs once more; otherwise it is enabled for the folder already chosen. Turning off
// always goes to disable(), whether or not a folder is set.
void FolderSyncPopover::setSyncOn(bool on) {
    if (isDemoMode_) {
        // The click may have moved the switch; this puts it back to the controller's state.
        reload();
        return;
    }
    if (!on) {
        sync_.disable();
    } else if (!sync_.syncFolder()) {
        // enable() is not called on this path. If the picker is cancelled, the controller hears
        // nothing and the switch shows its unchanged state again.
        chooseFolder();
    } else if (sync_.syncRequested()) {
        sync_.syncNow();
    } else {
        sync_.enable(true);
    }
    reload();
}

void FolderSyncPopover::chooseFolder() {
    // Checked here as well as by disabling the button, because the method is public and can be
    // called without a click.
    if (isDemoMode_) return;
    // A copy, taken before the picker opens: the default dialog runs its own event loop, during
    // which the controller may change. With no folder yet, the picker gets an empty starting path.
    const auto current = sync_.syncFolder();
    const QString chosen = pickFolder_(this, current ? qt(*current) : QString());
    // An empty answer means cancelled and leaves the present folder as it is. The path goes back
    // as UTF-8, the encoding qt() reads.
    if (!chosen.isEmpty()) sync_.chooseSyncFolder(chosen.toStdString());
    reload();
}

void FolderSyncPopover::syncNow() {
    if (isDemoMode_) return;
    // No reload here: the busy state appears when the controller announces its change.
    sync_.syncNow();
}

}  // namespace tallimo
