// Minisign public keys and signatures, and their verification over libsodium.
//
// Only prehashed signatures are accepted (Ed25519 over the BLAKE2b-512 digest of the data); the
// legacy form (Ed25519 over the raw data) is refused. The global signature, over the signature and the
// trusted comment, must verify too, so the trusted comment cannot be swapped.
//
// Pure functions; any thread may call them. Errors are texts beginning "minisign: ".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <span>

#include "common/result.h"

namespace skiffdeck::update {

// Data given as pieces, taken in order as one sequence of bytes.
using BytePieces = std::span<const std::span<const uint8_t>>;

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;               // "ED"; false for the legacy "Ed"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;         // the third line without its "trusted comment: " prefix
    std::array<uint8_t, 64> global_signature{};
};

// The base64 line of a public key (56 characters: algorithm "Ed", key id, Ed25519 key).
orrisong::Result<MinisignPublicKey> decode_public_key(std::string_view base64);

// The four lines of a signature file: untrusted comment, signature, trusted comment, global
// signature. Lines end in "\n" or "\r\n"; lines after the fourth are ignored.
orrisong::Result<MinisignSignature> decode_signature(std::string_view text);

// Checks the key id, refuses the legacy algorithm, then verifies the signature over the data's digest
// and the global signature.
orrisong::Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  BytePieces data);

// The key id as minisign prints it: 16 upper-case hexadecimal digits of the little-endian number.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace skiffdeck::update
