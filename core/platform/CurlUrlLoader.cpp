// The libcurl loader. Redirects are followed here rather than by libcurl so that every hop passes the
// same address rule and credentials never travel to another origin.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/platform/CurlLibrary.h"
#include "core/platform/UrlLoader.h"

namespace tallimo {

namespace {

constexpr int maxRedirects = 10;
constexpr double defaultTimeoutSeconds = 60;
constexpr long kCaCacheSeconds = 24 * 3600;

using Code = UrlError::Code;
using SteadyClock = std::chrono::steady_clock;

// libcurl is opened and initialised on first use; without it every request fails with the reason.
const CurlLibrary& curl() {
    const CurlLibrary* library = CurlLibrary::load();
    if (!library) throw UrlError(Code::unknown, CurlLibrary::loadError());
    return *library;
}

void ensureCurlInitialised() { (void)curl(); }

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) { return lowercase(a) == lowercase(b); }

struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl().free(text); }
};

std::optional<std::string> urlPart(const CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl().url_get(const_cast<CURLU*>(url), part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

bool isLoopbackHost(const std::string& host) {
    const std::string name = lowercase(host);
    if (name == "localhost" || name == "[::1]") return true;
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool isThisMachineIpv4(std::uint32_t hostOrder) {
    // 127/8 is loopback; 0/8 ("this network", 0.0.0.0 above all) reaches local listeners too.
    return (hostOrder >> 24) == 127 || (hostOrder >> 24) == 0;
}

bool isThisMachineIpv6(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        std::uint32_t mapped = 0;
        std::memcpy(&mapped, address.s6_addr + 12, sizeof(mapped));
        return isThisMachineIpv4(ntohl(mapped));
    }
    return false;
}

/// A host name or literal that plainly means this machine: the loopback names, and loopback,
/// unspecified or IPv4-mapped forms of either address family.
bool isThisMachineHost(const std::string& host) {
    std::string name = lowercase(host);
    if (name.size() > 1 && name.back() == '.') name.pop_back();  // the root of a fully qualified name
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
        name = name.substr(0, name.find('%'));  // a zone identifier
        in6_addr address{};
        return inet_pton(AF_INET6, name.c_str(), &address) == 1 && isThisMachineIpv6(address);
    }
    in_addr address{};
    return inet_pton(AF_INET, name.c_str(), &address) == 1 && isThisMachineIpv4(ntohl(address.s_addr));
}

bool isThisMachineAddress(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        return isThisMachineIpv4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
    }
    if (address.sa_family == AF_INET6)
        return isThisMachineIpv6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return false;
}

/// Whether libcurl may send a request for `scheme` through a proxy from the environment; the
/// address connected to is then the proxy's, not the server's.
bool proxyMayApply(const std::string& scheme) {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("all_proxy") || set("ALL_PROXY")) return true;
    if (scheme == "https") return set("https_proxy") || set("HTTPS_PROXY");
    return set("http_proxy");
}

/// Why `url` may not be requested, or nothing when it may.
std::optional<std::string> refusal(const CURLU* url) {
    const auto scheme = urlPart(url, CURLUPART_SCHEME);
    const auto host = urlPart(url, CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return "the address has no scheme or host";
    const std::string lowered = lowercase(*scheme);
    if (lowered == "https") return std::nullopt;
    if (lowered == "http") {
        if (isLoopbackHost(*host)) return std::nullopt;
        return "plain http is only allowed to a loopback host";
    }
    return "the scheme " + lowered + " is not supported";
}

std::string origin(const CURLU* url) {
    return lowercase(urlPart(url, CURLUPART_SCHEME).value_or("")) + "://" +
           lowercase(urlPart(url, CURLUPART_HOST).value_or("")) + ":" +
           urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

UrlHandle parseRequestUrl(const std::string& text) {
    UrlHandle url(curl().url());
    if (!url) throw UrlError(Code::unknown, "out of memory");
    const CURLUcode result = curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (result == CURLUE_UNSUPPORTED_SCHEME) throw UrlError(Code::unsupportedURL, "the scheme is not supported");
    if (result != CURLUE_OK)
        throw UrlError(Code::badURL, std::string("the address is malformed: ") + curl().url_strerror(result));
    if (auto reason = refusal(url.get())) throw UrlError(Code::unsupportedURL, *reason);
    return url;
}

bool isMethodToken(const std::string& method) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void removeHeaders(HttpHeaders& headers, std::initializer_list<const char*> names) {
    std::erase_if(headers, [&](const auto& header) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* name) { return equalsIgnoringCase(header.first, name); });
    });
}

