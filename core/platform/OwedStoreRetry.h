#pragma once
// Tries again, every kSeconds on the clock, to store what a preferences suite owes (changes the disk
// refused), for as long as it owes anything: the disk may have room again, or another program may
// have let go of the file, without anything else being written. Main thread only; the suite's
// reports come through the main queue.
#include <memory>

#include "core/platform/Clock.h"
#include "core/platform/MainQueue.h"
#include "core/platform/Preferences.h"
#include "core/platform/Signal.h"
#include "core/platform/Timer.h"
#include "core/platform/WorkerJobs.h"

namespace tallimo {

class OwedStoreRetry {
public:
    static constexpr double kSeconds = 10;

    /// Does nothing without a suite.
    OwedStoreRetry(Clock& clock, MainQueue& mainQueue, std::shared_ptr<PreferencesSuite> suite);
    OwedStoreRetry(const OwedStoreRetry&) = delete;
    OwedStoreRetry& operator=(const OwedStoreRetry&) = delete;

    /// Emitted on the main thread whenever what the suite owes may have changed.
    Signal<> owedChanged;

private:
    void noteOwed();

    std::shared_ptr<PreferencesSuite> suite_;
    Timer timer_;
    ScopedConnection owed_;
    // The way back from the writer's thread; last, so it closes before the rest goes.
    WorkerJobs posts_;
};

}  // namespace tallimo
