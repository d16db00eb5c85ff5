#pragma once

// The private key that opens the model container. The program never stores
// it whole: build-time tables (generated into embedded_rsa_tables.inc from the
// key named by the build setting LUMITRA_PRIVATE_KEY_PEM, or from a key pair
// the build generates) hold it as masked, line-reversed Base64 pieces in a
// shuffled order, and kPrivateKeyPEM() assembles the PEM text at run time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace embedded_rsa {

// The stored material, each table with its count.
struct SecretDescription {
    const char* const* pieces = nullptr; // NUL-terminated Base64 pieces
    size_t pieceCount = 0;
    const uint64_t* index = nullptr; // entry j names the piece at position j
    size_t indexCount = 0;
    const uint8_t* mask = nullptr; // XOR mask, applied cyclically
    size_t maskLength = 0;
    const uint64_t* fillerPositions = nullptr;
    size_t fillerPositionCount = 0;
    const uint8_t* fillerBytes = nullptr;
    size_t fillerByteCount = 0;
    size_t expectedTextLength = 0;    // length of the finished PEM text
    size_t expectedDecodedLength = 0; // Base64-decoded length, fillers included
};

// The PEM text of the private key, or an empty text when assembly fails.
std::string kPrivateKeyPEM();

// The description record of the built-in tables.
SecretDescription builtInDescription();

// Internal to the key builder (exposed for the tests and the build tool).
std::string assembleSecret(const SecretDescription& d);
bool decodeBase64(const std::string& text, std::vector<uint8_t>& bytes);
std::string reverseLines(const std::string& text);

} // namespace embedded_rsa
