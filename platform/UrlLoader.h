#pragma once
// HTTP requests. One blocking call per request on a worker thread; the stop token cancels it.
// Policy: TLS is always verified, cookies are never kept, header values with CR/LF are refused,
// redirects go only to https and drop credentials on another host, and transport errors never carry
// the query, headers or body of the request.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace tallimo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;
    double timeoutSeconds = 60;
    bool followRedirects = true;
    std::optional<std::size_t> maxBodyBytes;  // receiving more fails with UrlError::Code::bodyTooLarge

    /// The first header named `name` (case-insensitive), or nothing.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // as received; names keep their case
    std::string body;
    std::string url;  // the final address after redirects

    /// The first header named `name` (case-insensitive), or nothing.
    std::optional<std::string> header(const std::string& name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

/// A request that got no HTTP answer.
class UrlError : public Error {
public:
    enum class Code {
        badURL,
        unsupportedURL,
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        secureConnectionFailed,
        redirectRefused,
        bodyTooLarge,
        invalidHeader,
        badServerResponse,
        cancelled,
        unknown,
    };
    explicit UrlError(Code code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}
    Code code() const { return code_; }
    /// A short technical detail without any part of the request (for logs).
    const std::string& detail() const { return detail_; }
    std::string message() const override;

private:
    Code code_;
    std::string detail_;
};

class UrlLoader {
public:
    virtual ~UrlLoader() = default;
    /// Sends `request` and returns the answer of any status. Throws UrlError when no answer came,
    /// CancelledError when `stop` was requested.
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

/// The libcurl loader.
std::shared_ptr<UrlLoader> makeCurlUrlLoader();

}  // namespace tallimo
