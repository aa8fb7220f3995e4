#pragma once
// Made-up but plausible usage for the five demonstration connections. Each operation builds the
// answer exactly as the service's usage request would have decoded it, with every reset placed
// relative to a reference date, so demonstration mode runs through the ordinary snapshot builders.
#include <string>

#include "core/platform/Date.h"
#include "core/platform/Text.h"
#include "core/services/providers/claude/ClaudeUsageResponse.h"
#include "core/services/providers/codex/ResetCreditsResponse.h"
#include "core/services/providers/codex/UsageResponse.h"
#include "core/services/providers/cursor/CursorUsageResponse.h"
#include "core/services/providers/grok/GrokUsageResponse.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"

namespace tallimo {

struct DemoSampleData {
    /// The e-mail address of the demonstration accounts.
    static constexpr const char* kDemoEmail = "demo@example.invalid";

    // Every operation is pure: the same `now` and `timeZone` give equal answers. Offsets in days are
    // calendar days in `timeZone` (the wall-clock time is kept across daylight-saving changes);
    // offsets in hours are elapsed hours.

    static GrokUsageResponse demoGrokUsage(Date now, const std::string& timeZone = currentTimeZone());
    static CursorUsageResponse demoCursorUsage(Date now, const std::string& timeZone = currentTimeZone());
    static UsageResponse demoCodexUsage(Date now, const std::string& timeZone = currentTimeZone());
    /// Titles and descriptions are looked up in the current locale on every call.
    static ResetCreditsResponse demoCodexResetCredits(Date now, const std::string& timeZone = currentTimeZone());
    static ClaudeUsageResponse demoClaudeUsage(Date now, const std::string& timeZone = currentTimeZone());
    static KimiUsageResponse demoKimiUsage(Date now, const std::string& timeZone = currentTimeZone());

    /// "Tallimo Demo", localised in the locale current at the first call and kept from then on.
    static const std::string& demoAccountName();
    /// The product's privacy and terms pages, linked from the settings page.
    static const std::string& privacyPageURL();
    static const std::string& termsPageURL();
};

}  // namespace tallimo
