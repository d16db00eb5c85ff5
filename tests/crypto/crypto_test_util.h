#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace crypto_test {

// A fresh folder under /tmp, removed with its contents at destruction.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/lumitra_crypto_XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream is(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path)
{
    const auto b = readFile(path);
    return std::string(b.begin(), b.end());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream os(path, std::ios::binary | std::ios::trunc);
    os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    if (n && RAND_bytes(v.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return v;
}

inline void putLe32(std::vector<uint8_t>& c, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        c[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putLe64(std::vector<uint8_t>& c, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        c[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline PkeyPtr loadPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("")));
    BIO_free(bio);
    return key;
}

} // namespace crypto_test
