/*
 * Seals model files into the container described in model_crypto.h and opens them again, over
 * OpenSSL. encryptFile reads the plain file, draws a random AES-256 key and nonce, encrypts with
 * GCM, wraps the key with RSA-OAEP-SHA256 from a public key file, and writes header, wrapped key,
 * nonce, tag and cipher text in that order. Every reading path funnels into
 * decryptDataToMemoryWithKey, which checks the magic and lengths, unwraps the AES key with the PEM
 * private key, then hands the payload to the GCM or CBC decrypter. Files come in through
 * readRegularFile, and buffers holding keys or plain bytes are wiped through wipe or WipeGuard
 * before release.
 */
#include "model_crypto.h"

#include "c_handle.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace {

using PkeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherCtxPtr = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using BioPtr = Handle<BIO, BIO_free>;

// Overwrites a buffer's contents (vector, string or array of bytes).
template <class Buffer> void wipe(Buffer& b)
{
    // With one-byte elements, std::size is the byte count OPENSSL_cleanse needs; a buffer of wider
    // elements would otherwise be only partly overwritten.
    static_assert(sizeof *std::data(b) == 1, "a buffer of bytes");
    // An empty buffer is skipped, since its data pointer may be null.
    if (std::size(b) != 0)
        OPENSSL_cleanse(std::data(b), std::size(b));
}

// Wipes a buffer's contents when the scope ends (any way out).
template <class Buffer> class WipeGuard {
public:
    // Holds a reference, so whatever the buffer holds when the scope ends is wiped, even after
    // later assign or resize; the guard is declared after its buffer, so it runs first.
    explicit WipeGuard(Buffer& b) : b_(b) {}
    ~WipeGuard() { wipe(b_); }
    WipeGuard(const WipeGuard&) = delete;
    WipeGuard& operator=(const WipeGuard&) = delete;

private:
    Buffer& b_;
};

// The earliest error waiting in this thread's OpenSSL error queue.
std::string opensslText()
{
    // Zeroed, and ERR_error_string_n writes at most sizeof buf bytes with the terminator, so the
    // text stops at 255 characters.
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    // ERR_get_error also removes the error it returns, so a second call reports the next one.
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return std::string(buf);
}

// Key files are never read interactively: a key protected by a pass phrase
// is refused instead of prompting on the terminal.
int refusePassphrase(char*, int, int, void*)
{
    // A negative return from the pass phrase callback makes the PEM read fail, so an encrypted key
    // yields a null key.
    return -1;
}

// A null key for an empty text or one over 64 KiB; the cap keeps the size inside the int that
// BIO_new_mem_buf takes (65536 bytes pass, 65537 are refused).
PkeyPtr loadPrivateKeyPem(const std::string& pem)
{
    if (pem.empty() || pem.size() > 65536)
        return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!key)
        ERR_clear_error(); // the caller's message carries no OpenSSL text
    return key;
}

// `wrapped` must point at kWrappedKeySize (256) bytes; on success `out` holds just the unwrapped
// bytes, on failure `err` carries the OpenSSL text.
bool rsaOaepDecrypt(EVP_PKEY* key, const uint8_t* wrapped, std::vector<uint8_t>& out, std::string& err)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) {
        err = "EVP_PKEY_CTX_new failed: " + opensslText();
        return false;
    }
    size_t outLen = 0;
    // Padding and digest are set after init and before decrypting; they match rsaEncrypt's OAEP
    // with SHA-256, otherwise the unwrap fails. The call with a null output only fills outLen with
    // the size the output needs.
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, wrapped, ModelCrypto::kWrappedKeySize) <= 0) {
        err = "RSA decrypt failed: " + opensslText();
        return false;
    }
    // The unwrap may touch the whole output buffer: decrypt into a scratch
    // buffer of the key's size, keep the produced bytes, wipe the rest.
    const int keySize = EVP_PKEY_get_size(key);
    // For a 2048-bit key EVP_PKEY_get_size gives 256, so with outLen 256 the scratch is 256 bytes;
    // a non-positive key size leaves outLen alone.
    std::vector<uint8_t> scratch(std::max(outLen, keySize > 0 ? static_cast<size_t>(keySize) : size_t(0)), 0);
    WipeGuard scratchGuard(scratch);
    // On success outLen becomes the produced length, 32 for a wrapped AES-256 key.
    if (EVP_PKEY_decrypt(ctx.get(), scratch.data(), &outLen, wrapped, ModelCrypto::kWrappedKeySize) <= 0) {
        err = "RSA decrypt failed: " + opensslText();
        return false;
    }
    // The min keeps the copy inside the scratch; with outLen 32 the first 32 bytes go to `out` and
    // the guard wipes all 256.
    out.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(std::min(outLen, scratch.size())));
    return true;
}

