// A real HTTPS server on loopback for tests (tests/support/https_server.py under /usr/bin/python3),
// with a certificate for 127.0.0.1 made by openssl when the server starts; clients trust it through
// ca_file(). It serves the files put into root() and ends with the object (or with the test process).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

class HttpsTestServer {
public:
    HttpsTestServer();  // throws std::runtime_error when the server does not come up
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // "https://127.0.0.1:<port>/" + path. Special paths: status/<code>, redirect/<path>,
    // redirect-http/<path>, chunked/<path> (see https_server.py).
    std::string url(const std::string& path) const;
    const std::filesystem::path& root() const { return root_; }
    std::string ca_file() const { return dir_.file("cert.pem"); }
    // Every request path received so far, in order.
    std::vector<std::string> requests() const;
    size_t count_requests(const std::string& path) const;

private:
    TempDir dir_;
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A minisign key pair made by the minisign program, without a password.
class MinisignTestKey {
public:
    MinisignTestKey();
    // The base64 line of the public key.
    const std::string& public_key() const { return public_key_; }
    // Signs the file and returns the whole signature text (prehashed unless `legacy`).
    std::string sign(const std::string& file, const std::string& trusted_comment, bool legacy = false) const;

private:
    TempDir dir_;
    std::string public_key_;
};

}  // namespace test_support
