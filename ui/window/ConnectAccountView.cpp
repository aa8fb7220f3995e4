/*
 * Builds and runs the sheet that connects a new account or renews an existing one, with
 * `reconnecting_` deciding which. Choosing a tile only writes the service to the model; that
 * change, like the sign-in's own changes and typing in the panel, comes back through a bridge or
 * signal to `update()`, which derives visibility, texts and size afresh. The primary button goes
 * through `primaryAction()` to `submit()`, and success returns by `finishConnection()`, which
 * tells the owner and accepts. Accepting and rejecting both pass through `done()`, where the
 * sign-in is cancelled and the typed secrets cleared.
 */
#include "ui/window/ConnectAccountView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

#include "core/app/catalog/AppModel.h"
#include "core/app/catalog/ConnectionCatalog.h"
#include "core/platform/Localization.h"
#include "core/platform/Logger.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "ui/components/Controls.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Fonts.h"
#include "ui/components/LinkLabel.h"
#include "ui/components/ProgressLine.h"
#include "ui/components/QtText.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/SheetChrome.h"
#include "ui/components/SymbolIcon.h"
#include "ui/components/ThemeFollow.h"
#include "ui/window/ConnectProviderTile.h"
#include "ui/window/SignInPanel.h"

namespace tallimo {

namespace {

// Opens a label's one link from the keyboard (Return or Space) while the label holds the focus.
class KeyOpensLink final : public QObject {
public:
    // The label is also the parent, so it owns this filter and a caller may create one with a bare
    // `new`.
    KeyOpensLink(QLabel* label, std::function<void()> open) : QObject(label), open_(std::move(open)) {
        label->installEventFilter(this);
    }

protected:
    // Returning true consumes the key press. Passed on, Return would travel from the label up to
    // the dialog, which would click its default button as well as open the link.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                open_();
                return true;
            default:
                return false;
        }
    }

private:
    std::function<void()> open_;
};

// The rounded card the sign-in panel sits on.
class SignInCard final : public QWidget {
public:
    static constexpr double kCornerRadius = 12;
    static constexpr int kPadding = 20;

    // The environment is held by reference and read again at each paint, so it must outlive the
    // card. A theme change therefore needs only a repaint; `qOverload<>` picks the argument-free
    // `update` among the overloads of `QWidget`.
    SignInCard(const ViewEnvironment& environment, QWidget* parent) : QWidget(parent), environment_(environment) {
        if (environment_.appearance) {
            connect(environment_.appearance, &AppearanceService::changed, this, qOverload<>(&QWidget::update));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The 1-pixel pen is centred on the path, so the half-pixel inset keeps the border whole.
        // In a card 100 wide the path runs from 0.5 to 99.5 and the stroke covers 0 to 100;
        // without the inset the outer half would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
        painter.fillPath(shape, environment_.color(ThemeColor::windowBackground));
        painter.setPen(QPen(environment_.color(ThemeColor::divider), 1));
        painter.drawPath(shape);
    }

private:
    const ViewEnvironment& environment_;
};

// The button's words while no sign-in runs. Kimi and Muse Code start by asking for a code, and the
// same pair is tested in `update()` for the progress text, so a further service of that kind
// belongs in both places. A service without a case of its own gets the browser wording.
QString primaryTitleFor(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::glm:
            return localizedText("Connect GLM");
        case UsageProvider::minimax:
            return localizedText("Connect MiniMax");
        case UsageProvider::qoder:
            return localizedText("Connect Qoder");
        case UsageProvider::deepseek:
            return localizedText("Connect DeepSeek");
        case UsageProvider::opencodego:
            return localizedText("Connect OpenCode Go");
        case UsageProvider::commandcode:
            return localizedText("Connect Command Code");
        case UsageProvider::kimi:
        case UsageProvider::musecode:
            return localizedText("Get Verification Code");
        default:
            return localizedText("Continue in Browser");
    }
}

}  // namespace