// Little-endian: bytes 00 01 00 00 give 256.
uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Built from the most significant byte p[7] down to p[0]; the caller must provide 8 readable
// bytes.
uint64_t readLe64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Low byte first, `bytes` bytes, dropping higher bits: 256 with 4 bytes appends 00 01 00 00.
void appendLe(std::vector<uint8_t>& buf, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        buf.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Creates a new file exclusively (never replacing one) with mode 0600.
BioPtr createExclusive(const std::string& path)
{
    // O_CREAT with O_EXCL fails when anything, a symbolic link included, already has the name;
    // 0600 is still narrowed by the umask, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // BIO_CLOSE hands the descriptor to the BIO, which closes it when freed; when no BIO was made
    // it is closed here.
    BioPtr bio(BIO_new_fd(fd, BIO_CLOSE));
    if (!bio)
        ::close(fd);
    return bio;
}

} // namespace

ModelCrypto::ReadStatus ModelCrypto::readRegularFile(const std::string& path, std::vector<uint8_t>& out, size_t maxSize)
{
    // Non-blocking, so that a FIFO without a writer cannot hold the open;
    // only a regular file is then read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ReadStatus::CannotOpen;
    // Closes the descriptor on every way out, the bad_alloc path included.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // fstat on the opened descriptor checks the very file that was opened, not whatever the path
    // names later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return ReadStatus::CannotOpen;
    // Refused before any allocation, so a huge file never reaches assign.
    if (static_cast<uint64_t>(st.st_size) > maxSize)
        return ReadStatus::TooLarge;
    // A regular file never blocks; reads stay plain from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return ReadStatus::ReadFailed;
    try {
        // Sized from fstat, but the loop below reads to the real end, so a file that grew or
        // shrank since still comes out whole, within the cap.
        out.assign(static_cast<size_t>(st.st_size), 0);
        size_t done = 0;
        for (;;) {
            // Read to the end of the file, whatever size fstat saw, up to
            // the cap.
            if (done == out.size()) {
                // Full at the cap: a one-byte probe tells a file of exactly maxSize bytes (read
                // returns 0, Ok) from a longer one (TooLarge).
                if (done >= maxSize) {
                    char probe;
                    const ssize_t more = ::read(fd, &probe, 1);
                    if (more < 0 && errno == EINTR)
                        continue;
                    if (more < 0)
                        return ReadStatus::ReadFailed;
                    return more == 0 ? ReadStatus::Ok : ReadStatus::TooLarge;
                }
                // Grows by 64 KiB steps, never past the cap; with a cap of 1000 and a file fstat
                // saw as empty, the buffer goes from 0 to 1000 bytes.
                out.resize(std::min(maxSize, done + 65536));
            }
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return ReadStatus::ReadFailed;
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Trims to what was read when the file ended before the size fstat saw.
        out.resize(done);
    } catch (const std::bad_alloc&) {
        // Not enough memory for the file: the same failure as a read error.
        std::vector<uint8_t>().swap(out);
        return ReadStatus::ReadFailed;
    }
    return ReadStatus::Ok;
}

bool ModelCrypto::readWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    // All failure statuses collapse to false; callers word their own message.
    return readRegularFile(path, out, kMaxFileSize) == ReadStatus::Ok;
}

