// The model container: writing, reading, and every way a container, a key
// or a file can be wrong.

#include "crypto_test_util.h"
#include "model_crypto.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace crypto_test;

namespace {

const char kGcmFail[] = "AES-GCM decrypt failed (tampered or wrong key)";

// One key pair and one sealed model shared by the whole program (key
// generation is the slow part).
class ContainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        std::string err;
        ASSERT_TRUE(ModelCrypto::generateRSAKeyPair(dir_->file("pub.pem"), dir_->file("priv.pem"), err)) << err;
        ASSERT_TRUE(ModelCrypto::generateRSAKeyPair(dir_->file("other_pub.pem"), dir_->file("other_priv.pem"), err))
            << err;
        model_ = new std::vector<uint8_t>(randomBytes(3001));
        writeFile(dir_->file("model.onnx"), *model_);
        ASSERT_TRUE(
            ModelCrypto::encryptFile(dir_->file("model.onnx"), dir_->file("model.rc"), dir_->file("pub.pem"), err))
            << err;
        container_ = new std::vector<uint8_t>(readFile(dir_->file("model.rc")));
        pem_ = new std::string(readText(dir_->file("priv.pem")));
    }
    static void TearDownTestSuite()
    {
        delete pem_;
        delete container_;
        delete model_;
        delete dir_;
    }

    static std::string pub() { return dir_->file("pub.pem"); }

    // Runs the in-memory reader; `out` starts as a sentinel.
    static bool read(const std::vector<uint8_t>& c, std::vector<uint8_t>& out, std::string& err,
                     const std::string* pem = nullptr)
    {
        out = {0xAA, 0xBB, 0xCC};
        return ModelCrypto::decryptDataToMemoryWithKey(c.data(), c.size(), pem ? *pem : *pem_, out, err);
    }

    static TempDir* dir_;
    static std::vector<uint8_t>* model_;
    static std::vector<uint8_t>* container_;
    static std::string* pem_;
};

TempDir* ContainerTest::dir_ = nullptr;
std::vector<uint8_t>* ContainerTest::model_ = nullptr;
std::vector<uint8_t>* ContainerTest::container_ = nullptr;
std::string* ContainerTest::pem_ = nullptr;

TEST_F(ContainerTest, SealedContainerHasTheGcmLayoutAndReadsBack)
{
    const auto& c = *container_;
    ASSERT_EQ(c.size(), model_->size() + 300);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 4), "SRM2");
    EXPECT_EQ(c[4] | c[5] << 8 | c[6] << 16 | c[7] << 24, 256);
    uint64_t len = 0;
    for (int i = 7; i >= 0; --i)
        len = len << 8 | c[8 + i];
    EXPECT_EQ(len, model_->size());

    // All three reading paths: key file, key text, in-memory data.
    std::string err = "untouched";
    std::vector<uint8_t> out;
    ASSERT_TRUE(ModelCrypto::decryptFileToMemory(dir_->file("model.rc"), dir_->file("priv.pem"), out, err)) << err;
    EXPECT_EQ(out, *model_);
    out.clear();
    ASSERT_TRUE(ModelCrypto::decryptFileToMemoryWithKey(dir_->file("model.rc"), *pem_, out, err)) << err;
    EXPECT_EQ(out, *model_);
    ASSERT_TRUE(ModelCrypto::decryptDataToMemory(c.data(), c.size(), dir_->file("priv.pem"), out, err)) << err;
    EXPECT_EQ(out, *model_);
    EXPECT_EQ(err, "untouched"); // success leaves the caller's text alone

    // Two seals of the same model never share key or nonce.
    ASSERT_TRUE(ModelCrypto::encryptFile(dir_->file("model.onnx"), dir_->file("again.rc"), pub(), err)) << err;
    const auto again = readFile(dir_->file("again.rc"));
    ASSERT_EQ(again.size(), c.size());
    EXPECT_NE(std::vector<uint8_t>(again.begin() + 16, again.begin() + 284),
              std::vector<uint8_t>(c.begin() + 16, c.begin() + 284));
}

