/*
 * Decodes and encodes the Protocol Buffers wire format by hand, one value at a time. A caller of
 * the reader loops over readKey until atEnd, then either reads the value by the key's wire type or
 * hands the key to skipValue. The position offset_ is the state the reads share, and moving it
 * past the end would break remaining(), which subtracts without a check. The writer is the mirror
 * image: it appends to one string, and the key has to go out before its value.
 */
#include "core/services/providers/grok/ProtobufWire.h"

namespace tallimo {

std::string ProtobufDecodingError::message() const {
    switch (case_) {
        case Case::truncated:
            return "Protocol Buffers data truncated";
        case Case::malformed:
            return "Protocol Buffers data malformed";
        case Case::messageDepthLimit:
            return "Protocol Buffers messages nested too deeply";
    }
    return "Protocol Buffers data malformed";
}

// Checks before the caller touches offset_, so a refused fixed-size read or skip leaves the
// position alone.
void ProtobufReader::require(std::size_t count) const {
    if (count > remaining()) throw ProtobufDecodingError(ProtobufDecodingError::Case::truncated);
}

std::uint64_t ProtobufReader::readVarint() {
    std::uint64_t value = 0;
    // Works on a copy of the position, so that a varint that is cut off or too long leaves offset_
    // at its first byte.
    std::size_t at = offset_;
    for (int index = 0; index < 10; ++index) {
        if (at >= bytes_.size()) throw ProtobufDecodingError(ProtobufDecodingError::Case::truncated);
        const auto byte = static_cast<std::uint8_t>(bytes_[at++]);
        // The tenth group holds bit 63 alone; anything more would not fit 64 bits.
        if (index == 9 && byte > 1) throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
        // Each byte adds seven bits above the earlier ones: AC 02 gives 0x2C, then 2 << 7,
        // together 44 + 256 = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) {
            offset_ = at;
            return value;
        }
    }
    throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
}

ProtobufFieldKey ProtobufReader::readKey() {
    const std::size_t start = offset_;
    const std::uint64_t key = readVarint();
    const auto wire = static_cast<std::uint8_t>(key & 7);
    // A key packs the field number above three bits of wire type: 0x0A is 10, so field 1 with type
    // 2. The limit of 32 bits leaves 29 for the number, which makes the narrowing cast below
    // lossless. Since readVarint has already moved on, the position is put back before throwing.
    if (key > 0xFFFFFFFFu || (key >> 3) == 0 || wire > 5) {
        offset_ = start;
        throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
    }
    return {static_cast<std::uint32_t>(key >> 3), static_cast<ProtobufWireType>(wire)};
}

std::uint32_t ProtobufReader::readFixed32() {
    require(4);
    std::uint32_t value = 0;
    // Goes from the last byte to the first because the wire is little-endian; 01 00 00 00
    // therefore reads as 1 on a host of either byte order.
    for (int index = 3; index >= 0; --index) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes_[offset_ + static_cast<std::size_t>(index)]);
    }
    offset_ += 4;
    return value;
}

std::string_view ProtobufReader::readLengthDelimited() {
    const std::size_t start = offset_;
    const std::uint64_t length = readVarint();
    // Compared before any conversion or addition: a length near 2^64 must not wrap around.
    if (length > remaining()) {
        offset_ = start;
        throw ProtobufDecodingError(ProtobufDecodingError::Case::truncated);
    }
    const std::string_view value = bytes_.substr(offset_, static_cast<std::size_t>(length));
    offset_ += static_cast<std::size_t>(length);
    return value;
}

void ProtobufReader::skip(std::size_t count) {
    require(count);
    offset_ += count;
}

// A message at level 99 may open one more at level 100; a call with depth 100 throws. skipValue
// recurses through this check, which bounds its stack use on hostile nesting.
int ProtobufReader::nestedDepth(int depth) {
    if (depth >= kProtobufMessageDepthLimit)
        throw ProtobufDecodingError(ProtobufDecodingError::Case::messageDepthLimit);
    return depth + 1;
}

void ProtobufReader::skipValue(ProtobufFieldKey key, int depth) {
    switch (key.wireType) {
        case ProtobufWireType::varint:
            readVarint();
            return;
        case ProtobufWireType::fixed64:
            skip(8);
            return;
        case ProtobufWireType::lengthDelimited:
            readLengthDelimited();
            return;
        case ProtobufWireType::fixed32:
            skip(4);
            return;
        case ProtobufWireType::endGroup:
            // Only the group that a start key opened may end here.
            throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
        case ProtobufWireType::startGroup: {
            const int level = nestedDepth(depth);
            while (true) {
                // Input that ends before the matching end key counts as truncated, which readKey
                // alone would report less directly.
                if (atEnd()) throw ProtobufDecodingError(ProtobufDecodingError::Case::truncated);
                const ProtobufFieldKey inner = readKey();
                if (inner.wireType == ProtobufWireType::endGroup) {
                    // Groups must close in order: a group opened as field 3 cannot be ended by an
                    // end key of field 4.
                    if (inner.number != key.number) throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
                    return;
                }
                skipValue(inner, level);
            }
        }
    }
    throw ProtobufDecodingError(ProtobufDecodingError::Case::malformed);
}

void ProtobufWriter::writeVarint(std::uint64_t value) {
    // Low seven bits go first, with the top bit set while more follow: 300 becomes AC 02. Zero
    // skips the loop and still writes its one byte.
    while (value >= 0x80) {
        bytes_.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<char>(value));
}

// Does not check the number; readKey refuses field 0 and numbers above 2^29 - 1, so callers must
// stay within that range.
void ProtobufWriter::writeKey(std::uint32_t number, ProtobufWireType wireType) {
    writeVarint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wireType));
}

void ProtobufWriter::writeFixed32(std::uint32_t value) {
    for (int index = 0; index < 4; ++index) bytes_.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

void ProtobufWriter::writeLengthDelimited(std::uint32_t number, std::string_view bytes) {
    writeKey(number, ProtobufWireType::lengthDelimited);
    writeVarint(bytes.size());
    bytes_.append(bytes);
}

}  // namespace tallimo