bool ModelCrypto::generateRSAKeyPair(const std::string& publicKeyPath, const std::string& privateKeyPath,
                                     std::string& err)
{
    // RSA of 2048 bits, whose 256-byte output matches the kWrappedKeySize the reader demands.
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    if (!key) {
        err = "Failed to generate RSA key: " + opensslText();
        return false;
    }
    {
        // The private key is written in its own scope, so its BIO is flushed and closed before the
        // public file is made; when the public file already exists, the private file stays
        // written.
        BioPtr out = createExclusive(privateKeyPath);
        if (!out) {
            err = "Cannot open private key file for writing: " + privateKeyPath;
            return false;
        }
        // Written without a cipher, so loadPrivateKeyPem, which refuses pass phrases, can read it
        // back.
        if (PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            err = "Failed to write private key: " + opensslText();
            return false;
        }
    }
    BioPtr out = createExclusive(publicKeyPath);
    if (!out) {
        err = "Cannot open public key file for writing: " + publicKeyPath;
        return false;
    }
    if (PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) {
        err = "Failed to write public key: " + opensslText();
        return false;
    }
    return true;
}

bool ModelCrypto::rsaEncrypt(const uint8_t* data, size_t size, const std::string& publicKeyPath,
                             std::vector<uint8_t>& out, std::string& err)
{
    BioPtr bio(BIO_new_file(publicKeyPath.c_str(), "r"));
    if (!bio) {
        err = "Cannot open public key file: " + publicKeyPath;
        return false;
    }
    PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!key) {
        err = "Failed to load public key: " + opensslText();
        return false;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx) {
        err = "EVP_PKEY_CTX_new failed: " + opensslText();
        return false;
    }
    size_t outLen = 0;
    // The same OAEP SHA-256 settings rsaOaepDecrypt expects; the sizing call gives 256 for a
    // 2048-bit key.
    if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, data, size) <= 0) {
        err = "RSA encrypt failed: " + opensslText();
        return false;
    }
    out.resize(outLen);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, data, size) <= 0) {
        err = "RSA encrypt failed: " + opensslText();
        return false;
    }
    out.resize(outLen);
    return true;
}

// `key` needs kAesKeySize bytes, `nonce` kGcmNonceSize and `tag` room for kGcmTagSize; the tag is
// filled only on success.
bool ModelCrypto::aesGcmEncrypt(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* nonce,
                                std::vector<uint8_t>& out, uint8_t* tag, std::string& err)
{
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        err = "EVP_CIPHER_CTX_new failed: " + opensslText();
        return false;
    }
    // The cipher calls take a signed 32-bit length.
    if (size > static_cast<size_t>(INT_MAX)) {
        err = "AES-GCM encrypt failed: input too large";
        return false;
    }
    // GCM adds no padding, so the cipher text is as long as the input.
    out.resize(size);
    uint8_t spare = 0;
    // An empty input still hands the cipher a valid pointer, since data() of an empty vector may
    // be null.
    uint8_t* dst = out.empty() ? &spare : out.data();
    int len = 0;
    int finalLen = 0;
    // The cipher is chosen first, the nonce length set next, then key and nonce are given; the tag
    // can be read only after the final step.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &len, data, static_cast<int>(size)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + len, &finalLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
        err = "AES-GCM encrypt failed: " + opensslText();
        return false;
    }
    // GCM's final step writes nothing, so this is the input size.
    out.resize(static_cast<size_t>(len + finalLen));
    return true;
}

bool ModelCrypto::aesGcmDecrypt(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* nonce,
                                const uint8_t* tag, std::vector<uint8_t>& out, std::string& err)
{
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        err = "EVP_CIPHER_CTX_new failed: " + opensslText();
        return false;
    }
    // Oversized input skips the cipher and falls to the same failure path as a bad tag.
    bool ok = size <= static_cast<size_t>(INT_MAX);
    int len = 0;
    int finalLen = 0;
    if (ok) {
        out.resize(size);
        uint8_t spare = 0;
        uint8_t* dst = out.empty() ? &spare : out.data();
        // The tag control takes a non-const buffer; it only reads from it.
        uint8_t expectedTag[kGcmTagSize];
        std::memcpy(expectedTag, tag, kGcmTagSize);
        // The expected tag must be set before DecryptFinal, which checks it and fails when cipher
        // text, nonce or key do not match.
        ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1 &&
             EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
             EVP_DecryptUpdate(ctx.get(), dst, &len, data, static_cast<int>(size)) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expectedTag) == 1 &&
             EVP_DecryptFinal_ex(ctx.get(), dst + len, &finalLen) > 0;
    }
    ctx.reset();
    // Any failure wipes the partial plain text DecryptUpdate already wrote, and every cause gets
    // the same message, so a tampered file and a wrong key read alike.
    if (!ok) {
        wipe(out);
        out.clear();
        out.shrink_to_fit();
        ERR_clear_error(); // the message carries no OpenSSL text
        err = "AES-GCM decrypt failed (tampered or wrong key)";
        return false;
    }
    out.resize(static_cast<size_t>(len + finalLen));
    return true;
}

