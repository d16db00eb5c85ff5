#pragma once

// The encrypted model container ("SRM2": AES-256-GCM, "SRMO": AES-256-CBC)
// with its AES key wrapped by RSA-OAEP-SHA256, over OpenSSL 3 libcrypto.
//
// Layout (little-endian): magic[4] | wrappedKeyLength u32 | payloadLength u64 |
// wrappedKey[256] | SRM2: nonce[12] tag[16] payload[L] | SRMO: iv[16] payload[L].
//
// Every function returns true on success and leaves `err` as it was; on
// failure `err` is replaced by a message. Key material and plain model bytes
// are wiped with OPENSSL_cleanse before their memory is released.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ModelCrypto {
public:
    static constexpr size_t kAesKeySize = 32;
    static constexpr size_t kGcmNonceSize = 12;
    static constexpr size_t kGcmTagSize = 16;
    static constexpr size_t kCbcIvSize = 16;
    static constexpr size_t kWrappedKeySize = 256;
    static constexpr size_t kGcmHeaderSize = 300;
    static constexpr size_t kCbcHeaderSize = 288;

    // --- Writing (tooling only) ---

    // RSA-2048 key pair as PEM files (private key PKCS#8, public key
    // SubjectPublicKeyInfo). Both files are created exclusively with mode
    // 0600: an existing file is never overwritten.
    static bool generateRSAKeyPair(const std::string& publicKeyPath, const std::string& privateKeyPath,
                                   std::string& err);
    static bool rsaEncrypt(const uint8_t* data, size_t size, const std::string& publicKeyPath,
                           std::vector<uint8_t>& out, std::string& err);
    static bool aesGcmEncrypt(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* nonce,
                              std::vector<uint8_t>& out, uint8_t* tag, std::string& err);
    // Seals the file at inputPath into an "SRM2" container at outputPath.
    static bool encryptFile(const std::string& inputPath, const std::string& outputPath,
                            const std::string& publicKeyPath, std::string& err);

    // --- Reading ---

    static bool aesGcmDecrypt(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* nonce,
                              const uint8_t* tag, std::vector<uint8_t>& out, std::string& err);
    static bool aesCbcDecrypt(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* iv,
                              std::vector<uint8_t>& out, std::string& err);
    static bool decryptFileToMemory(const std::string& containerPath, const std::string& privateKeyPath,
                                    std::vector<uint8_t>& out, std::string& err);
    static bool decryptDataToMemory(const uint8_t* data, size_t size, const std::string& privateKeyPath,
                                    std::vector<uint8_t>& out, std::string& err);
    // The run-time entry point: the private key is PEM text held in memory.
    static bool decryptFileToMemoryWithKey(const std::string& containerPath, const std::string& privateKeyPem,
                                           std::vector<uint8_t>& out, std::string& err);
    // Every reading path ends here.
    static bool decryptDataToMemoryWithKey(const uint8_t* data, size_t size, const std::string& privateKeyPem,
                                           std::vector<uint8_t>& out, std::string& err);

    // Largest file the readers take: a container with the largest payload
    // the ciphers accept (a signed 32-bit length) after the longer header.
    static constexpr size_t kMaxFileSize = size_t(0x7fffffff) + kGcmHeaderSize;

    enum class ReadStatus { Ok, CannotOpen, TooLarge, ReadFailed };
    // Reads a whole file into `out` when it is a regular file of at most
    // maxSize bytes. The path is opened without blocking, so a FIFO or a
    // device in its place is refused (CannotOpen) instead of waited on; a
    // failed allocation is a ReadFailed, never an exception.
    static ReadStatus readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t maxSize);
    // readRegularFile up to kMaxFileSize; false on any failure.
    static bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);
};
