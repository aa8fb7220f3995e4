/*
 * Stores plans by key hash in one map, and each access to it holds the mutex. Callers pass in the
 * time: remember fixes the expiry and entry compares against it. No timer clears the map, so an
 * expired entry stays until it is looked up, replaced or forgotten.
 */
#include "core/services/providers/commandcode/CommandCodePlanMemory.h"

#include <algorithm>

#include "core/platform/Crypto.h"

namespace tallimo {

CommandCodePlanMemory& CommandCodePlanMemory::shared() {
    static CommandCodePlanMemory memory;
    return memory;
}

std::string CommandCodePlanMemory::keyHash(std::string_view apiKey) { return hexLower(sha256(apiKey)); }

void CommandCodePlanMemory::remember(const CommandCodePlan& plan, std::optional<Date> periodEnd,
                                     const std::string& keyHash, Date now) {
    const Date dayLater = now.adding(kMaxEntryLifetimeSeconds);
    // A period ending in two hours gives two hours of life, one ending in 30 days gives 24 hours.
    const Date expiresAt = periodEnd ? std::min(dayLater, *periodEnd) : dayLater;
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(keyHash, Entry{plan, periodEnd, expiresAt});
}

std::optional<CommandCodePlanMemory::Entry> CommandCodePlanMemory::entry(const std::string& keyHash, Date now) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(keyHash);
    if (found == entries_.end()) return std::nullopt;
    if (found->second.expiresAt <= now) {
        entries_.erase(found);
        return std::nullopt;
    }
    return found->second;
}

void CommandCodePlanMemory::forget(const std::string& keyHash) {
    std::lock_guard lock(mutex_);
    entries_.erase(keyHash);
}

}  // namespace tallimo
