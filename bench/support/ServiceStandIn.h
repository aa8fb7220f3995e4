/*
 * Accepts TLS connections in an endless loop and gives each a detached thread, which turns the
 * bytes it reads into requests, passes them to the fake loader and writes the replies back. The
 * TLS context and the loader are shared by all those threads, while the read buffer and parsing
 * state belong to one connection. Requests on a connection are handled strictly one after another.
 */
#pragma once
// The services' side of a benchmark's HTTPS stand-in: reads HTTP/1.1 requests off TLS connections
// and answers each with what the tests' fake server answers (the services' recorded answers).
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include "bench/support/SelfSignedIdentity.h"
#include "tests/support/FakeUrlLoader.h"

namespace tallimo::bench {

inline std::string standInLowercase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads HTTP/1.1 requests off one TLS connection and answers each with what `services` answers,
// keeping the connection for the next until the client closes it.
inline void answerStandInConnection(SSL* ssl, testing::FakeUrlLoader& services) {
    // Bytes received but not yet used. A read may end mid-request or run into the next one, so
    // what is left over stays here for the next round.
    std::string pending;
    char buffer[16384];
    const auto readMore = [&] {
        const int read = SSL_read(ssl, buffer, sizeof buffer);
        // A closed connection and a read error look the same here; both end the conversation.
        if (read <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(read));
        return true;
    };
    for (;;) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) return;
        }
        HttpRequest request;
        std::string host;
        // Stays 0 without a Content-Length header, so such a request is taken to have no body.
        std::size_t length = 0;
        std::size_t lineStart = 0;
        bool first = true;
        while (lineStart < end) {
            std::size_t lineEnd = pending.find("\r\n", lineStart);
            if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
            const std::string line = pending.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (first) {
                first = false;
                const auto space = line.find(' ');
                request.method = line.substr(0, space);
                // Takes what lies between the first and last space: in "GET /a HTTP/1.1" these are
                // at 3 and 6, so two characters from 4 give "/a".
                request.url = line.substr(space + 1, line.rfind(' ') - space - 1);
                continue;
            }
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            // Skips the spaces after the colon; a header with nothing else there gets an empty
            // value.
            std::string value = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                                ? line.size()
                                                : line.find_first_not_of(' ', colon + 1));
            const std::string lowered = standInLowercase(name);
            if (lowered == "host") host = value;
            if (lowered == "content-length") length = std::stoul(value);
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        // Drops the headers and the four bytes of the blank line, so the buffer now starts with
        // whatever part of the body has already arrived.
        pending.erase(0, end + 4);
        while (pending.size() < length) {
            if (!readMore()) return;
        }
        request.body = pending.substr(0, length);
        pending.erase(0, length);
        // Removes the default HTTPS port, so "a.example:443" becomes "a.example" and the rebuilt
        // URL carries no port.
        if (host.ends_with(":443")) host.resize(host.size() - 4);
        request.url = "https://" + host + request.url;

        // Kept when the loader throws: the client then gets a 502 with the exception's text as its
        // body.
        int status = 502;
        HttpHeaders headers;
        std::string body;
        try {
            auto response = services.send(request);
            status = response.status;
            headers = std::move(response.headers);
            body = std::move(response.body);
        } catch (const std::exception& error) {
            body = error.what();
        }
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
        for (const auto& [name, value] : headers) {
            const std::string lowered = standInLowercase(name);
            // These describe how the recorded answer was framed. The body goes out whole with its
            // own length below, and a second, differing length would confuse the client about
            // where it ends.
            if (lowered == "content-length" || lowered == "transfer-encoding" || lowered == "connection") continue;
            answer += name + ": " + value + "\r\n";
        }
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) return;
    }
}

/// Answers every TLS connection on `listener` with what `services` answers, one thread per
/// connection, for good; returns false at once when TLS cannot be set up.
inline bool serveServices(int listener, const SelfSignedIdentity& identity, testing::FakeUrlLoader& services) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, identity.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, identity.key.get()) != 1) {
        return false;
    }
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // The socket is captured by value because the loop moves on at once; the loader is
        // captured by reference, so it must outlive every connection thread.
        std::thread([context, client, &services] {
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) answerStandInConnection(ssl, services);
            SSL_free(ssl);
            // SSL_set_fd leaves ownership of the socket with the caller, so freeing the TLS object
            // does not close it.
            close(client);
        }).detach();
    }
}

}  // namespace tallimo::bench
