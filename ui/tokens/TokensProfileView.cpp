/*
 * Runs the usage page: it decides whether the linking form, the loading spinner, the failure
 * notice or the loaded profile is on view. Store changes arrive through a bridge and lead to
 * refreshState(), which picks the page, updates the form and the actions and, for a loaded
 * profile, calls rebuildLoaded(). The loaded sections are not edited in place: a new profile, day,
 * error or choice builds a new page, while the view keeps the selected day, the breakdown choice,
 * the ranges and the chart's state for it. A missing store counts as unlinked.
 */
#include "ui/tokens/TokensProfileView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

#include <cmath>

#include "core/app/catalog/AppModel.h"
#include "core/app/presentation/AgeText.h"
#include "core/app/presentation/TokensDayText.h"
#include "core/app/presentation/TokensProfileLinks.h"
#include "core/app/tokens/TokensCalendar.h"
#include "core/app/tokens/TokensNumberFormat.h"
#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/platform/UserChanges.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "ui/components/Controls.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/EntranceCascade.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/PanelProgressIndicator.h"
#include "ui/components/PanelText.h"
#include "ui/components/QtText.h"
#include "ui/components/RollingNumberLabel.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"
#include "ui/components/TokensColors.h"
#include "ui/components/TokensReceiptPrinter.h"
#include "ui/tokens/BreakdownSection.h"
#include "ui/tokens/ContributionsDaySummary.h"
#include "ui/tokens/ContributionsSection.h"
#include "ui/tokens/TokensAvatarView.h"
#include "ui/tokens/TokensHabitsSection.h"
#include "ui/tokens/TokensHeatmapGrid.h"
#include "ui/tokens/TokensMcpServersSection.h"
#include "ui/tokens/TokensOnboarding.h"
#include "ui/tokens/TokensProfileCard.h"
#include "ui/tokens/TokensSetupGuide.h"
#include "ui/tokens/TokensTodaySection.h"
#include "ui/tokens/TokensTokenMixSection.h"
#include "ui/tokens/TokensUsageChartSection.h"

namespace tallimo {

namespace {

// Treats a missing text, an empty one and one of white space alone as the same thing, so callers
// can fall back with value_or() or leave a label out. Other texts come back trimmed.
std::optional<std::string> nonBlankTrimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Shows the "Updated …" pill's text only while the header has the width for everything at its
// natural size: narrower (a large text size, a small window), the pill keeps its symbol alone and
// the name stays whole instead of being cut to a letter or two.
class UpdatedPillFit final : public QObject {
public:
    // The filter is a child of the header and lives as long as it does. The pill sits in the same
    // header, which is why plain pointers are enough.
    UpdatedPillFit(QWidget* header, QToolButton* pill) : QObject(header), header_(header), pill_(pill) {
        header->installEventFilter(this);
    }

protected:
    // The event is watched, not consumed: it goes on to the header as usual, or the header's own
    // layout would miss its resizes.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == header_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        // Measured once, while the pill still shows its text: the width it all takes that way.
        if (full_ == 0) full_ = header_->sizeHint().width();
        // Compared with the remembered width of the full form, not with the present size hint,
        // which shrinks once the text is gone and would make the pill flip back. With a full width
        // of 400, a header 399 wide shows the icon alone and one of 400 shows the text.
        const auto style = header_->width() >= full_ ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
        // Set only on a real change, since a new style makes the header lay itself out again.
        if (pill_->toolButtonStyle() != style) pill_->setToolButtonStyle(style);
    }

    QWidget* header_;
    QToolButton* pill_;
    // Zero means not measured yet.
    int full_ = 0;
};

}  // namespace

// This form follows the app model: it takes the demo store or the real one by the model's demo
// flag, and changes over when that flag does. The store is chosen before build(), which already
// connects to it and reads it.
TokensProfileView::TokensProfileView(const ViewEnvironment& env, QWidget* parent)
    : QWidget(parent), env_(env), followsModel_(true) {
    store_ = activeModelStore();
    build();
    if (env_.modelChanges) {
        connect(env_.modelChanges, &CoreChangeBridge::changed, this, [this](int property) {
            // The bridge reports the model's properties as numbers; just the demo flag decides
            // which store is shown.
            if (property != static_cast<int>(AppModel::Property::isDemoMode)) return;
            auto* next = activeModelStore();
            if (next == store_ || !next) return;
            store_ = next;
            // The connection moves to the new store before the page is read from it, so no later
            // change of that store is missed.
            followStore();
            refreshState();
            // A hidden page does not load now; showEvent() refreshes the store when the page is
            // next shown.
            if (isVisible()) store_->refresh();
        });
    }
}

// This form stays with the store it is given, whatever the model's demo flag says. The store is
// not owned and must outlive the view.
TokensProfileView::TokensProfileView(const ViewEnvironment& env, TokensProfileStore& store, QWidget* parent)
    : QWidget(parent), env_(env), store_(&store) {
    build();
}

TokensProfileView::~TokensProfileView() = default;

void TokensProfileView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs each time the page is shown, not just the first time. The store answers through its
    // change signal, so nothing is redrawn here.
    if (store_) store_->refresh();
}

// Returns null without a model, which state() treats as unlinked and the actions check before they
// use the store.
TokensProfileStore* TokensProfileView::activeModelStore() const {
    if (!env_.model) return nullptr;
    return env_.model->isDemoMode() ? &env_.model->demoTokensProfile() : &env_.model->tokensProfile();
}

QString TokensProfileView::title(const std::string& locale) { return qs(localized("Usage", locale)); }

QString TokensProfileView::subtitle() const {
    if (store_ && store_->username()) return QStringLiteral("@") + qs(*store_->username());
    return qs(localized("Link a profile", env_.locale));
}

