/*
 * Finds a plug-in library that makes the receipt's sounds and keeps the one set it made for the
 * callers that share it. prepare() searches on a worker, then makes the sounds back on the GUI
 * thread and answers the callers that gathered meanwhile; shared() does the same work at once.
 * Both go through madeSounds(), so the first result, even a failed one, serves later calls.
 */
#include "ui/receipt/ReceiptSoundsModule.h"

#include <QPointer>
#include <QTimer>

#include <optional>
#include <string>
#include <utility>

#include "core/platform/LoadableModule.h"
#include "core/platform/Logger.h"
#include "core/platform/PluginFolder.h"
#include "ui/receipt/ReceiptWorkers.h"

namespace tallimo {

namespace {

constexpr const char* kFileName = "receipt-audio.so";

// The plug-in's factory, or why there is none. Safe on any thread: it only loads libraries.
struct FoundPlugin {
    ReceiptSoundsFactory make = nullptr;
    std::string reason = "it is not installed";
};

// The first candidate that offers the factory wins. Absent ones leave the reason alone, while one
// that fails otherwise replaces it, so the last such failure is the one reported.
FoundPlugin findPlugin(const std::vector<std::filesystem::path>& candidates) {
    FoundPlugin found;
    for (const auto& path : candidates) {
        auto module = LoadableModule::open(path);
        // The plug-in stays loaded for the process's life: its code runs whenever the sounds do.
        if (const auto make = reinterpret_cast<ReceiptSoundsFactory>(module.symbol(kReceiptSoundsFactorySymbol))) {
            found.make = make;
            return found;
        }
        if (module.problem == LoadableModule::Problem::missing) continue;
        module.close();
        found.reason = module.problem == LoadableModule::Problem::none ? module.path.string() + " offers no sounds"
                                                                       : module.reason;
    }
    return found;
}

// The sounds are QObjects with timers and an audio sink: made on the GUI thread.
std::shared_ptr<ReceiptSounds> makeSounds(const FoundPlugin& found) {
    if (found.make) {
        if (ReceiptSounds* sounds = found.make()) return std::shared_ptr<ReceiptSounds>(sounds);
    }
    Logger("ReceiptAudio")
        .error("Unable to load the receipt sounds: {}",
               Public(found.make ? std::string("it made no sounds") : found.reason));
    return nullptr;
}

// --- GUI thread only ---

std::optional<std::shared_ptr<ReceiptSounds>>& madeSounds() {
    // An empty outer optional means not tried yet; one that holds null means tried without
    // success, so a failed load is not repeated.
    static std::optional<std::shared_ptr<ReceiptSounds>> sounds;
    return sounds;
}

struct SoundsWaiter {
    QPointer<QObject> context;
    std::function<void(std::shared_ptr<ReceiptSounds>)> done;
};
std::vector<SoundsWaiter>& soundsWaiters() {
    static std::vector<SoundsWaiter> value;
    return value;
}

void tellSoundsWaiters() {
    // Taken out first, so that a callback which calls prepare() cannot change the list being
    // walked.
    auto pending = std::move(soundsWaiters());
    soundsWaiters().clear();
    for (auto& waiter : pending) {
        if (waiter.context) waiter.done(*madeSounds());
    }
}

}  // namespace

std::vector<std::filesystem::path> ReceiptSoundsModule::candidates() { return pluginCandidates(kFileName); }

std::shared_ptr<ReceiptSounds> ReceiptSoundsModule::load(const std::vector<std::filesystem::path>& candidates) {
    return makeSounds(findPlugin(candidates));
}

std::shared_ptr<ReceiptSounds> ReceiptSoundsModule::shared() {
    if (!madeSounds()) madeSounds() = load(candidates());
    return *madeSounds();
}

void ReceiptSoundsModule::prepare(QObject* context, std::function<void(std::shared_ptr<ReceiptSounds>)> done) {
    if (madeSounds()) {
        QTimer::singleShot(0, context, [done = std::move(done), sounds = *madeSounds()] { done(sounds); });
        return;
    }
    // A non-empty list means a load is already running, and its end answers this caller too.
    const bool loading = !soundsWaiters().empty();
    soundsWaiters().push_back({context, std::move(done)});
    if (loading) return;
    ReceiptWorkers::run(
        QCoreApplication::instance(), [paths = candidates()] { return findPlugin(paths); },
        [](const FoundPlugin& found) {
            // shared() may have made the sounds while the worker was searching; those are kept, so
            // both paths hand out the same set.
            if (!madeSounds()) madeSounds() = makeSounds(found);
            tellSoundsWaiters();
        });
}

}  // namespace tallimo
