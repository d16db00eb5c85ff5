#pragma once

// Loading the shipped model container with a single read.
//
// The build generates "model_container_digest.h" (in the generated folder,
// which is on lumitra_engine's include path) defining
//     constexpr const char kModelContainerSha256[] = "<64 lower-case hex>";
// the SHA-256 of Resources/Lumitra.rc exactly as stored. The text is empty
// when the build had no model to seal.
//
// Typical use (the caller adds "Failed to initialize processing engine: "):
//     std::vector<uint8_t> model;
//     std::string reason;
//     if (!model_store::loadVerifiedContainer(QFile::encodeName(path).toStdString(),
//             kModelContainerSha256, embedded_rsa::kPrivateKeyPEM(), model, reason)) ...

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model_store {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters (empty when
// the digest cannot be computed).
std::string sha256Hex(const uint8_t* data, size_t size);

// True when the bytes' SHA-256 equals expectedSha256Hex (length first, then
// byte for byte).
bool verifyContainerDigest(const uint8_t* data, size_t size, const std::string& expectedSha256Hex);

// Reads the container at `path` once, checks the SHA-256 of those bytes
// against expectedSha256Hex, and decrypts the same bytes in memory with the
// private-key PEM text (ModelCrypto::decryptDataToMemoryWithKey). On failure
// `reason` is one of "Cannot open model file for integrity check",
// "Failed to read model file for integrity check", "Model integrity check
// failed", or the container reader's message, and `model` is left empty or
// untouched; no decryption is attempted before the digest matches. Only a
// regular file is read (a folder, FIFO or device cannot be opened as the
// container, and opening it never blocks), a file larger than any container
// is refused unread as failing the check, and running out of memory gives
// the read failure's text instead of an exception.
bool loadVerifiedContainer(const std::string& path, const std::string& expectedSha256Hex,
                           const std::string& privateKeyPem, std::vector<uint8_t>& model, std::string& reason);

} // namespace model_store
