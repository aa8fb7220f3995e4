#pragma once
// Start-up work done on a thread of its own while the GUI thread goes on, so that the GUI thread,
// when it gets there, finds it done (or waits only for what is left of it).
#include <thread>

namespace tallimo {

class StartupWarmup {
public:
    /// Opens the preference files (the services then take them from the process's cache) and loads
    /// the time zone data; for `main`, before the toolkit sets up.
    static void openPreferences();
    /// Loads fontconfig's configuration (every configuration file and the font caches, several
    /// milliseconds), which the window's first text measurement would otherwise load just before the
    /// window shows. fontconfig is safe to set up from any thread, and a setup made is reused.
    static void loadFontconfig();

    /// Runs `work` on a thread of its own.
    explicit StartupWarmup(void (*work)());
    /// Waits for the work to end, should it still run.
    ~StartupWarmup();
    StartupWarmup(const StartupWarmup&) = delete;
    StartupWarmup& operator=(const StartupWarmup&) = delete;

private:
    std::jthread thread_;
};

}  // namespace tallimo
