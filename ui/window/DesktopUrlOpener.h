#pragma once
// Opens web pages through the desktop's URL handler (the user's default browser).
#include "core/platform/UrlOpener.h"

namespace tallimo {

class DesktopUrlOpener final : public UrlOpener {
public:
    /// Only whole http and https addresses are handed on; anything else reports failure.
    bool open(const std::string& url) override;
    /// The application's instance.
    static DesktopUrlOpener& shared();
};

}  // namespace tallimo
