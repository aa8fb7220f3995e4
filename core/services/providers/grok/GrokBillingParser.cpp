/*
 * Turns a gRPC-web reply body and its response headers into a credits snapshot or a list of reset
 * tokens. replyPayloads is the common front: it checks the header status, then the trailer status,
 * and only then hands out payloads, so a reported failure wins over data that came with it. The
 * credits path decodes a payload with the message classes and reduces it, while the resets path
 * scans raw wire fields, with resetTokens, resetToken and timestamp each opening one nesting level
 * through readFields. Both frame walks share the same small helpers and rely on an offset that
 * never passes the end of the body.
 */
#include "core/services/providers/grok/GrokBillingParser.h"

#include <charconv>
#include <cmath>

#include "core/platform/Text.h"
#include "core/platform/UrlText.h"

namespace tallimo {

namespace {

constexpr std::size_t kFrameHeaderSize = 5;
constexpr std::uint8_t kTrailerFlag = 0x80;
// Case mapping of protocol names must not depend on the user's language (Turkish dotless i).
constexpr const char* kProtocolLocale = "en_US_POSIX";

// Nothing when a "%" is not followed by two hexadecimal digits, or when the result is not text.
std::optional<std::string> percentDecodedText(std::string_view text) {
    auto decoded = strictPercentDecoded(text);
    if (!decoded || !isValidUtf8(*decoded)) return std::nullopt;
    return decoded;
}

// Trims before decoding, so an encoded blank such as "%20" at either end survives. A value that
// cannot be decoded becomes empty, which checkStatus treats like a missing status.
std::string decodedValue(std::string_view raw) {
    return percentDecodedText(trimWhitespaceAndNewlines(raw)).value_or(std::string());
}

std::string normalizedName(std::string_view raw) { return lowercased(trimWhitespaceAndNewlines(raw), kProtocolLocale); }

// Covers LF, VT, FF, CR, NEL and the Unicode line and paragraph separators. CR LF counts as two
// breaks; the empty line between them is skipped by trailerFrames.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The payload length of the frame at `offset`, when its five-byte header is there.
std::optional<std::size_t> framePayloadLength(std::string_view body, std::size_t offset) {
    // The subtraction cannot wrap as long as offset is at most body.size(), which both walks keep
    // by advancing only over frames that fit.
    if (body.size() - offset < kFrameHeaderSize) return std::nullopt;
    std::size_t length = 0;
    // Byte 0 holds the flags; bytes 1 to 4 are the length, most significant first. For example 00
    // 00 01 2C gives 300. The cast to an unsigned byte keeps values from 0x80 up from being
    // sign-extended into the length.
    for (std::size_t i = 1; i < kFrameHeaderSize; ++i)
        length = (length << 8) | static_cast<std::uint8_t>(body[offset + i]);
    return length;
}

// True when the frame at `offset` with that payload length ends within the body (no addition that
// could wrap: the length is compared with what is left after the header).
bool frameFits(std::string_view body, std::size_t offset, std::size_t length) {
    // Call this only after framePayloadLength has found a header at offset; otherwise the
    // subtraction would wrap.
    return length <= body.size() - offset - kFrameHeaderSize;
}

bool isTrailerFrame(std::string_view body, std::size_t offset) {
    return (static_cast<std::uint8_t>(body[offset]) & kTrailerFlag) != 0;
}

// "+" or "-", then digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Catches empty text as well as a lone sign, so text.front() below has a character to read.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes "-" itself but not "+".
    const std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    // The digits are already checked, so what can still fail here is the range:
    // 9223372036854775808 is refused, while "+7" arrives as "7".
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string GrokBillingParser::Error::description() const {
    switch (case_) {
        case Case::rpcFailed:
            return "rpcFailed(status: " + std::to_string(status_) + ", message: " + rpcMessage_ + ")";
        case Case::emptyResponse:
            return "emptyResponse";
        case Case::parseFailed:
            return "parseFailed";
    }
    return "parseFailed";
}

GrokBillingParser::HeaderMap GrokBillingParser::grpcHeaders(const HttpHeaders& headerFields) {
    HeaderMap headers;
    for (const auto& [rawName, rawValue] : headerFields) {
        std::string name = normalizedName(rawName);
        // Tested after trimming and lower-casing, so "Grpc-Status" is kept too.
        if (!name.starts_with("grpc-")) continue;
        headers[std::move(name)] = decodedValue(rawValue);
    }
    return headers;
}

void GrokBillingParser::checkStatus(const HeaderMap& headers) {
    const auto status = headers.find("grpc-status");
    // No status, or an empty one, is no failure here; the reply is then judged by its payloads.
    if (status == headers.end() || status->second.empty()) return;
    const auto code = decimalInteger(status->second);
    if (!code || *code == 0) return;
    const auto message = headers.find("grpc-message");
    throw Error::rpcFailed(*code, message == headers.end() ? std::string() : message->second);
}

GrokBillingParser::HeaderMap GrokBillingParser::trailerFrames(std::string_view body) {
    HeaderMap trailers;
    std::size_t offset = 0;
    // Stops at the first incomplete header or frame but keeps the trailers read so far, unlike
    // dataFrames, which drops everything.
    while (const auto length = framePayloadLength(body, offset)) {
        if (!frameFits(body, offset, *length)) break;
        const std::string_view payload = body.substr(offset + kFrameHeaderSize, *length);
        const bool trailer = isTrailerFrame(body, offset);
        // Moves on before the frame can be skipped below; a continue without this step would read
        // the same frame forever.
        offset += kFrameHeaderSize + *length;
        if (!trailer || !isValidUtf8(payload)) continue;

        // Lines are split on code points because some of the breaks, such as U+2028, take several
        // bytes in UTF-8.
        const std::u32string text = utf8ToCodePoints(payload);
        std::size_t lineStart = 0;
        // Runs one position past the last character, so a final line without a line break is still
        // handled.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !isLineBreak(text[i])) continue;
            const std::u32string_view line(text.data() + lineStart, i - lineStart);
            lineStart = i + 1;
            // Only the first colon separates, so "grpc-message: a:b" gives the value "a:b".
            const std::size_t colon = line.find(U':');
            if (line.empty() || colon == std::u32string_view::npos) continue;
            trailers[normalizedName(codePointsToUtf8(line.substr(0, colon)))] =
                decodedValue(codePointsToUtf8(line.substr(colon + 1)));
        }
    }
    return trailers;
}

std::vector<std::string> GrokBillingParser::dataFrames(std::string_view body) {
    std::vector<std::string> payloads;
    std::size_t offset = 0;
    // Runs until the body is used up exactly, so one to four stray bytes at the end also count as
    // a cut frame. Each round advances by at least the header size, so frames of length zero
    // cannot stall it.
    while (offset < body.size()) {
        const auto length = framePayloadLength(body, offset);
        // A cut frame makes the whole body untrustworthy, frames before it included.
        if (!length || !frameFits(body, offset, *length)) return {};
        if (!isTrailerFrame(body, offset)) payloads.emplace_back(body.substr(offset + kFrameHeaderSize, *length));
        offset += kFrameHeaderSize + *length;
    }
    return payloads;
}

// A first byte of 0x0A is field 1 with wire type 2 and passes. 0x00, the flag byte of a plain data
// frame, is below 8 and fails, so a cut frame of that kind is not taken for a bare message.
bool GrokBillingParser::looksLikeRawProtobuf(std::string_view body) {
    if (body.empty()) return false;
    const auto first = static_cast<std::uint8_t>(body.front());
    const int wire = first & 7;
    return first >= 8 && (wire == 0 || wire == 1 || wire == 2 || wire == 5);
}

// Status 7 needs wording that points at the credentials: "Access token expired" matches, a plain
// "access token" does not. The message is lower-cased first, so the searched parts must stay in
// lower case.
bool GrokBillingParser::isAuthFailure(std::int64_t status, std::string_view message) {
    if (status == 16) return true;  // UNAUTHENTICATED
    if (status != 7) return false;  // only PERMISSION_DENIED may still be a refused sign-in
    const std::string text = lowercased(message, kProtocolLocale);
    return contains(text, "bad-credentials") || contains(text, "unauthenticated") ||
           (contains(text, "oauth2") && contains(text, "could not be validated")) ||
           (contains(text, "access token") &&
            (contains(text, "invalid") || contains(text, "expired") || contains(text, "could not be validated")));
}

std::vector<std::string> GrokBillingParser::replyPayloads(std::string_view body, const HttpHeaders& headerFields) {
    checkStatus(grpcHeaders(headerFields));
    checkStatus(trailerFrames(body));
    std::vector<std::string> payloads = dataFrames(body);
    if (!payloads.empty()) return payloads;
    if (looksLikeRawProtobuf(body)) return {std::string(body)};
    throw Error::emptyResponse();
}

GrokBillingParser::Snapshot GrokBillingParser::parseCreditsConfig(std::string_view payload, Date now) {
    const GrokCreditsConfigResponse response = GrokCreditsConfigResponse::decode(payload);
    if (!response.hasConfig()) throw Error::parseFailed();
    const GrokCreditsConfig& config = response.config();

    const float percent = config.creditUsagePercent;
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(percent) || percent < 0 || percent > 100) throw Error::parseFailed();
    const std::optional<Date> resetsAt = resetsDate(config, now);
    // An empty configuration is not taken for zero use.
    if (percent == 0 && !resetsAt && !config.hasPeriodStart() && !config.hasPeriodEnd() && !config.hasUsagePeriod() &&
        config.breakdown.empty()) {
        throw Error::parseFailed();
    }
    // Negative zero would show as "-0"; it means no use.
    return Snapshot{percent == 0 ? 0.0 : static_cast<double>(percent), resetsAt};
}

