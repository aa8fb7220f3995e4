// The Claude usage answer comes from the network: decoding must end in an answer or a
// JsonDecodeError, and every value computed from a decoded answer must be computable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/claude/ClaudeUsageResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tallimo::ClaudeUsageResponse;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    ClaudeUsageResponse answer;
    try {
        answer = ClaudeUsageResponse::decode(body);
    } catch (const tallimo::JsonDecodeError&) {
        return 0;
    }
    const auto reported = answer.firstReportedWindow();
    // The reported utilization is the one of a present window.
    bool found = false;
    for (const auto* window : {&answer.fiveHour, &answer.sevenDay, &answer.sevenDayOAuthApps, &answer.sevenDayOpus,
                               &answer.sevenDaySonnet, &answer.sevenDayCowork, &answer.sevenDayFable}) {
        if (!*window) continue;
        (void)(*window)->resetDate();
        if (!found && (*window)->utilization) {
            found = true;
            if (!reported || !(reported->utilization == *(*window)->utilization ||
                               reported->utilization != reported->utilization)) {  // NaN cannot come from JSON
                std::abort();
            }
        }
    }
    if (reported && !found) std::abort();
    return 0;
}
