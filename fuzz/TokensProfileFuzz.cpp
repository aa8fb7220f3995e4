// Feeds arbitrary bytes to both readers of a tokens profile: the leaderboard reply (lenient numbers,
// strict keys, banned profiles) and the stored form of the cache file. Whatever one of them
// accepts must survive the stored form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/tokens/TokensProfile.h"

namespace {

void checkRoundTrip(const tallimo::TokensProfile& profile) {
    const auto restored = tallimo::TokensProfile::decoded(profile.encoded());
    if (!(restored == profile)) std::abort();
    for (const auto& day : profile.contributions) (void)day.clientDetails();
    (void)profile.displayRange();
    (void)profile.rangeEndDayKey();
    (void)profile.avatarURL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        checkRoundTrip(tallimo::TokensProfile::fromServiceReply(bytes));
    } catch (const tallimo::JsonDecodeError&) {
    }
    try {
        checkRoundTrip(tallimo::TokensProfile::decoded(bytes));
    } catch (const tallimo::JsonDecodeError&) {
    }
    return 0;
}
