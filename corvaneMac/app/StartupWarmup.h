#pragma once
// Opens the preference files and loads the time zone data on a thread of their own while the
// toolkit sets up (several milliseconds, on the GUI thread otherwise): the services then take the
// opened files from the process's cache, waiting only for what is left of the opening.
#include <thread>

namespace tallimo {

class StartupWarmup {
public:
    StartupWarmup();
    /// Waits for the warm-up to end, should it still run.
    ~StartupWarmup();
    StartupWarmup(const StartupWarmup&) = delete;
    StartupWarmup& operator=(const StartupWarmup&) = delete;

private:
    std::jthread thread_;
};

}  // namespace tallimo
