#pragma once
// Hosts, public OAuth client identifiers and key prefixes of the outside services, in one place.
// Values nobody here knows stay under the reserved ".invalid" domain. Each service keeps its own
// namespace below; tests never depend on these values (they go through the fake loader).

namespace tallimo::endpoints {

// --- Claude ---
// The Claude API host: token endpoint "/v1/oauth/token", usage "/api/oauth/usage".
inline constexpr const char* kClaudeApiHost = "api.anthropic.com";
// Browser sign-in on the Claude web application's host, the public client identifier of the
// service's command-line client (a PKCE client without a secret), and its scopes.
inline constexpr const char* kClaudeAuthorizeURL = "https://claude.ai/oauth/authorize";
inline constexpr const char* kClaudeOAuthClientID = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
inline constexpr const char* kClaudeOAuthScope =
    "user:profile user:inference user:sessions:claude_code user:mcp_servers user:file_upload";

// --- Codex ---
// The Codex authorization host: sign-in "/oauth/authorize", token endpoint "/oauth/token".
inline constexpr const char* kCodexAuthHost = "auth.openai.com";
// Browser sign-in, the public client identifier of the service's command-line client (a PKCE
// client without a secret), the scopes of sign-in and refresh, and the name of the identity
// token's namespaced claim (on the Codex API host) that carries the ChatGPT account.
inline constexpr const char* kCodexAuthorizeURL = "https://auth.openai.com/oauth/authorize";
inline constexpr const char* kCodexOAuthClientID = "app_EMoamEEZ73f0CkXaXp7hrann";
inline constexpr const char* kCodexSignInScope = "openid email profile offline_access";
inline constexpr const char* kCodexRefreshScope = "openid profile email";
inline constexpr const char* kCodexAuthClaimName = "https://api.openai.com/auth";
// The ChatGPT web host: usage "/backend-api/wham/usage", reset credits
// "/backend-api/wham/rate-limit-reset-credits".
inline constexpr const char* kCodexWebHost = "chatgpt.com";

// --- Grok ---
// The Grok authorization host: sign-in, token and userinfo endpoints under "/oauth2/".
inline constexpr const char* kGrokAuthHost = "auth.x.ai";
inline constexpr const char* kGrokAuthorizeURL = "https://auth.x.ai/oauth2/authorize";
inline constexpr const char* kGrokUserInfoURL = "https://auth.x.ai/oauth2/userinfo";
// The service's public client identifier for this application is not known here: a placeholder
// UUID, so a Grok sign-in is refused by the service until the real identifier is filled in.
inline constexpr const char* kGrokOAuthClientID = "00000000-0000-0000-0000-000000000000";
inline constexpr const char* kGrokOAuthScope = "openid profile email offline_access grok-cli:access api:access";

// --- Kimi ---
// The Kimi authorization host (device authorization and token under "/api/oauth/").
inline constexpr const char* kKimiAuthHost = "auth.kimi.com";
// The Kimi API host (usage "/coding/v1/usages").
inline constexpr const char* kKimiApiHost = "api.kimi.com";

// --- Cursor ---

// --- Antigravity ---

// --- Muse Code ---

// --- GLM ---

// --- MiniMax ---

// --- Qoder ---

// --- DeepSeek ---

// --- OpenCode Go ---

// --- Command Code ---

// --- Token leaderboard ---
// The leaderboard service's name as the link prompt shows it.
inline constexpr const char* kTokenLeaderboardName = "Token Leaderboard";
// The leaderboard host is not known here: a placeholder under the reserved ".invalid" domain, so no
// profile can be fetched until the real host is configured. Its HTTPS origin serves the profile API
// "/api/users/<name>", the page "/leaderboard" and the profile links "/u/<name>".
inline constexpr const char* kTokenLeaderboardHost = "tokens-leaderboard.invalid";
inline constexpr const char* kTokenLeaderboardBaseURL = "https://tokens-leaderboard.invalid";
// Leaderboard user names are GitHub logins: GitHub's web host and address (profile links, avatars).
inline constexpr const char* kGitHubWebHost = "github.com";
inline constexpr const char* kGitHubWebBaseURL = "https://github.com";

}  // namespace tallimo::endpoints