// Picks the earliest instant still ahead of now, or the latest one when all have passed. With now
// at 1000, candidates 900, 1500 and 2000 give 1500, while 700 and 900 give 900. No candidates give
// nothing.
std::optional<Date> GrokBillingParser::resetsDate(const GrokCreditsConfig& config, Date now) {
    std::vector<Date> candidates;
    const auto consider = [&candidates](bool present, const GrokProtoTimestamp& stamp) {
        if (present && stamp.seconds >= 1) candidates.push_back(Date::fromUnix(static_cast<double>(stamp.seconds)));
    };
    // Readable even without a usage period, since the accessor then returns a default message.
    const GrokUsagePeriod& period = config.usagePeriod();
    consider(config.hasPeriodEnd(), config.periodEnd());
    consider(config.hasUsagePeriod() && period.hasEnd(), period.end());
    consider(config.hasPeriodStart(), config.periodStart());
    consider(config.hasUsagePeriod() && period.hasStart(), period.start());

    std::optional<Date> earliestAhead;
    std::optional<Date> latest;
    for (const Date candidate : candidates) {
        if (candidate > now && (!earliestAhead || candidate < *earliestAhead)) earliestAhead = candidate;
        if (!latest || candidate > *latest) latest = candidate;
    }
    return earliestAhead ? earliestAhead : latest;
}

