// "Retry-After" is a header of an outside answer: any text must give a retry time or none, and a
// retry time is never before now. (A date far ahead is taken as it is; only a count of seconds is
// bounded by the distant future.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/services/providers/RequestCooldownStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string header(reinterpret_cast<const char*>(data), size);
    const Date now{700000000};
    const auto retryAt = retryAfterDate(header, now);
    if (retryAt && !(*retryAt >= now)) std::abort();
    const bool digitsOnly = header.find_first_not_of("0123456789 \t\r\n") == std::string::npos;
    if (retryAt && digitsOnly && *retryAt > kDistantFuture) std::abort();
    return 0;
}
