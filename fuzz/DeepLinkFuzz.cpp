// Deep links reach the application from widgets and, through the single-instance socket, from any
// process of the user: parsing must accept only the two canonical forms, and what it accepts must
// come back the same from its canonical link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/catalog/DeepLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto link = tallimo::DeepLink::parse(url);
    if (!link) return 0;
    if (url.size() > 256) std::abort();
    const std::string canonical = link->url();
    const auto again = tallimo::DeepLink::parse(canonical);
    if (!again || !(*again == *link) || again->url() != canonical) std::abort();
    return 0;
}
