#pragma once
// Hosts, public OAuth client identifiers and key prefixes of the outside services, in one place.
// Values nobody here knows stay under the reserved ".invalid" domain. Each service keeps its own
// namespace below; tests never depend on these values (they go through the fake loader).

namespace tallimo::endpoints {

// --- Claude ---
// The Claude API host: token endpoint "/v1/oauth/token", usage "/api/oauth/usage".
inline constexpr const char* kClaudeApiHost = "api.anthropic.com";
inline constexpr const char* kClaudeTokenPath = "/v1/oauth/token";
// Browser sign-in on the Claude web application's host, the public client identifier of the
// service's command-line client (a PKCE client without a secret), and its scopes.
inline constexpr const char* kClaudeAuthorizeURL = "https://claude.ai/oauth/authorize";
inline constexpr const char* kClaudeOAuthClientID = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
inline constexpr const char* kClaudeOAuthScope =
    "user:profile user:inference user:sessions:claude_code user:mcp_servers user:file_upload";

// --- Codex ---
// The Codex authorization host: sign-in "/oauth/authorize", token endpoint "/oauth/token".
inline constexpr const char* kCodexAuthHost = "auth.openai.com";
inline constexpr const char* kCodexTokenPath = "/oauth/token";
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
inline constexpr const char* kGrokTokenPath = "/oauth2/token";
inline constexpr const char* kGrokAuthorizeURL = "https://auth.x.ai/oauth2/authorize";
inline constexpr const char* kGrokUserInfoURL = "https://auth.x.ai/oauth2/userinfo";
// The service's public client identifier for this application is not known here: a placeholder
// UUID, so a Grok sign-in is refused by the service until the real identifier is filled in.
inline constexpr const char* kGrokOAuthClientID = "00000000-0000-0000-0000-000000000000";
inline constexpr const char* kGrokOAuthScope = "openid profile email offline_access grok-cli:access api:access";
// The Grok web host; its billing interface answers gRPC-web under
// "/grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig" and "/prod_mc_billing.ConsumerUiSvc/GetRemainingResets".
inline constexpr const char* kGrokWebHost = "grok.com";
// The host of the service's command-line proxy, whose "/v1/settings" names the subscription plan, is not
// known here: a placeholder under the reserved ".invalid" domain, so the plan label stays the fixed
// fallback until the real host is filled in (usage itself is unaffected).
inline constexpr const char* kGrokCliProxyHost = "grok-cli-proxy.invalid";

// --- Kimi ---
// The Kimi authorization host (device authorization and token under "/api/oauth/").
inline constexpr const char* kKimiAuthHost = "auth.kimi.com";
inline constexpr const char* kKimiDeviceAuthorizationPath = "/api/oauth/device_authorization";
inline constexpr const char* kKimiTokenPath = "/api/oauth/token";
// The site a Kimi verification page must be on (this name or a host under it), over https.
inline constexpr const char* kKimiSignInDomain = "kimi.com";
// The Kimi API host (usage "/coding/v1/usages").
inline constexpr const char* kKimiApiHost = "api.kimi.com";
inline constexpr const char* kKimiUsagePath = "/coding/v1/usages";
// The public OAuth client identifier of the service's coding command-line client, whose platform
// ("kimi_code_cli") the device sign-in and usage requests name. A public device-flow client: no secret.
inline constexpr const char* kKimiOAuthClientID = "17e5f671-d194-4dfb-9706-5516cb48c098";

// --- Cursor ---
// The Cursor web site (login page "/loginDeepControl", the cookie-authenticated dashboard pages
// under "/api/"; its origin is the bot-quota request's "Origin") and the Cursor API host (login
// poll "/auth/poll", renewal "/auth/exchange_user_api_key" and "/oauth/token", the dashboard
// service "/aiserver.v1.DashboardService/...").
inline constexpr const char* kCursorWebBaseURL = "https://cursor.com";
inline constexpr const char* kCursorApiBaseURL = "https://api2.cursor.sh";
// The public OAuth client identifier of Cursor's own clients, sent by the refresh grant. A public
// client: no secret.
inline constexpr const char* kCursorOAuthClientID = "KbZUR41cY7W6zRSdpSUJ7I7mLYBKOCmB";

// --- Antigravity ---
// Google's OAuth 2.0 endpoints (authorization v2, token, userinfo v2) and the two scopes of the
// Google sign-in, in the order they are requested.
inline constexpr const char* kGoogleAuthorizeURL = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr const char* kGoogleTokenURL = "https://oauth2.googleapis.com/token";
inline constexpr const char* kGoogleUserInfoURL = "https://www.googleapis.com/oauth2/v2/userinfo";
inline constexpr const char* kGoogleCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr const char* kGoogleUserInfoEmailScope = "https://www.googleapis.com/auth/userinfo.email";
// The installed-application client Google issued for this program is not known here: a placeholder
// of the right shape, so Google refuses the sign-in until the real identifier is filled in.
inline constexpr const char* kAntigravityOAuthClientID =
    "000000000000-00000000000000000000000000000000.apps.googleusercontent.com";
// The default of the installed-app client secret. Google treats it as public for installed
// applications, but it is still read through the "antigravity.oauthClientSecret" preference and
// never logged.
inline constexpr const char* kAntigravityDefaultOAuthClientSecret = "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";
// Cloud Code origins, tried in this order. The production origin is Google's public Cloud Code
// host; the daily origin is not known here: a placeholder under the reserved ".invalid" domain, so
// every request falls through to the production host.
inline constexpr const char* kAntigravityDailyCloudCodeBaseURL = "https://daily-cloudcode-pa.invalid";
inline constexpr const char* kAntigravityProductionCloudCodeBaseURL = "https://cloudcode-pa.googleapis.com";

// --- Muse Code ---
// The sign-in host (device endpoints "/oidc/device/authorization/" and "/oidc/device/token/"; the
// only host accepted for the verification page), the API host (usage "/muse-code/key"), the
// developer site named in the billing message, the public device-flow client identifier and the
// four-character token prefix are not known here: placeholders (hosts under the reserved ".invalid"
// domain), so Muse Code cannot be reached until the real values are filled in.
inline constexpr const char* kMuseCodeSignInHost = "signin.musecode.invalid";
inline constexpr const char* kMuseCodeApiBaseURL = "https://api.musecode.invalid";
inline constexpr const char* kMuseCodeDeveloperSiteDomain = "developers.musecode.invalid";
inline constexpr const char* kMuseCodeOAuthClientID = "0000000000000000";
inline constexpr const char* kMuseCodeTokenPrefix = "mck:";

// --- GLM ---
// Two regional platforms, each with an API host (quota "/api/monitor/usage/quota/limit") and a web
// host (the key pages). China: the open platform; global: Z.ai.
inline constexpr const char* kGLMChinaApiBaseURL = "https://open.bigmodel.cn";
inline constexpr const char* kGLMChinaWebBaseURL = "https://bigmodel.cn";
inline constexpr const char* kGLMGlobalApiBaseURL = "https://api.z.ai";
inline constexpr const char* kGLMGlobalWebBaseURL = "https://z.ai";

// --- MiniMax ---
// Each region has its own domain: a web host that answers the Token Plan quota request
// ("/v1/token_plan/remains") and a platform site where the user creates keys
// ("/subscribe/token-plan").
inline constexpr const char* kMiniMaxChinaWebBaseURL = "https://www.minimaxi.com";
inline constexpr const char* kMiniMaxChinaPlatformBaseURL = "https://platform.minimaxi.com";
inline constexpr const char* kMiniMaxGlobalWebBaseURL = "https://www.minimax.io";
inline constexpr const char* kMiniMaxGlobalPlatformBaseURL = "https://platform.minimax.io";
// The seven-character prefix of MiniMax's ordinary pay-as-you-go API keys, which the Token Plan
// quota does not take.
inline constexpr const char* kMiniMaxPayAsYouGoKeyPrefix = "sk-api-";

// --- Qoder ---
// The API hosts of the two regions (token exchange "/api/v1/jobToken/exchange", usage
// "/api/v2/quota/usage") are not known here: placeholders under the reserved ".invalid" domain, so
// Qoder cannot be reached until the real hosts are filled in. The web sites carry the personal
// access token page "/account/integrations"; the mainland-China site is not known either.
inline constexpr const char* kQoderChinaApiBaseURL = "https://api.qoder-cn.invalid";
inline constexpr const char* kQoderGlobalApiBaseURL = "https://api.qoder.invalid";
inline constexpr const char* kQoderChinaWebBaseURL = "https://qoder-cn.invalid";
inline constexpr const char* kQoderGlobalWebBaseURL = "https://qoder.com";

// --- DeepSeek ---
// The API host (balance "/user/balance") and the platform's web host (key page "/api_keys").
inline constexpr const char* kDeepSeekApiBaseURL = "https://api.deepseek.com";
inline constexpr const char* kDeepSeekPlatformBaseURL = "https://platform.deepseek.com";

// --- OpenCode Go ---
// The service's host: usage "/zen/go/v1/usage", the page where the user gets a key "/auth".
inline constexpr const char* kOpenCodeGoBaseURL = "https://opencode.ai";

// --- Command Code ---
// The API host (billing under "/alpha/billing/") and the web page where keys are made are not known
// here: placeholders under the reserved ".invalid" domain, so Command Code cannot be reached until
// the real addresses are filled in.
inline constexpr const char* kCommandCodeApiBaseURL = "https://api.commandcode.invalid";
inline constexpr const char* kCommandCodeApiKeysPageURL = "https://commandcode.invalid/settings/api-keys";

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
// The outside usage tracker that sends a user's usage to the leaderboard. Its command lines are not
// known here: placeholders (the install script under the placeholder host), shown and copied as they
// stand until the real ones are filled in.
inline constexpr const char* kTokenTrackerHomebrewInstall = "brew install token-tracker/tap/token-tracker";
inline constexpr const char* kTokenTrackerHomebrewService = "brew services start token-tracker";
inline constexpr const char* kTokenTrackerLinuxInstall =
    "curl -fsSL https://tokens-leaderboard.invalid/install.sh | sh";
inline constexpr const char* kTokenTrackerLogin = "token-tracker login";
inline constexpr const char* kTokenTrackerServe = "token-tracker serve";
inline constexpr const char* kTokenTrackerSubmit = "token-tracker submit";
inline constexpr const char* kTokenTrackerStatus = "token-tracker status";
inline constexpr const char* kTokenTrackerBunxLogin = "bunx token-tracker@latest login";
inline constexpr const char* kTokenTrackerBunxSubmit = "bunx token-tracker@latest submit";

}  // namespace tallimo::endpoints
