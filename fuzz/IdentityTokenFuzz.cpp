// Identity and access tokens are read without checking their signature: the Codex identity token
// gives the account and e-mail, Cursor's access token its user and expiry.
// Any text must come out as claims or nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/services/providers/codex/CodexOAuthClient.h"
#include "core/services/providers/cursor/CursorUsageClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tallimo;
    const std::string_view token(reinterpret_cast<const char*>(data), size);
    (void)CodexOAuthClient::idTokenClaims(token);
    if (const auto payload = CursorUsageClient::jwtPayload(token); payload && !payload->is_object()) std::abort();
    if (const auto subject = CursorUsageClient::jwtSubject(token); subject && subject->empty()) std::abort();
    (void)CursorUsageClient::userID(token);
    if (const auto expiry = CursorUsageClient::expirationDate(token);
        expiry && !std::isfinite(expiry->secondsSinceReferenceDate))
        std::abort();
    return 0;
}
