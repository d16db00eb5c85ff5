/*
 * Rebuilds a secret text held in the program as base64 pieces: the pieces are joined in the order
 * of an index table, decoded, cleared of filler bytes at listed positions, XORed with a 64-byte
 * mask, and their lines reversed. Each step's result is checked against the lengths and bytes the
 * description gives, and any mismatch yields an empty string. Every intermediate buffer is
 * overwritten with OPENSSL_cleanse before it is freed.
 */
#include "embedded_rsa.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace embedded_rsa {

namespace {

template <typename Buffer> void wipe(Buffer& b)
{
    // &b[0] on an empty container is not valid, so an empty buffer is skipped.
    if (!b.empty())
        OPENSSL_cleanse(&b[0], b.size());
}

// Wipes every intermediate buffer on the way out, success or failure.
struct Intermediates {
    std::string joined;
    std::vector<uint8_t> decoded;
    std::string stored;
    // Runs on every return of assembleSecret, so early failures still clear what was built.
    ~Intermediates()
    {
        wipe(joined);
        // erase() shifts bytes down but leaves the old tail in the allocation; growing back to
        // capacity brings those bytes into range for the wipe.
        decoded.resize(decoded.capacity()); // bytes left behind by erase()
        wipe(decoded);
        wipe(stored);
    }
};

} // namespace

bool decodeBase64(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.empty()) {
        bytes.clear();
        return true;
    }
    if (text.size() > static_cast<size_t>(INT_MAX))
        return false;
    // EVP_DecodeBlock writes 3 bytes per 4 characters; rounding up covers a final partial group.
    // Its int length is why larger input is refused above.
    bytes.assign((text.size() + 3) / 4 * 3, 0);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        wipe(bytes);
        bytes.clear();
        return false;
    }
    size_t len = static_cast<size_t>(n);
    size_t pads = 0;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3 bytes, two pads, so a length of
    // 1.
    if (text.back() == '=')
        ++pads;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        ++pads;
    len = len >= pads ? len - pads : 0;
    // The dropped tail bytes are cleared before the resize hides them.
    if (len < bytes.size())
        OPENSSL_cleanse(bytes.data() + len, bytes.size() - len);
    bytes.resize(len);
    return true;
}

std::string reverseLines(const std::string& text)
{
    std::vector<std::string> lines;
    // Sized once: a growing vector would leave copies of short lines behind.
    lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = lines.size(); i-- > 0;) {
        out += lines[i];
        if (i != 0)
            out += '\n';
        wipe(lines[i]);
    }
    return out;
}

std::string assembleSecret(const SecretDescription& d)
{
    Intermediates tmp;
    // Every position of the joined text needs its index entry.
    if (!d.pieces || !d.index || d.indexCount < d.pieceCount)
        return {};
    tmp.joined.reserve(80 * d.pieceCount);
    for (size_t j = 0; j < d.pieceCount; ++j) {
        const uint64_t i = d.index[j];
        if (i >= d.pieceCount || !d.pieces[i])
            return {};
        tmp.joined += d.pieces[i];
    }

    if (!decodeBase64(tmp.joined, tmp.decoded) || tmp.decoded.size() != d.expectedDecodedLength)
        return {};

    if (d.fillerPositionCount != d.fillerByteCount ||
        (d.fillerPositionCount != 0 && (!d.fillerPositions || !d.fillerBytes)))
        return {};
    // Removed from the last entry to the first, so each position counts in the buffer after the
    // later entries are gone; with ascending positions {2, 5}, byte 5 goes first and byte 2 keeps
    // its place.
    for (size_t k = d.fillerPositionCount; k-- > 0;) {
        const uint64_t pos = d.fillerPositions[k];
        if (pos >= tmp.decoded.size() || tmp.decoded[pos] != d.fillerBytes[k])
            return {};
        tmp.decoded.erase(tmp.decoded.begin() + static_cast<std::ptrdiff_t>(pos));
    }

    // The mask is exactly 64 bytes, reused every 64 bytes of data.
    if (d.maskLength != 64 || !d.mask)
        return {};
    tmp.stored.resize(tmp.decoded.size());
    for (size_t n = 0; n < tmp.decoded.size(); ++n)
        tmp.stored[n] = static_cast<char>(tmp.decoded[n] ^ d.mask[n % 64]);

    std::string text = reverseLines(tmp.stored);
    if (text.size() != d.expectedTextLength) {
        wipe(text);
        return {};
    }
    return text;
}

} // namespace embedded_rsa
