#pragma once
// The receipt's sounds come from a plug-in of their own (Qt Multimedia and the audio stack load with
// it), opened the first time a receipt prints, so the app starts and runs without them. It is looked
// for beside the program (a build folder) and then at its install path. Without it, the receipt
// prints in silence and one line ("ReceiptAudio") says why.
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
    /// Beside the running program, then the install path.
    static std::vector<std::filesystem::path> candidates();
};

}  // namespace tallimo
