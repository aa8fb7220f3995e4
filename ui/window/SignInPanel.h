#pragma once
// The card of the connect sheet that asks for what the chosen service's sign-in needs: a heading,
// then a typed key or token (with its region where the service has several), or, while a device
// sign-in waits, the code to type in the browser with a copy button and the page's address.
//
// It keeps every service's typed value apart, so choosing another tile and coming back finds the
// text again; nothing is ever filled in from storage, and clearSecrets() empties every field when
// the sheet ends. It starts no sign-in: the sheet reads request() and drives the coordinator.
#include <QWidget>

#include <map>
#include <optional>
#include <string>

#include "core/app/signin/ProviderLogin.h"
#include "core/platform/UrlOpener.h"
#include "core/services/providers/glm/GLMRegion.h"
#include "core/services/providers/minimax/MiniMaxRegion.h"
#include "core/services/providers/qoder/QoderRegion.h"
#include "ui/components/ViewEnvironment.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tallimo {

class GLMAPIKeyFields;
class LinkLabel;
class ProgressLine;
class ThemeDivider;
class MiniMaxAPIKeyFields;
class QoderPATFields;

class SignInPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 16;

    SignInPanel(const ViewEnvironment& environment, ProviderLogin& login, UrlOpener& opener, QWidget* parent = nullptr);

    /// The six services that sign in with a typed key or token.
    static bool usesCredentialForm(UsageProvider provider);
    /// Whether a trimmed key or token may be sent to `provider` (always true for the sign-ins
    /// without one): the services' own syntax rules, so a malformed key never leaves the sheet.
    static bool acceptsCredential(UsageProvider provider, std::string_view trimmed);

    UsageProvider provider() const { return provider_; }
    /// Shows `provider`'s content; typed values of every service stay.
    void setProvider(UsageProvider provider);
    /// Re-reads the coordinator's state (busy, device code).
    void refresh();

    /// The trimmed key or token typed for the current service (empty for services without one).
    std::string trimmedCredential() const;
    /// True when the current service's typed input may be sent.
    bool hasAcceptableInput() const;
    /// What the coordinator needs for the current service; only its own value is filled in.
    ProviderLogin::Request request() const;
    /// The regions a reconnected connection was stored with.
    void setRegions(std::optional<GLMRegion> glm, std::optional<MiniMaxRegion> miniMax,
                    std::optional<QoderRegion> qoder);
    /// Empties every key and token field.
    void clearSecrets();

    bool copied() const { return copied_; }
    void setCopied(bool copied);
    /// Puts `code` on the clipboard; `copied` tells whether the clipboard took it.
    void copyVerificationCode(const QString& code);

Q_SIGNALS:
    /// A typed value or a region changed.
    void inputChanged();

private:
    struct KeyForm {
        QWidget* group = nullptr;
        QLineEdit* field = nullptr;
    };
    KeyForm makeKeyForm(UsageProvider provider, const std::string& pageURL);
    void applyAppearance();

    const ViewEnvironment& environment_;
    ProviderLogin& login_;
    UrlOpener& opener_;
    UsageProvider provider_ = UsageProvider::codex;
    bool copied_ = false;

    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    std::map<UsageProvider, KeyForm> keyForms_;
    GLMAPIKeyFields* glm_ = nullptr;
    MiniMaxAPIKeyFields* miniMax_ = nullptr;
    QoderPATFields* qoder_ = nullptr;
    ProgressLine* verifying_ = nullptr;

    QWidget* deviceBlock_ = nullptr;
    QLabel* instruction_ = nullptr;
    QLabel* code_ = nullptr;
    QPushButton* copy_ = nullptr;
    LinkLabel* address_ = nullptr;
    ProgressLine* waiting_ = nullptr;
};

}  // namespace tallimo
