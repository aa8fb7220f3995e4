#pragma once
// libqrencode, opened the first time a QR code is drawn (the phone page) rather than when the program
// starts. Only the functions we call are looked up.
#include <qrencode.h>

#include <string>

#include "core/platform/SystemLibrary.h"

namespace tallimo {

struct QREncodeLibrary : OnDemandLibrary<QREncodeLibrary> {
    static constexpr const char* kSoname = "libqrencode.so.4";

    decltype(&::QRcode_encodeData) encodeData = nullptr;
    decltype(&::QRcode_free) free = nullptr;

    /// Opens the library under `soname` afresh, for callers that must tell a missing library apart;
    /// the process's own goes through `load()`.
    static bool open(const char* soname, QREncodeLibrary& into, std::string& error);
};

}  // namespace tallimo
