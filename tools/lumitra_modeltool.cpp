// Build-time tool for the encrypted model container.
//
//   lumitra_modeltool genkey <public.pem> <private.pem>
//       New RSA-2048 key pair; both files created exclusively with mode 0600.
//   lumitra_modeltool pubkey <private.pem> <public.pem>
//       Writes the public key that belongs to a private key.
//   lumitra_modeltool seal <model.onnx> <public.pem> <container>
//       Seals a model into an "SRM2" container.
//   lumitra_modeltool tables <private.pem> <tables.inc>
//       Emits the key tables the program assembles its private key from
//       (fresh random mask, filler and piece order on every run).
//   lumitra_modeltool sha256 <file>
//       Prints the file's SHA-256.
//   lumitra_modeltool digest-header <header.h> [<file>]
//       Writes the header with kModelContainerSha256 (empty without a file).

#include "embedded_rsa.h"
#include "model_crypto.h"
#include "model_store.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kPieceCount = 32;
constexpr size_t kMaskLength = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

template <typename Buffer> void wipe(Buffer& b)
{
    if (!b.empty())
        OPENSSL_cleanse(&b[0], b.size());
}

int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

std::string opensslText()
{
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return buf;
}

int fail(const std::string& message)
{
    std::cerr << "lumitra_modeltool: " << message << "\n";
    return 1;
}

// Writes `content` to `path` through a temporary file created exclusively
// with mode 0600 and renamed into place, so readers never see half a file.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string& err)
{
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = "Cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == content.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        err = "Cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Loads an unencrypted RSA-2048 private key from a PEM file (never prompts).
PkeyPtr loadPrivateKeyFile(const std::string& path, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!ModelCrypto::readWholeFile(path, bytes)) {
        wipe(bytes);
        err = "Cannot read private key: " + path;
        return nullptr;
    }
    PkeyPtr key;
    {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio)
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    }
    wipe(bytes);
    if (!key) {
        err = "Cannot load private key " + path + " (unencrypted PEM required): " + opensslText();
        return nullptr;
    }
    if (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) != 2048) {
        err = "The private key " + path + " must be an RSA key of 2048 bits";
        return nullptr;
    }
    return key;
}

// The key as PKCS#8 PEM text, the form the program assembles.
bool privateKeyPem(EVP_PKEY* key, std::string& pem, std::string& err)
{
    BioPtr mem(BIO_new(BIO_s_secmem()));
    if (!mem)
        mem.reset(BIO_new(BIO_s_mem()));
    if (!mem || PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        err = "Cannot encode private key: " + opensslText();
        return false;
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(mem.get(), &data);
    pem.assign(data, static_cast<size_t>(len));
    OPENSSL_cleanse(data, static_cast<size_t>(len));
    return true;
}

uint64_t randomBelow(uint64_t bound)
{
    // Rejection sampling for a uniform value in [0, bound).
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        uint64_t v = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
            std::cerr << "lumitra_modeltool: random generator failed\n";
            std::exit(1);
        }
        if (v < limit)
            return v % bound;
    }
}

int cmdGenkey(const std::string& pub, const std::string& priv)
{
    std::string err;
    if (!ModelCrypto::generateRSAKeyPair(pub, priv, err))
        return fail(err);
    return 0;
}

int cmdPubkey(const std::string& priv, const std::string& pub)
{
    std::string err;
    PkeyPtr key = loadPrivateKeyFile(priv, err);
    if (!key)
        return fail(err);
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem || PEM_write_bio_PUBKEY(mem.get(), key.get()) != 1)
        return fail("Cannot encode public key: " + opensslText());
    char* data = nullptr;
    const long len = BIO_get_mem_data(mem.get(), &data);
    if (!writeFileAtomically(pub, std::string(data, static_cast<size_t>(len)), err))
        return fail(err);
    return 0;
}