// Turns an error's kind into a sentence for the user. The same text serves the form, the failure
// page and the error line above an already loaded profile, so the wording has to fit all three.
QString TokensProfileView::message(const TokensProfileError& error, const std::string& locale) {
    switch (error.kind()) {
        case TokensProfileError::Case::notFound:
            return qs(localized(
                "No usage found for this GitHub username yet. Finish step 1 on your computer, then try again.",
                locale));
        case TokensProfileError::Case::ambiguous:
            return qs(localized("That username matches more than one profile.", locale));
        case TokensProfileError::Case::invalidUsername:
            return qs(localizedFormat("Enter a GitHub username or a %@ profile link.",
                                      {std::string(endpoints::kTokenLeaderboardName)}, locale));
        case TokensProfileError::Case::notConfigured:
            return qs(localizedFormat("Could not load usage: this build of Tallimo has no %@ address configured.",
                                      {std::string(endpoints::kTokenLeaderboardName)}, locale));
        case TokensProfileError::Case::unavailable:
            // Leaves the switch for the general sentence below, which also catches a kind that has
            // no case here.
            break;
    }
    return qs(localized("Could not load usage. Check the connection and try again.", locale));
}

std::string TokensProfileView::todayKey() const { return tokensLocalDayKey(env_.now(), env_.timeZone); }

// Picks the day the sections show, in this order: the user's selection, today, the last day of the
// profile's range, and today again if the range has no end. A selection counts only if the profile
// includes it, so a profile that stops at yesterday opens on yesterday.
std::string TokensProfileView::displayedDay() const {
    const std::string today = todayKey();
    if (!store_ || !store_->profile()) return today;
    const auto& profile = *store_->profile();
    if (selectedDate_ && profile.includesDay(*selectedDate_)) return *selectedDate_;
    if (profile.includesDay(today)) return today;
    if (auto end = profile.rangeEndDayKey()) return *end;
    return today;
}

// Stores the choice first, since rebuildLoaded() reads it through displayedDay(). If the displayed
// day comes out the same, for instance when today is picked while today is on view, the page is
// left as it is.
void TokensProfileView::setSelectedDate(std::optional<std::string> key) {
    if (selectedDate_ == key) return;
    selectedDate_ = std::move(key);
    rebuildLoaded();
}

void TokensProfileView::selectDay(const QString& dayKey) { setSelectedDate(dayKey.toStdString()); }

void TokensProfileView::setBreakdownScope(BreakdownScope scope) {
    if (breakdownChoice_.scope == scope) return;
    breakdownChoice_.scope = scope;
    // The breakdown choice is not among the things rebuildLoaded() compares, so a plain rebuild
    // would return early and show the old scope. The same holds for the grouping and the mix
    // range.
    remakeLoaded();
}

void TokensProfileView::setBreakdownGrouping(BreakdownGrouping grouping) {
    if (breakdownChoice_.grouping == grouping) return;
    breakdownChoice_.grouping = grouping;
    remakeLoaded();
}

void TokensProfileView::setMixRange(TokensAnalysisRange range) {
    if (mixRange_ == range) return;
    mixRange_ = range;
    remakeLoaded();
}

TokensProfile TokensProfileView::rangeAnalysis(TokensAnalysisRange range) {
    // Without a loaded profile the caller gets a default-made one rather than a failure.
    if (!store_ || !store_->profile()) return {};
    return store_->profile()->analysis(range);
}

// Forces a new page by forgetting the day it was built for, so that the comparison in
// rebuildLoaded() fails. The built profile is left alone, which lets the header be kept.
void TokensProfileView::remakeLoaded() {
    builtDay_.clear();
    rebuildLoaded();
}

std::vector<std::string> TokensProfileView::monthTitles() const {
    std::vector<std::string> titles;
    const QLocale locale(qs(tokensDateLocale(env_.locale)));
    for (int month = 1; month <= 12; ++month)
        titles.push_back(locale.monthName(month, QLocale::ShortFormat).toStdString());
    return titles;
}

