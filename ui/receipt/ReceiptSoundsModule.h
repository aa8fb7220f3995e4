#pragma once
// The receipt's sounds come from a plug-in of their own (Qt Multimedia and the audio stack load with
// it), opened the first time a receipt prints, so the app starts and runs without them. It is looked
// for in the program's plug-in folder (an install in any prefix), then beside the program (a build
// folder), through the trusted loader. Without it, the receipt prints in silence and one line
// ("ReceiptAudio") says why.
#include <filesystem>
#include <memory>
#include <vector>

#include "ui/receipt/ReceiptSounds.h"

namespace tallimo {

class ReceiptSoundsModule {
public:
    /// The process's one set of sounds (loaded at first use), or null.
    static std::shared_ptr<ReceiptSounds> shared();
    /// Sounds from the first of `candidates` that loads as the plug-in, or null (logged once).
    static std::shared_ptr<ReceiptSounds> load(const std::vector<std::filesystem::path>& candidates);
    /// The program's plug-in folder, then beside the program (or only the configured override).
    static std::vector<std::filesystem::path> candidates();
};

}  // namespace tallimo