bool hasHeader(const HttpHeaders& headers, const char* name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

Code codeFor(CURLcode result, long osErrno) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return Code::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ENETUNREACH || osErrno == ENETDOWN ? Code::notConnectedToInternet
                                                                 : Code::cannotConnectToHost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return Code::secureConnectionFailed;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return Code::networkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_RANGE_ERROR:
            return Code::badServerResponse;
        case CURLE_FILESIZE_EXCEEDED:
            return Code::bodyTooLarge;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Code::unsupportedURL;
        case CURLE_URL_MALFORMAT:
            return Code::badURL;
        case CURLE_ABORTED_BY_CALLBACK:
            return Code::cancelled;
        default:
            return Code::unknown;
    }
}

/// What one hop receives.
struct Transfer {
    HttpHeaders headers;
    std::string body;
    std::optional<std::size_t> maxBodyBytes;
    std::stop_token stop;
    bool bodyTooLarge = false;
    bool cancelled = false;
    bool refuseThisMachine = false;   // the hop came from a remote host's redirect
    bool refusedThisMachine = false;  // and an address of this machine was not connected to
};

// Opens each connection's socket: after a remote host's redirect, none to this machine, whatever
// the name resolved to. Refusing here means nothing is ever sent there.
curl_socket_t onOpenSocket(void* context, curlsocktype purpose, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (purpose == CURLSOCKTYPE_IPCXN && transfer.refuseThisMachine && isThisMachineAddress(address->addr)) {
        transfer.refusedThisMachine = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (transfer.maxBodyBytes &&
        length > *transfer.maxBodyBytes - std::min(*transfer.maxBodyBytes, transfer.body.size())) {
        transfer.bodyTooLarge = true;
        return 0;  // anything but `length` aborts the transfer
    }
    transfer.body.append(data, length);
    return length;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new status line: interim (1xx) answers and proxy CONNECT answers come first; only the
        // headers of the final answer are kept.
        transfer.headers.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!transfer.headers.empty()) {
            const std::string more = trimmed(line);
            if (!more.empty()) transfer.headers.back().second += " " + more;
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        transfer.headers.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return length;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.stop.stop_requested()) {
        transfer.cancelled = true;
        return 1;
    }
    return 0;
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

// One thread drives every transfer of the process through one multi handle and one share handle,
// so connections, TLS sessions, DNS answers and the parsed CA store are reused across requests and
// services, and libcurl's shared state is only ever touched by that thread (the share's locks guard
// it all the same). Callers block on their own transfer only; when no transfer runs, the thread
// sleeps until a new one arrives.
class CurlDriver {
public:
    // Never destroyed: worker threads may still be sending while the process exits. A forked child
    // gets a driver of its own, as the parent's thread does not exist there.
    static CurlDriver& shared() {
        static std::mutex mutex;
        static CurlDriver* driver = nullptr;
        std::lock_guard guard(mutex);
        if (driver == nullptr || driver->pid_ != ::getpid()) driver = new CurlDriver;
        return *driver;
    }

    /// Runs `easy` to its end; a stop request ends it at once with CURLE_ABORTED_BY_CALLBACK.
    CURLcode run(CURL* easy, const std::stop_token& stop) {
        if (share_ != nullptr) curl().easy_setopt(easy, CURLOPT_SHARE, share_);
        Job job{easy, {}};
        {
            std::lock_guard guard(mutex_);
            arriving_.push_back(&job);
        }
        curl().multi_wakeup(multi_);
        std::stop_callback onStop(stop, [this, &job] {
            {
                std::lock_guard guard(mutex_);
                job.abort = true;
            }
            curl().multi_wakeup(multi_);
        });
        std::unique_lock lock(mutex_);
        job.finished.wait(lock, [&job] { return job.result.has_value(); });
        return *job.result;
    }

    /// An easy handle for one request: one that an earlier request left, or a new one. Handles are
    /// kept because setting one up costs more than the options of a request on it.
    CURL* takeEasy() {
        {
            std::lock_guard guard(mutex_);
            if (!spareEasy_.empty()) {
                CURL* easy = spareEasy_.back();
                spareEasy_.pop_back();
                return easy;
            }
        }
        return curl().easy_init();
    }

    /// Takes back a handle from takeEasy() once its request has ended.
    void giveBackEasy(CURL* easy) {
        // Its options point into the request that has gone (addresses, header lists, callbacks' data).
        curl().easy_reset(easy);
        {
            std::lock_guard guard(mutex_);
            if (spareEasy_.size() < kSpareEasyHandles) {
                spareEasy_.push_back(easy);
                return;
            }
        }
        curl().easy_cleanup(easy);
    }

private:
    // As many as the requests of a usual refresh, sent side by side.
    static constexpr std::size_t kSpareEasyHandles = 16;

    struct Job {
        CURL* easy;
        std::condition_variable finished;  // only this job's sender waits on it
        bool abort = false;                // guarded by mutex_
        std::optional<CURLcode> result;    // guarded by mutex_; set once the handle left the multi
    };

    CurlDriver() : pid_(::getpid()) {
        ensureCurlInitialised();
        multi_ = curl().multi_init();
        if (multi_ == nullptr) throw UrlError(Code::unknown, "libcurl could not be set up");
        share_ = curl().share_init();
        if (share_ != nullptr) {
            curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, lockShare);
            curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlockShare);
            curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
            curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
        thread_ = std::thread([this] { loop(); });
        thread_.detach();
    }

    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* context) {
        static_cast<CurlDriver*>(context)->shareLocks_[static_cast<std::size_t>(data) % kLockCount].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* context) {
        static_cast<CurlDriver*>(context)->shareLocks_[static_cast<std::size_t>(data) % kLockCount].unlock();
    }

    void finish(Job* job, CURLcode result) {
        // Notified under the lock: the sender may not leave (and take its job with it) before.
        std::lock_guard guard(mutex_);
        job->result = result;
        job->finished.notify_one();
    }

    void loop() {
        std::vector<Job*> running;
        for (;;) {
            std::vector<Job*> arrived;
            std::vector<Job*> aborted;
            {
                std::lock_guard guard(mutex_);
                arrived.swap(arriving_);
                for (Job* job : arrived) {
                    if (job->abort) aborted.push_back(job);
                }
                std::erase_if(running, [&](Job* job) {
                    if (!job->abort) return false;
                    aborted.push_back(job);
                    return true;
                });
            }
            for (Job* job : aborted) {
                curl().multi_remove_handle(multi_, job->easy);  // a no-op for one never added
                finish(job, CURLE_ABORTED_BY_CALLBACK);
            }
            for (Job* job : arrived) {
                if (std::find(aborted.begin(), aborted.end(), job) != aborted.end()) continue;
                if (curl().multi_add_handle(multi_, job->easy) != CURLM_OK) {
                    finish(job, CURLE_FAILED_INIT);
                } else {
                    running.push_back(job);
                }
            }

            int stillRunning = 0;
            const bool failed = curl().multi_perform(multi_, &stillRunning) != CURLM_OK;
            int queued = 0;
            while (CURLMsg* message = curl().multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                const auto it = std::find_if(running.begin(), running.end(),
                                             [&](Job* job) { return job->easy == message->easy_handle; });
                if (it == running.end()) continue;
                Job* job = *it;
                running.erase(it);
                const CURLcode result = message->data.result;
                curl().multi_remove_handle(multi_, job->easy);
                finish(job, result);
            }
            if (failed) {
                for (Job* job : running) {
                    curl().multi_remove_handle(multi_, job->easy);
                    finish(job, CURLE_FAILED_INIT);
                }
                running.clear();
            }
            // libcurl shortens the wait to its own next timeout; with nothing running, only a new
            // transfer or a stop (curl_multi_wakeup) ends it.
            curl().multi_poll(multi_, nullptr, 0, std::numeric_limits<int>::max(), nullptr);
        }
    }

    static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;

    pid_t pid_;
    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, kLockCount> shareLocks_;
    std::mutex mutex_;
    std::vector<Job*> arriving_;
    std::vector<CURL*> spareEasy_;  // guarded by mutex_
    std::thread thread_;
};

