/*
 * Builds the two-page first-run screen and decides when its preview card plays. refreshPage writes
 * the current page into the widgets. followKey joins the page, the open sheets, window activity
 * and reduced motion into a string, and restarts or settles the card when that string differs from
 * the last one. Page changes, sheets, model and appearance changes and window events lead to
 * followKey, so code that changes a flag in the key has to call it afterwards.
 */
#include "ui/onboarding/OnboardingView.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app/catalog/AppModel.h"
#include "core/platform/Localization.h"
#include "ui/components/Controls.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/SymbolIcon.h"
#include "ui/onboarding/OnboardingDrawing.h"
#include "ui/onboarding/OnboardingPreviewCard.h"
#include "ui/onboarding/WidgetGuideView.h"

namespace tallimo {

namespace {

constexpr double kColumnWidth = 440;

// Back or Next: a 44-point chevron that is neither drawn nor reachable while it does not apply, yet
// keeps its place so the dots never move.
class PagerButton final : public QPushButton {
public:
    // The symbol is kept as a bare pointer, so pass a string literal or something else that
    // outlives the button.
    PagerButton(const ViewEnvironment& environment, const char* symbol, QString name)
        : environment_(environment), symbol_(symbol), name_(std::move(name)) {
        setFixedSize(44, 44);
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setToolTip(name_);
    }
    // paintEvent goes by isEnabled, so disabling also stops the drawing. Hiding the button instead
    // would give up its place in the layout.
    void setApplies(bool applies) {
        setEnabled(applies);
        setAccessibleName(applies ? name_ : QString());
        setToolTip(applies ? name_ : QString());
        setFocusPolicy(applies ? Qt::StrongFocus : Qt::NoFocus);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!isEnabled()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = environment_.color(ThemeColor::primaryText);
        OnboardingDrawing::symbol(painter, symbol_, QRectF(14, 14, 16, 16), ink);
        const QRectF disc = QRectF(rect()).adjusted(5, 5, -5, -5);
        FocusRing::paint(painter, *this, disc, disc.width() / 2, environment_.theme());
    }

private:
    ViewEnvironment environment_;
    const char* symbol_;
    QString name_;
};

// The two page dots, read as the current page's name.
class PageDots final : public QWidget {
public:
    // Two 6-point dots whose left edges are 14 apart take 14 + 6 = 20, so this size and the paint
    // loop belong together.
    explicit PageDots(const ViewEnvironment& environment) : environment_(environment) { setFixedSize(20, 6); }
    void setCurrent(int index, const QString& name) {
        current_ = index;
        setAccessibleName(name);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 2; ++i) {
            // The other page's dot is a control to find: the outline colour, 3:1 on the page.
            painter.setBrush(i == current_ ? environment_.color(ThemeColor::primaryText)
                                           : environment_.color(ThemeColor::controlBorder));
            painter.drawEllipse(QRectF(i * 14, 0, 6, 6));
        }
    }

private:
    ViewEnvironment environment_;
    int current_ = 0;
};

// Shows the note without blocking and returns it. The sheet deletes itself on closing, so the
// pointer is good only until then; trackSheet follows its end through signals.
QWidget* credentialNote(const ViewEnvironment& environment, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(OnboardingDrawing::qt(localized("How we store your credentials", environment.locale)));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* text = new QLabel(OnboardingDrawing::qt(localized(
        "Tallimo keeps your sign-in tokens and keys in the system keyring on this computer and sends them only to "
        "the service they belong to. Credentials are not synced between computers.",
        environment.locale)));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    layout->addWidget(buttons);
    sheet->show();
    return sheet;
}

}  // namespace

