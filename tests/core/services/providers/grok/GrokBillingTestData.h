#pragma once
// Builders of gRPC-web bodies and billing payloads for the Grok tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/providers/grok/GrokBillingMessages.h"
#include "core/services/providers/grok/ProtobufWire.h"

namespace tallimo::grokbilling {

/// One gRPC-web frame: flag byte, four-byte big-endian length, payload.
inline std::string frame(std::uint8_t flag, std::string_view payload) {
    std::string out(1, static_cast<char>(flag));
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.append(payload);
    return out;
}
inline std::string dataFrame(std::string_view payload) { return frame(0x00, payload); }
inline std::string trailerFrame(std::string_view lines) { return frame(0x80, lines); }

/// A length-delimited field.
inline std::string field(std::uint32_t number, std::string_view bytes) {
    ProtobufWriter writer;
    writer.writeLengthDelimited(number, bytes);
    return writer.take();
}

inline std::string responseBytes(const GrokCreditsConfig& config) {
    GrokCreditsConfigResponse response;
    response.setConfig(config);
    return response.serialized();
}

/// A GetGrokCreditsConfig payload with the percentage and, when given, the period end (Unix seconds).
inline std::string creditsPayload(float percent, std::optional<std::int64_t> periodEnd = std::nullopt) {
    GrokCreditsConfig config;
    config.creditUsagePercent = percent;
    if (periodEnd) config.mutablePeriodEnd().seconds = *periodEnd;
    return responseBytes(config);
}

inline std::string timestampMessage(std::int64_t seconds, std::int32_t nanos = 0) {
    GrokProtoTimestamp stamp;
    stamp.seconds = seconds;
    stamp.nanos = nanos;
    return stamp.serialized();
}

/// One reset-token message; an empty id is left out.
inline std::string resetTokenMessage(std::string_view id, std::optional<std::int64_t> startsAt = std::nullopt,
                                     std::optional<std::int64_t> expiresAt = std::nullopt) {
    std::string out;
    if (!id.empty()) out += field(10, id);
    if (startsAt) out += field(20, timestampMessage(*startsAt));
    if (expiresAt) out += field(30, timestampMessage(*expiresAt));
    return out;
}

/// A GetRemainingResets payload of the given reset-token messages.
inline std::string resetsPayload(const std::vector<std::string>& tokens) {
    std::string out;
    for (const std::string& token : tokens) out += field(10, token);
    return out;
}

}  // namespace tallimo::grokbilling
