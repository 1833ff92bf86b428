#include "update/http_client.h"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;

// Collects a body up to its cap; stops the transfer at the first byte past it or at an error status.
struct CappedBody {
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
            curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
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

long response_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    HttpOptions options;
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpOptions options) {
    static std::once_flag global_init;
    static CURLcode global_result = CURLE_OK;
    std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_result != CURLE_OK) {
        return fail(fmt::format("http client: {}", curl_easy_strerror(global_result)));
    }
    auto handle = std::make_unique<Handle>();
    handle->options = std::move(options);
    handle->curl = curl_easy_init();
    if (!handle->curl) return fail("http client: cannot create a transfer handle");
    return HttpClient(std::move(handle));
}

Result<ChunkedBytes> HttpClient::get(const std::string& url, size_t limit,
                                     std::optional<std::chrono::milliseconds> timeout) {
    CURL* curl = handle_->curl;
    const HttpOptions& o = handle_->options;
    curl_easy_reset(curl);
    handle_->error_buffer[0] = '\0';

    CappedBody body;
    body.curl = curl;
    body.limit = limit;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error_buffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (o.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.value_or(o.request_timeout).count()));
    // A declared length over the cap fails before any byte of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CappedBody::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    CURLcode rc = curl_easy_perform(curl);
    long status = response_status(curl);
    if (body.error_status != 0 || (status >= 400 && status <= 599)) {
        return fail(fmt::format("HTTP status {} for {}", body.error_status ? body.error_status : status, url));
    }
    if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return fail(fmt::format("{} is larger than {} bytes", url, limit));
    }
    if (rc != CURLE_OK) {
        const char* detail = handle_->error_buffer[0] ? handle_->error_buffer : curl_easy_strerror(rc);
        return fail(fmt::format("{}: {}", url.empty() ? std::string("empty URL") : url, detail));
    }
    return std::move(body.bytes);
}

}  // namespace skiffdeck::update
