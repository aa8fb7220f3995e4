// Muse Code's usage answers, token-poll answers and device authorizations come from the network,
// and the credential record comes back from the keyring. No reader may crash; decoded windows keep
// their percent within 0 to 100 and a whole number of minutes within a year, a poll never yields a
// token of the wrong form, and a shown verification page is always https on the sign-in host.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/services/providers/ServiceEndpoints.h"
#include "core/services/providers/musecode/MuseCodeError.h"
#include "core/services/providers/musecode/MuseCodeOAuthClient.h"
#include "core/services/providers/musecode/MuseCodeUsageService.h"

namespace {

void checkWindow(const std::optional<tallimo::MuseCodeUsage::Window>& window) {
    if (!window) return;
    if (!(window->usedPercent >= 0 && window->usedPercent <= 100)) std::abort();
    if (window->durationSeconds < 60 || window->durationSeconds > 525600 * 60 || window->durationSeconds % 60 != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        const MuseCodeUsage usage = MuseCodeUsageService::decodeUsage(bytes);
        checkWindow(usage.session);
        checkWindow(usage.weekly);
        if (usage.session.has_value() != usage.weekly.has_value()) std::abort();
    } catch (const MuseCodeError&) {
    }

    for (const int status : {200, 400, 429}) {
        try {
            const auto result = MuseCodeOAuthClient::tokenPollResult(bytes, status);
            if (result.kind == MuseCodeOAuthClient::TokenPollResult::Kind::token &&
                !MuseCodeUsageService::isValidToken(result.accessToken)) {
                std::abort();
            }
        } catch (const MuseCodeError&) {
        }
    }

    try {
        const auto authorization = MuseCodeDeviceAuthorization::decode(bytes);
        if (const auto page = authorization.verificationURL()) {
            // Host names compare without regard to case: "signin.musecode.Invalid" is the same host.
            const std::string origin = std::string("https://") + endpoints::kMuseCodeSignInHost;
            std::string start = page->substr(0, origin.size());
            std::transform(start.begin(), start.end(), start.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (start != origin) std::abort();
        }
    } catch (const JsonDecodeError&) {
    }

    if (const auto record = MuseCodeCredentials::decoded(bytes)) {
        const auto again = MuseCodeCredentials::decoded(record->encoded());
        if (!again || *again != *record) std::abort();
    }
    return 0;
}
