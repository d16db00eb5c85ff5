// The built-in key (assembled from the build's generated tables) and the
// single-read container loader.

#include "crypto_test_util.h"
#include "embedded_rsa.h"
#include "model_container_digest.h"
#include "model_crypto.h"
#include "model_store.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <functional>

using namespace crypto_test;

namespace {

std::string builtInPem()
{
    static const std::string pem = embedded_rsa::kPrivateKeyPEM();
    return pem;
}

TEST(EmbeddedKey, AssemblesThePrivateKeyOfTheBuild)
{
    const std::string pem = builtInPem();
    const auto d = embedded_rsa::builtInDescription();
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(pem.size(), d.expectedTextLength);
    EXPECT_EQ(d.expectedDecodedLength, d.expectedTextLength + 1); // one filler byte
    EXPECT_EQ(d.pieceCount, 32u);
    EXPECT_EQ(d.maskLength, 64u);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(pem.substr(pem.size() - 26), "-----END PRIVATE KEY-----\n");
    PkeyPtr key = loadPem(pem);
    ASSERT_TRUE(key);
    EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "RSA"));
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    EXPECT_EQ(embedded_rsa::kPrivateKeyPEM(), pem); // stable across calls

    // The stored material never shows the key: neither the pieces nor their
    // decoded bytes hold the PEM frame or any of the key's Base64 lines.
    std::string joined;
    for (size_t j = 0; j < d.pieceCount; ++j)
        joined += d.pieces[d.index[j]];
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(embedded_rsa::decodeBase64(joined, decoded));
    const std::string stored(decoded.begin(), decoded.end());
    const std::string* const texts[] = {&joined, &stored};
    for (const std::string* text : texts) {
        EXPECT_EQ(text->find("PRIVATE KEY"), std::string::npos);
        size_t start = pem.find('\n') + 1;
        for (size_t nl; (nl = pem.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = pem.substr(start, nl - start);
            if (line.rfind("-----", 0) != 0) {
                EXPECT_EQ(text->find(line), std::string::npos) << "a key line is stored in the clear";
            }
        }
    }
}

TEST(EmbeddedKey, OpensAContainerSealedWithTheBuildsPublicKey)
{
    TempDir dir;
    const auto model = randomBytes(777);
    writeFile(dir.file("m.onnx"), model);
    std::string err;
    ASSERT_TRUE(ModelCrypto::encryptFile(dir.file("m.onnx"), dir.file("m.rc"), LUMITRA_PUBLIC_KEY_FILE, err)) << err;
    std::vector<uint8_t> out;
    ASSERT_TRUE(ModelCrypto::decryptFileToMemoryWithKey(dir.file("m.rc"), builtInPem(), out, err)) << err;
    EXPECT_EQ(out, model);
}

