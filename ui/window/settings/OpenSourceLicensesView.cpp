/*
 * Runs a dialog that switches between a list of notices and a page for the chosen one, both inside
 * a QStackedWidget. Row numbers tie the two together: a row of the list is the index into
 * OpenSourceNotice::all() that showNotice() uses to build the page. At most one notice page is
 * kept, in notice_, and the next choice replaces it. The header follows the stack's currentChanged
 * signal, so showNotice() and showList() need not touch the title or the Back button.
 */
#include "ui/window/settings/OpenSourceLicensesView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "ui/components/Fonts.h"
#include "ui/components/LinkLabel.h"
#include "ui/components/QtText.h"
#include "ui/components/SheetChrome.h"
#include "ui/components/ThemeFollow.h"

namespace tallimo {

namespace {

// Created without a parent; the layout it is added to hands it to the widget that owns the layout.
// Plain text format shows angle brackets in a licence literally instead of reading them as markup.
QLabel* plain(const QString& content, const QFont& font) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

}  // namespace

// The environment must outlive the dialog, and so must opener when it is not null.
OpenSourceLicensesView::OpenSourceLicensesView(const ViewEnvironment& environment, UrlOpener* opener, QWidget* parent)
    : QDialog(parent), environment_(environment), opener_(opener) {
    setObjectName(QStringLiteral("OpenSourceLicensesView"));
    setWindowTitle(localizedText("Open Source Licenses"));
    SheetChrome::apply(*this, environment_);
    setMinimumSize(560, 480);
    resize(640, 600);

    auto* column = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* back = new QPushButton(localizedText("Back"), this);
    back->setObjectName(QStringLiteral("back"));
    // Push buttons in a dialog are auto-default, so Return could trigger Back; switching that off
    // leaves Return to Done.
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this, &OpenSourceLicensesView::showList);
    auto* title = plain(localizedText("Open Source Licenses"), Fonts::headline());
    title->setObjectName(QStringLiteral("licensesTitle"));
    auto* done = new QPushButton(localizedText("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addWidget(done);
    column->addLayout(bar);

    pages_ = new QStackedWidget(this);
    list_ = new QListWidget(pages_);
    list_->setObjectName(QStringLiteral("licenseList"));
    // Rows must stay in the order of all(), without sorting or filtering, because the row number
    // alone identifies the notice later.
    for (const OpenSourceNotice& notice : OpenSourceNotice::all()) {
        // Name and licence line, both as the plain text they are.
        auto* item = new QListWidgetItem(QString::fromStdString(notice.name + "\n" + notice.license), list_);
        item->setSizeHint(QSize(0, 44));
    }
    // Activation covers the keyboard and clicked covers a single mouse click, which does not
    // activate an item on every platform. Where both arrive for one click, the page is just built
    // again.
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { showNotice(list_->row(item)); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { showNotice(list_->row(item)); });
    pages_->addWidget(list_);
    column->addWidget(pages_, 1);
    // For a notice page the title is read from notice_, so that pointer must be set before its
    // page becomes current; showNotice() keeps this order.
    connect(pages_, &QStackedWidget::currentChanged, this, [this, back, title] {
        const bool onList = pages_->currentWidget() == list_;
        back->setVisible(!onList);
        title->setText(onList ? localizedText("Open Source Licenses") : notice_->windowTitle());
    });
    // The list became current before the handler was connected, so the initial state of the button
    // is set by hand.
    back->hide();
}

// An index outside the list is ignored: with 11 notices, 0 to 10 open a page while -1 and 11 leave
// the view unchanged.
void OpenSourceLicensesView::showNotice(int index) {
    const auto& notices = OpenSourceNotice::all();
    if (index < 0 || index >= static_cast<int>(notices.size())) return;
    if (notice_) {
        // removeWidget() takes the page out of the stack but does not delete it, so without
        // deleteLater() old pages would pile up as hidden children until the dialog closes. If the
        // old page is showing, the stack falls back to the list first and the handler sees that.
        pages_->removeWidget(notice_);
        notice_->deleteLater();
    }
    notice_ = makeNoticePage(notices[static_cast<std::size_t>(index)]);
    pages_->addWidget(notice_);
    pages_->setCurrentWidget(notice_);
}

// The notice page stays in the stack, hidden, until another notice is chosen or the dialog is
// destroyed.
void OpenSourceLicensesView::showList() { pages_->setCurrentWidget(list_); }

QWidget* OpenSourceLicensesView::currentPage() const { return pages_->currentWidget(); }

// Returns a page without a parent; the caller must add it to the stack, which then owns it.
QWidget* OpenSourceLicensesView::makeNoticePage(const OpenSourceNotice& notice) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("noticePage"));
    // The page is never a window of its own; the window title carries the notice's name to the
    // header.
    scroll->setWindowTitle(QString::fromStdString(notice.name));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);
    column->addWidget(plain(QString::fromStdString(notice.license), Fonts::headline()));
    for (const std::string& source : notice.sources) {
        auto* link = new LinkLabel(environment_, QString::fromStdString(source), content);
        // The address is copied into the lambda, which outlives the loop. With no opener the link
        // is still shown but a click does nothing.
        connect(link, &LinkLabel::activated, this, [this, source] {
            if (opener_) opener_->open(source);
        });
        column->addWidget(link);
    }
    QLabel* body = nullptr;
    // A licence text that cannot be loaded leads to a message in its place, so the page still
    // offers its project links. Both branches set body, which is used unconditionally below.
    if (const auto license = notice.licenseText()) {
        body = plain(QString::fromStdString(*license), Fonts::callout());
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else {
        body = plain(
            localizedText("The bundled license could not be loaded. You can view it on the project website above."),
            Fonts::callout());
        setTextColor(body, environment_, ThemeColor::secondaryText);
    }
    body->setObjectName(QStringLiteral("licenseText"));
    column->addWidget(body);
    // The stretch takes up spare height, so a short licence stays at the top instead of being
    // spread over the page.
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace tallimo
