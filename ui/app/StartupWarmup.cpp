#include "ui/app/StartupWarmup.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fontconfig/fontconfig.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "core/platform/Container.h"
#include "core/platform/Preferences.h"
#include "core/platform/Text.h"

namespace tallimo {

void StartupWarmup::loadFontconfig() { FcInit(); }

StartupWarmup::StartupWarmup(void (*work)()) : thread_(work) {}

StartupWarmup::~StartupWarmup() = default;

struct PreferencesLoad::State {
    enum Stage : int { configuration, data, done };
    // Worked out before the thread starts, from the environment alone.
    QString configurationFolder;
    QString dataFolder;
    std::atomic<int> stage = configuration;
    // Written once when done; the event loop watches it. Closed by the last owner.
    int doneSignal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~State() {
        if (doneSignal >= 0) ::close(doneSignal);
    }
};

namespace {

QString folderName(const std::optional<std::filesystem::path>& folder) {
    return folder ? QString::fromStdString(folder->string()) : QString();
}

}  // namespace

PreferencesLoad::PreferencesLoad() : state_(std::make_shared<State>()) {
    state_->configurationFolder = folderName(Container::configFolderLocation());
    state_->dataFolder = folderName(Container::appGroupFolderLocation());
    std::thread([state = state_] {
        (void)PreferencesSuite::standard();
        state->stage = State::data;
        (void)PreferencesSuite::shared();
        (void)currentTimeZone();
        state->stage = State::done;
        const std::uint64_t one = 1;
        if (state->doneSignal >= 0) [[maybe_unused]]
            auto written = ::write(state->doneSignal, &one, sizeof one);
    }).detach();
}

PreferencesLoad::~PreferencesLoad() {
    // It stops watching before the descriptor may close with the state.
    delete notifier_;
}

bool PreferencesLoad::finished() const { return state_->stage == State::done; }

QString PreferencesLoad::waitingFolder() const {
    return state_->stage == State::configuration ? state_->configurationFolder : state_->dataFolder;
}

void PreferencesLoad::notifyWhenLoaded() {
    if (notifier_ || polling_) return;
    if (state_->doneSignal < 0) {
        // No descriptor to watch (the process is out of them): looked at now and then instead.
        polling_ = new QTimer(this);
        connect(polling_, &QTimer::timeout, this, [this] {
            if (!finished()) return;
            polling_->stop();
            Q_EMIT loaded();
        });
        polling_->start(100);
        return;
    }
    notifier_ = new QSocketNotifier(state_->doneSignal, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        notifier_->setEnabled(false);
        Q_EMIT loaded();
    });
}

}  // namespace tallimo
