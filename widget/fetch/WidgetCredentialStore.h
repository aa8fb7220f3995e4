#pragma once
// The widget host's reading of the credentials the application keeps in the shared keyring. Tokens
// are resolved by the application's own credential providers, built with the widget's parameters
// (WidgetFetchParameters), so both processes refresh one credential under the same cross-process
// lock and the same re-read rule: the application and the host never both spend one refresh token.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/platform/Clock.h"
#include "core/platform/Logger.h"
#include "core/platform/UrlLoader.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/credentials/ClaudeCredentialProvider.h"
#include "core/services/credentials/CodexCredentialProvider.h"
#include "core/services/credentials/CursorCredentialProvider.h"
#include "core/services/credentials/GrokCredentialProvider.h"
#include "core/services/credentials/KimiCredentialProvider.h"
#include "widget/timeline/WidgetVocabulary.h"

namespace tallimo {

class WidgetCredentialStore {
public:
    /// `session` sends the token requests; `clock` decides when a token is due.
    WidgetCredentialStore(std::shared_ptr<UrlLoader> session, Clock& clock);
    WidgetCredentialStore(const WidgetCredentialStore&) = delete;
    WidgetCredentialStore& operator=(const WidgetCredentialStore&) = delete;

    /// The credential to send for `record`: an OAuth access token (refreshed first when it expires
    /// within the widget's lead time, or when it is `rejectedAccessToken`), or the stored key of a
    /// key-based service. Empty when nothing is stored or the service string is unknown. A key-based
    /// service asked with a rejected key throws that service's own unauthorized error, since a key
    /// cannot be renewed. Errors of the lock and the token request pass unchanged.
    std::string validAccessToken(const AccountConnectionRecord& record,
                                 const std::optional<std::string>& rejectedAccessToken = std::nullopt,
                                 std::stop_token stop = {}) const;
    /// The same for a service's single-account credential (Codex, Claude, Grok, Kimi, and Cursor's
    /// widget-only item); empty for services that had none.
    std::string validLegacyAccessToken(UsageProvider provider,
                                       const std::optional<std::string>& rejectedAccessToken = std::nullopt,
                                       std::stop_token stop = {}) const;
    /// A service's stored single-account token as it is, never refreshed; empty when none.
    static std::string legacyAccessToken(UsageProvider provider);
    /// Whether the stored credential of `record` is not blank; reads only, never refreshes. A legacy
    /// Cursor connection counts the widget-only single-account item first, then its own key.
    static bool hasCredentials(const AccountConnectionRecord& record);
    /// The Kimi device id of a connection; empty when none.
    static std::string kimiDeviceID(const AccountConnectionRecord& record);

    /// The log of category "WidgetCredentials": one fixed line per renewal, never a token.
    static const Logger& logger();

    const CodexCredentialProvider& codex() const { return codex_; }
    const ClaudeCredentialProvider& claude() const { return claude_; }
    const GrokCredentialProvider& grok() const { return grok_; }
    const KimiCredentialProvider& kimi() const { return kimi_; }
    const CursorCredentialProvider& cursor() const { return cursor_; }

private:
    /// The stored key of a key-based service, or nothing when `providerRaw` names an OAuth service
    /// or none at all.
    static std::optional<std::string> storedKey(const AccountConnectionRecord& record);

    CodexCredentialProvider codex_;
    ClaudeCredentialProvider claude_;
    GrokCredentialProvider grok_;
    KimiCredentialProvider kimi_;
    CursorCredentialProvider cursor_;
};

}  // namespace tallimo
