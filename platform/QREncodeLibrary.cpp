#include "platform/QREncodeLibrary.h"

#include "platform/SystemLibrary.h"

namespace tallimo {

namespace {

const LoadedLibrary<QREncodeLibrary>& loaded() {
    // The soname of the libqrencode we build against.
    static const auto instance = [] {
        LoadedLibrary<QREncodeLibrary> result;
        result.ok = QREncodeLibrary::open("libqrencode.so.4", result.functions, result.error);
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

const QREncodeLibrary* QREncodeLibrary::load() { return loaded().ok ? &loaded().functions : nullptr; }

const std::string& QREncodeLibrary::loadError() { return loaded().error; }

}  // namespace tallimo
