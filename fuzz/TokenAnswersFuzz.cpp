// The token endpoints of Codex, Claude, Grok, Antigravity, Kimi and Cursor answer from the network
// (and Grok's userinfo with them): each decoder must end in an answer or its own decoding error,
// and the error texts read out of a refused answer must come out of any body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/platform/Json.h"
#include "core/services/providers/antigravity/AntigravityError.h"
#include "core/services/providers/antigravity/AntigravityTokenClient.h"
#include "core/services/providers/claude/ClaudeOAuthClient.h"
#include "core/services/providers/codex/CodexOAuthClient.h"
#include "core/services/providers/cursor/CursorUsageClient.h"
#include "core/services/providers/grok/GrokOAuthClient.h"
#include "core/services/providers/kimi/KimiOAuthClient.h"
#include "core/services/providers/kimi/KimiTokenResponse.h"

namespace {

template <class Answer>
void decodeWith(const tallimo::Json* json) {
    if (!json) return;
    try {
        (void)Answer::fromJson(tallimo::JsonReader(*json));
    } catch (const tallimo::JsonDecodeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    std::optional<Json> json;
    try {
        json = parseJson(body);
    } catch (const JsonDecodeError&) {
    }
    const Json* parsed = json ? &*json : nullptr;
    decodeWith<CodexTokenResponse>(parsed);
    decodeWith<ClaudeTokenResponse>(parsed);
    decodeWith<GrokTokenResponse>(parsed);
    decodeWith<GrokUserInfo>(parsed);

    try {
        const auto answer = AntigravityTokenClient::decodeTokenResponse(body);
        if (answer.accessToken.empty()) std::abort();
        if (answer.expiresIn && !(*answer.expiresIn > 0)) std::abort();
    } catch (const AntigravityError&) {
    } catch (const JsonDecodeError&) {
    }
    try {
        (void)KimiTokenResponse::decode(body);
    } catch (const JsonDecodeError&) {
    }
    if (const auto pair = CursorUsageClient::tokenPair(body); pair && pair->accessToken.empty()) std::abort();

    (void)CodexOAuthClient::errorMessage(body);
    (void)ClaudeOAuthClient::errorMessage(body);
    (void)GrokOAuthClient::errorMessage(body);
    (void)KimiOAuthClient::serverMessage(body);
    return 0;
}
