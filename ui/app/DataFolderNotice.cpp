/*
 * Shows one warning, as a bar or a card, out of three texts kept side by side: the folder a write
 * waits on, a long wait, and changes the disk refused. Each setter stores its own string and calls
 * refresh, which picks one by rank and hides the widget when all three are empty. The static
 * describe functions only word the sentences and touch no state. showFor takes a bare folder name
 * that is worded here, while showWaiting and showOwed take finished text.
 */
#include "ui/app/DataFolderNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/ViewEnvironment.h"

namespace tallimo {

DataFolderNotice::DataFolderNotice(const ViewEnvironment& environment, QWidget* parent, Shape shape)
    : QWidget(parent), environment_(environment), shape_(shape) {
    setObjectName(QStringLiteral("DataFolderNotice"));
    auto* layout = new QHBoxLayout(this);
    if (shape_ == Shape::card) {
        layout->setContentsMargins(12, 10, 12, 10);
    } else {
        layout->setContentsMargins(20, 10, 20, 10);
    }
    layout->setSpacing(8);
    layout->addWidget(PanelText::symbol(environment, "exclamationmark.triangle", 14, ThemeColor::warningText), 0,
                      Qt::AlignTop);
    text_ = PanelText::label(environment, QString(), 12, QFont::Normal, ThemeColor::primaryText, this);
    text_->setObjectName(QStringLiteral("dataFolderNoticeText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_, 1);
    // Starts explicitly hidden, so showing the parent does not bring up an empty notice; refresh
    // shows it once there is text.
    hide();
}

// Returns a widget without a parent, which the caller has to place or delete. The column makes
// both widgets its children. Only the page has a stretch, so it gets the spare height, and a
// hidden notice takes no room.
QWidget* DataFolderNotice::below(QWidget* page, DataFolderNotice* notice) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(page, 1);
    column->addWidget(notice);
    return content;
}

void DataFolderNotice::showFor(const QString& folder) {
    folder_ = folder;
    refresh();
}

void DataFolderNotice::showOwed(const QString& text) {
    owed_ = text;
    refresh();
}

void DataFolderNotice::showWaiting(const QString& text) {
    waiting_ = text;
    refresh();
}

// The strings are kept while outranked: with a folder and a refusal both set, clearing the folder
// uncovers the refusal's text instead of hiding the notice.
void DataFolderNotice::refresh() {
    // A folder that does not answer says more than a refusal: the writes behind it wait too. A wait
    // on the keyring or a lock holds back what needs it, which a refusal does not say.
    const QString text = !folder_.isEmpty() ? describe(folder_) : !waiting_.isEmpty() ? waiting_ : owed_;
    if (text.isEmpty()) {
        hide();
        return;
    }
    text_->setText(text);
    show();
}

QString DataFolderNotice::describe(const QString& folder) {
    return QString::fromStdString(
        localizedFormat("The folder %@ is not answering. Your changes are kept and saved once it answers while "
                        "Tallimo is running.",
                        {folder.toStdString()}));
}

QString DataFolderNotice::describeWait(bool keyring, const QString& file, const QString& holder) {
    // A keyring wait is told first and uses neither name, so both may be empty then.
    if (keyring) {
        return localizedText(
            "The system keyring is not answering. Changes that need it are kept and saved once it answers while "
            "Tallimo is running; your other changes are saved.");
    }
    if (!holder.isEmpty()) {
        return QString::fromStdString(
            localizedFormat("Another program (%@) is holding %@. Changes that need it are kept and saved once it "
                            "lets go while Tallimo is running; your other changes are saved.",
                            {holder.toStdString(), file.toStdString()}));
    }
    return QString::fromStdString(
        localizedFormat("Another program is holding %@. Changes that need it are kept and saved once it lets go "
                        "while Tallimo is running; your other changes are saved.",
                        {file.toStdString()}));
}

// Visibility is asked relative to the parent, so a notice that is on reports its text even before
// its window shows. One that is off reports an empty string, though the label still holds its last
// words.
QString DataFolderNotice::text() const { return isVisibleTo(parentWidget()) ? text_->text() : QString(); }

void DataFolderNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Painted from the look at each frame, so a change of look shows at once.
    const QColor fill = environment_.color(ThemeColor::hoverBackground);
    // The fill goes first because the divider is painted over its top pixel row.
    if (shape_ == Shape::strip) {
        painter.fillRect(rect(), fill);
        // A hairline parts it from the page above, whose sidebar is of a like grey.
        painter.fillRect(QRect(0, 0, width(), 1), environment_.color(ThemeColor::divider));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, fill);
}

}  // namespace tallimo
