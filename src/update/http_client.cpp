#include "update/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/shared_library.h"

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;

// The libcurl functions this client calls, taken from the library when the first client is made.
// Its types and constants come from its header; the library itself (with its TLS, HTTP/2, Kerberos,
// LDAP and SSH libraries) is never linked, so that the player's start does not pay for it.
struct Curl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
};

// Also runs curl's global set-up, which must happen once, before any transfer handle exists.
Result<Curl> resolve_curl(const orrisong::SharedLibrary& library) {
    Curl c{};
    TRY_VOID(library.resolve(c.global_init, "curl_global_init"));
    TRY_VOID(library.resolve(c.easy_strerror, "curl_easy_strerror"));
    TRY_VOID(library.resolve(c.easy_init, "curl_easy_init"));
    TRY_VOID(library.resolve(c.easy_cleanup, "curl_easy_cleanup"));
    TRY_VOID(library.resolve(c.easy_reset, "curl_easy_reset"));
    TRY_VOID(library.resolve(c.easy_setopt, "curl_easy_setopt"));
    TRY_VOID(library.resolve(c.easy_getinfo, "curl_easy_getinfo"));
    TRY_VOID(library.resolve(c.easy_perform, "curl_easy_perform"));
    CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return fail(c.easy_strerror(rc));
    return c;
}

// Collects a body up to its cap; stops the transfer at the first byte past it or at an error status.
struct CappedBody {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    size_t limit = 0;
    ChunkedBytes bytes;
    bool too_large = false;
    long error_status = 0;
    bool status_checked = false;

    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<CappedBody*>(user);
        size_t n = size * count;
        if (!self->status_checked) {
            self->status_checked = true;
            long status = 0;
            self->api->easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 400 && status <= 599) {
                self->error_status = status;
                return 0;  // aborts: the body of an error response is not wanted
            }
        }
        if (n > self->limit - self->bytes.size()) {
            self->too_large = true;
            return 0;
        }
        self->bytes.append(std::span(reinterpret_cast<const uint8_t*>(data), n));
        return n;
    }
};

long response_status(const Curl& api, CURL* curl) {
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

struct HttpClient::Handle {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    HttpOptions options;
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~Handle() {
        if (curl) api->easy_cleanup(curl);
    }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpOptions options) {
    auto api = orrisong::load_once<Curl>(options.curl_library, resolve_curl);
    if (!api) return fail(fmt::format("http client: {}", api.error().text()));
    auto handle = std::make_unique<Handle>();
    handle->api = *api;
    handle->options = std::move(options);
    handle->curl = handle->api->easy_init();
    if (!handle->curl) return fail("http client: cannot create a transfer handle");
    return HttpClient(std::move(handle));
}

Result<ChunkedBytes> HttpClient::get(const std::string& url, size_t limit,
                                     std::optional<std::chrono::milliseconds> timeout) {
    const Curl& api = *handle_->api;
    CURL* curl = handle_->curl;
    const HttpOptions& o = handle_->options;
    api.easy_reset(curl);
    handle_->error_buffer[0] = '\0';

    CappedBody body;
    body.api = &api;
    body.curl = curl;
    body.limit = limit;

    api.easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error_buffer);
    api.easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, o.max_redirects);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (o.ca_file) api.easy_setopt(curl, CURLOPT_CAINFO, o.ca_file->c_str());
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.value_or(o.request_timeout).count()));
    // A declared length over the cap fails before any byte of the body is read.
    api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CappedBody::write);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    CURLcode rc = api.easy_perform(curl);
    long status = response_status(api, curl);
    if (body.error_status != 0 || (status >= 400 && status <= 599)) {
        return fail(fmt::format("HTTP status {} for {}", body.error_status ? body.error_status : status, url));
    }
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return fail(fmt::format("{} is larger than {} bytes", url, limit));
    }
    if (rc != CURLE_OK) {
        const char* detail = handle_->error_buffer[0] ? handle_->error_buffer : api.easy_strerror(rc);
        return fail(fmt::format("{}: {}", url.empty() ? std::string("empty URL") : url, detail));
    }
    return std::move(body.bytes);
}

}  // namespace skiffdeck::update
