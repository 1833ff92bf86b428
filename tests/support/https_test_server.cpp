/*
 * Gives tests a real TLS server and real signatures by running outside programs: openssl makes the
 * certificate, a Python process serves files with it, and minisign makes keys and signs. Both
 * sides of the server meet in the object's temporary folder, where the child leaves its port and
 * its request log. The constructor waits for the port, so url() works as soon as the object
 * exists, while requests() reads the log again on each call.
 */
#include "support/https_test_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sys/process/spawn.h"

namespace test_support {
namespace {

// Makes one shell word of any text. A single quote inside closes the word, adds an escaped quote
// and opens it again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file that cannot be opened reads as empty text, so requests() gives an empty list while there
// is no log.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

HttpsTestServer::HttpsTestServer() {
    root_ = dir_.path() / "root";
    std::filesystem::create_directory(root_);
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                      " -keyout " + quote(dir_.file("key.pem")) + " -out " + quote(dir_.file("cert.pem")) +
                      " >/dev/null 2>&1";
    if (run_command(cmd) != 0) throw std::runtime_error("openssl could not make a test certificate");

    std::string port_file = dir_.file("port");
    auto started = skiffdeck::sys::spawn_process(
        "/usr/bin/python3", {source_path("tests/support/https_server.py"), "--root", root_.string(), "--cert",
                             dir_.file("cert.pem"), "--key", dir_.file("key.pem"), "--port-file", port_file, "--log",
                             dir_.file("requests.log")});
    if (!started) throw std::runtime_error("cannot start the test server: " + started.error().text());
    pid_ = *started;
    // The port file doubles as the ready signal.
    if (!wait_until([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(20))) {
        throw std::runtime_error("the test server did not come up");
    }
    port_ = std::stoi(read_text(port_file));
}

HttpsTestServer::~HttpsTestServer() {
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting for the child reaps it and ensures it has ended before dir_ removes its files.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> HttpsTestServer::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dir_.file("requests.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t HttpsTestServer::count_requests(const std::string& path) const {
    size_t n = 0;
    // Whole lines are compared, so "a" counts "/a" but not "/a/b".
    for (const auto& line : requests()) n += line == "/" + path;
    return n;
}

MinisignTestKey::MinisignTestKey() {
    std::string cmd = "minisign -G -W -f -p " + quote(dir_.file("key.pub")) + " -s " + quote(dir_.file("key.sec")) +
                      " >/dev/null 2>&1";
    if (run_command(cmd) != 0) throw std::runtime_error("minisign could not make a key");
    std::istringstream in(read_text(dir_.file("key.pub")));
    // The second read overwrites the first, which leaves the base64 line.
    std::getline(in, public_key_);  // untrusted comment
    std::getline(in, public_key_);
}

// Each call overwrites the same signature file, hence the text is returned rather than a path.
// With stdin at /dev/null, a prompt meets end of file instead of hanging the test.
std::string MinisignTestKey::sign(const std::string& file, const std::string& trusted_comment, bool legacy) const {
    std::string sig = dir_.file("last.minisig");
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir_.file("key.sec")) +
                      " -m " + quote(file) + " -x " + quote(sig) + " -t " + quote(trusted_comment) +
                      " </dev/null >/dev/null 2>&1";
    if (run_command(cmd) != 0) throw std::runtime_error("minisign could not sign " + file);
    return read_text(sig);
}

}  // namespace test_support
