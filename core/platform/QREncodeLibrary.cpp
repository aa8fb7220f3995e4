/*
 * Fills the caller's table with two libqrencode functions; an empty error text is what counts as
 * success.
 */
#include "core/platform/QREncodeLibrary.h"

namespace tallimo {

bool QREncodeLibrary::open(const char* soname, QREncodeLibrary& into, std::string& error) {
    SystemLibrary library = SystemLibrary::open(soname);
    library.resolve("QRcode_encodeData", into.encodeData);
    library.resolve("QRcode_free", into.free);
    error = library.error();
    return error.empty();
}

}  // namespace tallimo