bool ModelCrypto::aesCbcDecrypt(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* iv,
                                std::vector<uint8_t>& out, std::string& err)
{
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        err = "EVP_CIPHER_CTX_new failed: " + opensslText();
        return false;
    }
    if (size > static_cast<size_t>(INT_MAX)) {
        wipe(out);
        out.clear();
        err = "AES-CBC decrypt failed: input too large";
        return false;
    }
    // One block of headroom: the cipher may write a whole block at the end.
    out.resize(size + 16);
    int len = 0;
    int finalLen = 0;
    // CBC with OpenSSL's default padding: the final step checks and strips it, and fails when it
    // is malformed.
    const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out.data(), &len, data, static_cast<int>(size)) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &finalLen) == 1;
    if (!ok) {
        err = "AES-CBC decrypt failed: " + opensslText();
        ctx.reset();
        wipe(out);
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    ctx.reset();
    // With a 48-byte payload, out is 64 bytes; if update gives 32 and final 8, plainLen is 40 and
    // the last 24 bytes are wiped.
    const size_t plainLen = static_cast<size_t>(len + finalLen);
    // Wipe the bytes past the plain text before shortening.
    OPENSSL_cleanse(out.data() + plainLen, out.size() - plainLen);
    out.resize(plainLen);
    return true;
}

bool ModelCrypto::encryptFile(const std::string& inputPath, const std::string& outputPath,
                              const std::string& publicKeyPath, std::string& err)
{
    std::vector<uint8_t> plain;
    if (!readWholeFile(inputPath, plain)) {
        wipe(plain);
        err = "Cannot read input file: " + inputPath;
        return false;
    }
    // Placed after the early return, whose own wipe covers the failure path.
    WipeGuard plainGuard(plain);

    uint8_t key[kAesKeySize];
    uint8_t nonce[kGcmNonceSize];
    // Only the key is guarded; the nonce is stored in the clear in the container.
    WipeGuard keyWipe(key);
    if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(nonce, sizeof nonce) != 1) {
        err = "Failed to generate random AES key/nonce: " + opensslText();
        return false;
    }

    std::vector<uint8_t> cipher;
    uint8_t tag[kGcmTagSize];
    if (!aesGcmEncrypt(plain.data(), plain.size(), key, nonce, cipher, tag, err))
        return false;
    std::vector<uint8_t> wrapped;
    if (!rsaEncrypt(key, sizeof key, publicKeyPath, wrapped, err))
        return false;
    // Wiped as soon as it is wrapped, ahead of the guard at scope end.
    OPENSSL_cleanse(key, sizeof key);

    std::vector<uint8_t> file;
    // 44 is the header without the wrapped key: magic 4, lengths 4 and 8, nonce 12, tag 16.
    file.reserve(44 + wrapped.size() + cipher.size());
    file.insert(file.end(), {'S', 'R', 'M', '2'});
    // The wrapped length goes in as written; the reader accepts only kWrappedKeySize, so only a
    // 2048-bit key gives a readable container.
    appendLe(file, wrapped.size(), 4);
    appendLe(file, cipher.size(), 8);
    file.insert(file.end(), wrapped.begin(), wrapped.end());
    file.insert(file.end(), nonce, nonce + sizeof nonce);
    file.insert(file.end(), tag, tag + sizeof tag);
    file.insert(file.end(), cipher.begin(), cipher.end());

    // Unlike the key files, an existing output file is truncated and replaced.
    std::ofstream os(outputPath, std::ios::binary | std::ios::trunc);
    if (!os.is_open()) {
        err = "Cannot write output file: " + outputPath;
        return false;
    }
    os.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    os.flush();
    if (!os) {
        err = "Cannot write output file: " + outputPath;
        return false;
    }
    return true;
}

