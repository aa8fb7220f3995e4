#pragma once
// Start-up work done on a thread of its own while the GUI thread goes on, so that the GUI thread,
// when it gets there, finds it done (or waits only for what is left of it).
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class QSocketNotifier;
class QTimer;

namespace tallimo {

class StartupWarmup {
public:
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

/// Opens the preference files (the services then take them from the process's cache) and loads
/// the time zone data, on a thread of its own, for `main` before the toolkit sets up. The GUI
/// thread never waits for it: a folder that does not answer holds the thread, not the app, and
/// `loaded` comes once both files are open. The thread is left to itself: one the disk holds
/// cannot be joined, and the process may end before the disk answers.
class PreferencesLoad final : public QObject {
    Q_OBJECT
public:
    PreferencesLoad();
    ~PreferencesLoad() override;

    /// True once both files are open (or found unusable, which the window then says).
    bool finished() const;
    /// The folder the load is waiting for: the configuration folder, then the data folder.
    QString waitingFolder() const;
    /// Makes the event loop announce `loaded` once the load has finished (the thread sets `loaded`
    /// off); call before the event loop runs.
    void notifyWhenLoaded();

Q_SIGNALS:
    /// On the GUI thread, once, when the load has finished.
    void loaded();

private:
    struct State;
    std::shared_ptr<State> state_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* polling_ = nullptr;
};

}  // namespace tallimo
