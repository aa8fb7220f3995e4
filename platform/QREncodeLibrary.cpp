#include "platform/QREncodeLibrary.h"

#include "platform/SystemLibrary.h"

namespace tallimo {

namespace {

// The runtime name of the libqrencode we build against (its soname).
constexpr const char* kSoname = "libqrencode.so.4";

struct Loaded {
    QREncodeLibrary library;
    bool ok = false;
    std::string error;
};

const Loaded& loaded() {
    static const Loaded instance = [] {
        Loaded result;
        result.ok = QREncodeLibrary::open(kSoname, result.library, result.error);
        return result;
    }();
    return instance;
}

}  // namespace

bool QREncodeLibrary::open(const char* soname, QREncodeLibrary& into, std::string& error) {
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("QRcode_encodeData", into.encodeData);
    library.resolve("QRcode_free", into.free);
    error = library.error();
    return error.empty();
}

const QREncodeLibrary* QREncodeLibrary::load() { return loaded().ok ? &loaded().library : nullptr; }

const std::string& QREncodeLibrary::loadError() { return loaded().error; }

}  // namespace tallimo