std::vector<GrokBillingParser::ResetToken> GrokBillingParser::parseRemainingResets(std::string_view body,
                                                                                   const HttpHeaders& headerFields,
                                                                                   Date now) {
    // An empty list is a valid result, so parseReply stops at the first payload that scans without
    // error, even if it holds no active token.
    return parseReply(body, headerFields, [now](std::string_view payload) { return resetTokens(payload, now); });
}

// A token is active from startsAt inclusive to expiresAt exclusive, and a missing bound counts as
// open. With bounds 100 and 200 it is active at 100 but no longer at 200. A malformed token
// throws, which rejects the whole payload rather than just that entry.
std::vector<GrokBillingParser::ResetToken> GrokBillingParser::resetTokens(std::string_view payload, Date now) {
    std::vector<ResetToken> active;
    for (const ProtoField& field : readFields(payload)) {
        if (field.number != 10 || field.wire != 2) continue;
        std::optional<ResetToken> token = resetToken(field.payload);
        if (!token) continue;
        const bool started = !token->startsAt || *token->startsAt <= now;
        const bool unexpired = !token->expiresAt || *token->expiresAt > now;
        if (started && unexpired) active.push_back(std::move(*token));
    }
    return active;
}

std::optional<GrokBillingParser::ResetToken> GrokBillingParser::resetToken(std::string_view message) {
    ResetToken token;
    for (const ProtoField& field : readFields(message)) {
        if (field.wire != 2) continue;
        if (field.number == 10) {
            // The last id wins, and one that is not valid UTF-8 clears an earlier one, so the
            // token is dropped below.
            token.id = isValidUtf8(field.payload) ? std::string(field.payload) : std::string();
        } else if (field.number == 20) {
            token.startsAt = timestamp(field.payload);
        } else if (field.number == 30) {
            token.expiresAt = timestamp(field.payload);
        }
    }
    if (token.id.empty()) return std::nullopt;
    return token;
}

std::optional<Date> GrokBillingParser::timestamp(std::string_view message) {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
    for (const ProtoField& field : readFields(message)) {
        if (field.wire != 0) continue;
        if (field.number == 1) seconds = static_cast<std::int64_t>(field.varint);
        if (field.number == 2) nanos = static_cast<std::int32_t>(static_cast<std::uint32_t>(field.varint));
    }
    // A timestamp with both parts zero, or with neither field present, means no instant. Otherwise
    // 1700000000 seconds and 500000000 nanos give 1700000000.5.
    if (seconds <= 0 && nanos < 1) return std::nullopt;
    return Date::fromUnix(static_cast<double>(seconds) + static_cast<double>(nanos) / 1'000'000'000.0);
}

// Flat scan of one message level. Payloads are views into the scanned bytes, which must therefore
// outlive the returned fields.
std::vector<GrokBillingParser::ProtoField> GrokBillingParser::readFields(std::string_view bytes) {
    std::vector<ProtoField> fields;
    ProtobufReader reader(bytes);
    try {
        while (!reader.atEnd()) {
            const std::uint64_t key = reader.readVarint();
            // A key below 8 would mean field number 0, which protobuf does not allow. Key 82
            // splits into number 10 and wire type 2.
            if (key < 8) throw Error::parseFailed();
            const std::uint64_t number = key >> 3;
            switch (key & 7) {
                case 0:
                    fields.push_back({.number = number, .wire = 0, .varint = reader.readVarint()});
                    break;
                case 2:
                    fields.push_back({.number = number, .wire = 2, .payload = reader.readLengthDelimited()});
                    break;
                // Fixed-width values are stepped over without being recorded, so that the next key
                // is read from the right place.
                case 1:
                    reader.skip(8);
                    break;
                case 5:
                    reader.skip(4);
                    break;
                // Wire types 3 and 4 (groups) and the undefined 6 and 7 end the scan, as their
                // size is not known here.
                default:
                    throw Error::parseFailed();
            }
        }
    } catch (const ProtobufDecodingError&) {
        throw Error::parseFailed();
    }
    return fields;
}

}  // namespace tallimo