bool ModelCrypto::decryptFileToMemory(const std::string& containerPath, const std::string& privateKeyPath,
                                      std::vector<uint8_t>& out, std::string& err)
{
    std::vector<uint8_t> data;
    if (!readWholeFile(containerPath, data)) {
        err = "Cannot read encrypted file: " + containerPath;
        return false;
    }
    return decryptDataToMemory(data.data(), data.size(), privateKeyPath, out, err);
}

bool ModelCrypto::decryptDataToMemory(const uint8_t* data, size_t size, const std::string& privateKeyPath,
                                      std::vector<uint8_t>& out, std::string& err)
{
    std::vector<uint8_t> keyFile;
    if (!readWholeFile(privateKeyPath, keyFile)) {
        wipe(keyFile);
        err = "Cannot read private key: " + privateKeyPath;
        return false;
    }
    // The key bytes are moved into a string for the PEM reader; the vector is wiped at once and
    // the string at scope end.
    std::string pem(keyFile.begin(), keyFile.end());
    wipe(keyFile);
    WipeGuard pemWipe(pem);
    return decryptDataToMemoryWithKey(data, size, pem, out, err);
}

bool ModelCrypto::decryptFileToMemoryWithKey(const std::string& containerPath, const std::string& privateKeyPem,
                                             std::vector<uint8_t>& out, std::string& err)
{
    std::vector<uint8_t> data;
    if (!readWholeFile(containerPath, data)) {
        err = "Cannot read encrypted file: " + containerPath;
        return false;
    }
    return decryptDataToMemoryWithKey(data.data(), data.size(), privateKeyPem, out, err);
}

bool ModelCrypto::decryptDataToMemoryWithKey(const uint8_t* data, size_t size, const std::string& privateKeyPem,
                                             std::vector<uint8_t>& out, std::string& err)
{
    bool gcm = false;
    if (size >= 4 && std::memcmp(data, "SRM2", 4) == 0) {
        gcm = true;
    } else if (size >= 4 && std::memcmp(data, "SRMO", 4) == 0) {
        gcm = false;
    } else {
        err = "Invalid file header";
        return false;
    }
    // Enough bytes for the magic and both length fields before they are read; the full header is
    // checked below.
    if (size < (gcm ? 44u : 32u)) {
        err = "Encrypted data too short";
        return false;
    }
    // The wrapped key length must be exactly 256.
    if (readLe32(data + 4) != kWrappedKeySize) {
        err = "Invalid RSA key length in header";
        return false;
    }
    // GCM: 16 + 256 + nonce 12 + tag 16 = 300; CBC: 16 + 256 + IV 16 = 288.
    const size_t header = gcm ? kGcmHeaderSize : kCbcHeaderSize;
    if (size < header) {
        err = "Encrypted data truncated";
        return false;
    }
    const uint64_t payloadLength = readLe64(data + 8);
    // size is at least header here, so the subtraction cannot wrap; with 1300 bytes and a GCM
    // header the payload may be 1 to 1000 bytes, and bytes after it are ignored.
    if (payloadLength == 0 || payloadLength > size - header) {
        err = "Encrypted data truncated";
        return false;
    }
    // The cipher calls take a signed 32-bit length.
    if (payloadLength > static_cast<uint64_t>(INT_MAX)) {
        err = "Encrypted payload too large";
        return false;
    }

    std::vector<uint8_t> aesKey;
    {
        // The private key lives only in this scope and is freed before the payload is decrypted.
        PkeyPtr key = loadPrivateKeyPem(privateKeyPem);
        if (!key) {
            err = "Failed to load private key (PEM)";
            return false;
        }
        // The wrapped key starts right after the 16 bytes of magic and lengths.
        if (!rsaOaepDecrypt(key.get(), data + 16, aesKey, err)) {
            wipe(aesKey);
            return false;
        }
    }
    WipeGuard keyGuard(aesKey);
    // Anything but 32 bytes cannot be an AES-256 key.
    if (aesKey.size() != kAesKeySize) {
        err = "RSA decrypted key has wrong length";
        return false;
    }

    const uint8_t* payload = data + header;
    const size_t len = static_cast<size_t>(payloadLength);
    // Nonce or IV at 272 (16 + 256); the GCM tag follows the 12-byte nonce at 284.
    if (gcm)
        return aesGcmDecrypt(payload, len, aesKey.data(), data + 272, data + 284, out, err);
    return aesCbcDecrypt(payload, len, aesKey.data(), data + 272, out, err);
}
