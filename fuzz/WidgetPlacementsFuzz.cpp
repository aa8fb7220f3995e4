// widgets.json lives in the user's configuration folder, where other programs (and a half-written
// file after a crash) can leave anything: loading must end in a list of placed widgets (an
// unreadable file is kept aside, never thrown), and what loads must survive a save and a reload.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "widgethost/host/WidgetPlacementStore.h"

namespace {

// A folder of this run's own, in memory where there is such a place (each save flushes to disk),
// removed when the run ends.
struct Folder {
    std::filesystem::path path;
    Folder() {
        std::error_code error;
        const std::filesystem::path memory("/dev/shm");
        const auto base =
            std::filesystem::is_directory(memory, error) ? memory : std::filesystem::temp_directory_path();
        path = base / ("tallimo-fuzz-widgets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

const std::filesystem::path& folder() {
    static const Folder made;
    return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const auto file = folder() / "widgets.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    WidgetPlacementStore store(file);
    const auto widgets = store.load();
    if (!store.save(widgets)) std::abort();
    if (store.load() != widgets) std::abort();
    // Files kept aside are not needed again.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error))
        std::filesystem::remove(entry.path(), error);
    return 0;
}
