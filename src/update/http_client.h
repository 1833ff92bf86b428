// The update check's blocking HTTPS client, over libcurl with OpenSSL. libcurl is opened when the
// first client is made, not linked (see common/shared_library.h): when it cannot be opened, create fails
// with "http client: " and the loader's reason, and the update check fails with that error.
//
// Only HTTPS is spoken, redirects included (at most 10; a redirect to plain HTTP fails); server
// certificates are always verified, against the system's trust store unless a CA file is given
// (tests trust their own loopback server that way). A response status from 400 to 599 fails with
// "HTTP status {code} for {url}". Bodies are capped: more than `limit` bytes fail with
// "{url} is larger than {limit} bytes", and a body of exactly `limit` bytes is accepted.
//
// One client per thread: its connection is reused from one request to the next.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/chunked_bytes.h"

namespace skiffdeck::update {

inline constexpr std::string_view kCurlLibrary = "libcurl.so.4";

struct HttpOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{600'000};  // for requests that give none of their own
    long max_redirects = 10;
    std::optional<std::string> ca_file;                  // PEM bundle trusted instead of the system's
    std::string curl_library{kCurlLibrary};              // the libcurl to open (tests name a missing one)
};

class HttpClient {
public:
    static orrisong::Result<HttpClient> create(HttpOptions options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET with the body read whole, capped at `limit` bytes. `timeout` replaces the client's request
    // timeout for this request.
    orrisong::Result<ChunkedBytes> get(const std::string& url, size_t limit,
                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace skiffdeck::update