// Each change to the stored material makes the assembly fail (empty text)
// or, where the stored bytes stay decodable, yield something other than the
// key.
TEST(EmbeddedKey, DamagedTablesNeverYieldTheKey)
{
    const auto good = embedded_rsa::builtInDescription();
    const std::string pem = builtInPem();
    std::vector<const char*> pieces(good.pieces, good.pieces + good.pieceCount);
    std::vector<uint64_t> index(good.index, good.index + good.indexCount);
    std::vector<uint8_t> mask(good.mask, good.mask + good.maskLength);
    const uint64_t fillerPos = good.fillerPositions[0];
    const uint8_t fillerByte = good.fillerBytes[0];
    const uint64_t badPosition = good.expectedDecodedLength;
    const uint8_t otherByte = static_cast<uint8_t>(fillerByte ^ 0x5a);
    const uint64_t twoPositions[2] = {fillerPos, fillerPos};
    const uint8_t twoBytes[2] = {fillerByte, fillerByte};

    struct Case {
        const char* name;
        std::function<void(embedded_rsa::SecretDescription&)> damage;
        bool mustBeEmpty;
    };
    const std::vector<Case> cases = {
        {"text length off by one", [](auto& d) { d.expectedTextLength += 1; }, true},
        {"text length 1704 (another key's)", [&](auto& d) { d.expectedTextLength = pem.size() == 1704 ? 1705 : 1704; },
         true},
        {"decoded length off by one", [](auto& d) { d.expectedDecodedLength -= 1; }, true},
        {"wrong filler byte", [&](auto& d) { d.fillerBytes = &otherByte; }, true},
        {"filler position past the end", [&](auto& d) { d.fillerPositions = &badPosition; }, true},
        {"filler counts differ", [](auto& d) { d.fillerByteCount = 0; }, true},
        {"filler removed twice",
         [&](auto& d) {
             d.fillerPositions = twoPositions;
             d.fillerBytes = twoBytes;
             d.fillerPositionCount = d.fillerByteCount = 2;
         },
         true},
        {"no fillers", [](auto& d) { d.fillerPositionCount = d.fillerByteCount = 0; }, true},
        {"mask of 63 bytes", [](auto& d) { d.maskLength = 63; }, true},
        {"index past the table",
         [&](auto& d) {
             static std::vector<uint64_t> idx;
             idx = index;
             idx[5] = idx.size();
             d.index = idx.data();
         },
         true},
        {"missing piece",
         [&](auto& d) {
             static std::vector<const char*> p;
             p = pieces;
             p[index[7]] = nullptr;
             d.pieces = p.data();
         },
         true},
        {"index table shorter than piece table", [](auto& d) { d.indexCount -= 1; }, true},
        {"no pieces", [](auto& d) { d.pieceCount = d.indexCount = 0; }, true},
        {"two pieces swapped",
         [&](auto& d) {
             static std::vector<uint64_t> idx;
             idx = index;
             std::swap(idx[3], idx[20]);
             d.index = idx.data();
         },
         false},
        {"mask byte changed",
         [&](auto& d) {
             static std::vector<uint8_t> m;
             m = mask;
             m[10] ^= 0x01;
             d.mask = m.data();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = good;
        c.damage(d);
        const std::string got = embedded_rsa::assembleSecret(d);
        if (c.mustBeEmpty) {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_NE(got, pem);
    }
    EXPECT_TRUE(embedded_rsa::assembleSecret({}).empty());
    EXPECT_EQ(embedded_rsa::assembleSecret(good), pem);
}

TEST(EmbeddedKey, DecodeBase64)
{
    const struct {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"", true, ""},       {"TWFu", true, "Man"},       {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},  {"TWFuTWE=", true, "ManMa"}, {"TWFuTQ==", true, "ManM"},
        {"TW@u", false, ""},  {"TWF", false, ""},          {"=", false, ""},
        {"TWFuT", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> out = {9, 9};
        EXPECT_EQ(embedded_rsa::decodeBase64(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
        }
    }
    // Binary bytes with zeros survive.
    std::vector<uint8_t> out;
    ASSERT_TRUE(embedded_rsa::decodeBase64("AAD/AA==", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x00, 0xff, 0x00}));
}

TEST(EmbeddedKey, ReverseLines)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\nb", "b\na"},
        {"a\nb\n", "\nb\na"},
        {"\n", "\n"},
        {"\n\n", "\n\n"},
        {"a\n\nb", "b\n\na"},
        {"\na", "a\n"},
        {"one\ntwo\nthree", "three\ntwo\none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(embedded_rsa::reverseLines(c.in), c.out);
    }
    const std::string pem = builtInPem();
    const std::string reversed = embedded_rsa::reverseLines(pem);
    EXPECT_EQ(reversed.size(), pem.size());
    EXPECT_EQ(reversed.rfind("\n-----END PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(embedded_rsa::reverseLines(reversed), pem);
}

// The loader reads the container once, checks the digest of those bytes and
// decrypts them.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_ = randomBytes(1234);
        writeFile(dir_.file("m.onnx"), model_);
        std::string err;
        ASSERT_TRUE(
            ModelCrypto::encryptFile(dir_.file("m.onnx"), dir_.file("Lumitra.rc"), LUMITRA_PUBLIC_KEY_FILE, err))
            << err;
        const auto bytes = readFile(dir_.file("Lumitra.rc"));
        digest_ = model_store::sha256Hex(bytes.data(), bytes.size());
    }

    bool load(const std::string& path, const std::string& digest, const std::string& pem, std::vector<uint8_t>& out,
              std::string& reason)
    {
        out = {7, 7, 7};
        return model_store::loadVerifiedContainer(path, digest, pem, out, reason);
    }

    TempDir dir_;
    std::vector<uint8_t> model_;
    std::string digest_;
};

TEST_F(StoreTest, Sha256Hex)
{
    const char* abc = "abc";
    EXPECT_EQ(model_store::sha256Hex(reinterpret_cast<const uint8_t*>(abc), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(model_store::sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(StoreTest, LoadsAVerifiedContainer)
{
    std::vector<uint8_t> out;
    std::string reason = "untouched";
    ASSERT_TRUE(load(dir_.file("Lumitra.rc"), digest_, builtInPem(), out, reason)) << reason;
    EXPECT_EQ(out, model_);
    EXPECT_EQ(reason, "untouched");
}

TEST_F(StoreTest, RefusesWhatItCannotReadOrVerify)
{
    std::vector<uint8_t> out;
    std::string reason;
    EXPECT_FALSE(load(dir_.file("absent.rc"), digest_, builtInPem(), out, reason));
    EXPECT_EQ(reason, "Cannot open model file for integrity check");
    // A folder in the container's place cannot be opened as a file.
    EXPECT_FALSE(load(dir_.path(), digest_, builtInPem(), out, reason));
    EXPECT_EQ(reason, "Cannot open model file for integrity check");

    std::string upper = digest_;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& digest : {std::string(), upper, digest_.substr(1), digest_ + "0"}) {
        SCOPED_TRACE(digest);
        EXPECT_FALSE(load(dir_.file("Lumitra.rc"), digest, builtInPem(), out, reason));
        EXPECT_EQ(reason, "Model integrity check failed");
        EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7}));
    }

    // One changed byte anywhere fails the digest before any decryption.
    auto bytes = readFile(dir_.file("Lumitra.rc"));
    for (size_t at : {size_t(0), size_t(100), bytes.size() - 1}) {
        SCOPED_TRACE(at);
        auto changed = bytes;
        changed[at] ^= 0x01;
        writeFile(dir_.file("changed.rc"), changed);
        EXPECT_FALSE(load(dir_.file("changed.rc"), digest_, builtInPem(), out, reason));
        EXPECT_EQ(reason, "Model integrity check failed");
        EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7}));
    }

    // Right digest, but the key assembly gave nothing.
    EXPECT_FALSE(load(dir_.file("Lumitra.rc"), digest_, std::string(), out, reason));
    EXPECT_EQ(reason, "Failed to load private key (PEM)");
}

TEST(ShippedContainer, MatchesTheBuildDigestAndHoldsTheShippedModel)
{
    if (!LUMITRA_CONTAINER_SEALED) {
        EXPECT_STREQ(kModelContainerSha256, "");
        GTEST_SKIP() << "this build seals no model";
    }
    ASSERT_EQ(std::strlen(kModelContainerSha256), 64u);
    const auto bytes = readFile(LUMITRA_CONTAINER_FILE);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(model_store::sha256Hex(bytes.data(), bytes.size()), kModelContainerSha256);
    std::vector<uint8_t> model;
    std::string reason;
    ASSERT_TRUE(
        model_store::loadVerifiedContainer(LUMITRA_CONTAINER_FILE, kModelContainerSha256, builtInPem(), model, reason))
        << reason;
    EXPECT_EQ(model, readFile(LUMITRA_SHIPPED_MODEL));
}

} // namespace