TEST_F(ContainerTest, AcceptsExactPayloadAndIgnoresTrailingBytes)
{
    std::vector<uint8_t> out;
    std::string err;
    auto longer = *container_;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    ASSERT_TRUE(read(longer, out, err)) << err;
    EXPECT_EQ(out, *model_);

    // A one-byte model: the smallest payload there is.
    writeFile(dir_->file("one.onnx"), {0x42});
    ASSERT_TRUE(ModelCrypto::encryptFile(dir_->file("one.onnx"), dir_->file("one.rc"), pub(), err)) << err;
    const auto one = readFile(dir_->file("one.rc"));
    EXPECT_EQ(one.size(), 301u);
    ASSERT_TRUE(read(one, out, err)) << err;
    EXPECT_EQ(out, std::vector<uint8_t>{0x42});
}

struct HeaderCase {
    const char* name;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& good)> make;
    const char* message;
};

std::vector<uint8_t> prefix(const std::vector<uint8_t>& c, size_t n)
{
    return std::vector<uint8_t>(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<uint8_t> withMagic(std::vector<uint8_t> c, const char* magic)
{
    std::memcpy(c.data(), magic, 4);
    return c;
}

TEST_F(ContainerTest, HeaderChecksRunInOrderAndLeaveOutputUntouched)
{
    const size_t L = model_->size();
    const std::vector<HeaderCase> cases = {
        {"empty", [](const auto&) { return std::vector<uint8_t>{}; }, "Invalid file header"},
        {"3 bytes", [](const auto& c) { return prefix(c, 3); }, "Invalid file header"},
        {"magic SRM3", [](const auto& c) { return withMagic(c, "SRM3"); }, "Invalid file header"},
        {"magic srm2", [](const auto& c) { return withMagic(c, "srm2"); }, "Invalid file header"},
        {"cut after magic", [](const auto& c) { return prefix(c, 4); }, "Encrypted data too short"},
        {"cut after key length", [](const auto& c) { return prefix(c, 8); }, "Encrypted data too short"},
        {"cut after payload length", [](const auto& c) { return prefix(c, 16); }, "Encrypted data too short"},
        {"40 bytes SRM2", [](const auto& c) { return prefix(c, 40); }, "Encrypted data too short"},
        {"43 bytes SRM2", [](const auto& c) { return prefix(c, 43); }, "Encrypted data too short"},
        {"31 bytes SRMO", [](const auto& c) { return withMagic(prefix(c, 31), "SRMO"); }, "Encrypted data too short"},
        {"40 bytes SRMO", [](const auto& c) { return withMagic(prefix(c, 40), "SRMO"); }, "Encrypted data truncated"},
        {"44 bytes SRM2", [](const auto& c) { return prefix(c, 44); }, "Encrypted data truncated"},
        {"cut inside wrapped key", [](const auto& c) { return prefix(c, 200); }, "Encrypted data truncated"},
        {"cut after wrapped key", [](const auto& c) { return prefix(c, 272); }, "Encrypted data truncated"},
        {"cut after nonce", [](const auto& c) { return prefix(c, 284); }, "Encrypted data truncated"},
        {"cut after tag", [](const auto& c) { return prefix(c, 300); }, "Encrypted data truncated"},
        {"cut one payload byte short", [L](const auto& c) { return prefix(c, 300 + L - 1); },
         "Encrypted data truncated"},
        {"payload length 0",
         [](auto c) {
             putLe64(c, 8, 0);
             return c;
         },
         "Encrypted data truncated"},
        {"payload length one past the end",
         [L](auto c) {
             putLe64(c, 8, L + 1);
             return c;
         },
         "Encrypted data truncated"},
        {"payload length 2^64-1",
         [](auto c) {
             putLe64(c, 8, ~uint64_t(0));
             return c;
         },
         "Encrypted data truncated"},
        {"400 bytes, key length 384",
         [](const auto& c) {
             auto v = prefix(c, 400);
             putLe32(v, 4, 384);
             putLe64(v, 8, 16);
             return v;
         },
         "Invalid RSA key length in header"},
        {"key length 0",
         [](auto c) {
             putLe32(c, 4, 0);
             return c;
         },
         "Invalid RSA key length in header"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_FALSE(read(tc.make(*container_), out, err));
        EXPECT_EQ(err, tc.message);
        EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    }
}

TEST_F(ContainerTest, TamperedGcmFieldsAreDetected)
{
    const size_t L = model_->size();
    const struct {
        const char* field;
        size_t offset;
        uint8_t bit;
    } flips[] = {
        {"payload first byte", 300, 0x01},
        {"payload middle", 300 + L / 2, 0x10},
        {"payload last byte", 300 + L - 1, 0x80},
        {"tag first byte", 284, 0x01},
        {"tag last byte", 299, 0x40},
        {"nonce first byte", 272, 0x01},
        {"nonce last byte", 283, 0x02},
    };
    for (const auto& f : flips) {
        SCOPED_TRACE(f.field);
        auto c = *container_;
        c[f.offset] ^= f.bit;
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_FALSE(read(c, out, err));
        EXPECT_EQ(err, kGcmFail);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(ContainerTest, DamagedWrappedKeyOrWrongPrivateKeyFailsTheUnwrap)
{
    for (size_t offset : {size_t(16), size_t(16 + 128), size_t(271)}) {
        SCOPED_TRACE(offset);
        auto c = *container_;
        c[offset] ^= 0x04;
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_FALSE(read(c, out, err));
        EXPECT_EQ(err.rfind("RSA decrypt failed: ", 0), 0u) << err;
        EXPECT_GT(err.size(), std::strlen("RSA decrypt failed: ")); // OpenSSL's text follows
        EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    }
    const std::string other = readText(dir_->file("other_priv.pem"));
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(read(*container_, out, err, &other));
    EXPECT_EQ(err.rfind("RSA decrypt failed: ", 0), 0u) << err;
    EXPECT_FALSE(ModelCrypto::decryptFileToMemory(dir_->file("model.rc"), dir_->file("other_priv.pem"), out, err));
    EXPECT_EQ(err.rfind("RSA decrypt failed: ", 0), 0u) << err;
}

TEST_F(ContainerTest, PrivateKeyTextLimits)
{
    std::vector<uint8_t> out;
    std::string err;
    const std::string empty;
    EXPECT_FALSE(read(*container_, out, err, &empty));
    EXPECT_EQ(err, "Failed to load private key (PEM)");

    const std::string garbage = "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n";
    EXPECT_FALSE(read(*container_, out, err, &garbage));
    EXPECT_EQ(err, "Failed to load private key (PEM)");

    // The reader ignores what follows the key, up to 65536 bytes of text.
    std::string padded = *pem_ + std::string(65536 - pem_->size(), '\n');
    ASSERT_TRUE(read(*container_, out, err, &padded)) << err;
    EXPECT_EQ(out, *model_);
    padded += '\n';
    EXPECT_FALSE(read(*container_, out, err, &padded));
    EXPECT_EQ(err, "Failed to load private key (PEM)");
    EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(ContainerTest, UnwrappedKeyOfWrongLength)
{
    const auto shortKey = randomBytes(16);
    std::vector<uint8_t> wrapped;
    std::string err;
    ASSERT_TRUE(ModelCrypto::rsaEncrypt(shortKey.data(), shortKey.size(), pub(), wrapped, err)) << err;
    ASSERT_EQ(wrapped.size(), 256u);
    auto c = *container_;
    std::copy(wrapped.begin(), wrapped.end(), c.begin() + 16);
    std::vector<uint8_t> out;
    EXPECT_FALSE(read(c, out, err));
    EXPECT_EQ(err, "RSA decrypted key has wrong length");
    EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST_F(ContainerTest, LargerRsaKeyWritesAContainerTheReaderRefuses)
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(3072)));
    ASSERT_TRUE(key);
    BIO* bio = BIO_new_file(dir_->file("pub3072.pem").c_str(), "w");
    ASSERT_TRUE(bio);
    ASSERT_EQ(PEM_write_bio_PUBKEY(bio, key.get()), 1);
    BIO_free(bio);
    std::string err;
    ASSERT_TRUE(
        ModelCrypto::encryptFile(dir_->file("model.onnx"), dir_->file("model3072.rc"), dir_->file("pub3072.pem"), err))
        << err;
    const auto c = readFile(dir_->file("model3072.rc"));
    EXPECT_EQ(c[4] | c[5] << 8, 384);
    EXPECT_EQ(c.size(), 44 + 384 + model_->size());
    std::vector<uint8_t> out;
    EXPECT_FALSE(read(c, out, err));
    EXPECT_EQ(err, "Invalid RSA key length in header");
}

// An "SRMO" container made with OpenSSL directly: CBC payload with PKCS#7
// padding, no tag.
std::vector<uint8_t> makeCbcContainer(const std::string& pubPath, const std::vector<uint8_t>& plain,
                                      bool padding = true)
{
    const auto key = randomBytes(32);
    const auto iv = randomBytes(16);
    BIO* bio = BIO_new_file(pubPath.c_str(), "r");
    PkeyPtr pub(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pub.get(), nullptr);
    size_t wlen = 256;
    std::vector<uint8_t> wrapped(wlen);
    EVP_PKEY_encrypt_init(pctx);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha256());
    const int rc = EVP_PKEY_encrypt(pctx, wrapped.data(), &wlen, key.data(), key.size());
    EVP_PKEY_CTX_free(pctx);
    if (rc <= 0 || wlen != 256)
        return {};

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> cipher(plain.size() + 16);
    int n = 0, f = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
    const int frc = EVP_EncryptFinal_ex(ctx, cipher.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    if (frc != 1)
        return {};
    cipher.resize(static_cast<size_t>(n + f));

    std::vector<uint8_t> c(288);
    std::memcpy(c.data(), "SRMO", 4);
    putLe32(c, 4, 256);
    putLe64(c, 8, cipher.size());
    std::copy(wrapped.begin(), wrapped.end(), c.begin() + 16);
    std::copy(iv.begin(), iv.end(), c.begin() + 272);
    c.insert(c.end(), cipher.begin(), cipher.end());
    return c;
}

TEST_F(ContainerTest, CbcContainersAreRead)
{
    for (size_t size : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(4096)}) {
        SCOPED_TRACE(size);
        const auto plain = randomBytes(size);
        const auto c = makeCbcContainer(pub(), plain);
        ASSERT_EQ(c.size(), 288 + (size / 16 + 1) * 16);
        std::vector<uint8_t> out;
        std::string err;
        ASSERT_TRUE(read(c, out, err)) << err;
        EXPECT_EQ(out, plain);
    }
}

TEST_F(ContainerTest, CbcPayloadErrorsCarryOpenSslText)
{
    const std::string prefixText = "AES-CBC decrypt failed: ";
    // Payload length not a multiple of the block size.
    auto c = makeCbcContainer(pub(), randomBytes(40));
    putLe64(c, 8, 47);
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(read(c, out, err));
    EXPECT_EQ(err.rfind(prefixText, 0), 0u) << err;
    EXPECT_GT(err.size(), prefixText.size());
    EXPECT_TRUE(out.empty());

    // A last block whose padding byte (0x11) is not a valid pad length.
    std::vector<uint8_t> plain = randomBytes(32);
    plain.back() = 0x11;
    c = makeCbcContainer(pub(), plain, /*padding=*/false);
    ASSERT_EQ(c.size(), 288u + 32u);
    EXPECT_FALSE(read(c, out, err));
    EXPECT_EQ(err.rfind(prefixText, 0), 0u) << err;
    EXPECT_GT(err.size(), prefixText.size());
    EXPECT_TRUE(out.empty());
}

TEST_F(ContainerTest, FileErrors)
{
    std::vector<uint8_t> out;
    std::string err;
    const std::string missing = dir_->file("missing.rc");
    EXPECT_FALSE(ModelCrypto::decryptFileToMemoryWithKey(missing, *pem_, out, err));
    EXPECT_EQ(err, "Cannot read encrypted file: " + missing);
    EXPECT_FALSE(ModelCrypto::decryptFileToMemory(missing, dir_->file("priv.pem"), out, err));
    EXPECT_EQ(err, "Cannot read encrypted file: " + missing);
    // A folder in place of the container is not readable as one.
    EXPECT_FALSE(ModelCrypto::decryptFileToMemoryWithKey(dir_->path(), *pem_, out, err));
    EXPECT_EQ(err, "Cannot read encrypted file: " + dir_->path());
    EXPECT_FALSE(ModelCrypto::decryptFileToMemory(dir_->file("model.rc"), dir_->file("nokey.pem"), out, err));
    EXPECT_EQ(err, "Cannot read private key: " + dir_->file("nokey.pem"));

    EXPECT_FALSE(ModelCrypto::encryptFile(dir_->file("nomodel.onnx"), dir_->file("x.rc"), pub(), err));
    EXPECT_EQ(err, "Cannot read input file: " + dir_->file("nomodel.onnx"));
    EXPECT_FALSE(ModelCrypto::encryptFile(dir_->file("model.onnx"), dir_->file("x.rc"), dir_->file("nopub.pem"), err));
    EXPECT_EQ(err, "Cannot open public key file: " + dir_->file("nopub.pem"));
    EXPECT_FALSE(ModelCrypto::encryptFile(dir_->file("model.onnx"), dir_->file("x.rc"), dir_->file("model.onnx"), err));
    EXPECT_EQ(err.rfind("Failed to load public key: ", 0), 0u) << err;
    const std::string badOut = dir_->file("no/such/folder/x.rc");
    EXPECT_FALSE(ModelCrypto::encryptFile(dir_->file("model.onnx"), badOut, pub(), err));
    EXPECT_EQ(err, "Cannot write output file: " + badOut);
    // The model is never damaged by a failed seal.
    EXPECT_EQ(readFile(dir_->file("model.onnx")), *model_);
}

// Only regular files are read. Opening never blocks: a FIFO without a
// writer used to hold the reader in open() for ever.
TEST_F(ContainerTest, OnlyRegularFilesWithinTheCapAreRead)
{
    using Status = ModelCrypto::ReadStatus;
    const std::string fifo = dir_->file("container.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string exact = dir_->file("exact.bin");
    writeFile(exact, std::vector<uint8_t>(100, 7));
    const struct {
        std::string path;
        size_t cap;
        Status status;
        size_t size;
    } cases[] = {
        {fifo, ModelCrypto::kMaxFileSize, Status::CannotOpen, 0},
        {"/dev/zero", ModelCrypto::kMaxFileSize, Status::CannotOpen, 0},
        {dir_->path(), ModelCrypto::kMaxFileSize, Status::CannotOpen, 0},
        {dir_->file("missing.bin"), ModelCrypto::kMaxFileSize, Status::CannotOpen, 0},
        {exact, 100, Status::Ok, 100},
        {exact, 99, Status::TooLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
        std::vector<uint8_t> out;
        EXPECT_EQ(ModelCrypto::readRegularFile(c.path, out, c.cap), c.status);
        if (c.status == Status::Ok) {
            EXPECT_EQ(out.size(), c.size);
        }
    }
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(ModelCrypto::decryptFileToMemoryWithKey(fifo, *pem_, out, err));
    EXPECT_EQ(err, "Cannot read encrypted file: " + fifo);
}

TEST_F(ContainerTest, GcmAndCbcPrimitives)
{
    // AES-256-GCM, NIST test vector (gcmEncryptExtIV256, Count 0 with a
    // 128-bit plain text): key, IV, PT -> CT, tag.
    auto hex = [](const char* s) {
        std::vector<uint8_t> v;
        for (size_t i = 0; s[i] && s[i + 1]; i += 2)
            v.push_back(static_cast<uint8_t>(std::stoi(std::string(s + i, 2), nullptr, 16)));
        return v;
    };
    const auto key = hex("31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22");
    const auto iv = hex("0d18e06c7c725ac9e362e1ce");
    const auto pt = hex("2db5168e932556f8089a0622981d017d");
    const auto ct = hex("fa4362189661d163fcd6a56d8bf0405a");
    const auto tag = hex("d636ac1bbedd5cc3ee727dc2ab4a9489");
    std::vector<uint8_t> out;
    uint8_t gotTag[16];
    std::string err;
    ASSERT_TRUE(ModelCrypto::aesGcmEncrypt(pt.data(), pt.size(), key.data(), iv.data(), out, gotTag, err)) << err;
    EXPECT_EQ(out, ct);
    EXPECT_EQ(std::vector<uint8_t>(gotTag, gotTag + 16), tag);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ModelCrypto::aesGcmDecrypt(ct.data(), ct.size(), key.data(), iv.data(), tag.data(), back, err)) << err;
    EXPECT_EQ(back, pt);
    auto wrongKey = key;
    wrongKey[31] ^= 1;
    back = {1, 2};
    EXPECT_FALSE(ModelCrypto::aesGcmDecrypt(ct.data(), ct.size(), wrongKey.data(), iv.data(), tag.data(), back, err));
    EXPECT_EQ(err, kGcmFail);
    EXPECT_TRUE(back.empty());
}

TEST(KeyFiles, CreatedExclusivelyWithOwnerOnlyAccess)
{
    TempDir dir;
    const mode_t oldMask = ::umask(0); // the mode must not rely on the umask
    std::string err;
    const bool ok = ModelCrypto::generateRSAKeyPair(dir.file("pub.pem"), dir.file("priv.pem"), err);
    ::umask(oldMask);
    ASSERT_TRUE(ok) << err;
    for (const char* name : {"pub.pem", "priv.pem"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    const std::string priv = readText(dir.file("priv.pem"));
    const std::string pub = readText(dir.file("pub.pem"));
    EXPECT_EQ(priv.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u); // PKCS#8
    EXPECT_EQ(pub.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

    // Never overwrites: an existing private key stops the writer before it
    // touches anything.
    EXPECT_FALSE(ModelCrypto::generateRSAKeyPair(dir.file("pub2.pem"), dir.file("priv.pem"), err));
    EXPECT_EQ(err, "Cannot open private key file for writing: " + dir.file("priv.pem"));
    EXPECT_EQ(readText(dir.file("priv.pem")), priv);
    EXPECT_FALSE(std::filesystem::exists(dir.file("pub2.pem")));
    // An existing public key is kept as well (the new private key is left).
    EXPECT_FALSE(ModelCrypto::generateRSAKeyPair(dir.file("pub.pem"), dir.file("priv2.pem"), err));
    EXPECT_EQ(err, "Cannot open public key file for writing: " + dir.file("pub.pem"));
    EXPECT_EQ(readText(dir.file("pub.pem")), pub);
    // A symbolic link is not followed either.
    ASSERT_EQ(::symlink(dir.file("target.pem").c_str(), dir.file("link.pem").c_str()), 0);
    EXPECT_FALSE(ModelCrypto::generateRSAKeyPair(dir.file("pub3.pem"), dir.file("link.pem"), err));
    EXPECT_FALSE(std::filesystem::exists(dir.file("target.pem")));
    // No folder to write into.
    EXPECT_FALSE(ModelCrypto::generateRSAKeyPair(dir.file("pub4.pem"), dir.file("none/priv.pem"), err));
    EXPECT_EQ(err, "Cannot open private key file for writing: " + dir.file("none/priv.pem"));
}

// Runs `body` in a child process whose controlling terminal has a pass
// phrase waiting to be typed, and returns the child's exit code. A reader
// that prompted would find "secret" on the terminal and succeed.
int runWithPassphraseOnTerminal(const std::function<int()>& body)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const std::string slaveName = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);
        if (slave < 0)
            ::_exit(90);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::close(master);
        ::_exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    int result = -2;
    while (std::chrono::steady_clock::now() < deadline) {
        (void)!::write(master, "secret\n", 7);
        char drain[512];
        struct pollfd p {
            master, POLLIN, 0
        };
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(master, drain, sizeof drain) > 0) {}
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (result == -2) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    return result;
}

TEST_F(ContainerTest, PassphraseProtectedKeyIsRefusedWithoutPrompting)
{
    PkeyPtr key = loadPem(*pem_);
    ASSERT_TRUE(key);
    BIO* mem = BIO_new(BIO_s_mem());
    ASSERT_EQ(
        PEM_write_bio_PrivateKey(mem, key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>("secret")),
        1);
    char* data = nullptr;
    const long len = BIO_get_mem_data(mem, &data);
    const std::string locked(data, static_cast<size_t>(len));
    BIO_free(mem);
    ASSERT_NE(locked.find("ENCRYPTED"), std::string::npos);

    // The harness works: OpenSSL's default reader prompts and takes "secret".
    const int control = runWithPassphraseOnTerminal([&] {
        BIO* b = BIO_new_mem_buf(locked.data(), static_cast<int>(locked.size()));
        EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        const int rc = k ? 0 : 1;
        EVP_PKEY_free(k);
        return rc;
    });
    if (control < 0)
        GTEST_SKIP() << "no pseudo terminal here";
    EXPECT_EQ(control, 0) << "a prompting reader should have read the pass phrase";

    // The container reader refuses the key at once and never reads it.
    const auto& c = *container_;
    const int rc = runWithPassphraseOnTerminal([&] {
        std::vector<uint8_t> out;
        std::string err;
        if (ModelCrypto::decryptDataToMemoryWithKey(c.data(), c.size(), locked, out, err))
            return 1;
        return err == "Failed to load private key (PEM)" ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);

    // The same in this process (no terminal involved): refused.
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(read(c, out, err, &locked));
    EXPECT_EQ(err, "Failed to load private key (PEM)");
    EXPECT_EQ(ERR_peek_error(), 0u); // nothing stale left for the next message
}

} // namespace
