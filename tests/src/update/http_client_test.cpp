/*
 * Runs HttpClient against a local HTTPS server and checks its size cap, its handling of status
 * codes and redirects, its trust in certificates and its loading of libcurl. The fixture keeps one
 * server for its tests: a file written under root() is served at the matching url(), and a client
 * trusts the server through the ca_file option. The server's request counts show whether a refused
 * transfer ever reached it. The libcurl tests need no server and stand outside the fixture.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>

#include "support/https_test_server.h"

namespace skiffdeck::update {
namespace {

using test_support::HttpsTestServer;

class HttpClientTest : public ::testing::Test {
protected:
    // The server lives from before the first test to after the last, so files and request counts
    // build up across tests. Each test therefore writes a file name that no other test uses.
    static void SetUpTestSuite() { server_ = new HttpsTestServer(); }
    static void TearDownTestSuite() { delete server_; }

    HttpClient client(bool trust_server = true) {
        HttpOptions options;
        options.user_agent = "orrisong-skiffdeck/1.6.0";
        // An unset ca_file is the one difference between a trusting and an untrusting client.
        if (trust_server) options.ca_file = server_->ca_file();
        auto c = HttpClient::create(options);
        EXPECT_TRUE(c);
        return std::move(*c);
    }

    static HttpsTestServer* server_;
};

HttpsTestServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, BodyOfExactlyTheCapIsReadAndOneByteMoreFails) {
    test_support::write_text((server_->root() / "body").string(), std::string(5000, 'b'));
    auto http = client();
    // With a declared length and without one (chunked transfer, counted as it arrives).
    for (std::string path : {"body", "chunked/body"}) {
        // Both paths serve the same 5000 bytes, so only the way the length becomes known differs.
        // The cap is inclusive: 5000 passes at 5000 and fails at 4999.
        std::string url = server_->url(path);
        auto exact = http.get(url, 5000);
        ASSERT_TRUE(exact) << path << ": " << exact.error().text();
        EXPECT_EQ(exact->to_string(), std::string(5000, 'b'));

        auto over = http.get(url, 4999);
        ASSERT_FALSE(over) << path;
        EXPECT_EQ(over.error().text(), url + " is larger than 4999 bytes");
    }
}

TEST_F(HttpClientTest, FailsOnErrorStatusesAndFollowsHttpsRedirectsOnly) {
    test_support::write_text((server_->root() / "target").string(), "arrived");
    auto http = client();

    // 400 and 599 are the two ends of the client and server error ranges.
    for (int status : {400, 404, 500, 599}) {
        std::string url = server_->url("status/" + std::to_string(status));
        auto r = http.get(url, 100);
        ASSERT_FALSE(r) << status;
        EXPECT_EQ(r.error().text(), "HTTP status " + std::to_string(status) + " for " + url);
    }
    // A success status without a body is still a success.
    EXPECT_TRUE(http.get(server_->url("status/204"), 100));
    auto missing = http.get(server_->url("no-such-file"), 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "HTTP status 404 for " + server_->url("no-such-file"));

    auto redirected = http.get(server_->url("redirect/target"), 100);
    ASSERT_TRUE(redirected) << redirected.error().text();
    EXPECT_EQ(redirected->to_string(), "arrived");

    // The redirect followed above has already requested this file, so the test compares with the
    // count so far and not with zero.
    size_t before = server_->count_requests("target");
    auto plain = http.get(server_->url("redirect-http/target"), 100);
    ASSERT_FALSE(plain);
    EXPECT_EQ(server_->count_requests("target"), before);  // never fetched over plain HTTP

    EXPECT_FALSE(http.get("http://127.0.0.1:1/target", 100));
    EXPECT_FALSE(http.get("", 100));
}

TEST_F(HttpClientTest, RefusesAServerItDoesNotTrust) {
    test_support::write_text((server_->root() / "secret").string(), "x");
    auto untrusting = client(false);  // the system store does not know the test certificate
    auto r = untrusting.get(server_->url("secret"), 100);
    ASSERT_FALSE(r);
    // The text after the URL comes from the TLS failure itself and may vary, so only the start is
    // fixed.
    EXPECT_TRUE(r.error().text().starts_with(server_->url("secret") + ": ")) << r.error().text();
    // The handshake fails before any HTTP request is sent, so the server never sees the path.
    EXPECT_EQ(server_->count_requests("secret"), 0u);
}

TEST(HttpClientLibrary, ALibcurlThatCannotBeOpenedOrLacksAFunctionIsAnErrorEveryTime) {
    // The loader words its own messages, so a case fixes just the start of the error and one part
    // of it.
    struct Case { std::string library; std::string error_start; std::string error_part; };
    const Case cases[] = {
        {"libskiffdeck-missing-curl.so.4", "http client: libskiffdeck-missing-curl.so.4: ", "cannot open"},
        {"libz.so.1", "http client: ", "undefined symbol: curl_global_init"},  // a library, but not libcurl
    };
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {  // the failure is kept, not a half-made table
            HttpOptions options;
            options.curl_library = c.library;
            auto client = HttpClient::create(options);
            ASSERT_FALSE(client) << c.library;
            EXPECT_TRUE(client.error().text().starts_with(c.error_start)) << client.error().text();
            EXPECT_NE(client.error().text().find(c.error_part), std::string::npos) << client.error().text();
        }
    }
}

}  // namespace
}  // namespace skiffdeck::update
