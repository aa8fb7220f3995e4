/*
 * Shows the sign-in input for one current provider and turns it into a ProviderLogin::Request. All
 * forms are built once in the constructor; setProvider() records the choice and refresh() then
 * shows the matching form or the device code block, from provider_ and the state of login_. Typed
 * text stays in the widgets themselves and is read on demand by trimmedCredential(), which feeds
 * both hasAcceptableInput() and request(). Edits are passed on as inputChanged, so the owner can
 * ask again whether the input is acceptable.
 */
#include "ui/window/SignInPanel.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/Localization.h"
#include "core/platform/Text.h"
#include "core/services/credentials/ConnectionSecrets.h"
#include "core/services/providers/APIKeySyntax.h"
#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/commandcode/CommandCodeUsageService.h"
#include "core/services/providers/deepseek/DeepSeekBalanceService.h"
#include "core/services/providers/opencodego/OpenCodeGoUsageService.h"
#include "ui/components/Controls.h"
#include "ui/components/Fonts.h"
#include "ui/components/LinkLabel.h"
#include "ui/components/ProgressLine.h"
#include "ui/components/QtText.h"
#include "ui/components/SymbolIcon.h"
#include "ui/window/GLMAPIKeyFields.h"
#include "ui/window/MiniMaxAPIKeyFields.h"
#include "ui/window/QoderPATFields.h"

