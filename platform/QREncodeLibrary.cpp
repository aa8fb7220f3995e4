/*
 * Binds two libqrencode functions at run time; load() gives their table, or nullptr with the
 * reason in loadError().
 */
#include "platform/QREncodeLibrary.h"

#include "platform/SystemLibrary.h"

namespace tallimo {

namespace {

// The soname of the libqrencode we build against.
constexpr const char* kSoname = "libqrencode.so.4";

}  // namespace

// Both lookups run before the error text is read, and an empty text is what counts as success. The
// caller should use `into` only after true.
bool QREncodeLibrary::open(const char* soname, QREncodeLibrary& into, std::string& error) {
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("QRcode_encodeData", into.encodeData);
    library.resolve("QRcode_free", into.free);
    error = library.error();
    return error.empty();
}

const QREncodeLibrary* QREncodeLibrary::load() {
    const auto& loaded = loadedOnce<QREncodeLibrary>(kSoname);
    return loaded.ok ? &loaded.functions : nullptr;
}

const std::string& QREncodeLibrary::loadError() { return loadedOnce<QREncodeLibrary>(kSoname).error; }

}  // namespace tallimo
