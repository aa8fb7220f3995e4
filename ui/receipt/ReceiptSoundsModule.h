#pragma once
// The receipt's sounds come from a plug-in of their own (Qt Multimedia and the audio stack load with
// it), opened by the paper's helper process as it starts, so the app never loads them. It is looked
// for in the program's plug-in folder (an install in any prefix), then beside the program (a build
// folder), through the trusted loader. Loading it and its libraries takes a while, so prepare() loads
// it on a worker and makes the sounds on the GUI thread, where they play. Without it, the receipt
// prints in silence and one line ("ReceiptAudio") says why.
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "ui/receipt/ReceiptSounds.h"

namespace tallimo {

class ReceiptSoundsModule {
public:
    /// Calls `done` on the GUI thread, on a later turn of the event loop and only while `context`
    /// lives, with the process's one set of sounds (loaded at first use off the GUI thread), or null.
    static void prepare(QObject* context, std::function<void(std::shared_ptr<ReceiptSounds>)> done);
    /// The process's one set of sounds (loaded at first use, here), or null.
    static std::shared_ptr<ReceiptSounds> shared();
    /// Sounds from the first of `candidates` that loads as the plug-in, or null (logged once).
    static std::shared_ptr<ReceiptSounds> load(const std::vector<std::filesystem::path>& candidates);
    /// The program's plug-in folder, then beside the program (or only the configured override).
    static std::vector<std::filesystem::path> candidates();
};

}  // namespace tallimo
