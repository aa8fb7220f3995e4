/*
 * Keeps the fixed texts of the services in one constant table and answers the public functions
 * from it. The enumeration's numeric value is the row index, so textsOf needs no search, while the
 * way back from a raw value walks the cases and compares the same rows. Names and connect texts
 * pass through the string table at each call, so nothing localised is cached here.
 */
#include "core/services/credentials/UsageProvider.h"

#include "core/platform/Localization.h"
#include "core/services/credentials/AccountConnectionRecord.h"
#include "core/services/providers/KeychainStore.h"

namespace tallimo {

namespace {

struct ProviderTexts {
    std::string_view raw;
    std::string_view name;
    // When false, the name is returned as written, without a string table lookup. The two connect
    // texts are looked up for every service.
    bool nameLocalized;
    std::string_view connectTitle;
    std::string_view connectDescription;
    const char* legacyAccount = nullptr;  // the single-account item of the earliest versions
};

// The row position is the key: a new case in the enumeration needs its row at the same position
// here. Rows that leave out the last field get a null legacy account.
constexpr ProviderTexts kTexts[] = {
    {"codex", "Codex", true, "Connect Codex", "Connect your Codex account to view your Codex usage and reset schedule.",
     kLegacyCodexCredentialsAccount},
    {"claude", "Claude", true, "Connect Claude", "Connect your Claude account to view your session and weekly usage.",
     kLegacyClaudeCredentialsAccount},
    {"grok", "Grok", true, "Connect Grok", "Connect your xAI account to view SuperGrok credit usage.",
     kLegacyGrokCredentialsAccount},
    {"antigravity", "Antigravity", false, "Connect Antigravity",
     "Sign in with the Google account you use in Antigravity to view 5-hour and weekly usage for Gemini and other "
     "models."},
    {"kimi", "Kimi", true, "Connect Kimi", "Connect your Kimi Code account to view weekly and session usage.",
     kLegacyKimiCredentialsAccount},
    {"cursor", "Cursor", true, "Connect Cursor",
     "Connect your Cursor account to view Cursor Models, Other Models, and on-demand usage."},
    {"glm", "GLM", false, "Connect GLM",
     "Connect your personal GLM Coding Plan to view weekly, 5-hour, and MCP usage."},
    {"minimax", "MiniMax", false, "Connect MiniMax",
     "Connect your MiniMax Token Plan to view weekly and 5-hour usage."},
    {"qoder", "Qoder", false, "Connect Qoder", "Connect your Qoder account to view your Credits usage."},
    {"deepseek", "DeepSeek", false, "Connect DeepSeek",
     "Connect your DeepSeek API key to view your total, granted, and topped-up balance."},
    {"opencodego", "OpenCode Go", false, "Connect OpenCode Go",
     "Connect your OpenCode Go subscription to view 5-hour, weekly, and monthly usage."},
    {"musecode", "Muse Code", false, "Connect Muse Code",
     "Connect your Muse Code subscription to view weekly and session usage."},
    {"commandcode", "Command Code", false, "Connect Command Code",
     "Connect your Command Code API key to view 5-hour, weekly, and monthly credit usage."},
};

// Compares the counts only. Two rows in the wrong order would still compile and swap the texts of
// their services.
static_assert(std::size(kTexts) == kAllUsageProviders.size(), "one entry per service, in the enumeration's order");

// There is no range check, so the argument has to be one of the enumerators (0 for codex to 12 for
// commandcode).
const ProviderTexts& textsOf(UsageProvider provider) { return kTexts[static_cast<int>(provider)]; }

}  // namespace

std::optional<UsageProvider> usageProviderFromRaw(std::string_view raw) {
    for (auto provider : kAllUsageProviders)
        if (textsOf(provider).raw == raw) return provider;
    return std::nullopt;
}

std::string_view rawValue(UsageProvider provider) { return textsOf(provider).raw; }

std::string displayName(UsageProvider provider) {
    const auto& texts = textsOf(provider);
    return texts.nameLocalized ? localized(texts.name) : std::string(texts.name);
}

std::string connectTitle(UsageProvider provider) { return localized(textsOf(provider).connectTitle); }

std::string connectDescription(UsageProvider provider) { return localized(textsOf(provider).connectDescription); }

// Tests the same field that legacyCredentialsAccount returns, so the two always agree.
bool hasLegacyItems(UsageProvider provider) { return textsOf(provider).legacyAccount != nullptr; }

std::optional<std::string_view> legacyCredentialsAccount(UsageProvider provider) {
    // The view refers to a constant with static storage, so callers may keep it.
    if (const char* account = textsOf(provider).legacyAccount) return account;
    return std::nullopt;
}

std::vector<UsageProvider> supportedProviders() {
    std::vector<UsageProvider> providers;
    // Filters in the enumeration's order, so the result follows the order of the other lists.
    for (auto provider : kAllUsageProviders)
        if (AccountConnectionRecord::isSupportedProvider(rawValue(provider))) providers.push_back(provider);
    return providers;
}

}  // namespace tallimo