// Makes the widgets that last as long as the view: the action bar and a stack of four pages. It
// connects to the store and reads its state at the end, because refreshState() touches the form,
// the actions and the failure message, which must all exist by then.
void TokensProfileView::build() {
    setObjectName(QStringLiteral("TokensProfileView"));
    // A plain widget paints its palette's Window colour only when it is told to fill its
    // background.
    setAutoFillBackground(true);
    setLookColor(this, env_.appearance, ThemeColor::overviewBackground, QPalette::Window);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The page actions (the window's toolbar group for this page).
    actions_ = new QWidget;
    actions_->setObjectName(QStringLiteral("pageActions"));
    auto* bar = new QHBoxLayout(actions_);
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(8);
    bar->addStretch(1);
    // The look callback keeps `symbol` as a bare pointer and may use it long after this call, so
    // pass string literals.
    const auto toolButton = [this](const char* name, const char* symbol, const char* text) {
        auto* button = new QToolButton;
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        followAppearance(button, env_.appearance, [this, button, symbol] {
            button->setIcon(
                QIcon(SymbolIcon::pixmap(symbol, 16, env_.color(ThemeColor::primaryText), devicePixelRatioF())));
        });
        button->setIconSize(QSize(16, 16));
        button->setText(qs(localized(text, env_.locale)));
        button->setAccessibleName(button->text());
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    refresh_ = toolButton("refreshUsage", "arrow.clockwise", "Refresh Usage");
    refresh_->setToolTip(refresh_->text());
    connect(refresh_, &QToolButton::clicked, this, &TokensProfileView::reloadProfile);
    bar->addWidget(refresh_);
    refreshSpinner_ = new PanelProgressIndicator(env_, 16);
    refreshSpinner_->setObjectName(QStringLiteral("refreshSpinner"));
    // The spinner and the refresh button take turns in the bar; refreshActions() shows one or the
    // other.
    refreshSpinner_->hide();
    bar->addWidget(refreshSpinner_);
    share_ = toolButton("shareMenu", "square.and.arrow.up", "Share");
    share_->setToolTip(qs(localized("Share usage receipt", env_.locale)));
    share_->setPopupMode(QToolButton::InstantPopup);
    share_->setMenu(new QMenu(share_));
    // The menu is filled again just before it opens. Whether it offers today's receipt depends on
    // the current day and its usage, and both may have changed since the last store signal.
    connect(share_->menu(), &QMenu::aboutToShow, this, &TokensProfileView::refreshActions);
    bar->addWidget(share_);
    profileActions_ = toolButton("profileActions", "ellipsis.circle", "Profile actions");
    profileActions_->setToolTip(profileActions_->text());
    profileActions_->setPopupMode(QToolButton::InstantPopup);
    profileActions_->setMenu(new QMenu(profileActions_));
    bar->addWidget(profileActions_);
    root->addWidget(actions_);

    // The order in which pages are added fixes their index, and refreshState() selects them by
    // number: 0 form, 1 loading, 2 failed, 3 loaded. A page added in between shifts those that
    // follow.
    pages_ = new QStackedWidget;
    form_ = makeForm();
    auto* formScroll = new QScrollArea;
    formScroll->setObjectName(QStringLiteral("unlinkedScroll"));
    formScroll->setFrameShape(QFrame::NoFrame);
    formScroll->setWidgetResizable(true);
    // The controls inside take the focus; the area itself would be a stop with no name and no ring.
    formScroll->setFocusPolicy(Qt::NoFocus);
    formScroll->setWidget(form_);
    pages_->addWidget(formScroll);

    loading_ = new QWidget;
    loading_->setObjectName(QStringLiteral("loadingState"));
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->setAlignment(Qt::AlignCenter);
    auto* spinner = new PanelProgressIndicator(env_, 24);
    spinner->setAccessibleName(qs(localized("Loading usage", env_.locale)));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    pages_->addWidget(loading_);

    failed_ = makeFailed();
    pages_->addWidget(failed_);

    // Starts out empty. rebuildLoaded() supplies the content and takes the lack of a widget as a
    // sign that nothing is built yet.
    loaded_ = new QScrollArea;
    loaded_->setObjectName(QStringLiteral("loadedScroll"));
    loaded_->setFrameShape(QFrame::NoFrame);
    loaded_->setWidgetResizable(true);
    loaded_->setFocusPolicy(Qt::NoFocus);
    pages_->addWidget(loaded_);
    root->addWidget(pages_, 1);

    followStore();
    refreshState();
    if (env_.appearance) {
        // The loaded page's texts follow the look by themselves; its drawn pieces (marks, swatches,
        // framed code) take their colours when made, so it is made again.
        connect(env_.appearance, &AppearanceService::changed, this, [this] {
            // Other states have nothing built to colour anew; the form and the failure page follow
            // the look by themselves.
            if (state() == State::linked) remakeLoaded();
        });
    }
    if (env_.minuteTick) {
        // Past midnight "today" is another day: the day-bound sections follow it.
        connect(env_.minuteTick, &MinuteTick::tick, this, [this] {
            // Checked on each tick but cheap: a rebuild is asked for only when the local day
            // differs from the one the page was built on.
            if (todayKey() != builtToday_) rebuildLoaded();
        });
    }
}

// Connects the view to its current store and to no other. The old connection is dropped first, or
// a store that has been left would go on refreshing the page.
void TokensProfileView::followStore() {
    if (storeConnection_) disconnect(storeConnection_);
    ownBridge_.reset();
    CoreChangeBridge* bridge = nullptr;
    // A store of the model uses the bridge the environment already has for it. If there is none,
    // or the store is not the model's, the view makes a bridge of its own over the store's change
    // signal.
    if (env_.model && store_ == &env_.model->tokensProfile()) bridge = env_.tokensProfileChanges;
    if (env_.model && store_ == &env_.model->demoTokensProfile()) bridge = env_.demoTokensProfileChanges;
    if (!bridge && store_) {
        ownBridge_ = std::make_unique<CoreChangeBridge>(store_->changed);
        bridge = ownBridge_.get();
    }
    if (bridge) storeConnection_ = connect(bridge, &CoreChangeBridge::changed, this, &TokensProfileView::storeChanged);
}

void TokensProfileView::storeChanged(int) { refreshState(); }

// A loaded profile wins over loading and errors, so a refresh, even a failed one, leaves the
// sections on view. Loading and failed are thus possible only while there is a username but no
// profile yet.
TokensProfileView::State TokensProfileView::state() const {
    if (!store_ || !store_->username()) return State::unlinked;
    if (store_->profile()) return State::linked;
    return store_->isLoading() ? State::loading : State::failed;
}

// Brings everything on view in line with the store. It is called after each store signal, so it
// must stay cheap when little has changed; rebuildLoaded() does its own check for that.
void TokensProfileView::refreshState() {
    // A newly linked user (or the other store) starts on today again.
    std::optional<std::string> username;
    if (store_ && store_->profile()) username = store_->profile()->user.username;
    // The name is taken from the loaded profile, so losing the profile counts as a change too and
    // drops the selected day. A reload that brings the same user keeps it.
    if (username != shownUsername_) {
        if (shownUsername_ || username) selectedDate_.reset();
        shownUsername_ = username;
    }
    const State current = state();
    pages_->setCurrentIndex(static_cast<int>(current == State::unlinked  ? 0
                                             : current == State::loading ? 1
                                             : current == State::failed  ? 2
                                                                         : 3));
    refreshForm();
    refreshActions();
    if (current == State::failed) {
        // The store may have no error to report here, so the general "could not load" text stands
        // in. The failed state implies a store, which makes the plain dereference valid.
        failedMessage_->setText(
            message(store_->error().value_or(TokensProfileError(TokensProfileError::Case::unavailable)), env_.locale));
    }
    if (current == State::linked) rebuildLoaded();
}

// Builds the linking form once. It holds no profile data; the parts that vary, namely the error,
// the button's state and the spinner, are kept in fields for refreshForm().
QWidget* TokensProfileView::makeForm() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("linkingForm"));
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* column = new QVBoxLayout;
    column->setSpacing(26);
    auto* inner = new QWidget;
    inner->setMaximumWidth(440);
    inner->setLayout(column);
    outer->addStretch(1);
    // Stretches of 1, 100 and 1 give the column nearly all the width until it reaches its maximum
    // of 440; what is left then goes to the two sides and centres it.
    outer->addWidget(inner, 100);
    outer->addStretch(1);

    // The form's pieces rise into place one after another when the page first shows.
    int entrance = 0;
    // The number passed on rises by one per call, so the pieces get 0, 1, 2 and 3 in the order
    // they are added. The counter is a local taken by reference, so this lambda must not be kept
    // beyond makeForm(). Reduced motion is handed over as a question, not as today's answer.
    auto enter = [this, &entrance](QWidget* piece) {
        EntranceCascade::attach(piece, entrance++, [this] { return env_.reducedMotion(); });
        return piece;
    };
    column->addWidget(enter(new TokensUsageIntro(env_)));
    column->addWidget(enter(new TokensSetupStep(env_, 1, "Install the usage tracker on your computer",
                                                "It reads usage from the coding agents you already use.",
                                                new TokensCLISetupGuide(env_))));
    auto* stepContent = new QWidget;
    auto* rows = new QVBoxLayout(stepContent);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("usernameField"));
    field_->setPlaceholderText(qs(localized("Username", env_.locale)));
    connect(field_, &QLineEdit::returnPressed, this, &TokensProfileView::linkDraft);
    // Each edit checks again whether there is a name to link, which keeps the button's state in
    // step with the field.
    connect(field_, &QLineEdit::textChanged, this, &TokensProfileView::refreshForm);
    rows->addWidget(field_);
    formError_ = tokensLabel({}, Fonts::callout(), env_, ThemeColor::dangerText);
    formError_->setObjectName(QStringLiteral("formError"));
    formError_->setWordWrap(true);
    rows->addWidget(formError_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    linkButton_ = new PrimaryButton(env_, qs(localized("Link to this computer", env_.locale)));
    linkButton_->setObjectName(QStringLiteral("linkButton"));
    connect(linkButton_, &QPushButton::clicked, this, &TokensProfileView::linkDraft);
    buttons->addWidget(linkButton_);
    linkSpinner_ = new PanelProgressIndicator(env_, 14);
    linkSpinner_->setObjectName(QStringLiteral("linkSpinner"));
    buttons->addWidget(linkSpinner_);
    buttons->addStretch(1);
    auto* demo = new QPushButton(qs(localized("Explore Demo", env_.locale)));
    demo->setObjectName(QStringLiteral("exploreDemo"));
    demo->setFlat(true);
    demo->setCursor(Qt::PointingHandCursor);
    // In the accent, with no frame; the shared ring round its whole box when focused.
    setLookColor(demo, env_.appearance, ThemeColor::accent, QPalette::WindowText);
    FocusRing::attach(demo, 6);
    // Widens the button by twice the ring's room on either side, so the focus ring stands clear of
    // the text.
    demo->setMinimumWidth(demo->sizeHint().width() + 4 * FocusRing::kRoom);
    connect(demo, &QPushButton::clicked, this, &TokensProfileView::exploreDemo);
    buttons->addWidget(demo);
    rows->addLayout(buttons);
    column->addWidget(enter(new TokensSetupStep(env_, 2, "Enter your GitHub username",
                                                "Use the account you signed in with in step 1.", stepContent)));
    column->addWidget(enter(makeTokensPartnershipNote(env_, ThemeColor::secondaryText)));
    column->addStretch(1);
    return page;
}

