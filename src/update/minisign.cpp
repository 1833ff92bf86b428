/*
 * Decodes minisign public keys and signature files, and checks data against them with libsodium.
 * Both decoders unpack base64 of an exact length into fixed-size fields, so the later steps need
 * no length checks of their own. Verification compares key ids, hashes the data piece by piece,
 * checks the signature over that digest, and last checks the global signature, which covers the
 * trusted comment. Until that last check has passed, the trusted comment is merely text from the
 * file.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace skiffdeck::update {
namespace {

using orrisong::fail;
using orrisong::Result;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Decodes standard base64 (with padding) that must hold exactly `size` bytes.
bool decode_base64(std::string_view base64, size_t size, std::vector<uint8_t>& out) {
    out.assign(size + 1, 0);  // one spare byte: longer input fails instead of fitting
    size_t length = 0;
    const char* end = nullptr;
    // Given a place for the end pointer, the decoder stops at a character it does not know and
    // still succeeds, so the end position is checked below as well as the length.
    if (sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    out.resize(length);
    return end == base64.data() + base64.size() && length == size;
}

// Cuts the first line off `text` and moves `text` past it: "a\r\nb" gives "a" and leaves "b". Once
// the text is used up it returns empty lines, which decode_signature rejects through its prefix
// and length checks.
std::string_view next_line(std::string_view& text) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

void ensure_sodium() {
    // Safe to call from any thread, any number of times; fails only without a random source, which
    // verification does not use.
    [[maybe_unused]] int ready = sodium_init();
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
    std::string text;
    // Runs from the last byte to the first, because the number is stored little-endian: bytes 01
    // 02 03 04 05 06 07 08 print as "0807060504030201".
    for (size_t i = key_id.size(); i-- > 0;) text += fmt::format("{:02X}", key_id[i]);
    return text;
}

Result<MinisignPublicKey> decode_public_key(std::string_view base64) {
    std::vector<uint8_t> raw;
    // Layout: 2 bytes of algorithm, 8 of key id, 32 of key, 42 in all. The exact length makes the
    // fixed offsets below valid.
    if (!decode_base64(base64, 2 + 8 + 32, raw)) return fail("minisign: malformed public key");
    if (raw[0] != 'E' || raw[1] != 'd') return fail("minisign: unsupported public key algorithm");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

Result<MinisignSignature> decode_signature(std::string_view text) {
    // Each call consumes a line, so these four must stay in file order.
    std::string_view untrusted = next_line(text);
    std::string_view signature_line = next_line(text);
    std::string_view trusted = next_line(text);
    std::string_view global_line = next_line(text);
    if (!untrusted.starts_with(kUntrustedPrefix)) {
        return fail("minisign: malformed signature: the first line is not an untrusted comment");
    }
    if (!trusted.starts_with(kTrustedPrefix)) {
        return fail("minisign: malformed signature: the third line is not a trusted comment");
    }

    std::vector<uint8_t> raw;
    if (!decode_base64(signature_line, 2 + 8 + 64, raw)) return fail("minisign: malformed signature line");
    MinisignSignature sig;
    if (raw[0] == 'E' && raw[1] == 'D') {
        sig.prehashed = true;
    } else if (raw[0] == 'E' && raw[1] == 'd') {
        // The legacy form is still decoded here; verify_signature refuses it, after comparing the
        // key ids.
        sig.prehashed = false;
    } else {
        return fail("minisign: unsupported signature algorithm");
    }
    std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
    std::memcpy(sig.signature.data(), raw.data() + 10, 64);
    sig.trusted_comment = std::string(trusted.substr(kTrustedPrefix.size()));
    // Reuses `raw` and overwrites it, so the key id and signature have to be copied out before
    // this.
    if (!decode_base64(global_line, 64, raw)) return fail("minisign: malformed global signature line");
    std::memcpy(sig.global_signature.data(), raw.data(), 64);
    return sig;
}

orrisong::Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig, BytePieces data) {
    ensure_sodium();
    if (sig.key_id != key.key_id) {
        return fail(fmt::format("minisign: signed with key {}, not with the trusted key {}", key_id_text(sig.key_id),
                                key_id_text(key.key_id)));
    }
    if (!sig.prehashed) return fail("minisign: legacy signatures are refused; only prehashed ones are accepted");

    std::array<uint8_t, crypto_generichash_blake2b_BYTES_MAX> digest{};
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, digest.size());
    // The digest depends on the bytes and their order, not on where the pieces split: "ab", "c"
    // hashes like "abc".
    for (auto piece : data) crypto_generichash_blake2b_update(&state, piece.data(), piece.size());
    crypto_generichash_blake2b_final(&state, digest.data(), digest.size());
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
        return fail("minisign: the signature does not match the data");
    }

    // The signed message is the 64 signature bytes followed directly by the comment without its
    // prefix; a comment of 20 bytes makes 84.
    std::vector<uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
        return fail("minisign: the global signature does not match the trusted comment");
    }
    return {};
}

}  // namespace skiffdeck::update
