#pragma once
// Loads the fontconfig configuration (every configuration file and the font caches, several
// milliseconds) on a thread of its own while the application builds its window. The window's first
// layout measures text and would otherwise load it on the GUI thread just before the window shows;
// fontconfig is safe to set up from any thread, and a setup already made is reused.
#include <thread>

namespace tallimo {

class FontconfigWarmup {
public:
    FontconfigWarmup();
    /// Waits for the setup to end, should it still run.
    ~FontconfigWarmup();
    FontconfigWarmup(const FontconfigWarmup&) = delete;
    FontconfigWarmup& operator=(const FontconfigWarmup&) = delete;

private:
    std::jthread thread_;
};

}  // namespace tallimo
