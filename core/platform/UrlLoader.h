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

#include "core/platform/Error.h"

namespace tallimo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;
    double timeoutSeconds = 60;
    bool followRedirects = true;
    std::optional<std::size_t> maxBodyBytes;  // receiving more fails with UrlError::Code::bodyTooLarge (with the head)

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
    explicit UrlError(Code code, std::string detail = {}, std::optional<HttpResponse> head = std::nullopt)
        : code_(code), detail_(std::move(detail)), head_(std::move(head)) {}
    Code code() const { return code_; }
    /// A short technical detail without any part of the request (for logs).
    const std::string& detail() const { return detail_; }
    /// For bodyTooLarge: the answer's status and headers, without its body. What they say (a rate
    /// limit and its Retry-After) holds whatever the body.
    const std::optional<HttpResponse>& head() const { return head_; }
    std::string message() const override;

private:
    Code code_;
    std::string detail_;
    std::optional<HttpResponse> head_;
};

/// Throws UrlError(invalidHeader) when a header name is not an HTTP token, or a name or value holds
/// CR, LF or NUL (which could smuggle further headers into the request).
void validateHttpHeaders(const HttpHeaders& headers);

class UrlLoader {
public:
    virtual ~UrlLoader() = default;
    /// Sends `request` and returns the answer of any status. Throws UrlError when no answer came,
    /// CancelledError when `stop` was requested.
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

/// The libcurl loader. Addresses must be https, or http to a loopback host (127.0.0.0/8,
/// localhost, [::1]); anything else fails with badURL or unsupportedURL before any connection.
/// Redirects (at most 10) follow the same rule and fail with redirectRefused otherwise. A remote
/// host may not redirect to this machine: neither to a name or literal of it (loopback, 0.0.0.0,
/// [::], IPv4-mapped loopback) nor to a name that resolves to such an address (checked on
/// connecting, unless a proxy from the environment makes the connection). On a
/// redirect to another origin Authorization, Cookie and Proxy-Authorization are dropped, and
/// 301/302 turn POST (303 anything but HEAD) into a GET without body. timeoutSeconds bounds the
/// whole request including redirects (a value that is not positive means 60 seconds). Compressed
/// answers are decoded; maxBodyBytes counts the decoded bytes.
std::shared_ptr<UrlLoader> makeCurlUrlLoader();

/// For tests and benchmarks only: a local test server made to look remote, or trusted over TLS.
struct CurlUrlLoaderTestHooks {
    std::vector<std::string> remoteHosts;  // host names treated as remote although they are loopback
    std::vector<std::string> resolve;      // fixed resolutions, "host:port:address" (as CURLOPT_RESOLVE)
    std::string caFile;                    // a CA bundle to trust instead of the system's (a local TLS server)
    std::vector<std::string> connectTo;    // where to connect instead, "host:port:to-host:to-port" (CURLOPT_CONNECT_TO)
};
std::shared_ptr<UrlLoader> makeCurlUrlLoaderForTesting(CurlUrlLoaderTestHooks hooks);

}  // namespace tallimo
