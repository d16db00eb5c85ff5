#include "model_store.h"

#include "model_crypto.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace model_store {

std::string sha256Hex(const uint8_t* data, size_t size) {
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

bool verifyContainerDigest(const uint8_t* data, size_t size, const std::string& expectedSha256Hex) {
    const std::string actual = sha256Hex(data, size);
    return !actual.empty() && actual == expectedSha256Hex;
}

bool loadVerifiedContainer(const std::string& path, const std::string& expectedSha256Hex,
                           const std::string& privateKeyPem, std::vector<uint8_t>& model,
                           std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = "Cannot open model file for integrity check";
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder or device in the container's place cannot be opened as a file.
        ::close(fd);
        reason = "Cannot open model file for integrity check";
        return false;
    }
    std::vector<uint8_t> container;
    bool readOk = false;
    if (st.st_size >= 0) {
        container.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        for (;;) {
            // Read to the end of the file, whatever size fstat saw.
            if (done == container.size())
                container.resize(container.size() + 4096);
            const ssize_t n = ::read(fd, container.data() + done, container.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0) {
                readOk = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        container.resize(done);
    }
    ::close(fd);
    if (!readOk) {
        reason = "Failed to read model file for integrity check";
        return false;
    }
    if (!verifyContainerDigest(container.data(), container.size(), expectedSha256Hex)) {
        reason = "Model integrity check failed";
        return false;
    }
    // The same bytes that were hashed are decrypted.
    return ModelCrypto::decryptDataToMemoryWithKey(container.data(), container.size(), privateKeyPem, model,
                                                   reason);
}

}  // namespace model_store