struct EasyReturner {
    void operator()(CURL* easy) const { CurlDriver::shared().giveBackEasy(easy); }
};

/// The request as it goes out on the current hop.
struct Hop {
    UrlHandle url;
    std::string method;
    HttpHeaders headers;
    std::string body;
    bool afterRemoteRedirect = false;  // a remote host sent us here
};

class CurlUrlLoader final : public UrlLoader {
public:
    CurlUrlLoader() = default;
    explicit CurlUrlLoader(CurlUrlLoaderTestHooks hooks)
        : remoteHosts_(std::move(hooks.remoteHosts)), caFile_(std::move(hooks.caFile)) {
        const auto fill = [](std::unique_ptr<curl_slist, ListDeleter>& list, const std::vector<std::string>& entries) {
            for (const auto& entry : entries) {
                curl_slist* grown = curl().slist_append(list.get(), entry.c_str());
                if (grown == nullptr) throw UrlError(Code::unknown, "out of memory");
                list.release();
                list.reset(grown);
            }
        };
        fill(resolve_, hooks.resolve);
        fill(connectTo_, hooks.connectTo);
    }

    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        ensureCurlInitialised();
        validateHttpHeaders(request.headers);
        if (!isMethodToken(request.method)) throw UrlError(Code::invalidHeader, "the method is not a valid token");
        Hop hop{parseRequestUrl(request.url), request.method, request.headers, request.body};
        if (stop.stop_requested()) throw CancelledError();