int cmdSeal(const std::string& model, const std::string& pub, const std::string& out)
{
    std::string err;
    const std::string tmp = out + ".tmp" + std::to_string(::getpid());
    if (!ModelCrypto::encryptFile(model, tmp, pub, err)) {
        ::unlink(tmp.c_str());
        return fail(err);
    }
    if (::rename(tmp.c_str(), out.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail("Cannot write " + out + ": " + std::strerror(errno));
    }
    return 0;
}

std::string cByteList(const uint8_t* data, size_t n)
{
    std::ostringstream os;
    for (size_t i = 0; i < n; ++i) {
        if (i % 16 == 0)
            os << "\n    ";
        os << "0x"
           << "0123456789abcdef"[data[i] >> 4] << "0123456789abcdef"[data[i] & 15] << ",";
    }
    return os.str();
}

int cmdTables(const std::string& privPath, const std::string& outPath)
{
    std::string err;
    PkeyPtr key = loadPrivateKeyFile(privPath, err);
    if (!key)
        return fail(err);
    std::string pem;
    if (!privateKeyPem(key.get(), pem, err))
        return fail(err);
    key.reset();

    // Stored form: line order reversed, masked, one filler byte inserted.
    std::string stored = embedded_rsa::reverseLines(pem);
    uint8_t mask[kMaskLength];
    uint8_t filler = 0;
    if (RAND_bytes(mask, sizeof mask) != 1 || RAND_bytes(&filler, 1) != 1)
        return fail("random generator failed");
    std::vector<uint8_t> bytes(stored.size());
    bytes.reserve(stored.size() + 1); // room for the filler: no stray copy on insert
    for (size_t n = 0; n < stored.size(); ++n)
        bytes[n] = static_cast<uint8_t>(stored[n]) ^ mask[n % kMaskLength];
    wipe(stored);
    const uint64_t fillerPos = randomBelow(bytes.size() + 1);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(fillerPos), filler);

    std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int encoded =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), bytes.data(), static_cast<int>(bytes.size()));
    b64.resize(static_cast<size_t>(encoded));
    const size_t decodedLength = bytes.size();
    wipe(bytes);

    // Cut at 31 distinct random points into 32 non-empty chunks.
    std::vector<size_t> cuts;
    while (cuts.size() < kPieceCount - 1) {
        const size_t c = 1 + static_cast<size_t>(randomBelow(b64.size() - 1));
        if (std::find(cuts.begin(), cuts.end(), c) == cuts.end())
            cuts.push_back(c);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(b64.size());
    std::vector<std::string> chunks;
    for (size_t j = 0; j < kPieceCount; ++j)
        chunks.push_back(b64.substr(cuts[j], cuts[j + 1] - cuts[j]));

    // Random slot for each chunk: pieces[slot[j]] = chunk j, index[j] = slot[j].
    std::vector<uint64_t> slot(kPieceCount);
    for (size_t j = 0; j < kPieceCount; ++j)
        slot[j] = j;
    for (size_t j = kPieceCount - 1; j > 0; --j)
        std::swap(slot[j], slot[static_cast<size_t>(randomBelow(j + 1))]);
    std::vector<std::string> pieces(kPieceCount);
    for (size_t j = 0; j < kPieceCount; ++j)
        pieces[slot[j]] = chunks[j];

    // Check the tables assemble back into the key before writing them.
    std::vector<const char*> piecePtrs;
    for (const auto& p : pieces)
        piecePtrs.push_back(p.c_str());
    embedded_rsa::SecretDescription d;
    d.pieces = piecePtrs.data();
    d.pieceCount = kPieceCount;
    d.index = slot.data();
    d.indexCount = kPieceCount;
    d.mask = mask;
    d.maskLength = kMaskLength;
    d.fillerPositions = &fillerPos;
    d.fillerPositionCount = 1;
    d.fillerBytes = &filler;
    d.fillerByteCount = 1;
    d.expectedTextLength = pem.size();
    d.expectedDecodedLength = decodedLength;
    std::string check = embedded_rsa::assembleSecret(d);
    const bool same = check == pem;
    wipe(check);
    if (!same) {
        wipe(pem);
        return fail("key tables do not assemble back into the key");
    }

    std::ostringstream os;
    os << "// Generated by lumitra_modeltool from the build's private key. Do not edit.\n"
       << "#include <cstddef>\n#include <cstdint>\n\n"
       << "namespace embedded_rsa {\nnamespace tables {\n\n";
    for (size_t i = 0; i < kPieceCount; ++i)
        os << "static const char kPiece" << i << "[] = \"" << pieces[i] << "\";\n";
    os << "\nstatic const char* const kPieces[" << kPieceCount << "] = {";
    for (size_t i = 0; i < kPieceCount; ++i)
        os << (i % 8 == 0 ? "\n    " : " ") << "kPiece" << i << ",";
    os << "\n};\n\nstatic const uint64_t kIndex[" << kPieceCount << "] = {";
    for (size_t j = 0; j < kPieceCount; ++j)
        os << (j % 8 == 0 ? "\n    " : " ") << slot[j] << "u,";
    os << "\n};\n\nstatic const uint8_t kMask[" << kMaskLength << "] = {" << cByteList(mask, kMaskLength) << "\n};\n\n"
       << "static const uint64_t kFillerPositions[1] = {" << fillerPos << "u};\n"
       << "static const uint8_t kFillerBytes[1] = {" << unsigned(filler) << "u};\n"
       << "static const size_t kExpectedTextLength = " << pem.size() << "u;\n"
       << "static const size_t kExpectedDecodedLength = " << decodedLength << "u;\n\n"
       << "}  // namespace tables\n}  // namespace embedded_rsa\n";
    wipe(pem);
    OPENSSL_cleanse(mask, sizeof mask);
    std::string text = os.str();
    const bool ok = writeFileAtomically(outPath, text, err);
    wipe(text);
    if (!ok)
        return fail(err);
    return 0;
}