namespace tallimo {

namespace {

// Plain text format keeps markup characters in the content from being interpreted by the label.
QLabel* wrappingLabel(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

// Converts to UTF-8 first, so the checks and the request work on the same bytes.
std::string trimmed(const QString& typed) { return trimWhitespaceAndNewlines(typed.toStdString()); }

}  // namespace

// Decides between the two modes of the panel: true leads to a typed form and the verifying line,
// false to the device code block. A provider added here also needs a field in trimmedCredential(),
// a rule in acceptsCredential() and a case in request().
bool SignInPanel::usesCredentialForm(UsageProvider provider) {
    switch (provider) {
        case UsageProvider::glm:
        case UsageProvider::minimax:
        case UsageProvider::qoder:
        case UsageProvider::deepseek:
        case UsageProvider::opencodego:
        case UsageProvider::commandcode:
            return true;
        default:
            return false;
    }
}

// Expects a key that is already trimmed, since white space left at the ends would make plain()
// reject it. For the providers handled by plain(), "abc" passes while an empty key or "a b" does
// not. An unlisted provider gets true because it has no key to judge.
bool SignInPanel::acceptsCredential(UsageProvider provider, std::string_view key) {
    const auto plain = [&] { return !key.empty() && !ConnectionSecrets::containsWhitespaceOrControlCharacters(key); };
    switch (provider) {
        case UsageProvider::glm:
        case UsageProvider::deepseek:
            return isValidAPIKeySyntax(key);
        case UsageProvider::minimax:
            // A pay-as-you-go key is not a Token Plan key: the service would refuse it.
            return plain() && !key.starts_with(endpoints::kMiniMaxPayAsYouGoKeyPrefix);
        case UsageProvider::qoder:
        case UsageProvider::opencodego:
        case UsageProvider::commandcode:
            return plain();
        default:
            return true;
    }
}

// Creates every child before the first call of setProvider(), because refresh() touches all the
// forms and the device block without null checks. The environment, login and opener are held by
// reference and must outlive the panel.
SignInPanel::SignInPanel(const ViewEnvironment& environment, ProviderLogin& login, UrlOpener& opener, QWidget* parent)
    : QWidget(parent), environment_(environment), login_(login), opener_(opener) {
    setObjectName(QStringLiteral("signInPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    title_ = wrappingLabel({}, Fonts::headline(), this);
    title_->setObjectName(QStringLiteral("signInTitle"));
    description_ = wrappingLabel({}, Fonts::callout(), this);
    description_->setObjectName(QStringLiteral("signInDescription"));
    heading->addWidget(title_);
    heading->addWidget(description_);
    column->addLayout(heading);

    keyForms_[UsageProvider::deepseek] = makeKeyForm(UsageProvider::deepseek, DeepSeekBalanceService::apiKeysPageURL());
    keyForms_[UsageProvider::opencodego] =
        makeKeyForm(UsageProvider::opencodego, OpenCodeGoUsageService::apiKeysPageURL());
    keyForms_[UsageProvider::commandcode] =
        makeKeyForm(UsageProvider::commandcode, CommandCodeUsageService::apiKeysPageURL());
    // All forms share one column; refresh() hides those that do not belong to the current
    // provider, so just one takes up space at a time.
    for (const auto& [provider, form] : keyForms_) column->addWidget(form.group);

    glm_ = new GLMAPIKeyFields(environment_, opener_, this);
    miniMax_ = new MiniMaxAPIKeyFields(environment_, opener_, this);
    qoder_ = new QoderPATFields(environment_, opener_, this);
    // Text and region changes both end in inputChanged, as either can alter what request()
    // returns.
    for (RegionCredentialFields* fields : std::initializer_list<RegionCredentialFields*>{glm_, miniMax_, qoder_}) {
        column->addWidget(fields);
        connect(fields, &RegionCredentialFields::credentialChanged, this, &SignInPanel::inputChanged);
        connect(fields, &RegionCredentialFields::regionIndexChanged, this, &SignInPanel::inputChanged);
    }
    // Starting regions, which stay until the user picks another or setRegions() replaces them. The
    // signals are already wired here, but nobody outside can be connected to inputChanged before
    // the constructor returns.
    glm_->setRegion(GLMRegion::china);
    miniMax_->setRegion(MiniMaxRegion::china);
    qoder_->setRegion(QoderRegion::china);

    verifying_ = new ProgressLine(environment_, {}, this);
    verifying_->setObjectName(QStringLiteral("verifyingLine"));
    column->addWidget(verifying_);

    // The device code: what to type in the browser, the code itself (selectable), a copy button and
    // the page where it is typed.
    deviceBlock_ = new QWidget(this);
    deviceBlock_->setObjectName(QStringLiteral("deviceCodeBlock"));
    auto* device = new QVBoxLayout(deviceBlock_);
    device->setContentsMargins(0, 0, 0, 0);
    device->setSpacing(kSpacing);
    device->addWidget(new ThemeDivider(environment_, deviceBlock_));
    instruction_ = wrappingLabel(localizedText("Enter this code in your browser"), Fonts::callout(), deviceBlock_);
    device->addWidget(instruction_);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(16);
    code_ = new QLabel(deviceBlock_);
    code_->setObjectName(QStringLiteral("verificationCode"));
    code_->setTextFormat(Qt::PlainText);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont codeFont = Fonts::system(22, QFont::DemiBold);
    codeFont.setStyleHint(QFont::Monospace);
    // The families are tried in order, ending with the generic monospace name, so the code's
    // characters stay evenly spaced when the first fonts are not installed.
    codeFont.setFamilies(
        {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")});
    code_->setFont(codeFont);
    codeRow->addWidget(code_);
    codeRow->addStretch(1);
    copy_ = new QPushButton(deviceBlock_);
    copy_->setObjectName(QStringLiteral("copyCode"));
    codeRow->addWidget(copy_);
    device->addLayout(codeRow);
    address_ = new LinkLabel(environment_, {}, deviceBlock_);
    address_->setObjectName(QStringLiteral("verificationAddress"));
    address_->setWordWrap(true);
    device->addWidget(address_);
    waiting_ = new ProgressLine(environment_, localizedText("Waiting for approval…"), deviceBlock_);
    waiting_->setObjectName(QStringLiteral("waitingLine"));
    device->addWidget(waiting_);
    column->addWidget(deviceBlock_);

    // Reads the label at the moment of the click, so the copied text is the code shown then and
    // not one from an earlier sign-in.
    connect(copy_, &QPushButton::clicked, this, [this] { copyVerificationCode(code_->text()); });
    // The coordinator checks the page once more before it hands it to the browser.
    connect(address_, &LinkLabel::activated, this, [this] { login_.openVerificationLink(); });

    // Without an appearance service there is nothing to follow, and the colours set by the call
    // below simply stay.
    if (environment_.appearance) {
        connect(environment_.appearance, &AppearanceService::changed, this, [this] { applyAppearance(); });
    }
    applyAppearance();
    // Comes last since it fills the texts and sets the visibility of everything built above; codex
    // has no typed form, so the panel starts with none of them shown.
    setProvider(UsageProvider::codex);
}

// Builds the form shared by the providers that need a key but no region. The returned pointers own
// nothing: the group belongs to the panel and the field to the group, so copying a KeyForm into
// the map is fine.
SignInPanel::KeyForm SignInPanel::makeKeyForm(UsageProvider provider, const std::string& pageURL) {
    KeyForm form;
    form.group = new QWidget(this);
    form.group->setObjectName(QStringLiteral("keyForm-") + QString::fromUtf8(rawValue(provider).data()));
    auto* layout = new QVBoxLayout(form.group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    form.field = new QLineEdit(form.group);
    form.field->setObjectName(QStringLiteral("apiKeyField"));
    form.field->setPlaceholderText(localizedText("API Key"));
    form.field->setAccessibleName(form.field->placeholderText());
    form.field->setEchoMode(QLineEdit::Password);
    form.field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
    layout->addWidget(form.field);
    auto* link = new LinkLabel(environment_, localizedText("Get API Key"), form.group);
    link->setObjectName(QStringLiteral("apiKeyPageLink"));
    link->setToolTip(QString::fromStdString(pageURL).toHtmlEscaped());
    // pageURL is captured by value because the lambda runs long after this call, when the caller's
    // reference may be gone.
    connect(link, &LinkLabel::activated, this, [this, pageURL] { opener_.open(pageURL); });
    layout->addWidget(link, 0, Qt::AlignLeft);
    connect(form.field, &QLineEdit::textChanged, this, &SignInPanel::inputChanged);
    return form;
}

// provider_ must be set before refresh(), which picks the visible form from it. No field is
// cleared, so a half-typed key is still there when its provider is chosen again.
void SignInPanel::setProvider(UsageProvider provider) {
    provider_ = provider;
    title_->setText(QString::fromStdString(connectTitle(provider)));
    title_->setAccessibleName(title_->text());
    description_->setText(QString::fromStdString(connectDescription(provider)));
    refresh();
}

// Derives visibility and enabled state afresh from login_ and provider_, so it can be called
// repeatedly and in any state. The panel does not watch login_ itself; the owner has to call this
// after the coordinator's state changes.
void SignInPanel::refresh() {
    const bool busy = login_.isConnecting();
    const auto& code = login_.authorization();
    for (const auto& [provider, form] : keyForms_) {
        form.group->setVisible(provider == provider_);
        // The page link stays usable while the key is checked; only the field waits.
        form.field->setEnabled(!busy);
    }
    glm_->setVisible(provider_ == UsageProvider::glm);
    miniMax_->setVisible(provider_ == UsageProvider::minimax);
    qoder_->setVisible(provider_ == UsageProvider::qoder);
    // Disabling the whole widget also locks the region picker and the page link, unlike the simple
    // key forms above, where just the field is disabled.
    for (RegionCredentialFields* fields : std::initializer_list<RegionCredentialFields*>{glm_, miniMax_, qoder_}) {
        fields->setEnabled(!busy);
    }
    const bool keyed = usesCredentialForm(provider_);
    verifying_->setText(localizedText(provider_ == UsageProvider::qoder ? "Verifying token…" : "Verifying API key…"));
    // The verifying line and the device block exclude each other through keyed. For deepseek while
    // connecting, the line shows and the block stays hidden even if a code exists; for codex with
    // a code, it is the other way round.
    verifying_->setVisible(keyed && busy);

    const bool showsCode = !keyed && code.has_value();
    deviceBlock_->setVisible(showsCode);
    if (showsCode) {
        const QString userCode = QString::fromStdString(code->userCode);
        // The text is replaced only when the code differs, so repeated refreshes do not disturb a
        // selection the user made in the label.
        if (code_->text() != userCode) code_->setText(userCode);
        code_->setAccessibleName(QString::fromStdString(localizedFormat("Verification code: %@", {code->userCode})));
        // With no URL the address is hidden and keeps its old title, which is harmless because the
        // title is set again before it is next shown.
        address_->setVisible(code->verificationURL.has_value());
        if (code->verificationURL) address_->setTitle(QString::fromStdString(*code->verificationURL));
    }
    // Redraws the button from the stored flag; a refresh does not reset copied_, so that is up to
    // whoever calls setCopied().
    setCopied(copied_);
}

// The region forms are asked through their own accessors and the rest are looked up in keyForms_.
// A provider found in neither, such as codex, yields an empty string.
std::string SignInPanel::trimmedCredential() const {
    switch (provider_) {
        case UsageProvider::glm:
            return trimmed(glm_->apiKey());
        case UsageProvider::minimax:
            return trimmed(miniMax_->apiKey());
        case UsageProvider::qoder:
            return trimmed(qoder_->personalAccessToken());
        default:
            if (const auto form = keyForms_.find(provider_); form != keyForms_.end())
                return trimmed(form->second.field->text());
            return {};
    }
}

// A provider without a form passes at once; otherwise the text is trimmed first, so a key pasted
// with a trailing newline can still be accepted.
bool SignInPanel::hasAcceptableInput() const {
    return !usesCredentialForm(provider_) || acceptsCredential(provider_, trimmedCredential());
}

// Does not validate: an empty or malformed key is copied as it is, so callers should ask
// hasAcceptableInput() first. The GLM and MiniMax regions are filled in for every provider, while
// a key goes just into the member of the current one.
ProviderLogin::Request SignInPanel::request() const {
    ProviderLogin::Request request;
    request.provider = provider_;
    request.glmRegion = glm_->region();
    request.miniMaxRegion = miniMax_->region();
    if (!usesCredentialForm(provider_)) return request;
    // One case at most runs, so moving the key out in each of them is fine.
    std::string key = trimmedCredential();
    switch (provider_) {
        case UsageProvider::glm:
            request.glmAPIKey = std::move(key);
            break;
        case UsageProvider::minimax:
            request.miniMaxAPIKey = std::move(key);
            break;
        case UsageProvider::qoder:
            // The Qoder region travels inside the credentials and not as a separate member, so it
            // is present only when qoder is the current provider.
            request.qoderCredentials = QoderCredentials{std::move(key), qoder_->region(), std::nullopt};
            break;
        case UsageProvider::deepseek:
            request.deepSeekAPIKey = std::move(key);
            break;
        case UsageProvider::opencodego:
            request.openCodeGoAPIKey = std::move(key);
            break;
        case UsageProvider::commandcode:
            request.commandCodeAPIKey = std::move(key);
            break;
        default:
            break;
    }
    return request;
}

// An empty optional leaves that picker as it is, so a caller can pass just the region it knows.
void SignInPanel::setRegions(std::optional<GLMRegion> glm, std::optional<MiniMaxRegion> miniMax,
                             std::optional<QoderRegion> qoder) {
    if (glm) glm_->setRegion(*glm);
    if (miniMax) miniMax_->setRegion(*miniMax);
    if (qoder) qoder_->setRegion(*qoder);
}

// Covers every form, including the hidden ones, because each may still hold text typed before the
// provider was switched. Clearing a field that had text also emits inputChanged.
void SignInPanel::clearSecrets() {
    for (const auto& [provider, form] : keyForms_) form.field->clear();
    glm_->clearCredential();
    miniMax_->clearCredential();
    qoder_->clearCredential();
}

// Keeps the flag, label and icon in step. The icon is a pixmap drawn for the current text colour
// and pixel ratio, so it has to be rendered again when either changes, even if the flag stays the
// same.
void SignInPanel::setCopied(bool copied) {
    copied_ = copied;
    copy_->setText(localizedText(copied ? "Copied" : "Copy Code"));
    const QPixmap icon = SymbolIcon::pixmap(copied ? "checkmark" : "doc.on.doc", 14,
                                            environment_.color(ThemeColor::primaryText), devicePixelRatioF());
    copy_->setIcon(QIcon(icon));
}

// Clears, writes and then reads back. Clearing first matters for the comparison: if the same code
// were left from an earlier copy, a failed write could otherwise look like a success.
void SignInPanel::copyVerificationCode(const QString& code) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(code);
    setCopied(clipboard->text() == code);
}

void SignInPanel::applyAppearance() {
    const QColor primary = environment_.color(ThemeColor::primaryText);
    const QColor secondary = environment_.color(ThemeColor::secondaryText);
    setTextColor(title_, primary);
    setTextColor(description_, secondary);
    setTextColor(instruction_, secondary);
    setTextColor(code_, primary);
    // The copy icon has its colour drawn in, so a theme change must rebuild it as well as recolour
    // the labels.
    setCopied(copied_);
}

}  // namespace tallimo