        const double timeout = std::isfinite(request.timeoutSeconds) && request.timeoutSeconds > 0
                                   ? std::min(request.timeoutSeconds, 365.0 * 24 * 3600)
                                   : defaultTimeoutSeconds;
        const auto deadline = SteadyClock::now() +
                              std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeout));

        std::unique_ptr<CURL, EasyReturner> easy(CurlDriver::shared().takeEasy());
        if (!easy) throw UrlError(Code::unknown, "libcurl could not be set up");

        std::optional<std::string> finalUrl;
        for (int redirects = 0;; ++redirects) {
            HttpResponse response = perform(easy.get(), hop, request.maxBodyBytes, deadline, stop, resolve_.get(),
                                            connectTo_.get(), caFile_);
            response.url = finalUrl.value_or(request.url);
            if (!request.followRedirects || !isRedirect(response.status)) return response;
            const auto location = response.header("Location");
            if (!location) return response;
            if (redirects == maxRedirects) throw UrlError(Code::redirectRefused, "too many redirects");

            UrlHandle next(curl().url_dup(hop.url.get()));
            if (!next) throw UrlError(Code::unknown, "out of memory");
            // Setting a relative reference on a copy of the current address resolves it against that address.
            if (curl().url_set(next.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
                throw UrlError(Code::redirectRefused, "the redirect address is malformed or unsupported");
            }
            if (auto reason = refusal(next.get())) throw UrlError(Code::redirectRefused, *reason);
            // A remote server must not steer us at services listening on this machine: not by name
            // here, and not by a name that resolves here (checked on connecting).
            const bool fromRemote = isRemote(urlPart(hop.url.get(), CURLUPART_HOST).value_or(""));
            if (fromRemote && isThisMachineHost(urlPart(next.get(), CURLUPART_HOST).value_or(""))) {
                throw UrlError(Code::redirectRefused, kRedirectToThisMachine);
            }
            hop.afterRemoteRedirect = fromRemote;
            if (origin(next.get()) != origin(hop.url.get())) {
                removeHeaders(hop.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
            }
            const bool becomesGet = (response.status == 303 && hop.method != "HEAD") ||
                                    ((response.status == 301 || response.status == 302) && hop.method == "POST");
            if (becomesGet) {
                hop.method = "GET";
                hop.body.clear();
                removeHeaders(hop.headers, {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                            "Content-Location"});
            }
            finalUrl = urlPart(next.get(), CURLUPART_URL);
            hop.url = std::move(next);
        }
    }

private:
    static constexpr const char* kRedirectToThisMachine = "a remote address may not redirect to this machine";

    bool isRemote(const std::string& host) const {
        return !isThisMachineHost(host) ||
               std::find(remoteHosts_.begin(), remoteHosts_.end(), lowercase(host)) != remoteHosts_.end();
    }

    static HttpResponse perform(CURL* easy, const Hop& hop, std::optional<std::size_t> maxBodyBytes,
                                SteadyClock::time_point deadline, const std::stop_token& stop, curl_slist* resolve,
                                curl_slist* connectTo, const std::string& caFile) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (remaining <= 0) throw UrlError(Code::timedOut, "the time limit passed during redirects");

        Transfer transfer;
        transfer.maxBodyBytes = maxBodyBytes;
        transfer.stop = stop;
        // Through a proxy the address connected to is the proxy's; the name rule is all there is.
        transfer.refuseThisMachine =
            hop.afterRemoteRedirect && !proxyMayApply(lowercase(urlPart(hop.url.get(), CURLUPART_SCHEME).value_or("")));

        std::unique_ptr<curl_slist, ListDeleter> list;
        const auto append = [&](const std::string& line) {
            curl_slist* grown = curl().slist_append(list.get(), line.c_str());
            if (grown == nullptr) throw UrlError(Code::unknown, "out of memory");
            list.release();
            list.reset(grown);
        };
        for (const auto& [name, value] : hop.headers) {
            // "Name:" would remove a header in libcurl; "Name;" sends it with an empty value.
            append(value.empty() ? name + ";" : name + ": " + value);
        }
        if (!hasHeader(hop.headers, "Expect")) append("Expect:");

        curl().easy_reset(easy);
        curl().easy_setopt(easy, CURLOPT_CURLU, hop.url.get());
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
        curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl().easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl().easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // The parsed CA store stays with the driver's multi handle, so the bundle is read once a day
        // rather than once per connection. libcurl caches only a store built from a bundle file, and
        // Debian's also names the certificate folder by default, which would turn the cache off: the
        // bundle holds the same certificates.
        curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl().easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
        // Our headers (Authorization among them) go to the server only, never to a proxy.
        curl().easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
        curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                           static_cast<long>(std::min<long long>(remaining, std::numeric_limits<long>::max())));
        if (isLoopbackHost(urlPart(hop.url.get(), CURLUPART_HOST).value_or(""))) {
            // A proxy cannot reach our own loopback listeners.
            curl().easy_setopt(easy, CURLOPT_PROXY, "");
        }
        if (maxBodyBytes && *maxBodyBytes <= static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
            // Fails early when the announced length is already too large.
            curl().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*maxBodyBytes));
        }

        const bool hasBody = !hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
        if (hop.method == "HEAD") {
            curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (hop.method == "GET" && hop.body.empty()) {
            curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            if (hop.method == "POST") {
                curl().easy_setopt(easy, CURLOPT_POST, 1L);
            } else {
                curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            }
            if (hasBody) {
                curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
                curl().easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.data());
                // libcurl would otherwise label every body as a form.
                if (!hasHeader(hop.headers, "Content-Type")) append("Content-Type:");
            }
        }
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
        if (resolve) curl().easy_setopt(easy, CURLOPT_RESOLVE, resolve);
        if (connectTo) curl().easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
        if (!caFile.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
        curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

        const CURLcode result = run(easy, transfer, stop);
        if (transfer.cancelled || result == CURLE_ABORTED_BY_CALLBACK) throw CancelledError();
        if (result != CURLE_OK && transfer.refusedThisMachine)
            throw UrlError(Code::redirectRefused, kRedirectToThisMachine);
        if (transfer.bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            // The status line and the headers came first: they are kept for the caller.
            std::optional<HttpResponse> head;
            long status = 0;
            curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 100 && status <= 999) {
                head.emplace();
                head->status = static_cast<int>(status);
                head->headers = std::move(transfer.headers);
            }
            throw UrlError(Code::bodyTooLarge,
                           "the answer is larger than " + std::to_string(maxBodyBytes.value_or(0)) + " bytes",
                           std::move(head));
        }
        if (result != CURLE_OK) {
            long osErrno = 0;
            curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            std::string detail =
                "curl " + std::to_string(static_cast<int>(result)) + ": " + curl().easy_strerror(result);
            if (osErrno != 0) detail += " (errno " + std::to_string(osErrno) + ")";
            throw UrlError(codeFor(result, osErrno), detail);
        }

        long status = 0;
        curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 100 || status > 999) throw UrlError(Code::badServerResponse, "no HTTP status");

        HttpResponse response;
        response.status = static_cast<int>(status);
        response.headers = std::move(transfer.headers);
        response.body = std::move(transfer.body);
        return response;
    }

    static CURLcode run(CURL* easy, Transfer& transfer, const std::stop_token& stop) {
        const CURLcode result = CurlDriver::shared().run(easy, stop);
        if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) transfer.cancelled = true;
        return result;
    }

    std::vector<std::string> remoteHosts_;
    std::unique_ptr<curl_slist, ListDeleter> resolve_;
    std::unique_ptr<curl_slist, ListDeleter> connectTo_;
    std::string caFile_;
};

}  // namespace

std::shared_ptr<UrlLoader> makeCurlUrlLoader() { return std::make_shared<CurlUrlLoader>(); }

std::shared_ptr<UrlLoader> makeCurlUrlLoaderForTesting(CurlUrlLoaderTestHooks hooks) {
    for (auto& host : hooks.remoteHosts) host = lowercase(host);
    return std::make_shared<CurlUrlLoader>(std::move(hooks));
}

}  // namespace tallimo
