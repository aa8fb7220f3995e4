#include "ui/receipt/ReceiptSoundsModule.h"

#include <string>

#include "core/platform/LoadableModule.h"
#include "core/platform/Logger.h"
#include "core/platform/PluginFolder.h"

namespace tallimo {

namespace {

constexpr const char* kFileName = "receipt-audio.so";

}  // namespace

std::vector<std::filesystem::path> ReceiptSoundsModule::candidates() { return pluginCandidates(kFileName); }

std::shared_ptr<ReceiptSounds> ReceiptSoundsModule::load(const std::vector<std::filesystem::path>& candidates) {
    std::string reason = "it is not installed";
    for (const auto& path : candidates) {
        auto module = LoadableModule::open(path);
        const auto make = reinterpret_cast<ReceiptSoundsFactory>(module.symbol(kReceiptSoundsFactorySymbol));
        if (make) {
            // The plug-in stays loaded for the process's life: its code runs whenever the sounds do.
            if (ReceiptSounds* sounds = make()) return std::shared_ptr<ReceiptSounds>(sounds);
        }
        if (module.problem == LoadableModule::Problem::missing) continue;
        module.close();
        reason = module.problem == LoadableModule::Problem::none ? module.path.string() + " offers no sounds"
                                                                 : module.reason;
    }
    Logger("ReceiptAudio").error("Unable to load the receipt sounds: {}", Public(reason));
    return nullptr;
}

std::shared_ptr<ReceiptSounds> ReceiptSoundsModule::shared() {
    static const std::shared_ptr<ReceiptSounds> sounds = load(candidates());
    return sounds;
}

}  // namespace tallimo