OnboardingView::OnboardingView(const ViewEnvironment& environment, Options options, QWidget* parent)
    : QScrollArea(parent), environment_(environment), options_(std::move(options)) {
    setObjectName(QStringLiteral("OnboardingView"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own: its controls are, and the focus reaching one scrolls it into view.
    setFocusPolicy(Qt::NoFocus);

    content_ = new QWidget;
    auto* outer = new QVBoxLayout(content_);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* columnHolder = new QHBoxLayout;
    columnHolder->addStretch(1);
    auto* column = new QWidget;
    column->setMaximumWidth(static_cast<int>(kColumnWidth));
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column outweighs the side stretches 100 to 1 until it reaches its maximum of 440. Width
    // beyond that goes to the two stretches equally, which keeps it centred.
    columnHolder->addWidget(column, 100);
    columnHolder->addStretch(1);
    outer->addLayout(columnHolder);
    outer->addStretch(1);

    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(28);
    // Header: card and subtitle.
    auto* header = new QVBoxLayout;
    header->setSpacing(20);
    card_ = new OnboardingPreviewCard(environment);
    header->addWidget(card_);
    subtitle_ = new QLabel;
    subtitle_->setObjectName(QStringLiteral("onboardingSubtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignHCenter);
    subtitle_->setFont(Fonts::body());
    header->addWidget(subtitle_);
    sections->addLayout(header);
    // Pager.
    auto* pager = new QHBoxLayout;
    pager->setSpacing(20);
    pager->addStretch(1);
    back_ = new PagerButton(environment, "chevron.left", OnboardingDrawing::qt(localized("Back", environment.locale)));
    back_->setObjectName(QStringLiteral("backButton"));
    dots_ = new PageDots(environment);
    next_ = new PagerButton(environment, "chevron.right", OnboardingDrawing::qt(localized("Next", environment.locale)));
    next_->setObjectName(QStringLiteral("nextButton"));
    pager->addWidget(back_);
    pager->addWidget(dots_, 0, Qt::AlignVCenter);
    pager->addWidget(next_);
    pager->addStretch(1);
    sections->addLayout(pager);
    connect(back_, &QPushButton::clicked, this, [this] { showPage(false); });
    connect(next_, &QPushButton::clicked, this, [this] { showPage(true); });
    // Actions.
    auto* actions = new QVBoxLayout;
    actions->setSpacing(14);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    connect_ = new PrimaryButton(environment, OnboardingDrawing::qt(localized("Connect Account", environment.locale)));
    connect_->setObjectName(QStringLiteral("connectButton"));
    demo_ = new QPushButton(OnboardingDrawing::qt(localized("Demo Mode", environment.locale)));
    demo_->setObjectName(QStringLiteral("demoButton"));
    connect_->setMinimumHeight(32);
    demo_->setMinimumSize(120, 32);
    buttons->addWidget(connect_);
    buttons->addWidget(demo_);
    buttons->addStretch(1);
    actions->addLayout(buttons);
    link_ = new QPushButton;
    link_->setObjectName(QStringLiteral("linkButton"));
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setFont(Fonts::system(14, QFont::Medium));
    FocusRing::attach(link_, 6);
    // A flat button of the app's style, which sets its symbol a clear gap from its title (a style
    // sheet would hand the drawing to Qt's own style, which sets them touching).
    actions->addWidget(link_, 0, Qt::AlignHCenter);
    sections->addLayout(actions);
    // The handlers read the environment_ member and not the constructor's reference, which may be
    // gone by the time of a click. Without a model a press does nothing.
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (environment_.model) environment_.model->presentConnectSheet(UsageProvider::codex);
    });
    connect(demo_, &QPushButton::clicked, this, [this] {
        if (environment_.model) environment_.model->setIsDemoMode(true);
    });
    connect(link_, &QPushButton::clicked, this, &OnboardingView::openLink);

    setWidget(content_);
    // reducedMotion() is part of the animation key, so the key is checked again along with the
    // colours.
    if (environment.appearance) {
        connect(environment.appearance, &AppearanceService::changed, this, [this] {
            applyColors();
            followKey();
        });
    }
    // Whether the connect sheet is open is known only to the model, so the card learns of it
    // through this signal.
    if (environment.modelChanges)
        connect(environment.modelChanges, &CoreChangeBridge::changed, this, [this] { followKey(); });
    // Has to follow the creation of the child widgets: it writes to the card, subtitle, pager,
    // dots and link without null checks.
    refreshPage();
    applyColors();
}

// The base destructor deletes the children after runningKey_, animation_ and the other members are
// gone. A sheet's destroyed signal would then run trackSheet's handler on dead members, hence the
// disconnect. The event filter comes off because the window can outlive this view.
OnboardingView::~OnboardingView() {
    // Open sheets are our children and go after us: they must not report back into a dying view.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
    animation_.cancel();
    if (watchedWindow_ && watchedWindow_ != this) watchedWindow_->removeEventFilter(this);
}

// Clearing runningKey_ forces a fresh start: animationKey never returns an empty string, so
// followKey sees a difference even when no flag has changed.
void OnboardingView::reset() {
    guideOpen_ = false;
    credentialInfoOpen_ = false;
    showsWidgets_ = false;
    runningKey_.clear();
    refreshPage();
    followKey();
}

// Asking for the page already shown returns at once and leaves a running animation alone. A real
// change alters the key, so followKey starts the new scene over.
void OnboardingView::showPage(bool widgets) {
    if (showsWidgets_ == widgets) return;
    showsWidgets_ = widgets;
    refreshPage();
    followKey();
}

int OnboardingView::phase() const { return card_->phase(); }

void OnboardingView::refreshPage() {
    const std::string& locale = environment_.locale;
    card_->setShowsWidgets(showsWidgets_);
    subtitle_->setText(OnboardingDrawing::qt(
        localized(showsWidgets_ ? "Add a Tallimo widget to your desktop to keep usage visible while you work."
                                : "Connect your AI accounts to see their usage in one place.",
                  locale)));
    // The header declares these members by their base types, since the classes are local to this
    // source. static_cast does not check, so the constructor must go on creating exactly these
    // types.
    static_cast<PagerButton*>(back_)->setApplies(showsWidgets_);
    static_cast<PagerButton*>(next_)->setApplies(!showsWidgets_);
    static_cast<PageDots*>(dots_)->setCurrent(
        showsWidgets_ ? 1 : 0,
        OnboardingDrawing::qt(localized(showsWidgets_ ? "Keep it in sight" : "Connect", locale)));
    link_->setText(OnboardingDrawing::qt(
        localized(showsWidgets_ ? "How to use widgets" : "How we store your credentials", locale)));
    // Gives the link this page's icon, so it has to run before the size hint below is read.
    applyColors();
    // Room round the symbol and the title for the focus ring, whichever title it shows.
    link_->setMinimumSize(link_->sizeHint() + QSize(4 * FocusRing::kRoom, 2 * FocusRing::kRoom));
}

// The viewport and the content fill their own backgrounds, so each is given the palette directly.
// The link's icon is made with a fixed tint and page symbol, so it is made anew here.
void OnboardingView::applyColors() {
    QPalette palette = Theme::palette(environment_.theme());
    palette.setColor(QPalette::Window, environment_.color(ThemeColor::overviewBackground));
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);
    content_->setAutoFillBackground(true);
    content_->setPalette(palette);
    QPalette secondary = palette;
    secondary.setColor(QPalette::WindowText, environment_.color(ThemeColor::secondaryText));
    secondary.setColor(QPalette::ButtonText, environment_.color(ThemeColor::secondaryText));
    subtitle_->setPalette(secondary);
    link_->setPalette(secondary);
    const QColor tint = environment_.color(ThemeColor::secondaryText);
    link_->setIcon(SymbolIcon::icon(showsWidgets_ ? "square.grid.2x2" : "lock.shield", 16, tint));
}

// The order is page, reduced motion, active window, connect sheet, guide, credential note. Just
// two keys let the card play: false-false-true-false-false-false on the first page, and the same
// with a leading true on the second.
std::string OnboardingView::animationKey() const {
    auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    const bool active = isVisible() && window()->isActiveWindow();
    const bool connectPresented = environment_.model && environment_.model->isConnectPresented();
    return flag(showsWidgets_) + "-" + flag(environment_.reducedMotion()) + "-" + flag(active) + "-" +
           flag(connectPresented) + "-" + flag(guideOpen_) + "-" + flag(credentialInfoOpen_);
}

// One change can bring several calls, and the early return on an equal key keeps them from
// restarting the animation. Any new condition in animate must go into animationKey as well, or a
// change in it would pass unnoticed.
void OnboardingView::followKey() {
    const std::string key = animationKey();
    if (key == runningKey_) return;
    runningKey_ = key;
    // Steps still pending from the old run must go first, or they would move the card on after it
    // is set below.
    animation_.cancel();
    const bool active = isVisible() && window()->isActiveWindow();
    const bool animate = !environment_.reducedMotion() && active &&
                         !(environment_.model && environment_.model->isConnectPresented()) && !guideOpen_ &&
                         !credentialInfoOpen_;
    // A card that does not play rests on step 3, the finished picture. One that plays jumps back
    // to 0 without easing and then eases through the steps.
    card_->setPhase(animate ? 0 : 3, false);
    if (!animate) return;
    animation_.start({{0.35, [this] { card_->setPhase(1, true); }},
                      {0.85, [this] { card_->setPhase(2, true); }},
                      {0.85, [this] { card_->setPhase(3, true); }}});
}

void OnboardingView::openLink() {
    // Read once before a sheet opens, so the choice of sheet and the flag that trackSheet sets
    // stay in step.
    const bool guide = showsWidgets_;
    QWidget* sheet = nullptr;
    if (guide) {
        sheet = options_.presentWidgetGuide ? options_.presentWidgetGuide(this)
                                            : WidgetGuideView::present(environment_, this);
    } else {
        sheet =
            options_.presentCredentialInfo ? options_.presentCredentialInfo(this) : credentialNote(environment_, this);
    }
    trackSheet(sheet, guide);
}

// Without a sheet no flag is set, since no signal would come to clear it and the card would stay
// still.
void OnboardingView::trackSheet(QWidget* sheet, bool guide) {
    if (!sheet) return;
    (guide ? guideOpen_ : credentialInfoOpen_) = true;
    auto closed = [this, guide] {
        (guide ? guideOpen_ : credentialInfoOpen_) = false;
        followKey();
    };
    // A dialog sends finished and later, when deleted, destroyed, so closed can run twice. The
    // second run finds the flag already false and followKey stops at the equal key. Sheets that
    // are not dialogs are covered by destroyed alone.
    if (auto* dialog = qobject_cast<QDialog*>(sheet)) connect(dialog, &QDialog::finished, this, closed);
    connect(sheet, &QObject::destroyed, this, closed);
    followKey();
}

// The view can sit in another window than at its last showing, so the event filter moves from the
// old window to the new one. Activation that comes after this event reaches followKey through that
// filter.
void OnboardingView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // The window's activation decides whether the card plays.
    if (watchedWindow_ != window()) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    followKey();
}

// Cancelling keeps steps from moving the card while it is out of sight, and the cleared key makes
// the next followKey start over. isHidden is true when this view itself was hidden and false when
// only a parent was.
void OnboardingView::hideEvent(QHideEvent* event) {
    animation_.cancel();
    runningKey_.clear();
    // Put away by the overview (not merely a hidden window): the next showing starts afresh.
    if (isHidden()) {
        showsWidgets_ = false;
        refreshPage();
    }
    QScrollArea::hideEvent(event);
}

// Only listens: the event still goes to the base class and is not consumed here. Activating a
// window can send more than one of these types, and followKey's key check absorbs the repeats.
bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate ||
         event->type() == QEvent::ActivationChange)) {
        followKey();
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace tallimo
