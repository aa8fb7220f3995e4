#pragma once
// The Protocol Buffers messages of the GetGrokCreditsConfig reply, written by hand over ProtobufWire
// (proto3 rules). Shared by the app and the widget host, which decode them and never send them.
//
// Scalars and repeated fields are plain members. A field of message type has presence: read it with
// x() (a default message while absent), set it with setX() or mutableX() (both make it present), test
// it with hasX() and drop it with clearX(). Fields whose numbers a message does not define keep their
// encoded bytes, key included, in `unknownFields`, in arrival order.
//
// Decoding follows the standard wire rules: a repeated message appends, a singular message that
// arrives again is merged into the earlier one, a scalar keeps its last value, a known number with
// another wire type is kept as unknown, and more than kProtobufMessageDepthLimit levels fail.
// Encoding writes known fields in ascending number order (scalars only when not zero, by bit
// pattern for floats), then the unknown bytes. Equality compares every field and the unknown bytes;
// floats compare numerically. debugDescription() names the type only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/providers/grok/ProtobufWire.h"

namespace tallimo {

/// An instant, laid out like the well-known Timestamp message.
struct GrokProtoTimestamp {
    static constexpr std::string_view protoMessageName = "GrokProtoTimestamp";

    std::int64_t seconds = 0;  // 1: whole seconds since 1 January 1970, 00:00 UTC
    std::int32_t nanos = 0;    // 2: fraction of the second
    std::string unknownFields;

    /// A default message merged with `bytes`; throws ProtobufDecodingError.
    static GrokProtoTimestamp decode(std::string_view bytes);
    void merge(std::string_view bytes);
    std::string serialized() const;
    std::size_t hashValue() const;
    std::string debugDescription() const { return std::string(protoMessageName); }

    void mergeFrom(ProtobufReader& reader, int depth);
    void writeTo(ProtobufWriter& writer) const;
    bool operator==(const GrokProtoTimestamp&) const = default;
};

/// One entry of the credit breakdown.
struct GrokCreditBreakdown {
    static constexpr std::string_view protoMessageName = "GrokCreditBreakdown";

    std::int32_t kind = 0;  // 1: the kind of credit use, kept uninterpreted
    float value = 0;        // 2: the amount of that kind
    std::string unknownFields;

    static GrokCreditBreakdown decode(std::string_view bytes);
    void merge(std::string_view bytes);
    std::string serialized() const;
    std::size_t hashValue() const;
    std::string debugDescription() const { return std::string(protoMessageName); }

    void mergeFrom(ProtobufReader& reader, int depth);
    void writeTo(ProtobufWriter& writer) const;
    bool operator==(const GrokCreditBreakdown&) const = default;
};

/// A usage period with its own bounds.
class GrokUsagePeriod {
public:
    static constexpr std::string_view protoMessageName = "GrokUsagePeriod";

    std::int32_t kind = 0;  // 1: the kind of period, kept uninterpreted
    std::string unknownFields;

    // 2: start
    const GrokProtoTimestamp& start() const;
    GrokProtoTimestamp& mutableStart();
    void setStart(GrokProtoTimestamp value) { start_ = std::move(value); }
    bool hasStart() const { return start_.has_value(); }
    // 3: end
    const GrokProtoTimestamp& end() const;
    GrokProtoTimestamp& mutableEnd();
    void setEnd(GrokProtoTimestamp value) { end_ = std::move(value); }
    bool hasEnd() const { return end_.has_value(); }
    void clearEnd() { end_.reset(); }

    static GrokUsagePeriod decode(std::string_view bytes);
    void merge(std::string_view bytes);
    std::string serialized() const;
    std::size_t hashValue() const;
    std::string debugDescription() const { return std::string(protoMessageName); }