// The queue and the browser are read out of `loginEnvironment` before it is moved into `login_`.
// `loginChanges_` needs a finished `login_`, and `jobs_` needs `mainQueue_`; members are
// initialised in the order the class declares them, so that order must keep this sequence.
ConnectAccountView::ConnectAccountView(const ViewEnvironment& environment, ProviderLogin::Environment loginEnvironment,
                                       Options options, QWidget* parent)
    : QDialog(parent),
      environment_(environment),
      reconnecting_(std::move(options.reconnecting)),
      onConnected_(std::move(options.onConnected)),
      mainQueue_(loginEnvironment.mainQueue),
      opener_(loginEnvironment.browser),
      login_(std::make_unique<ProviderLogin>(std::move(loginEnvironment))),
      loginChanges_(std::make_unique<CoreChangeBridge>(login_->changed)),
      jobs_(mainQueue_, WorkerJobs::Ending::detach) {
    setObjectName(QStringLiteral("ConnectAccountView"));
    // A filter on the application object sees the events of the objects throughout the program, so
    // `eventFilter()` has to check which object is watched before acting.
    QCoreApplication::instance()->installEventFilter(this);
    setWindowTitle(localizedText(reconnecting_ ? "Reconnect" : "Connect Account"));
    setFixedWidth(kWidth);
    SheetChrome::apply(*this, environment_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The layout sets both the minimum and the maximum size of the dialog, so the sheet follows
    // its content as parts appear and vanish and cannot be dragged to another height.
    outer->setSizeConstraint(QLayout::SetMinAndMaxSize);

    // The form scrolls inside a sheet no taller than the screen, so the buttons below always show.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("sheetScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // The sheet's width, whatever the form holds: the layout's size constraint would otherwise
    // narrow a reconnect sheet (no service grid) below the width its form's height is measured at,
    // and the form then scrolled at the sheet's own size.
    scroll_->setMinimumWidth(kWidth);
    // The scroll area, its viewport and the form all leave their background unpainted; one that
    // filled its own would cover the sheet's background behind the form.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    content_ = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    title_ = new QLabel(localizedText(reconnecting_ ? "Reconnect" : "Connect Account"), content);
    title_->setObjectName(QStringLiteral("sheetTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(Fonts::system(17, QFont::Bold));
    subtitle_ = new QLabel(localizedText(reconnecting_ ? "Sign in again to reconnect this account."
                                                       : "Choose a service to start tracking your usage."),
                           content);
    subtitle_->setObjectName(QStringLiteral("sheetSubtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(Fonts::body());
    header->addWidget(title_);
    header->addWidget(subtitle_);
    column->addLayout(header);

    // A reconnect has its service fixed by the record, so it gets no grid: `chooser_` stays unset
    // and `tiles_` empty, which `tile()` and the loop in `update()` both cope with.
    if (!reconnecting_) {
        chooser_ = new QWidget(content);
        chooser_->setObjectName(QStringLiteral("providerGrid"));
        chooser_->setAccessibleName(localizedText("Provider"));
        auto* grid = new QGridLayout(chooser_);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(kGridSpacing);
        grid->setVerticalSpacing(kGridSpacing);
        int index = 0;
        for (const UsageProvider provider : supportedProviders()) {
            auto* tile = new ConnectProviderTile(environment_, provider, chooser_);
            // Fills the grid row by row. With three columns, for instance, index 4 would land in
            // row 1 (4 / 3), column 1 (4 % 3).
            grid->addWidget(tile, index / kGridColumns, index % kGridColumns);
            tiles_[provider] = tile;
            // The click does not touch the sheet itself. The model reports `connectingProvider`,
            // and the handler connected further down resets the error and refreshes, so a choice
            // made elsewhere takes the same path.
            connect(tile, &QAbstractButton::clicked, this, [this, provider] {
                if (environment_.model) environment_.model->setConnectingProvider(provider);
            });
            ++index;
        }
        for (int c = 0; c < kGridColumns; ++c) grid->setColumnStretch(c, 1);
        column->addWidget(chooser_);
    }

    museNotice_ = new QLabel(content);
    museNotice_->setObjectName(QStringLiteral("museCodeNotice"));
    // Our own sentence and our own address: the only markup is the escaped mail link.
    museNotice_->setTextFormat(Qt::RichText);
    setLookText(museNotice_, environment_.appearance, [](ThemeAppearance look) {
        const QString address = QString::fromLatin1(kSupportAddress);
        return localizedText(
                   "Muse Code connection is still in testing and may not succeed. If you encounter any issues, email")
                   .toHtmlEscaped() +
               QLatin1Char(' ') +
               linkMarkup(QStringLiteral("mailto:") + address, address, Theme::color(ThemeColor::accent, look)) +
               QLatin1Char('.');
    });
    museNotice_->setWordWrap(true);
    museNotice_->setFont(Fonts::callout());
    // With external links opened by the label itself, `linkActivated` would not be emitted.
    // Keeping this off sends the mouse through the same `mailSupport` as the keyboard.
    museNotice_->setOpenExternalLinks(false);
    // The whole notice is one Tab stop with the shared ring (its one link opens on Return or Space):
    // Tab moves on after it instead of walking round the link inside.
    museNotice_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    museNotice_->setFocusPolicy(Qt::TabFocus);
    museNotice_->setContentsMargins(FocusRing::kRoom + 2, FocusRing::kRoom + 1, FocusRing::kRoom + 2,
                                    FocusRing::kRoom + 1);
    FocusRing::attach(museNotice_, 4);
    const auto mailSupport = [] {
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kSupportAddress)));
    };
    connect(museNotice_, &QLabel::linkActivated, this, mailSupport);
    new KeyOpensLink(museNotice_, mailSupport);
    column->addWidget(museNotice_);

    card_ = new SignInCard(environment_, content);
    card_->setObjectName(QStringLiteral("signInCard"));
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(SignInCard::kPadding, SignInCard::kPadding, SignInCard::kPadding,
                                   SignInCard::kPadding);
    panel_ = new SignInPanel(environment_, *login_, opener_, card_);
    cardLayout->addWidget(panel_);
    column->addWidget(card_);

    // Created without text, as is the primary button: the first `update()` at the end of the
    // constructor fills both in.
    progress_ = new ProgressLine(environment_, {}, content);
    progress_->setObjectName(QStringLiteral("signInProgress"));
    column->addWidget(progress_);

    keyringNote_ = new QWidget(content);
    keyringNote_->setObjectName(QStringLiteral("keyringNote"));
    auto* note = new QHBoxLayout(keyringNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    keyringIcon_ = new QLabel(keyringNote_);
    keyringText_ =
        new QLabel(localizedText("Sign-in credentials are stored locally in the system keyring."), keyringNote_);
    keyringText_->setTextFormat(Qt::PlainText);
    keyringText_->setWordWrap(true);
    keyringText_->setFont(Fonts::caption());
    note->addWidget(keyringIcon_, 0, Qt::AlignTop);
    note->addWidget(keyringText_, 1);
    column->addWidget(keyringNote_);
    scroll_->setWidget(content);
    outer->addWidget(scroll_);

    outer->addWidget(new ThemeDivider(environment_, this));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(kPadding, 16, kPadding, 16);
    bar->setSpacing(12);
    if (!reconnecting_) {
        requestMore_ = new LinkLabel(environment_, localizedText("Request more"), this);
        requestMore_->setObjectName(QStringLiteral("requestMore"));
        connect(requestMore_, &LinkLabel::activated, this, [] {
            QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kSupportAddress) +
                                           QStringLiteral("?subject=Tallimo%20Provider%20Request")));
        });
        bar->addWidget(requestMore_);
    }
    bar->addStretch(1);
    cancel_ = new QPushButton(localizedText("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise, and such a button takes
    // Return while it has the focus. Switched off here, Return goes to the primary button even
    // when Cancel is focused.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ConnectAccountView::reject);
    bar->addWidget(cancel_);
    primary_ = new PrimaryButton(environment_, {}, this);
    primary_->setObjectName(QStringLiteral("primary"));
    primary_->setDefault(true);
    primary_->setAutoDefault(true);
    connect(primary_, &QPushButton::clicked, this, &ConnectAccountView::primaryAction);
    bar->addWidget(primary_);
    outer->addLayout(bar);
    footer_ = bar;

    // Whatever property of the sign-in changed, the whole sheet is refreshed. The error box comes
    // after that, so the sheet behind it already shows the state the failure left.
    connect(loginChanges_.get(), &CoreChangeBridge::changed, this, [this](int property) {
        update();
        if (static_cast<ProviderLogin::Property>(property) == ProviderLogin::Property::errorMessage) {
            showErrorIfAny();
        }
    });
    connect(panel_, &SignInPanel::inputChanged, this, [this] { update(); });
    if (environment_.modelChanges) {
        connect(environment_.modelChanges, &CoreChangeBridge::changed, this, [this](int property) {
            if (static_cast<AppModel::Property>(property) != AppModel::Property::connectingProvider) return;
            // Another service chosen: its own typed value comes back; the old error and copy state go.
            login_->setErrorMessage(std::nullopt);
            panel_->setCopied(false);
            update();
        });
    }
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    // These calls need the widgets built above. `presetRegions()` hands its read to `jobs_`, so
    // the sheet need not wait for the keyring, and `update()` settles the size before `ScreenFit`
    // takes over the position.
    applyAppearance();
    presetRegions();
    update();
    // A form opening (a key service chosen) makes the sheet taller where it stands: it moves up as
    // far as it must to keep Cancel and the primary button on the screen.
    ScreenFit::keep(this);
    // Return belongs to the primary button from the start.
    primary_->setFocus();
}

// Covers a sheet destroyed without having been closed; after a normal close `done()` has already
// cancelled and cleared, and doing so again is expected.
ConnectAccountView::~ConnectAccountView() {
    // Does not wait: a region read sitting in the keyring ends on its own and its answer is dropped.
    jobs_.stopAll();
    login_->cancel();
    panel_->clearSecrets();
}

// A reconnect takes the service from its record, whatever the model has selected. If the stored
// raw value matches no known service, the model's choice is used, and without a model Codex.
UsageProvider ConnectAccountView::activeProvider() const {
    if (reconnecting_) {
        if (const auto provider = usageProviderFromRaw(reconnecting_->providerRaw)) return *provider;
    }
    return environment_.model ? environment_.model->connectingProvider() : UsageProvider::codex;
}

ConnectProviderTile* ConnectAccountView::tile(UsageProvider provider) const {
    const auto found = tiles_.find(provider);
    return found == tiles_.end() ? nullptr : found->second;
}

QPushButton* ConnectAccountView::primaryButton() const { return primary_; }

// The authorization is tested first because a sign-in that waits for its code to be confirmed can
// still count as connecting. In the other order the button would read "Connecting…" while a click
// opens the verification page.
QString ConnectAccountView::primaryButtonTitle() const {
    if (login_->authorization()) return localizedText("Open Verification Page");
    if (login_->isConnecting()) return localizedText("Connecting…");
    return primaryTitleFor(activeProvider());
}

// Idle, the input alone decides. Connecting without a code, the answer is no, which prevents a
// second start. Connecting with a code, the input decides again, because the button now opens the
// verification page.
bool ConnectAccountView::canSubmit() const {
    if (login_->isConnecting() && !login_->authorization()) return false;
    return panel_->hasAcceptableInput();
}

// The same button does two jobs: once there is an authorization it reopens the page and must not
// start another sign-in.
void ConnectAccountView::primaryAction() {
    if (!canSubmit()) return;
    if (login_->authorization()) {
        login_->openVerificationLink();
        return;
    }
    submit();
}

// Starts the sign-in, or does nothing at all when one is running, when there is no catalog to
// store the connection in, or in demo mode.
void ConnectAccountView::submit() {
    if (login_->isConnecting()) return;
    if (!environment_.catalog || (environment_.model && environment_.model->isDemoMode())) return;
    panel_->setCopied(false);
    // The completion may arrive after the sheet has been deleted. The `QPointer` is null by then
    // and the result is ignored here, where a plain `this` would dangle.
    QPointer<ConnectAccountView> self = this;
    ProviderLogin::Request request = panel_->request();
    // A reconnect renews the connection itself, so its widgets, choices and place stay with it.
    if (reconnecting_) request.reconnecting = reconnecting_->id;
    login_->connect(std::move(request), *environment_.catalog, [self](const Uuid& id) {
        if (self) self->finishConnection(id);
    });
    // Shows the started sign-in at once: tiles disabled, button text and progress line changed.
    update();
}

// The owner hears of the new connection while the sheet still exists; `accept()` then closes it
// through `done()`.
void ConnectAccountView::finishConnection(const Uuid& id) {
    if (onConnected_) onConnected_(id);
    accept();
}

// Preselects the regions an existing account was stored with. A new connection has nothing stored,
// so it returns at once.
void ConnectAccountView::presetRegions() {
    if (!reconnecting_) return;
    struct Regions {
        std::optional<GLMRegion> glm;
        std::optional<MiniMaxRegion> miniMax;
        std::optional<QoderRegion> qoder;
    };
    // Only the regions: keys and tokens are never read back into the sheet. The read owns what it
    // uses (the key, the process's keyring): the sheet may close while it waits on the keyring.
    jobs_.run(
        [account = reconnecting_->oauthCredentialKey()](std::stop_token) {
            // All three kinds are looked up under the one account key, and a kind with nothing
            // stored leaves its region empty. A throw ends the lookups but keeps what was found:
            // if the MiniMax read throws, a GLM region already read is still returned and Qoder is
            // not tried.
            Regions regions;
            try {
                if (const auto stored = ConnectionSecrets::loadGLMCredentials(account)) regions.glm = stored->region;
                if (const auto stored = ConnectionSecrets::loadMiniMaxCredentials(account))
                    regions.miniMax = stored->region;
                if (const auto stored = ConnectionSecrets::loadQoderCredentials(account))
                    regions.qoder = stored->region;
            } catch (const std::exception&) {
                // The default regions stay.
            }
            return regions;
        },
        [this](Regions regions) { panel_->setRegions(regions.glm, regions.miniMax, regions.qoder); });
}

// Brings every part in line with the current service and sign-in state. It keeps no state of its
// own, so it can be called after any change. It also hides `QWidget::update()`: a call on this
// class lays the sheet out again instead of scheduling a repaint.
void ConnectAccountView::update() {
    const UsageProvider provider = activeProvider();
    // The form is switched only when the service really differs, since this runs on each keystroke
    // reported by the panel too.
    if (panel_->provider() != provider) panel_->setProvider(provider);
    panel_->refresh();
    const bool busy = login_->isConnecting();
    const bool hasCode = login_->authorization().has_value();
    const bool keyed = SignInPanel::usesCredentialForm(provider);
    for (const auto& [service, tile] : tiles_) {
        tile->setSelected(service == provider);
        // The service cannot be changed under a running sign-in; Cancel has to come first.
        tile->setEnabled(!busy);
    }
    museNotice_->setVisible(provider == UsageProvider::musecode);
    // The card and the progress line are never visible together. For a service without a
    // credential form both are hidden when idle, the line shows while it is connecting, and the
    // card replaces it once a code arrives.
    card_->setVisible(keyed || hasCode);
    const bool deviceSignIn = provider == UsageProvider::kimi || provider == UsageProvider::musecode;
    progress_->setText(
        localizedText(deviceSignIn ? "Requesting a verification code…" : "Complete sign-in in your browser."));
    progress_->setVisible(!keyed && !hasCode && busy);
    keyringNote_->setVisible(keyed);
    primary_->setText(primaryButtonTitle());
    primary_->setEnabled(canSubmit());
    // Parts shown or hidden before the sheet is on screen leave their layouts' cached sizes behind.
    for (QWidget* part : findChildren<QWidget*>()) part->updateGeometry();
    for (QLayout* part : findChildren<QLayout*>()) part->invalidate();
    // The form's height must be fixed before `adjustSize()`, which sizes the dialog from it.
    fitToScreen();
    adjustSize();
}

// Gives the scroll area the form's full height where the screen allows, and less where it does
// not, so that the form scrolls and the footer keeps its place.
void ConnectAccountView::fitToScreen() {
    QLayout* form = content_->layout();
    form->activate();
    // Wrapped labels make the height depend on the width, so it is measured at the sheet's fixed
    // width; the plain size hint could assume another width and give the wrong height.
    const int wanted = form->hasHeightForWidth() ? form->totalHeightForWidth(kWidth) : form->totalSizeHint().height();
    const int footer = footer_->sizeHint().height() + 1;  // the bar and the divider above it
    const QScreen* shownOn = ScreenFit::screenOf(this);
    int formHeight = wanted;
    if (shownOn) {
        const int room = shownOn->availableGeometry().height() - kScreenAllowance - footer;
        // The minimum outranks the room, but the form never gets more than it wants. With a
        // minimum of 200, a form wanting 700 gets 500 when the room is 500 and 200 when the room
        // is only 100, while a form wanting 150 gets 150. Without a known screen the wanted height
        // stands.
        formHeight = std::min(wanted, std::max(kMinimumFormHeight, room));
    }
    scroll_->setFixedHeight(formHeight);
}

// Shows one box at a time. A change that merely clears the message also arrives here and ends at
// the first test.
void ConnectAccountView::showErrorIfAny() {
    const auto& message = login_->errorMessage();
    if (!message || alert_) return;
    alert_ = new QMessageBox(QMessageBox::Warning, localizedText("Unable to Connect"), QString::fromStdString(*message),
                             QMessageBox::NoButton, this);
    alert_->setObjectName(QStringLiteral("connectError"));
    alert_->setTextFormat(Qt::PlainText);  // the service's words, never markup
    alert_->addButton(localizedText("OK"), QMessageBox::RejectRole);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert_, &QMessageBox::finished, this, [this] {
        // The box deletes itself on close, so the pointer is dropped first; the next error can
        // then open a new box. Clearing the message afterwards marks the error as dealt with.
        alert_ = nullptr;
        login_->setErrorMessage(std::nullopt);
    });
    // `open()` returns at once, unlike `exec()`, so no nested event loop runs inside the change
    // handler that called this.
    alert_->open();
}

// Cancelling before the base class closes the dialog means the sign-in no longer counts as running
// when the sheet goes.
void ConnectAccountView::reject() {
    login_->cancel();
    QDialog::reject();
}

bool ConnectAccountView::eventFilter(QObject* watched, QEvent* event) {
    // The application's quit (its Quit, a logout's SIGTERM) closes every window and is called off
    // by one that stays: it ends the sign-in first, so the sheet closes with the rest.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) login_->cancel();
    // The quit event is only observed, not consumed: the application still has to receive it.
    return QDialog::eventFilter(watched, event);
}

void ConnectAccountView::closeEvent(QCloseEvent* event) {
    // While a sign-in runs the sheet leaves only through "Cancel".
    if (login_->isConnecting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// `accept()` and `reject()` both end here, so this is the one place that guarantees no sign-in
// goes on, and no typed key stays in the panel, behind a closed sheet. After a success the cancel
// finds the connection already reported.
void ConnectAccountView::done(int result) {
    login_->cancel();
    panel_->clearSecrets();
    QDialog::done(result);
}

// Runs once from the constructor and again on each theme change. The icon's colour is part of its
// pixmap, so it has to be drawn anew, at the screen's pixel ratio to stay sharp. The accent of the
// notice's link is not set here but by `setLookText`.
void ConnectAccountView::applyAppearance() {
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    setTextColor(title_, primary);
    setTextColor(subtitle_, secondary);
    setTextColor(museNotice_, secondary);
    setTextColor(keyringText_, secondary);
    keyringIcon_->setPixmap(SymbolIcon::pixmap("lock.shield", 12, secondary, devicePixelRatioF()));
}

}  // namespace tallimo
