/*
 * Decodes, merges, writes and hashes the protobuf messages of the Grok credits answer. The
 * outermost message holds a credits config, which in turn holds timestamps, breakdown entries and
 * a usage period. The messages share the templates at the top: a read loop offers each field to
 * the message's own handler and stores whatever the handler declines as raw bytes. Writing puts
 * known fields first in number order and then those raw bytes, so fields this code does not know
 * survive a round trip. A new field needs matching changes in the read, write and hash methods.
 */
#include "core/services/providers/grok/GrokBillingMessages.h"

#include <bit>

namespace tallimo {

namespace {

using Wire = ProtobufWireType;

// The old seed is mixed into the new one, so the order of the calls affects the result; a message
// type must always combine its fields in the same order.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

// Zero and negative zero are equal, so they must hash alike; NaN equals nothing, so any hash does.
std::size_t hashFloat(float value) { return value == 0 ? 0 : std::hash<float>{}(value); }

// Absent gives 0, while a present message whose hash is 0 still gives 1, so presence itself
// counts.
template <class M>
std::size_t hashPresence(const M& present, bool has) {
    return has ? present.hashValue() + 1 : 0;
}

// Reads the value of a known field that arrived with its own wire type; any other wire type leaves
// the field to the unknown bytes, as the standard decoders do.
bool is(ProtobufFieldKey key, Wire wire) { return key.wireType == wire; }

// Every message decodes the same way around its own fields: read a key, let `known` take it, or keep
// the whole field as unknown bytes.
template <class Known>
void decodeFields(ProtobufReader& reader, int depth, std::string& unknownFields, Known known) {
    // `known` must either read the field's value and return true, or return false without reading,
    // because skipValue expects to find the value still unread.
    while (!reader.atEnd()) {
        // Taken before the key is read, so that the stored bytes include the key and can be
        // written back as they are.
        const std::size_t start = reader.offset();
        const ProtobufFieldKey key = reader.readKey();
        // No group has been opened at this level, so an end marker has nothing to close.
        if (key.wireType == Wire::endGroup) throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
        if (known(key)) continue;
        reader.skipValue(key, depth);
        unknownFields.append(reader.bytesSince(start));
    }
}

// Reads a nested message from a reader limited to its own bytes, so it cannot run on into the
// parent's fields.
template <class M>
void mergeNested(ProtobufReader& reader, int depth, M& message) {
    ProtobufReader nested(reader.readLengthDelimited());
    message.mergeFrom(nested, ProtobufReader::nestedDepth(depth));
}

// A singular message field becomes present only once its bytes are known to be there.
template <class M>
void mergeNested(ProtobufReader& reader, int depth, std::optional<M>& field) {
    // Both calls that may fail come before emplace, so a failure in them leaves an absent field
    // absent. A field already present is merged into, not replaced.
    ProtobufReader nested(reader.readLengthDelimited());
    const int level = ProtobufReader::nestedDepth(depth);
    (field ? *field : field.emplace()).mergeFrom(nested, level);
}

template <class M>
void writeNested(ProtobufWriter& writer, std::uint32_t number, const M& message) {
    // The nested message is written to a buffer of its own first, because its length has to
    // precede its bytes.
    ProtobufWriter nested;
    message.writeTo(nested);
    writer.writeLengthDelimited(number, nested.bytes());
}

template <class M>
void writeNested(ProtobufWriter& writer, std::uint32_t number, const std::optional<M>& message) {
    // Presence decides, not content: a present message with only default values is still written,
    // so a reader can tell it from an absent one.
    if (message) writeNested(writer, number, *message);
}

void writeVarintField(ProtobufWriter& writer, std::uint32_t number, std::uint64_t value) {
    // Zero is the default a reader assumes for a missing field, so it is left out.
    if (value == 0) return;
    writer.writeKey(number, Wire::varint);
    writer.writeVarint(value);
}

void writeFloatField(ProtobufWriter& writer, std::uint32_t number, float value) {
    // The bit pattern is tested because a comparison with 0 would also drop negative zero.
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (bits == 0) return;  // negative zero has another pattern and is written
    writer.writeKey(number, Wire::fixed32);
    writer.writeFixed32(bits);
}

// int32 travels sign-extended to 64 bits and comes back as its low 32 bits.
std::uint64_t int32Wire(std::int32_t value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }
// For example, -1 is written as 64 one bits; the low 32 of them give -1 again.
std::int32_t int32FromWire(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

template <class M>
const M& defaultMessage() {
    static const M instance;
    return instance;
}

// Merges into a fresh message, so when decoding throws the caller receives no half-filled result.
template <class M>
M decodeMessage(std::string_view bytes) {
    M message;
    message.merge(bytes);
    return message;
}

// Adds to what the message already holds; the outermost message counts as depth 1. If reading
// throws partway, the fields read so far remain changed.
template <class M>
void mergeMessage(M& message, std::string_view bytes) {
    ProtobufReader reader(bytes);
    message.mergeFrom(reader, 1);
}

template <class M>
std::string serializeMessage(const M& message) {
    ProtobufWriter writer;
    message.writeTo(writer);
    return writer.take();
}

}  // namespace

// --- GrokProtoTimestamp ---

GrokProtoTimestamp GrokProtoTimestamp::decode(std::string_view bytes) {
    return decodeMessage<GrokProtoTimestamp>(bytes);
}
void GrokProtoTimestamp::merge(std::string_view bytes) { mergeMessage(*this, bytes); }
std::string GrokProtoTimestamp::serialized() const { return serializeMessage(*this); }

void GrokProtoTimestamp::mergeFrom(ProtobufReader& reader, int depth) {
    decodeFields(reader, depth, unknownFields, [&](ProtobufFieldKey key) {
        if (key.number == 1 && is(key, Wire::varint)) {
            // A negative value arrives as its 64-bit two's complement pattern, which the cast
            // turns back; writeTo does the reverse.
            seconds = static_cast<std::int64_t>(reader.readVarint());
        } else if (key.number == 2 && is(key, Wire::varint)) {
            nanos = int32FromWire(reader.readVarint());
        } else {
            return false;
        }
        return true;
    });
}

void GrokProtoTimestamp::writeTo(ProtobufWriter& writer) const {
    writeVarintField(writer, 1, static_cast<std::uint64_t>(seconds));
    writeVarintField(writer, 2, int32Wire(nanos));
    // Unknown fields come last whatever their place in the input, so the output may order fields
    // differently from the bytes that were read.
    writer.writeRaw(unknownFields);
}

std::size_t GrokProtoTimestamp::hashValue() const {
    // Each message type starts from a number of its own, 1 to 5, so default messages of different
    // types do not begin alike.
    std::size_t seed = 1;
    combine(seed, std::hash<std::int64_t>{}(seconds));
    combine(seed, std::hash<std::int32_t>{}(nanos));
    combine(seed, std::hash<std::string>{}(unknownFields));
    return seed;
}

// --- GrokCreditBreakdown ---

GrokCreditBreakdown GrokCreditBreakdown::decode(std::string_view bytes) {
    return decodeMessage<GrokCreditBreakdown>(bytes);
}
void GrokCreditBreakdown::merge(std::string_view bytes) { mergeMessage(*this, bytes); }
std::string GrokCreditBreakdown::serialized() const { return serializeMessage(*this); }

void GrokCreditBreakdown::mergeFrom(ProtobufReader& reader, int depth) {
    decodeFields(reader, depth, unknownFields, [&](ProtobufFieldKey key) {
        if (key.number == 1 && is(key, Wire::varint)) {
            kind = int32FromWire(reader.readVarint());
        } else if (key.number == 2 && is(key, Wire::fixed32)) {
            // The four bytes are reinterpreted as a float, not converted from an integer;
            // writeFloatField does the reverse.
            value = std::bit_cast<float>(reader.readFixed32());
        } else {
            return false;
        }
        return true;
    });
}

void GrokCreditBreakdown::writeTo(ProtobufWriter& writer) const {
    writeVarintField(writer, 1, int32Wire(kind));
    writeFloatField(writer, 2, value);
    writer.writeRaw(unknownFields);
}

std::size_t GrokCreditBreakdown::hashValue() const {
    std::size_t seed = 2;
    combine(seed, std::hash<std::int32_t>{}(kind));
    combine(seed, hashFloat(value));
    combine(seed, std::hash<std::string>{}(unknownFields));
    return seed;
}

// --- GrokUsagePeriod ---

const GrokProtoTimestamp& GrokUsagePeriod::start() const {
    return start_ ? *start_ : defaultMessage<GrokProtoTimestamp>();
}
// Unlike start(), this makes the field present, even if the caller changes nothing, and it will
// then be written and hashed.
GrokProtoTimestamp& GrokUsagePeriod::mutableStart() { return start_ ? *start_ : start_.emplace(); }
const GrokProtoTimestamp& GrokUsagePeriod::end() const { return end_ ? *end_ : defaultMessage<GrokProtoTimestamp>(); }
GrokProtoTimestamp& GrokUsagePeriod::mutableEnd() { return end_ ? *end_ : end_.emplace(); }

GrokUsagePeriod GrokUsagePeriod::decode(std::string_view bytes) { return decodeMessage<GrokUsagePeriod>(bytes); }
void GrokUsagePeriod::merge(std::string_view bytes) { mergeMessage(*this, bytes); }
std::string GrokUsagePeriod::serialized() const { return serializeMessage(*this); }

void GrokUsagePeriod::mergeFrom(ProtobufReader& reader, int depth) {
    decodeFields(reader, depth, unknownFields, [&](ProtobufFieldKey key) {
        if (key.number == 1 && is(key, Wire::varint)) {
            kind = int32FromWire(reader.readVarint());
        } else if (key.number == 2 && is(key, Wire::lengthDelimited)) {
            // If the field occurs twice, the second start is merged into the first: seconds in one
            // and nanos in the other give a timestamp with both.
            mergeNested(reader, depth, start_);
        } else if (key.number == 3 && is(key, Wire::lengthDelimited)) {
            mergeNested(reader, depth, end_);
        } else {
            return false;
        }
        return true;
    });
}

void GrokUsagePeriod::writeTo(ProtobufWriter& writer) const {
    writeVarintField(writer, 1, int32Wire(kind));
    writeNested(writer, 2, start_);
    writeNested(writer, 3, end_);
    writer.writeRaw(unknownFields);
}

std::size_t GrokUsagePeriod::hashValue() const {
    std::size_t seed = 3;
    combine(seed, std::hash<std::int32_t>{}(kind));
    // An absent start contributes 0, which differs from a start that is present with zero seconds.
    combine(seed, hashPresence(start(), hasStart()));
    combine(seed, hashPresence(end(), hasEnd()));
    combine(seed, std::hash<std::string>{}(unknownFields));
    return seed;
}

// --- GrokCreditsConfig ---

const GrokProtoTimestamp& GrokCreditsConfig::periodStart() const {
    return periodStart_ ? *periodStart_ : defaultMessage<GrokProtoTimestamp>();
}
GrokProtoTimestamp& GrokCreditsConfig::mutablePeriodStart() {
    return periodStart_ ? *periodStart_ : periodStart_.emplace();
}
const GrokProtoTimestamp& GrokCreditsConfig::periodEnd() const {
    return periodEnd_ ? *periodEnd_ : defaultMessage<GrokProtoTimestamp>();
}
GrokProtoTimestamp& GrokCreditsConfig::mutablePeriodEnd() { return periodEnd_ ? *periodEnd_ : periodEnd_.emplace(); }
const GrokUsagePeriod& GrokCreditsConfig::usagePeriod() const {
    return usagePeriod_ ? *usagePeriod_ : defaultMessage<GrokUsagePeriod>();
}
GrokUsagePeriod& GrokCreditsConfig::mutableUsagePeriod() {
    return usagePeriod_ ? *usagePeriod_ : usagePeriod_.emplace();
}

GrokCreditsConfig GrokCreditsConfig::decode(std::string_view bytes) { return decodeMessage<GrokCreditsConfig>(bytes); }
void GrokCreditsConfig::merge(std::string_view bytes) { mergeMessage(*this, bytes); }
std::string GrokCreditsConfig::serialized() const { return serializeMessage(*this); }

void GrokCreditsConfig::mergeFrom(ProtobufReader& reader, int depth) {
    // Only fields 1, 4, 5, 7 and 8 are interpreted; a field 2, 3 or 6 would go to the unknown
    // bytes and be written back.
    decodeFields(reader, depth, unknownFields, [&](ProtobufFieldKey key) {
        if (key.number == 1 && is(key, Wire::fixed32)) {
            creditUsagePercent = std::bit_cast<float>(reader.readFixed32());
        } else if (key.number == 4 && is(key, Wire::lengthDelimited)) {
            mergeNested(reader, depth, periodStart_);
        } else if (key.number == 5 && is(key, Wire::lengthDelimited)) {
            mergeNested(reader, depth, periodEnd_);
        } else if (key.number == 7 && is(key, Wire::lengthDelimited)) {
            // Field 7 is repeated: each occurrence becomes a new entry, where the singular fields
            // merge. The entry joins the list only after it has been read in full.
            GrokCreditBreakdown entry;
            mergeNested(reader, depth, entry);
            breakdown.push_back(std::move(entry));
        } else if (key.number == 8 && is(key, Wire::lengthDelimited)) {
            mergeNested(reader, depth, usagePeriod_);
        } else {
            return false;
        }
        return true;
    });
}

void GrokCreditsConfig::writeTo(ProtobufWriter& writer) const {
    writeFloatField(writer, 1, creditUsagePercent);
    writeNested(writer, 4, periodStart_);
    writeNested(writer, 5, periodEnd_);
    // Each entry gets a key of its own, and the list order is kept, so decoding restores the same
    // sequence.
    for (const GrokCreditBreakdown& entry : breakdown) writeNested(writer, 7, entry);
    writeNested(writer, 8, usagePeriod_);
    writer.writeRaw(unknownFields);
}

std::size_t GrokCreditsConfig::hashValue() const {
    std::size_t seed = 4;
    combine(seed, hashFloat(creditUsagePercent));
    combine(seed, hashPresence(periodStart(), hasPeriodStart()));
    combine(seed, hashPresence(periodEnd(), hasPeriodEnd()));
    // The count goes in before the entries, so lists of different length already differ here.
    combine(seed, breakdown.size());
    for (const GrokCreditBreakdown& entry : breakdown) combine(seed, entry.hashValue());
    combine(seed, hashPresence(usagePeriod(), hasUsagePeriod()));
    combine(seed, std::hash<std::string>{}(unknownFields));
    return seed;
}

// --- GrokCreditsConfigResponse ---

const GrokCreditsConfig& GrokCreditsConfigResponse::config() const {
    return config_ ? *config_ : defaultMessage<GrokCreditsConfig>();
}
GrokCreditsConfig& GrokCreditsConfigResponse::mutableConfig() { return config_ ? *config_ : config_.emplace(); }

GrokCreditsConfigResponse GrokCreditsConfigResponse::decode(std::string_view bytes) {
    return decodeMessage<GrokCreditsConfigResponse>(bytes);
}
void GrokCreditsConfigResponse::merge(std::string_view bytes) { mergeMessage(*this, bytes); }
std::string GrokCreditsConfigResponse::serialized() const { return serializeMessage(*this); }

void GrokCreditsConfigResponse::mergeFrom(ProtobufReader& reader, int depth) {
    decodeFields(reader, depth, unknownFields, [&](ProtobufFieldKey key) {
        if (key.number == 1 && is(key, Wire::lengthDelimited)) {
            // A second config in the input merges into the first: its percentage replaces the
            // earlier one, while its breakdown entries are appended.
            mergeNested(reader, depth, config_);
            return true;
        }
        return false;
    });
}

void GrokCreditsConfigResponse::writeTo(ProtobufWriter& writer) const {
    writeNested(writer, 1, config_);
    writer.writeRaw(unknownFields);
}

std::size_t GrokCreditsConfigResponse::hashValue() const {
    std::size_t seed = 5;
    // The config's own hash already covers its nested messages, so a change deep inside reaches
    // this value.
    combine(seed, hashPresence(config(), hasConfig()));
    combine(seed, std::hash<std::string>{}(unknownFields));
    return seed;
}

}  // namespace tallimo