// Called for store changes and for typing. It leaves the field's text alone, so a refresh never
// disturbs a name that is being entered.
void TokensProfileView::refreshForm() {
    const bool loading = store_ && store_->isLoading();
    // The two branches differ in type, so the result is a temporary optional; binding it to a
    // const reference keeps it alive to the end of the method.
    const auto& error = store_ ? store_->error() : std::nullopt;
    formError_->setVisible(error.has_value());
    if (error) formError_->setText(message(*error, env_.locale));
    // A field with nothing but white space counts as empty, and a running load turns the button
    // off, so a second link cannot be started with it.
    linkButton_->setEnabled(!loading && !trimWhitespaceAndNewlines(field_->text().toStdString()).empty());
    linkSpinner_->setVisible(loading);
}

// Builds the failure page without its message, which refreshState() fills in whenever this page is
// chosen.
QWidget* TokensProfileView::makeFailed() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("failedState"));
    auto* outer = new QVBoxLayout(page);
    outer->setAlignment(Qt::AlignCenter);
    auto* box = new QWidget;
    box->setMaximumWidth(420);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(14);
    failedMessage_ = tokensLabel({}, Fonts::body(), env_, ThemeColor::primaryText);
    failedMessage_->setObjectName(QStringLiteral("failedMessage"));
    failedMessage_->setWordWrap(true);
    failedMessage_->setAlignment(Qt::AlignHCenter);
    column->addWidget(failedMessage_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    auto* again = new PrimaryButton(env_, qs(localized("Try Again", env_.locale)));
    again->setObjectName(QStringLiteral("tryAgain"));
    connect(again, &QPushButton::clicked, this, &TokensProfileView::reloadProfile);
    buttons->addWidget(again);
    auto* unlink = new QPushButton(qs(localized("Unlink", env_.locale)));
    unlink->setObjectName(QStringLiteral("unlink"));
    connect(unlink, &QPushButton::clicked, this, &TokensProfileView::unlinkProfile);
    buttons->addWidget(unlink);
    buttons->addStretch(1);
    column->addLayout(buttons);
    outer->addWidget(box, 0, Qt::AlignCenter);
    return page;
}

// Sets the action bar and rebuilds both of its menus from the store's present state. It goes by
// the username, not by a loaded profile, so that refreshing and unlinking remain possible while a
// load runs or after one has failed.
void TokensProfileView::refreshActions() {
    const bool linked = store_ && store_->username();
    actions_->setVisible(linked);
    if (!linked) return;
    const bool loading = store_->isLoading();
    refresh_->setEnabled(!loading);
    refresh_->setVisible(!loading);
    refreshSpinner_->setVisible(loading);
    refreshSpinner_->setAccessibleName(qs(localized("Loading usage", env_.locale)));

    const auto& profile = store_->profile();
    // Receipts need a loaded profile that is not banned. During printing the button stays visible
    // but is turned off, and the today section is told as well, so its own print button agrees
    // with the bar.
    share_->setVisible(profile && !profile->isBanned);
    share_->setEnabled(!printing_);
    if (todaySection_) todaySection_->setPrinting(printing_);
    auto* shareMenu = share_->menu();
    shareMenu->clear();
    if (profile && !profile->isBanned) {
        // Today is offered only once it has some tokens; the period entries below do not depend on
        // that.
        if (profile->day(todayKey()).totals.tokens > 0) {
            auto* today = shareMenu->addAction(qs(localized("Today", env_.locale)));
            today->setObjectName(QStringLiteral("shareToday"));
            connect(today, &QAction::triggered, this, &TokensProfileView::printTodayReceipt);
        }
        for (const auto range : kAllTokensAnalysisRanges) {
            auto* item = shareMenu->addAction(tokensAnalysisRangeTitle(range, env_.locale));
            connect(item, &QAction::triggered, this, [this, range] { printRangeReceipt(range); });
        }
    }

    // The demo has no public profile to open and nothing to unlink.
    profileActions_->setVisible(!store_->isDemo());
    auto* menu = profileActions_->menu();
    menu->clear();
    auto* open = menu->addAction(
        qs(localizedFormat("Open on %@", {std::string(endpoints::kTokenLeaderboardName)}, env_.locale)));
    open->setObjectName(QStringLiteral("openPublicProfile"));
    connect(open, &QAction::triggered, this, &TokensProfileView::openPublicProfile);
    menu->addSeparator();
    auto* unlink = menu->addAction(qs(localized("Unlink", env_.locale)));
    unlink->setObjectName(QStringLiteral("unlinkAction"));
    connect(unlink, &QAction::triggered, this, &TokensProfileView::unlinkProfile);
}

