#pragma once
// The test a device sign-in's verification page passes before it is handed to the desktop's URL
// handler: the address comes from the network, and the handler would open anything (other
// schemes start other programs, user info can disguise the real host).
#include <string_view>

namespace tallimo {

/// Which hosts a verification page may be on.
enum class VerificationHostMatch {
    exact,        // only `host` itself
    orSubdomain,  // `host` or any name ending in "." + `host`
};

/// True when `address` starts with "https://", parses as a URL with that scheme, has a host that
/// matches `host` (compared without letter case) and neither user name nor password.
bool isVerificationPageOn(std::string_view address, std::string_view host,
                          VerificationHostMatch match = VerificationHostMatch::exact);

}  // namespace tallimo
