#include "ui/receipt/ReceiptSoundsModule.h"

#include <string>

#include "core/platform/LoadableModule.h"
#include "core/platform/Logger.h"

#ifndef TALLIMO_RECEIPT_AUDIO_PATH
#define TALLIMO_RECEIPT_AUDIO_PATH "/usr/local/lib/tallimo/receipt-audio.so"
#endif

namespace tallimo {

namespace {

constexpr const char* kFileName = "receipt-audio.so";

std::string why(const LoadableModule& module) {
    switch (module.problem) {
        case LoadableModule::Problem::none:
            return "it offers no sounds";
        case LoadableModule::Problem::missing:
        case LoadableModule::Problem::notRegularFile:
            return "it is not installed";
        case LoadableModule::Problem::writableByOthers:
            return "it may be changed by other users";
        case LoadableModule::Problem::unloadable: {
            // The loader names the file itself; the line already does.
            const std::string prefix = module.path.string() + ": ";
            const auto& message = module.loaderMessage;
            return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
        }
    }
    return {};
}

}  // namespace

std::vector<std::filesystem::path> ReceiptSoundsModule::candidates() {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) paths.push_back(program.parent_path() / kFileName);
    paths.emplace_back(TALLIMO_RECEIPT_AUDIO_PATH);
    return paths;
}

std::shared_ptr<ReceiptSounds> ReceiptSoundsModule::load(const std::vector<std::filesystem::path>& candidates) {
    std::string reason = "it is not installed";
    std::filesystem::path tried;
    for (const auto& path : candidates) {
        auto module = LoadableModule::open(path);
        const auto make = reinterpret_cast<ReceiptSoundsFactory>(module.symbol(kReceiptSoundsFactorySymbol));
        if (make) {
            // The plug-in stays loaded for the process's life: its code runs whenever the sounds do.
            if (ReceiptSounds* sounds = make()) return std::shared_ptr<ReceiptSounds>(sounds);
        }
        if (module.problem == LoadableModule::Problem::missing) continue;
        module.close();
        reason = why(module);
        tried = module.path;
    }
    Logger("ReceiptAudio")
        .error("Unable to load the receipt sounds{}: {}",
               Public(tried.empty() ? std::string() : " from " + tried.string()), Public(reason));
    return nullptr;
}

std::shared_ptr<ReceiptSounds> ReceiptSoundsModule::shared() {
    static const std::shared_ptr<ReceiptSounds> sounds = load(candidates());
    return sounds;
}

}  // namespace tallimo