void TokensProfileView::linkDraft() {
    if (store_) store_->link(field_->text().toStdString());
}

// Loads the linked name again. The Refresh button and "Try Again" both come here, and the outcome
// arrives as a store change.
void TokensProfileView::reloadProfile() {
    if (store_ && store_->username()) store_->load(*store_->username());
}

void TokensProfileView::unlinkProfile() {
    // The scope object lives until the method returns, so the whole of unlink() runs inside it. As
    // an unnamed temporary it would end before the call.
    const UserChanges::Scope unlink;
    if (store_) store_->unlink();
}

void TokensProfileView::exploreDemo() {
    // Just sets the flag. The page itself changes when the model reports that property and the
    // handler in the constructor switches stores.
    if (env_.model) env_.model->setIsDemoMode(true);
}

void TokensProfileView::openPublicProfile() {
    if (!store_ || !store_->username()) return;
    // The name goes into the address as one escaped path segment.
    if (const auto url = TokensProfileLinks::publicProfile(*store_->username())) env_.openUrl(*url);
}

// The three print methods share one pattern: refuse while a receipt is printing, raise printing_,
// turn the buttons off, hand the printer a function that makes the request, and undo both when it
// reports back. The flag is raised before refreshActions(), which reads it.
void TokensProfileView::printTodayReceipt() {
    if (printing_ || !store_ || !store_->profile()) return;
    const auto today = todayKey();
    printing_ = true;
    refreshActions();
    auto* printer = env_.receiptPrinter ? env_.receiptPrinter : &TokensReceiptPrinter::immediate();
    // The printer may finish after this view is gone. The guarded pointer is then null, and the
    // callback returns without touching it.
    QPointer<TokensProfileView> self(this);
    // The profile, the day and the time are captured at the click, so a store reload or midnight
    // passing before the request is made does not change the receipt. Holding the shared profile
    // also keeps it alive until then.
    printer->printFrom([profile = store_->profile(), today,
                        now = env_.now()] { return TokensReceiptRequest::day(*profile, today, now); },
                       [self] {
                           if (!self) return;
                           self->printing_ = false;
                           self->refreshActions();
                       });
}

void TokensProfileView::printRangeReceipt(TokensAnalysisRange range) {
    if (printing_ || !store_ || !store_->profile()) return;
    printing_ = true;
    refreshActions();
    auto* printer = env_.receiptPrinter ? env_.receiptPrinter : &TokensReceiptPrinter::immediate();
    QPointer<TokensProfileView> self(this);
    printer->printFrom(
        [profile = store_->profile(), range, today = todayKey(), now = env_.now()] {
            // The analysis of the range runs when the printer asks for the request, not in the
            // click itself.
            return TokensReceiptRequest::period(profile->analysis(range), today, now);
        },
        [self] {
            if (!self) return;
            self->printing_ = false;
            self->refreshActions();
        });
}

// Prints any day, as asked for by the today section. The request takes the whole profile and names
// the day within it, while the insights are worked out as of today.
void TokensProfileView::printDayReceipt(const QString& dayKey) {
    if (printing_ || !store_ || !store_->profile()) return;
    printing_ = true;
    refreshActions();
    auto* printer = env_.receiptPrinter ? env_.receiptPrinter : &TokensReceiptPrinter::immediate();
    QPointer<TokensProfileView> self(this);
    printer->printFrom(
        [profile = store_->profile(), day = dayKey.toStdString(), today = todayKey(), now = env_.now()] {
            return TokensReceiptRequest{Uuid::random(), *profile, TokensInsights::make(*profile, today), day, now};
        },
        [self] {
            if (!self) return;
            self->printing_ = false;
            self->refreshActions();
        });
}

