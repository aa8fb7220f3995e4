#pragma once
// The usage widget's road when it shows no connection: per service, with the service's
// single-account credential and its single-account snapshot keys. The timeline asks for Codex alone.
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "core/platform/Date.h"
#include "widget/timeline/ProviderTimelineLoad.h"
#include "widget/timeline/SharedWidgetFetches.h"
#include "widget/timeline/UsageTimelineProvider.h"

namespace tallimo {

class PreferencesSuite;

class LegacyProviderLoad {
public:
    /// `sharedSuite` opens the shared suite (null: it cannot be opened); `source` fetches.
    LegacyProviderLoad(std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite, WidgetUsageSource& source);

    /// One load per service, concurrently, in the order given.
    std::vector<ProviderTimelineLoad> loadProviders(const std::vector<UsageProvider>& providers, Date now,
                                                    const UsageTimelineSettings& settings, std::stop_token stop) const;
    /// The stored snapshot when it is fresh (or there is no credential); otherwise a fetch, whose
    /// outcome is noted under the service's keys. Never throws.
    ProviderTimelineLoad loadProvider(UsageProvider provider, Date now, const UsageTimelineSettings& settings,
                                      std::stop_token stop) const;

    /// As the timeline's environment wants it.
    UsageTimelineProvider::ProviderLoader loader() const;

private:
    std::function<std::shared_ptr<PreferencesSuite>()> sharedSuite_;
    WidgetUsageSource& source_;
    /// Every widget's load of one service shares its fetch of the round.
    SharedWidgetFetches fetches_;
};

}  // namespace tallimo
