#pragma once
// A small Protocol Buffers wire-format reader and writer for the few hand-written messages of the
// Grok billing calls. The bytes come from outside, so every length is checked against what is left
// before anything is read, a varint is at most ten bytes (the tenth holding only the top bit), and
// nested messages and groups together may not go deeper than a fixed number of levels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/Error.h"

namespace tallimo {

/// The decoder's own error. Not meant for users: the services that decode turn it into their own.
class ProtobufDecodingError : public Error {
public:
    enum class Case {
        truncated,          // the input ends inside a field
        malformed,          // an impossible key, wire type, varint or group
        messageDepthLimit,  // nested deeper than kProtobufMessageDepthLimit levels
    };
    explicit ProtobufDecodingError(Case kind) : case_(kind) {}
    Case kind() const { return case_; }
    /// A short technical text for logs ("Protocol Buffers data truncated").
    std::string message() const override;
    bool operator==(const ProtobufDecodingError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

enum class ProtobufWireType : std::uint8_t {
    varint = 0,
    fixed64 = 1,
    lengthDelimited = 2,
    startGroup = 3,
    endGroup = 4,
    fixed32 = 5,
};

/// Levels of nesting a decoded message may have, the top-level message counting as level 1.
inline constexpr int kProtobufMessageDepthLimit = 100;

struct ProtobufFieldKey {
    std::uint32_t number = 0;
    ProtobufWireType wireType = ProtobufWireType::varint;
};

/// Reads wire-format values from a byte range it does not own. Every read either succeeds within
/// the range or throws ProtobufDecodingError and leaves the position where the value began.
class ProtobufReader {
public:
    explicit ProtobufReader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return offset_ == bytes_.size(); }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    /// The bytes from `start` (an earlier offset) up to the current position.
    std::string_view bytesSince(std::size_t start) const { return bytes_.substr(start, offset_ - start); }

    /// A base-128 varint, least significant group first.
    std::uint64_t readVarint();
    /// A field key by the standard rules: field number 1 to 2^29 - 1, wire type 0 to 5.
    ProtobufFieldKey readKey();
    std::uint32_t readFixed32();
    /// The length-prefixed bytes of a wire-type-2 value (a view into the input).
    std::string_view readLengthDelimited();
    /// Skips `count` bytes.
    void skip(std::size_t count);

    /// Skips the value of a field whose key was just read, nested groups included. `depth` is the
    /// level of the message that holds the field; a group counts as one level below it.
    void skipValue(ProtobufFieldKey key, int depth);

    /// `depth` + 1, or throws messageDepthLimit when that passes the limit.
    static int nestedDepth(int depth);

private:
    void require(std::size_t count) const;

    std::string_view bytes_;
    std::size_t offset_ = 0;
};

/// Appends wire-format values to a byte string.
class ProtobufWriter {
public:
    void writeVarint(std::uint64_t value);
    void writeKey(std::uint32_t number, ProtobufWireType wireType);
    void writeFixed32(std::uint32_t value);
    /// Key, length and bytes of a wire-type-2 field.
    void writeLengthDelimited(std::uint32_t number, std::string_view bytes);
    /// Bytes already in wire format (kept unknown fields).
    void writeRaw(std::string_view bytes) { bytes_.append(bytes); }

    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

}  // namespace tallimo