// Builds the loaded page anew when something it shows has changed. The order matters: check, note
// what is being built, save the scroll position, rolling figures and focus from the old page, take
// that page out, build the new one, and then restore what was saved.
void TokensProfileView::rebuildLoaded() {
    if (state() != State::linked) return;
    // The store's profile is shared and never changes: the page keeps the same object, not a copy.
    const auto shared = store_->profile();
    const auto& profile = *shared;
    const std::string day = displayedDay();
    const std::string today = todayKey();
    // The page depends on these four: the profile object, the error, the displayed day and today.
    // Profiles are compared by identity, so a reload that brings a new object rebuilds even with
    // equal figures. The last test covers the first build.
    if (builtProfile_ == shared && builtError_ == store_->error() && builtDay_ == day && builtToday_ == today &&
        loaded_->widget()) {
        return;
    }
    // A new day keeps the header: its picture is not fetched again.
    QWidget* header = builtProfile_ == shared && header_ ? header_.data() : nullptr;
    builtProfile_ = shared;
    builtError_ = store_->error();
    builtDay_ = day;
    builtToday_ = today;
    // The sections are made anew for the new day; the reader stays where they were on the page.
    const int scrolled = loaded_->verticalScrollBar()->value();
    // The figures that roll keep what they showed, to roll from it on the new page.
    const auto shownFigures = RollingNumberLabel::shownFigures(loaded_->widget());
    // A day picked from the heatmap with the keyboard keeps the keyboard in the new heatmap.
    QWidget* focus = QApplication::focusWidget();
    // Looked up before the old page leaves the scroll area; afterwards the old heatmap is no
    // longer inside it and the test would fail.
    const bool heatmapFocused = qobject_cast<TokensHeatmapGrid*>(focus) && loaded_->isAncestorOf(focus);
    // The section whose click asked for this may still be on the call stack: its page goes later.
    if (auto* old = loaded_->takeWidget()) old->deleteLater();

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("loadedContent"));
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(40, 32, 40, 32);
    auto* content = new QWidget;
    // The page has margins of 40 on both sides, so 820 of content fills a page 900 wide.
    content->setMaximumWidth(900 - 80);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(44);
    outer->addStretch(1);
    outer->addWidget(content, 100);
    outer->addStretch(1);

    // A kept header still belongs to the old page at this point. Adding it to the new column moves
    // it over before the old page's delayed deletion runs, which would otherwise take the header
    // with it.
    header_ = header ? header : makeHeader(profile);
    column->addWidget(header_);
    if (store_->error()) {
        auto* line =
            tokensLabel(message(*store_->error(), env_.locale), Fonts::callout(), env_, ThemeColor::dangerText);
        line->setObjectName(QStringLiteral("errorLine"));
        line->setWordWrap(true);
        column->addWidget(line);
    }
    // A banned profile gets the header, an error line if there is one, and the notice. It returns
    // before any usage figures are worked out.
    if (profile.isBanned) {
        column->addWidget(makeUnavailableNotice(profile));
        column->addStretch(1);
        showLoaded(page, scrolled);
        return;
    }
    // Figures that cost time come from a cache keyed by the profile, the day and the locale. Month
    // names are passed as a function, so no work goes into them unless the cache calls it.
    const auto& derived = derivedCache_.derived(shared, today, env_.locale, [this] { return monthTitles(); });
    // Takes the month's insights from the cache if they are there and works them out otherwise.
    // The today section and the overview share this one result, so their figures agree.
    const auto monthInsights = derived.rangeInsights.count(TokensAnalysisRange::month)
                                   ? derived.rangeInsights.at(TokensAnalysisRange::month)
                                   : TokensInsights::make(profile.analysis(TokensAnalysisRange::month), today);
    todaySection_ = new TokensTodaySection(env_, profile, day, today, monthInsights, printing_);
    connect(todaySection_, &TokensTodaySection::printRequested, this, &TokensProfileView::printDayReceipt);
    auto* usageChart = new TokensUsageChartSection(env_, shared, TokensUsageChartModel::chartWindows(derived.analyses),
                                                   derived.providerIDs, usageChartState_, day);
    // The chart's state is only stored, with no rebuild: it is there for the chart on the next
    // page, which would otherwise open with its defaults after each change of day.
    connect(usageChart, &TokensUsageChartSection::stateChanged, this,
            [this](const TokensUsageChartState& state) { usageChartState_ = state; });
    auto* contributions =
        new ContributionsSection(env_, derived.heatmap, day, new ContributionsDaySummary(env_, profile, day));

    column->addWidget(todaySection_);
    // A picked day goes through selectDay() and setSelectedDate() back into this method, which
    // replaces the very section that sent the signal.
    connect(todaySection_, &TokensTodaySection::daySelected, this, &TokensProfileView::selectDay);
    column->addWidget(new BreakdownSection(env_, profile, derived, day, breakdownChoice_));
    column->addWidget(usageChart);
    column->addWidget(contributions);
    connect(contributions, &ContributionsSection::daySelected, this, &TokensProfileView::selectDay);
    column->addWidget(makeOverview(profile, monthInsights));
    auto* mix = new TokensTokenMixSection(env_, profile, derived, mixRange_);
    column->addWidget(mix);
    // Only remembers the range for the next page. setMixRange() is the way in from outside and
    // does remake the page.
    connect(mix, &TokensTokenMixSection::rangeChanged, this, [this](TokensAnalysisRange range) { mixRange_ = range; });
    // Habits and MCP servers are left out entirely when there is no data, so no empty headings
    // appear.
    if (derived.habits) column->addWidget(new TokensHabitsSection(env_, *derived.habits));
    if (!profile.mcpServers.empty()) column->addWidget(new TokensMcpServersSection(env_, profile.mcpServers));
    // For the demo profile no username is passed on, so the line does not lead to a public page
    // for a made-up user.
    auto* attribution =
        makeTokensAttribution(env_, profile.isDemo ? std::nullopt : std::optional<std::string>(profile.user.username),
                              ThemeColor::secondaryText);
    column->addWidget(attribution, 0, Qt::AlignHCenter);
    column->addStretch(1);
    showLoaded(page, scrolled);
    // Done after the page is in the scroll area, since focus belongs to widgets of the window on
    // view. The section may have no grid, hence the test.
    if (heatmapFocused && contributions->grid()) contributions->grid()->setFocus(Qt::OtherFocusReason);
    // Comes last, when all the new figures exist and can be set against the old ones.
    RollingNumberLabel::rollFrom(shownFigures, page, env_.reducedMotion());
}

void TokensProfileView::showLoaded(QWidget* page, int scrolled) {
    loaded_->setWidget(page);
    // The scroll range follows the new page's height at once, so the old position can be restored.
    page->adjustSize();
    // With a page 2400 high in a viewport of 700 the range is 0 to 1700. An old position of 1900
    // is then cut to 1700, and a page shorter than the viewport gets 0.
    loaded_->verticalScrollBar()->setRange(0, std::max(0, page->height() - loaded_->viewport()->height()));
    loaded_->verticalScrollBar()->setValue(scrolled);
}

