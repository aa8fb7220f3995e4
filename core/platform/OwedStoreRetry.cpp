#include "core/platform/OwedStoreRetry.h"

#include <utility>

namespace tallimo {

OwedStoreRetry::OwedStoreRetry(Clock& clock, MainQueue& mainQueue, std::shared_ptr<PreferencesSuite> suite)
    : suite_(std::move(suite)), timer_(clock, mainQueue), posts_(mainQueue, WorkerJobs::Ending::detach) {
    if (!suite_) return;
    owed_ =
        suite_->owedChanged.connectScoped([this, poster = posts_.poster()] { poster.post([this] { noteOwed(); }); });
}

void OwedStoreRetry::noteOwed() {
    // One try per interval while anything is owed; a store made meanwhile tries at once anyway.
    if (suite_->owed()) {
        if (!timer_.isPending()) timer_.start(kSeconds, [this] { suite_->retryOwed(); });
    } else {
        timer_.cancel();
    }
    owedChanged.emit();
}

}  // namespace tallimo
