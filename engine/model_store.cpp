#include "model_store.h"

#include "model_crypto.h"

#include <openssl/evp.h>

#include <new>

namespace model_store {

std::string sha256Hex(const uint8_t* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, size, digest, &len, EVP_sha256(), nullptr) != 1)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

bool verifyContainerDigest(const uint8_t* data, size_t size, const std::string& expectedSha256Hex)
{
    const std::string actual = sha256Hex(data, size);
    return !actual.empty() && actual == expectedSha256Hex;
}

bool loadVerifiedContainer(const std::string& path, const std::string& expectedSha256Hex,
                           const std::string& privateKeyPem, std::vector<uint8_t>& model, std::string& reason)
{
    std::vector<uint8_t> container;
    switch (ModelCrypto::readRegularFile(path, container, ModelCrypto::kMaxFileSize)) {
    case ModelCrypto::ReadStatus::Ok:
        break;
    case ModelCrypto::ReadStatus::CannotOpen:
        // Missing, unreadable, or a folder, FIFO or device in its place.
        reason = "Cannot open model file for integrity check";
        return false;
    case ModelCrypto::ReadStatus::TooLarge:
        // Larger than any container the reader takes, so it cannot be the
        // shipped one: refused without reading it.
        reason = "Model integrity check failed";
        return false;
    case ModelCrypto::ReadStatus::ReadFailed:
        reason = "Failed to read model file for integrity check";
        return false;
    }
    if (!verifyContainerDigest(container.data(), container.size(), expectedSha256Hex)) {
        reason = "Model integrity check failed";
        return false;
    }
    // The same bytes that were hashed are decrypted.
    try {
        return ModelCrypto::decryptDataToMemoryWithKey(container.data(), container.size(), privateKeyPem, model,
                                                       reason);
    } catch (const std::bad_alloc&) {
        // No room for the plain model beside the container.
        reason = "Failed to read model file for integrity check";
        return false;
    }
}

} // namespace model_store