// Builds the avatar, the name row, the handle and the "Updated" pill. rebuildLoaded() keeps the
// result for as long as the same profile object is shown, so it must hold nothing tied to the
// selected day, and its callbacks must not keep the `profile` reference.
QWidget* TokensProfileView::makeHeader(const TokensProfile& profile) {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("profileHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TokensAvatarView(env_, profile));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    // A display name that is missing or blank gives way to the username, so the header always has
    // the profile's best available name.
    const auto name = nonBlankTrimmed(profile.user.displayName).value_or(profile.user.username);
    auto* nameLabel = new ElidedLabel(qs(name));
    nameLabel->setObjectName(QStringLiteral("profileName"));
    nameLabel->setFont(Fonts::system(17, QFont::DemiBold));
    setTextColor(nameLabel, env_, ThemeColor::primaryText);
    nameRow->addWidget(nameLabel);
    if (profile.user.verified) {
        // The header outlives changes of look (a new day or range keeps it): what it tints follows.
        auto* badge = new QLabel;
        badge->setFixedSize(14, 14);
        setLookPixmap(badge, env_.appearance, "checkmark.seal.fill", 14, LookColor(&TokensColors::accent));
        badge->setObjectName(QStringLiteral("verifiedBadge"));
        badge->setAccessibleName(qs(localized("Verified", env_.locale)));
        nameRow->addWidget(badge);
    }
    // The rank is shown only for a profile that covers all time, and only if the user has one.
    if (profile.period == TokensProfilePeriod::all && profile.user.rank) {
        auto* rank = new QToolButton;
        rank->setObjectName(QStringLiteral("rankLink"));
        rank->setAutoRaise(true);
        rank->setText(qs(localizedFormat("Rank #%lld", {*profile.user.rank}, env_.locale)));
        rank->setText(rank->text() + QStringLiteral(" \u2197"));
        rank->setToolButtonStyle(Qt::ToolButtonTextOnly);
        rank->setFont(Fonts::system(10, QFont::DemiBold));
        followAppearance(rank, env_.appearance, [this, rank] {
            rank->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; "
                                               "border-radius: 10px; padding: 3px 9px; }")
                                    .arg(env_.color(ThemeColor::primaryText).name(),
                                         env_.color(ThemeColor::cardBackground).name(),
                                         env_.color(ThemeColor::divider).name()));
        });
        rank->setCursor(Qt::PointingHandCursor);
        rank->setToolTip(PanelText::plainTooltip(qs(localizedFormat(
            "Opens the leaderboard on %@", {std::string(endpoints::kTokenLeaderboardName)}, env_.locale))));
        connect(rank, &QToolButton::clicked, this, [this] { env_.openUrl(TokensProfileLinks::leaderboard()); });
        // Its style sheet draws no focus: the shared ring goes over its border.
        FocusRing::attach(rank, 10);
        nameRow->addWidget(rank);
    }
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    QFont mono = Fonts::caption();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    auto* handle = tokensLabel(QStringLiteral("@") + qs(profile.user.username), mono, env_, ThemeColor::secondaryText);
    handle->setObjectName(QStringLiteral("profileUsername"));
    names->addWidget(handle);
    row->addLayout(names, 1);
    if (profile.updatedAt) {
        auto* updated = new QToolButton;
        updated->setObjectName(QStringLiteral("updatedPill"));
        updated->setAutoRaise(true);
        updated->setText(qs(updatedAgoText(*profile.updatedAt, env_.now(), env_.locale)));
        // The style sets the text right after the icon's own width: the symbol carries room on both
        // sides, so it keeps clear of the text and stays centred when shown alone.
        constexpr int kSymbol = 12;
        constexpr int kRoom = 3;
        followAppearance(updated, env_.appearance, [this, updated] {
            const qreal ratio = updated->devicePixelRatioF();
            // The pixmap is made in device pixels: 12 + 2 * 3 = 18 wide and 12 high, so 36 by 24
            // at a ratio of 2. With the ratio set on it, the painting below works in logical units
            // again.
            QPixmap padded((QSizeF(kSymbol + 2 * kRoom, kSymbol) * ratio).toSize());
            padded.setDevicePixelRatio(ratio);
            padded.fill(Qt::transparent);
            QPainter painter(&padded);
            painter.drawPixmap(QPointF(kRoom, 0), SymbolIcon::pixmap("arrow.triangle.2.circlepath", kSymbol,
                                                                     env_.color(ThemeColor::secondaryText), ratio));
            // Painting has to end before the pixmap is copied into the icon.
            painter.end();
            updated->setIcon(QIcon(padded));
        });
        // Must match the padded pixmap's logical size, or the icon is scaled and the room at its
        // sides is lost.
        updated->setIconSize(QSize(kSymbol + 2 * kRoom, kSymbol));
        updated->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        updated->setFont(Fonts::system(10, QFont::Medium));
        updated->setCursor(Qt::PointingHandCursor);
        updated->setToolTip(PanelText::plainTooltip(
            qs(formatDateSkeleton(*profile.updatedAt, "yMMMdjmm", env_.locale, env_.timeZone))));
        connect(updated, &QToolButton::clicked, this, [this, updated] { showSubmitGuide(updated); });
        // Keeps the update time available to assistive tools when the pill shows its symbol alone.
        updated->setAccessibleName(updated->text());
        row->addWidget(updated, 0, Qt::AlignVCenter);
        // The header owns this object, so the bare `new` does not leak.
        new UpdatedPillFit(header, updated);
    }
    return header;
}

// Opens the guide as a popup that deletes itself when closed, so nothing keeps a pointer to it.
// Each click makes a new one.
void TokensProfileView::showSubmitGuide(QWidget* anchor) {
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("usageUpdatesPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setAutoFillBackground(true);
    QPalette palette = popover->palette();
    // Read once, when the popup is made; a later popup picks up a changed look.
    palette.setColor(QPalette::Window, env_.color(ThemeColor::windowBackground));
    popover->setPalette(palette);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(
        tokensLabel(qs(localized("How usage updates", env_.locale)), Fonts::headline(), env_, ThemeColor::primaryText));
    column->addWidget(new TokensSubmitGuide(env_));
    popover->setFixedWidth(460);
    // The width is fixed first because the height of wrapped text depends on it. The final size is
    // then known when the popup is placed, and it is shown only after that, so it does not jump.
    popover->adjustSize();
    // Ending at the pill's right edge, inside the screen wherever the window stands.
    ScreenFit::keepBeside(popover, anchor, Qt::AlignRight, 4);
    popover->show();
}

QWidget* TokensProfileView::makeUnavailableNotice(const TokensProfile& profile) {
    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("unavailableNotice"));
    auto* column = new QVBoxLayout(notice);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(tokensLabel(qs(localized("This profile is not available.", env_.locale)), Fonts::body(), env_,
                                  ThemeColor::primaryText));
    // The reason is optional: a blank one adds no line, and the notice stands alone.
    if (const auto reason = nonBlankTrimmed(profile.banReason)) {
        auto* text = tokensLabel(qs(*reason), Fonts::body(), env_, ThemeColor::secondaryText);
        text->setObjectName(QStringLiteral("banReason"));
        text->setWordWrap(true);
        column->addWidget(text);
    }
    return notice;
}

