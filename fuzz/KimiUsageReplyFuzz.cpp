// Kimi replies come from the network. The tolerant usage decoder must never crash, and whatever it
// accepts, in the plain form or the envelope form {"code":N,"data":{"quota":{...}}}, must give
// windows with a percentage in 0...100 (corpus: envelope, envelope-refused). The same bytes also go through the other
// Kimi reply readers (refused-request body, token and device-authorization replies) and the log
// preview, which see the same kind of input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/services/providers/kimi/KimiAPIErrorResponse.h"
#include "core/services/providers/kimi/KimiDeviceAuthorization.h"
#include "core/services/providers/kimi/KimiLog.h"
#include "core/services/providers/kimi/KimiOAuthClient.h"
#include "core/services/providers/kimi/KimiTokenResponse.h"
#include "core/services/providers/kimi/KimiUsageResponse.h"

namespace {

void checkWindow(const tallimo::RateWindow& window) {
    if (!(window.usedPercent >= 0 && window.usedPercent <= 100)) std::abort();
    if (!window.limitWindowSeconds) std::abort();
    if (window.resetAt && !std::isfinite(*window.resetAt)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        const KimiUsageResponse reply = KimiUsageResponse::decode(bytes);
        for (int round = 0; round < 2; ++round) {  // the accessors are pure: same answer twice
            const auto session = reply.sessionWindow();
            const auto weekly = reply.weeklyWindow();
            const auto monthly = reply.monthlyWindow();
            if (session) checkWindow(session->window);
            if (weekly) checkWindow(weekly->window);
            if (monthly) checkWindow(*monthly);
            if (session != reply.sessionWindow() || weekly != reply.weeklyWindow()) std::abort();
        }
    } catch (const JsonDecodeError& error) {
        (void)decodingErrorDescription(error);
    }

    try {
        (void)KimiAPIErrorResponse::decode(bytes).hasFeatureNoPermission();
    } catch (const JsonDecodeError&) {
    }
    try {
        const KimiTokenResponse token = KimiTokenResponse::decode(bytes);
        try {
            (void)KimiOAuthClient::deviceExchangeResult(token, Date{0}, "device");
        } catch (const Error&) {
        }
    } catch (const JsonDecodeError&) {
    }
    try {
        (void)KimiDeviceAuthorization::decode(bytes).verificationURL();
    } catch (const JsonDecodeError&) {
    }
    (void)KimiOAuthClient::serverMessage(bytes);
    const std::string preview = kimiBodyPreview(bytes, {"tok"}, true);
    if (preview.find("tok") != std::string::npos) std::abort();  // a secret that survived the preview
    return 0;
}
