/*
 * Checks that an update is accepted only when its signature matches the bytes, the trusted key,
 * the version and the file name. The fixture writes a payload to a temporary file, a test key
 * signs that file together with a trusted comment, and verify_update then judges the same bytes
 * held in memory. Refusals are compared by error text, so each one must fail for its own reason.
 * The last tests cover the public key format, the default key, and data that spans several blocks.
 */
#include "update/minisign.h"
#include "update/package_fetch.h"

#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "support/test_support.h"

namespace skiffdeck::update {
namespace {

using test_support::MinisignTestKey;
using test_support::TempDir;

// The signer reads file_ from disk while bytes() wraps payload_ in memory, so a signature matches
// only as long as both hold the same content.
class VerifyUpdate : public ::testing::Test {
protected:
    // The keys are made once for the whole suite and shared by its tests, which only sign with
    // them and read their public halves.
    static void SetUpTestSuite() {
        key_ = new MinisignTestKey();
        other_key_ = new MinisignTestKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }

    // Runs before each test, after the members are initialised, so payload_ already has its text
    // although it is declared below file_.
    void SetUp() override {
        file_ = dir_.file("skiffdeck-1.7.0-setup.exe");
        test_support::write_text(file_, payload_);
    }

    static MinisignTestKey* key_;
    static MinisignTestKey* other_key_;
    TempDir dir_;
    std::string file_;
    std::string payload_ = "installer bytes \x01\x02\x03";
    ChunkedBytes bytes() const { return ChunkedBytes(payload_); }
};

MinisignTestKey* VerifyUpdate::key_ = nullptr;
MinisignTestKey* VerifyUpdate::other_key_ = nullptr;

TEST_F(VerifyUpdate, AcceptsAPrehashedSignatureNamingProductVersionAndFile) {
    std::string sig = key_->sign(file_, "orrisong-skiffdeck 1.7.0 skiffdeck-1.7.0-setup.exe");
    auto ok = verify_update(bytes(), sig, "1.7.0", "skiffdeck-1.7.0-setup.exe", key_->public_key());
    EXPECT_TRUE(ok) << ok.error().text();

    // Windows line ends in the signature text are read as well.
    std::string crlf;
    // Each line feed becomes a carriage return plus line feed, and other characters are copied
    // unchanged.
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_update(bytes(), crlf, "1.7.0", "skiffdeck-1.7.0-setup.exe", key_->public_key()));
}

TEST_F(VerifyUpdate, RefusesWhatTheTrustedKeyDidNotSignForThisRelease) {
    const std::string name = "skiffdeck-1.7.0-setup.exe";
    const std::string good_comment = "orrisong-skiffdeck 1.7.0 " + name;
    std::string good = key_->sign(file_, good_comment);

    std::string edited_comment = good;  // the trusted comment changed after signing
    // Only the first match is replaced, by text of equal length. The case below also asks for
    // 1.7.1, so a plain comparison of versions would not catch the edit and the global signature
    // has to.
    edited_comment.replace(edited_comment.find("1.7.0"), 5, "1.7.1");

    // The error field is a fragment to look for, since full messages also carry variable parts
    // such as key names.
    struct Case { std::string name; std::string signature; std::string version; std::string payload; std::string error; };
    // Each row departs from a valid release in one respect. "three lines" searches backwards from
    // just before the final newline, which finds the end of line three and cuts off the fourth
    // line.
    const Case cases[] = {
        {"another key", other_key_->sign(file_, good_comment), "1.7.0", payload_, "minisign: signed with key "},
        {"legacy form", key_->sign(file_, good_comment, true), "1.7.0", payload_, "minisign: legacy signatures are refused"},
        {"another version", key_->sign(file_, "orrisong-skiffdeck 1.6.9 " + name), "1.7.0", payload_,
         "signed as \"orrisong-skiffdeck 1.6.9 " + name + "\", not \"orrisong-skiffdeck 1.7.0 " + name + "\""},
        {"another file", key_->sign(file_, "orrisong-skiffdeck 1.7.0 other.exe"), "1.7.0", payload_,
         "signed as \"orrisong-skiffdeck 1.7.0 other.exe\", not \"orrisong-skiffdeck 1.7.0 " + name + "\""},
        {"asked for another version", good, "1.7.1", payload_, "signed as \"" + good_comment + "\""},
        {"altered bytes", good, "1.7.0", payload_ + "!", "minisign: the signature does not match the data"},
        {"edited trusted comment", edited_comment, "1.7.1", payload_, "minisign: the global signature does not match"},
        {"empty", "", "1.7.0", payload_, "minisign: malformed signature"},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), "1.7.0", payload_, "minisign: malformed global signature"},
        {"bad base64", "untrusted comment: x\nRUQ!!!!\ntrusted comment: t\nAAAA\n", "1.7.0", payload_,
         "minisign: malformed signature line"},
    };
    for (const auto& c : cases) {
        auto result = verify_update(ChunkedBytes(c.payload), c.signature, c.version, name, key_->public_key());
        // Stops the test on an unexpected success, because the next line reads error(), which
        // needs a failed result.
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().text().find(c.error), std::string::npos) << c.name << ": " << result.error().text();
    }
}

TEST_F(VerifyUpdate, ReadsOnlyWellFormedPublicKeys) {
    EXPECT_TRUE(decode_public_key(key_->public_key()));
    EXPECT_TRUE(decode_public_key(kUpdatePublicKey));  // the built-in key is well formed
    // The bad keys are an empty text, one missing its first character, one with four valid base64
    // characters too many, and a comment line with no key after it.
    for (std::string bad : {std::string(), key_->public_key().substr(1), key_->public_key() + "AAAA",
                            std::string("untrusted comment: x")}) {
        auto k = decode_public_key(bad);
        ASSERT_FALSE(k) << bad;
        EXPECT_EQ(k.error().text(), "minisign: malformed public key");
    }
    // verify_update trusts the built-in key by default, which did not make the test signature.
    std::string sig = key_->sign(file_, "orrisong-skiffdeck 1.7.0 skiffdeck-1.7.0-setup.exe");
    EXPECT_FALSE(verify_update(bytes(), sig, "1.7.0", "skiffdeck-1.7.0-setup.exe"));
}

TEST_F(VerifyUpdate, HashesDataSpreadOverManyBlocks) {
    // Three full blocks and a partial one, which is why four blocks are expected below.
    std::vector<uint8_t> big(3 * ChunkedBytes::kBlockSize + 12345);
    // Takes bits 13 to 20 of the product, so neighbouring bytes differ: i = 0, 1, 2 give 0, 187,
    // 119. A lost or shifted byte therefore changes the data being hashed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    std::string path = dir_.file("big.bin");
    test_support::write_file(path, big);
    std::string sig = key_->sign(path, "orrisong-skiffdeck 2.0.0 big.bin");

    ChunkedBytes chunked;  // appended in uneven pieces, crossing block edges
    for (size_t at = 0; at < big.size();) {
        size_t n = std::min<size_t>(big.size() - at, 777777);
        chunked.append(std::span(big).subspan(at, n));
        at += n;
    }
    // A wrong length is reported here first, before it could show up as a less telling signature
    // mismatch.
    ASSERT_EQ(chunked.size(), big.size());
    EXPECT_EQ(chunked.blocks().size(), 4u);
    auto ok = verify_update(chunked, sig, "2.0.0", "big.bin", key_->public_key());
    EXPECT_TRUE(ok) << ok.error().text();
}

}  // namespace
}  // namespace skiffdeck::update