// Works in two stages: it first collects the stats as plain title, value and detail texts, then
// lays them out as equal cells in a card. A new stat needs only an entry in the list.
QWidget* TokensProfileView::makeOverview(const TokensProfile& profile, const TokensInsights& insights) {
    // Figures start from the display locale, while titles and sentences use the page's locale. The
    // `in` helper below settles the figures' language per title.
    const std::string& locale = tokensDisplayLocale();
    const auto dash = QStringLiteral("\u2014");
    // The title is an English key: it chooses the language of the figures and is translated when
    // the cell is made. It is kept as a bare pointer, so it has to be a string literal.
    struct Stat {
        const char* title;
        QString value;
        QString detail;
    };
    std::vector<Stat> stats;
    // Each stat's figures read in the language of its title.
    const auto in = [&locale](const char* title) { return textLocale(title, locale); };
    stats.push_back({"Total tokens", qs(formatTokenCount(profile.stats.totalTokens, in("Total tokens"))),
                     qs(formatCompactCost(profile.stats.totalCost, in("Total tokens")))});
    if (const auto& pace = insights.pace) {
        // Without a cost the pace is told in tokens, so a profile with no priced usage does not
        // show a pace of zero money.
        const QString value = pace->cost <= 0 ? qs(formatTokenCount(pace->monthlyTokens, in("Monthly pace")))
                                              : qs(formatCompactCost(pace->monthlyCost, in("Monthly pace")));
        constexpr const char* kVersus = "%@ vs prior %lld days";
        // The percentage is formatted in the language the sentence turns out to have, so a figure
        // and the words around it do not mix two languages.
        const std::string versusIn = textLocale(kVersus, env_.locale);
        // A change of -0.12 becomes a down arrow and the percentage of 0.12: the arrow carries the
        // sign, so the figure is made positive. An infinite rise keeps its up arrow, but its
        // figure is set to 0.
        const auto change = [&versusIn](double value) {
            // A value that is not a number is not "0 or more", so it takes the down arrow.
            return std::string(value >= 0 ? "\u2191 " : "\u2193 ") +
                   formatPercent(std::isfinite(value) ? std::fabs(value) : 0, 0, versusIn);
        };
        // With no earlier period to compare with, the detail names the window the pace is based
        // on.
        const QString detail =
            pace->change
                ? qs(localizedFormat(kVersus, {change(*pace->change), static_cast<std::int64_t>(pace->window)},
                                     versusIn))
                : qs(localizedFormat("Last %lld days", {static_cast<std::int64_t>(pace->window)}, env_.locale));
        stats.push_back({"Monthly pace", value, detail});
    } else {
        // The cell stays, with a dash, so the row has the same five stats for each profile.
        stats.push_back({"Monthly pace", dash, {}});
    }
    stats.push_back(
        {"Per active day",
         insights.costPerActiveDay <= 0 ? qs(formatTokenCount(insights.tokensPerActiveDay, in("Per active day")))
                                        : qs(formatCompactCost(insights.costPerActiveDay, in("Per active day"))),
         qs(localizedFormat(
             "%lld of %lld days active",
             {static_cast<std::int64_t>(insights.activeDays), static_cast<std::int64_t>(insights.rangeDays)},
             env_.locale))});
    stats.push_back(
        {"Streak", qs(localizedFormat("%lld days", {static_cast<std::int64_t>(insights.currentStreak)}, env_.locale)),
         qs(localizedFormat("Longest %lld days", {static_cast<std::int64_t>(insights.longestStreak)}, env_.locale))});
    // The two parts are independent: a missing hit rate shows a dash, and a missing price per
    // million tokens leaves the detail line out.
    stats.push_back({"Cache hit rate",
                     insights.cacheHitRate ? qs(formatPercent(*insights.cacheHitRate, 0, in("Cache hit rate"))) : dash,
                     insights.costPerMillionTokens
                         ? qs(localizedFormat("%@ per 1M tokens", {formatCost(*insights.costPerMillionTokens, locale)},
                                              env_.locale))
                         : QString()});

    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    for (std::size_t i = 0; i < stats.size(); ++i) {
        // Rules go between cells, not at the ends: five stats get four rules.
        if (i > 0) line->addWidget(new TokensProfileRule(env_, true));
        auto* cell = new QWidget;
        cell->setObjectName(QStringLiteral("overviewStat"));
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(14, 0, 14, 0);
        column->setSpacing(4);
        auto* title =
            tokensLabel(qs(localized(stats[i].title, env_.locale)), Fonts::caption(), env_, ThemeColor::secondaryText);
        title->setObjectName(QStringLiteral("statTitle"));
        // Four titles side by side: at a large text size they wrap rather than widen the page.
        title->setWordWrap(true);
        column->addWidget(title);
        auto* value = new ElidedLabel(stats[i].value, Qt::ElideRight, 0.6);
        value->setObjectName(QStringLiteral("statValue"));
        value->setFont(Fonts::monospacedDigits(Fonts::system(20, QFont::DemiBold)));
        setTextColor(value, env_, ThemeColor::primaryText);
        column->addWidget(value);
        if (!stats[i].detail.isEmpty()) {
            auto* detail = tokensLabel(stats[i].detail, Fonts::caption2(), env_, ThemeColor::secondaryText);
            detail->setObjectName(QStringLiteral("statDetail"));
            detail->setWordWrap(true);
            column->addWidget(detail);
        }
        // Takes up the spare height at the bottom, so titles and values stay at the top when a
        // neighbour's text wraps onto more lines.
        column->addStretch(1);
        // Equal stretch shares the width evenly among the cells, while the rules between them keep
        // their fixed width of 1.
        line->addWidget(cell, 1);
    }
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("overviewSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new TokensSectionTitle(env_, qs(localized("Overview", env_.locale))));
    column->addWidget(new TokensProfileCard(env_, row, 18));
    return section;
}

}  // namespace tallimo