bool fileSha256(const std::string& path, std::string& hex, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!ModelCrypto::readWholeFile(path, bytes)) {
        err = "Cannot read " + path;
        return false;
    }
    hex = model_store::sha256Hex(bytes.data(), bytes.size());
    return true;
}

int cmdSha256(const std::string& path)
{
    std::string hex, err;
    if (!fileSha256(path, hex, err))
        return fail(err);
    std::cout << hex << "  " << path << "\n";
    return 0;
}

int cmdDigestHeader(const std::string& header, const std::string* file)
{
    std::string hex, err;
    if (file && !fileSha256(*file, hex, err))
        return fail(err);
    std::string text = "// Generated by lumitra_modeltool. Do not edit.\n"
                       "#pragma once\n\n"
                       "// SHA-256 of the shipped model container exactly as stored"
                       " (empty when the build sealed no model).\n"
                       "constexpr const char kModelContainerSha256[] = \"" +
                       hex + "\";\n";
    if (!writeFileAtomically(header, text, err))
        return fail(err);
    return 0;
}

int usage()
{
    std::cerr << "usage: lumitra_modeltool genkey <public.pem> <private.pem>\n"
                 "       lumitra_modeltool pubkey <private.pem> <public.pem>\n"
                 "       lumitra_modeltool seal <model.onnx> <public.pem> <container>\n"
                 "       lumitra_modeltool tables <private.pem> <tables.inc>\n"
                 "       lumitra_modeltool sha256 <file>\n"
                 "       lumitra_modeltool digest-header <header.h> [<file>]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "genkey" && args.size() == 2)
        return cmdGenkey(args[0], args[1]);
    if (cmd == "pubkey" && args.size() == 2)
        return cmdPubkey(args[0], args[1]);
    if (cmd == "seal" && args.size() == 3)
        return cmdSeal(args[0], args[1], args[2]);
    if (cmd == "tables" && args.size() == 2)
        return cmdTables(args[0], args[1]);
    if (cmd == "sha256" && args.size() == 1)
        return cmdSha256(args[0]);
    if (cmd == "digest-header" && (args.size() == 1 || args.size() == 2))
        return cmdDigestHeader(args[0], args.size() == 2 ? &args[1] : nullptr);
    return usage();
}
