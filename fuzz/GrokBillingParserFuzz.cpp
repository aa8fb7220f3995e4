// The Grok billing replies come from outside: whatever the bytes, the gRPC-web frame walk, the
// status checks, the credits decoder and the resets scanner must end in a value or one of their own
// errors, never read outside the input, and keep their promises about what they return.
//
// Input layout: when the bytes hold "\r\n\r\n", what comes before it is a block of "name: value"
// response header lines and the rest is the body; otherwise all of it is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/services/providers/grok/GrokBillingMessages.h"
#include "core/services/providers/grok/GrokBillingParser.h"

namespace {

using tallimo::Date;
using tallimo::GrokBillingParser;
using tallimo::GrokCreditsConfigResponse;
using tallimo::HttpHeaders;
using tallimo::ProtobufDecodingError;

const Date kNow{700000000};

HttpHeaders headerLines(std::string_view block) {
    HttpHeaders headers;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::string_view line = block.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
    return headers;
}

// A decoded message must encode to bytes that decode to the same encoding again.
void checkRoundTrip(std::string_view bytes) {
    GrokCreditsConfigResponse message;
    try {
        message = GrokCreditsConfigResponse::decode(bytes);
    } catch (const ProtobufDecodingError&) {
        return;
    }
    const std::string encoded = message.serialized();
    if (GrokCreditsConfigResponse::decode(encoded).serialized() != encoded) std::abort();
    (void)message.hashValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    HttpHeaders headers;
    std::string_view body = input;
    if (const std::size_t split = input.find("\r\n\r\n"); split != std::string_view::npos) {
        headers = headerLines(input.substr(0, split));
        body = input.substr(split + 4);
    }

    std::size_t payloadBytes = 0;
    for (const std::string& payload : GrokBillingParser::dataFrames(body)) payloadBytes += payload.size();
    if (payloadBytes > body.size()) std::abort();
    (void)GrokBillingParser::trailerFrames(body);
    for (const auto& [name, value] : GrokBillingParser::grpcHeaders(headers)) {
        if (!name.starts_with("grpc-")) std::abort();
    }

    try {
        for (const auto& token : GrokBillingParser::parseRemainingResets(body, headers, kNow)) {
            if (token.id.empty()) std::abort();
            if (token.startsAt && *token.startsAt > kNow) std::abort();
            if (token.expiresAt && *token.expiresAt <= kNow) std::abort();
        }
    } catch (const GrokBillingParser::Error&) {
    }

    try {
        const auto snapshot = GrokBillingParser::parseReply(body, headers, [](std::string_view payload) {
            return GrokBillingParser::parseCreditsConfig(payload, kNow);
        });
        if (!(snapshot.usedPercent >= 0 && snapshot.usedPercent <= 100)) std::abort();
    } catch (const GrokBillingParser::Error& error) {
        if (error.kind() == GrokBillingParser::Error::Case::rpcFailed) {
            (void)GrokBillingParser::isAuthFailure(error.status(), error.rpcMessage());
        }
    } catch (const ProtobufDecodingError&) {
    }

    checkRoundTrip(body);
    return 0;
}
