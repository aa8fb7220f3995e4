#pragma once
// Reads the replies of Grok's two billing calls, which travel over gRPC-web: GetGrokCreditsConfig
// (a GrokCreditsConfigResponse, reduced to a used percentage and a reset time) and
// GetRemainingResets (read by a small field scanner into reset tokens). Owns the gRPC-web rules both
// calls share: the status in response headers and in trailer frames, the frame walk, the fallback
// for a body that is a bare message, and which failures mean a refused sign-in.
//
// Stateless and thread-safe; the caller passes the current time. Shared by the app and the widget
// host. Every length read from a body is checked against what is left of it.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/platform/Date.h"
#include "core/platform/Error.h"
#include "core/platform/UrlLoader.h"
#include "core/services/providers/grok/GrokBillingMessages.h"

namespace tallimo {

class GrokBillingParser {
public:
    /// The reduced credits configuration.
    struct Snapshot {
        double usedPercent = 0;        // 0 to 100 inclusive
        std::optional<Date> resetsAt;  // absent when the reply names no usable instant
        bool operator==(const Snapshot&) const = default;
    };

    /// A reset of the rate limit that the account may still use.
    struct ResetToken {
        std::string id;  // never empty
        std::optional<Date> startsAt;
        std::optional<Date> expiresAt;
        bool operator==(const ResetToken&) const = default;
    };

    /// What the parser throws. It carries no user-facing text: the calling service decides what the
    /// user sees, so message() is the same technical text form as description().
    class Error : public tallimo::Error {
    public:
        enum class Case { rpcFailed, emptyResponse, parseFailed };

        static Error rpcFailed(std::int64_t status, std::string message) {
            return Error(Case::rpcFailed, status, std::move(message));
        }
        static Error emptyResponse() { return Error(Case::emptyResponse, 0, {}); }
        static Error parseFailed() { return Error(Case::parseFailed, 0, {}); }

        Case kind() const { return case_; }
        /// The gRPC status of rpcFailed; 0 otherwise.
        std::int64_t status() const { return status_; }
        /// The gRPC message of rpcFailed; empty otherwise.
        const std::string& rpcMessage() const { return rpcMessage_; }
        /// "rpcFailed(status: 5, message: quota exceeded)", "emptyResponse" or "parseFailed".
        std::string description() const;
        std::string message() const override { return description(); }

        bool operator==(const Error& other) const {
            return case_ == other.case_ && status_ == other.status_ && rpcMessage_ == other.rpcMessage_;
        }

    private:
        Error(Case kind, std::int64_t status, std::string message)
            : case_(kind), status_(status), rpcMessage_(std::move(message)) {}
        Case case_;
        std::int64_t status_;
        std::string rpcMessage_;
    };

    /// Lower-cased header or trailer names to decoded values.
    using HeaderMap = std::map<std::string, std::string>;

    /// The "grpc-" fields of the response headers: names trimmed and lower-cased, values trimmed and
    /// percent-decoded (empty when that fails); a later field of the same name wins.
    static HeaderMap grpcHeaders(const HttpHeaders& headerFields);
    /// Throws rpcFailed when "grpc-status" is a decimal integer other than 0.
    static void checkStatus(const HeaderMap& headers);
    /// Every "name: value" line of the body's trailer frames (all names, not only "grpc-").
    static HeaderMap trailerFrames(std::string_view body);
    /// The payloads of the data frames in order; none at all when a frame is cut short.
    static std::vector<std::string> dataFrames(std::string_view body);
    /// True when the first byte reads as the key of a field numbered 1 or more with wire type 0, 1, 2 or 5.
    static bool looksLikeRawProtobuf(std::string_view body);
    /// True when the gRPC failure is a rejected or expired sign-in.
    static bool isAuthFailure(std::int64_t status, std::string_view message);

    /// One credits payload reduced to a Snapshot. Throws parseFailed, or the decoder's
    /// ProtobufDecodingError unchanged.
    static Snapshot parseCreditsConfig(std::string_view payload, Date now);
    /// The reset tokens of a GetRemainingResets reply that are active at `now`, in reply order.
    /// Throws any GrokBillingParser::Error.
    static std::vector<ResetToken> parseRemainingResets(std::string_view body, const HttpHeaders& headerFields,
                                                        Date now);

    /// Steps 1 to 4 of the reply procedure both calls share: the header status, then the trailer
    /// status, then the data payloads, or the whole body when it is a bare message. Never empty;
    /// throws rpcFailed or emptyResponse.
    static std::vector<std::string> replyPayloads(std::string_view body, const HttpHeaders& headerFields);

    /// The whole reply procedure: the first payload that `parse` accepts gives the result; when
    /// every payload fails, the last payload's error is thrown.
    template <class Parse>
    static std::invoke_result_t<Parse&, std::string_view> parseReply(std::string_view body,
                                                                     const HttpHeaders& headerFields, Parse&& parse) {
        const std::vector<std::string> payloads = replyPayloads(body, headerFields);
        std::exception_ptr last;
        for (const std::string& payload : payloads) {
            try {
                return parse(std::string_view(payload));
            } catch (...) {
                last = std::current_exception();
            }
        }
        std::rethrow_exception(last);
    }

private:
    /// One field read by the scanner: wire type 0 (value in `varint`) or 2 (bytes in `payload`).
    struct ProtoField {
        std::uint64_t number = 0;
        std::uint64_t wire = 0;
        std::string_view payload;
        std::uint64_t varint = 0;
    };

    static std::optional<Date> resetsDate(const GrokCreditsConfig& config, Date now);
    static std::vector<ResetToken> resetTokens(std::string_view payload, Date now);
    static std::optional<ResetToken> resetToken(std::string_view message);
    static std::optional<Date> timestamp(std::string_view message);
    static std::vector<ProtoField> readFields(std::string_view bytes);
};

}  // namespace tallimo