    void mergeFrom(ProtobufReader& reader, int depth);
    void writeTo(ProtobufWriter& writer) const;
    bool operator==(const GrokUsagePeriod&) const = default;

private:
    std::optional<GrokProtoTimestamp> start_;
    std::optional<GrokProtoTimestamp> end_;
};

/// The credit state of the account. Numbers 2, 3 and 6 are not part of the schema.
class GrokCreditsConfig {
public:
    static constexpr std::string_view protoMessageName = "GrokCreditsConfig";

    float creditUsagePercent = 0;                // 1
    std::vector<GrokCreditBreakdown> breakdown;  // 7
    std::string unknownFields;

    // 4: period_start
    const GrokProtoTimestamp& periodStart() const;
    GrokProtoTimestamp& mutablePeriodStart();
    void setPeriodStart(GrokProtoTimestamp value) { periodStart_ = std::move(value); }
    bool hasPeriodStart() const { return periodStart_.has_value(); }
    void clearPeriodStart() { periodStart_.reset(); }
    // 5: period_end
    const GrokProtoTimestamp& periodEnd() const;
    GrokProtoTimestamp& mutablePeriodEnd();
    void setPeriodEnd(GrokProtoTimestamp value) { periodEnd_ = std::move(value); }
    bool hasPeriodEnd() const { return periodEnd_.has_value(); }
    // 8: usage_period
    const GrokUsagePeriod& usagePeriod() const;
    GrokUsagePeriod& mutableUsagePeriod();
    void setUsagePeriod(GrokUsagePeriod value) { usagePeriod_ = std::move(value); }
    bool hasUsagePeriod() const { return usagePeriod_.has_value(); }

    static GrokCreditsConfig decode(std::string_view bytes);
    void merge(std::string_view bytes);
    std::string serialized() const;
    std::size_t hashValue() const;
    std::string debugDescription() const { return std::string(protoMessageName); }

    void mergeFrom(ProtobufReader& reader, int depth);
    void writeTo(ProtobufWriter& writer) const;
    bool operator==(const GrokCreditsConfig&) const = default;

private:
    std::optional<GrokProtoTimestamp> periodStart_;
    std::optional<GrokProtoTimestamp> periodEnd_;
    std::optional<GrokUsagePeriod> usagePeriod_;
};

/// The whole GetGrokCreditsConfig reply.
class GrokCreditsConfigResponse {
public:
    static constexpr std::string_view protoMessageName = "GrokCreditsConfigResponse";

    std::string unknownFields;

    // 1: config
    const GrokCreditsConfig& config() const;
    GrokCreditsConfig& mutableConfig();
    void setConfig(GrokCreditsConfig value) { config_ = std::move(value); }
    bool hasConfig() const { return config_.has_value(); }

    static GrokCreditsConfigResponse decode(std::string_view bytes);
    void merge(std::string_view bytes);
    std::string serialized() const;
    std::size_t hashValue() const;
    std::string debugDescription() const { return std::string(protoMessageName); }

    void mergeFrom(ProtobufReader& reader, int depth);
    void writeTo(ProtobufWriter& writer) const;
    bool operator==(const GrokCreditsConfigResponse&) const = default;

private:
    std::optional<GrokCreditsConfig> config_;
};

}  // namespace tallimo

template <>
struct std::hash<tallimo::GrokProtoTimestamp> {
    std::size_t operator()(const tallimo::GrokProtoTimestamp& value) const { return value.hashValue(); }
};
template <>
struct std::hash<tallimo::GrokCreditBreakdown> {
    std::size_t operator()(const tallimo::GrokCreditBreakdown& value) const { return value.hashValue(); }
};
template <>
struct std::hash<tallimo::GrokUsagePeriod> {
    std::size_t operator()(const tallimo::GrokUsagePeriod& value) const { return value.hashValue(); }
};
template <>
struct std::hash<tallimo::GrokCreditsConfig> {
    std::size_t operator()(const tallimo::GrokCreditsConfig& value) const { return value.hashValue(); }
};
template <>
struct std::hash<tallimo::GrokCreditsConfigResponse> {
    std::size_t operator()(const tallimo::GrokCreditsConfigResponse& value) const { return value.hashValue(); }
};
