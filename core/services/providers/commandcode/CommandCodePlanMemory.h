#pragma once
// The last plan that the subscriptions endpoint named for each Command Code key, kept in memory for
// at most a day (or until its billing period ends), so that a slow or failing plan request still
// leaves a monthly window. One per process: the app and the widget host keep their own. Entries are
// keyed by the hash of the key; the key itself is never held.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/Date.h"
#include "core/services/providers/commandcode/CommandCodePlan.h"

namespace tallimo {

class CommandCodePlanMemory {
public:
    struct Entry {
        CommandCodePlan plan;
        std::optional<Date> periodEnd;
        Date expiresAt;  // the entry no longer counts from this instant on

        bool operator==(const Entry&) const = default;
    };

    /// The longest life of an entry.
    static constexpr double kMaxEntryLifetimeSeconds = 86400;

    /// The process's memory, empty at first use.
    static CommandCodePlanMemory& shared();
    /// 64 lower-case hex digits of the SHA-256 of the key's UTF-8 bytes.
    static std::string keyHash(std::string_view apiKey);

    /// Replaces the key's entry; it expires at the earlier of `now` + one day and `periodEnd`.
    void remember(const CommandCodePlan& plan, std::optional<Date> periodEnd, const std::string& keyHash, Date now);
    /// The key's entry while it has not expired at `now`; an expired entry is removed.
    std::optional<Entry> entry(const std::string& keyHash, Date now);
    /// Removes the key's entry, if any.
    void forget(const std::string& keyHash);

private:
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tallimo
