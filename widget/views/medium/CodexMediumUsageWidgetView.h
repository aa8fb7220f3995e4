#pragma once
// Codex's medium widget: its windows as bars under the header and, while it has any, a line with
// its reset credits and when they expire.
#include <QString>

#include <optional>

#include "widget/views/medium/ProviderMediumUsageWidgetView.h"

namespace tallimo {

class CodexMediumUsageWidgetView : public ProviderMediumUsageWidgetView {
public:
    CodexMediumUsageWidgetView(const UsageEntry& entry, const WidgetRenderEnvironment& environment, Date now,
                               QWidget* parent = nullptr);

    /// The credits unexpired at the entry's date when the snapshot lists them, else the stored count.
    static std::int64_t creditCount(const UsageEntry& entry);
    /// When each unexpired credit expires, soonest first ("1d 09:05 · Does not expire"); nothing
    /// without a list or without an unexpired credit.
    static std::optional<QString> expiryText(const UsageEntry& entry, const std::string& locale,
                                             const std::string& timeZone);
};

}  // namespace tallimo
