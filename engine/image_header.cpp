#include "image_header.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace image_header {

namespace {

// --- Reading bytes ---------------------------------------------------------

// The `n` bytes at `offset`, or fewer where the file ends.
std::vector<unsigned char> bytesAt(std::FILE* file, uint64_t offset, size_t n)
{
    std::vector<unsigned char> bytes(n);
    if (offset > uint64_t(INT64_MAX) || ::fseeko(file, off_t(offset), SEEK_SET) != 0)
        return {};
    bytes.resize(std::fread(bytes.data(), 1, n, file));
    return bytes;
}

uint64_t fileSize(std::FILE* file)
{
    struct stat st {};
    return ::fstat(::fileno(file), &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

uint32_t big16(const unsigned char* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

uint32_t big32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t little16(const unsigned char* p)
{
    return uint32_t(p[1]) << 8 | p[0];
}

uint32_t little24(const unsigned char* p)
{
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint32_t little32(const unsigned char* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool startsWith(const std::vector<unsigned char>& head, const char* text, size_t at = 0)
{
    const size_t n = std::strlen(text);
    return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

// Sets the size; true when it names at least one pixel.
bool setSize(Declared& d, int64_t width, int64_t height)
{
    d.width = width;
    d.height = height;
    return width > 0 && height > 0;
}

// --- The formats -----------------------------------------------------------

// PNG: the size in IHDR; transparency when the colour type carries alpha
// (4 grey + alpha, 6 RGBA) or a tRNS chunk comes before the image data.
bool readPng(std::FILE* file, Declared& d, int& bitDepth)
{
    const std::vector<unsigned char> ihdr = bytesAt(file, 8, 8 + 13);
    if (ihdr.size() < 21 || big32(ihdr.data()) != 13 || std::memcmp(ihdr.data() + 4, "IHDR", 4) != 0)
        return false;
    bitDepth = ihdr[16];
    d.alpha = ihdr[17] == 4 || ihdr[17] == 6;
    uint64_t offset = 8 + 8 + 13 + 4;
    for (int chunk = 0; chunk < 4096 && !d.alpha; ++chunk) {
        const std::vector<unsigned char> header = bytesAt(file, offset, 8);
        if (header.size() < 8 || startsWith(header, "IDAT", 4) || startsWith(header, "IEND", 4))
            break;
        d.alpha = startsWith(header, "tRNS", 4);
        offset += 8 + uint64_t(big32(header.data())) + 4;
    }
    return setSize(d, big32(ihdr.data() + 8), big32(ihdr.data() + 12));
}

struct JpegFrame {
    bool found = false;
    bool huffman = true;       // false for arithmetic coding
    uint64_t blocks = 0;       // 8×8 blocks of all components
    uint64_t paddedBlocks = 0; // the same, rounded up to whole MCUs (the coefficient arrays)
};

// JPEG: the first frame header (SOFn), found by walking the marker
// segments as libjpeg does (bytes between segments are skipped).
bool readJpeg(std::FILE* file, Declared& d, JpegFrame& frame)
{
    uint64_t offset = 2;
    for (int segment = 0; segment < 65536; ++segment) {
        // Find the next marker: 0xFF, any fill bytes, then its code.
        int code = 0;
        for (;;) {
            const std::vector<unsigned char> b = bytesAt(file, offset, 2);
            if (b.size() < 2)
                return false;
            if (b[0] != 0xFF || b[1] == 0xFF || b[1] == 0x00) {
                ++offset;
                continue;
            }
            code = b[1];
            offset += 2;
            break;
        }
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue; // markers without a segment
        if (code == 0xD9 || code == 0xDA)
            return false; // end of image or scan data before any frame
        const std::vector<unsigned char> length = bytesAt(file, offset, 2);
        if (length.size() < 2 || big16(length.data()) < 2)
            return false;
        const uint32_t size = big16(length.data());
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (!sof) {
            offset += size;
            continue;
        }
        const std::vector<unsigned char> s = bytesAt(file, offset + 2, size - 2);
        if (s.size() < 6 || s.size() < 6 + size_t(s[5]) * 3 || s[5] == 0)
            return false;
        frame.found = true;
        frame.huffman = code < 0xC8;
        d.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
        const int64_t height = big16(s.data() + 1);
        const int64_t width = big16(s.data() + 3);
        const int components = s[5];
        int hMax = 1, vMax = 1;
        for (int c = 0; c < components; ++c) {
            hMax = std::max(hMax, s[6 + c * 3 + 1] >> 4);
            vMax = std::max(vMax, s[6 + c * 3 + 1] & 15);
        }
        for (int c = 0; c < components; ++c) {
            const int h = std::max(1, s[6 + c * 3 + 1] >> 4);
            const int v = std::max(1, s[6 + c * 3 + 1] & 15);
            const uint64_t across = (uint64_t(width) * h + hMax * 8 - 1) / (hMax * 8);
            const uint64_t down = (uint64_t(height) * v + vMax * 8 - 1) / (vMax * 8);
            frame.blocks += across * down;
            frame.paddedBlocks += (across + h - 1) / h * h * ((down + v - 1) / v * v);
        }
        return setSize(d, width, height); // a height of 0 (set by a DNL marker) is not read
    }
    return false;
}

// BMP: the size in the information header (12 bytes for OS/2's, 40 or
// more for Windows'); a negative height means rows top down.
bool readBmp(std::FILE* file, Declared& d)
{
    const std::vector<unsigned char> h = bytesAt(file, 14, 12);
    if (h.size() < 12)
        return false;
    const uint32_t infoSize = little32(h.data());
    if (infoSize == 12)
        return setSize(d, little16(h.data() + 4), little16(h.data() + 6));
    if (infoSize < 36)
        return false;
    const int64_t height = int32_t(little32(h.data() + 8));
    return setSize(d, int32_t(little32(h.data() + 4)), height < 0 ? -height : height);
}

// WebP: the size in the lossy frame header, the lossless header or the
// extended header; transparency from the extended header's flag or the
// lossless header's bit.
bool readWebp(const std::vector<unsigned char>& head, Declared& d)
{
    if (head.size() < 30)
        return false;
    const unsigned char* p = head.data();
    if (startsWith(head, "VP8X", 12)) {
        d.alpha = (p[20] & 0x10) != 0;
        if (p[20] & 0x02)
            d.notRead = "it is an animated WebP, which the image decoder does not read";
        return setSize(d, int64_t(little24(p + 24)) + 1, int64_t(little24(p + 27)) + 1);
    }
    if (startsWith(head, "VP8L", 12) && p[20] == 0x2F) {
        const uint32_t bits = little32(p + 21);
        d.alpha = (bits >> 28 & 1) != 0;
        return setSize(d, int64_t(bits & 0x3FFF) + 1, int64_t(bits >> 14 & 0x3FFF) + 1);
    }
    if (startsWith(head, "VP8 ", 12) && p[23] == 0x9D && p[24] == 0x01 && p[25] == 0x2A)
        return setSize(d, little16(p + 26) & 0x3FFF, little16(p + 28) & 0x3FFF);
    return false;
}

// The text header of the Netpbm formats (PBM, PGM, PPM, PAM) and PFM.
class TextHeader {
public:
    explicit TextHeader(std::FILE* file) : text(bytesAt(file, 0, 4096)) {}

    // The next number after blanks and comments; -1 when there is none.
    int64_t number()
    {
        skipBlanksAndComments();
        int64_t value = -1;
        while (at < text.size() && std::isdigit(text[at]) && value < (int64_t(1) << 40))
            value = std::max<int64_t>(value, 0) * 10 + (text[at++] - '0');
        return value;
    }
    // The next word after blanks and comments.
    std::string word()
    {
        skipBlanksAndComments();
        std::string w;
        while (at < text.size() && !std::isspace(text[at]))
            w += char(text[at++]);
        return w;
    }
    void skip(size_t n) { at += n; }

private:
    void skipBlanksAndComments()
    {
        while (at < text.size()) {
            if (text[at] == '#') {
                while (at < text.size() && text[at] != '\n')
                    ++at;
            } else if (std::isspace(text[at])) {
                ++at;
            } else {
                break;
            }
        }
    }

    std::vector<unsigned char> text;
    size_t at = 0;
};

bool readNetpbm(std::FILE* file, Declared& d)
{
    TextHeader header(file);
    header.skip(2);
    const int64_t width = header.number();
    return setSize(d, width, header.number());
}

bool readPam(std::FILE* file, Declared& d)
{
    TextHeader header(file);
    header.skip(2);
    int64_t width = -1, height = -1;
    for (int line = 0; line < 64; ++line) {
        const std::string key = header.word();
        if (key.empty() || key == "ENDHDR")
            break;
        if (key == "WIDTH")
            width = header.number();
        else if (key == "HEIGHT")
            height = header.number();
    }
    return setSize(d, width, height);
}

// TIFF, classic or BigTIFF, in either byte order: the size and the bits of
// each sample in the first image file directory, the one the decoder reads.
// An entry keeps its values in its own value field (4 bytes, 8 in a
// BigTIFF) when they fit there, and otherwise at the offset that field
// holds.
class TiffDirectory {
public:
    TiffDirectory(std::FILE* file, bool little, bool big) : file(file), little(little), big(big) {}

    // Reads the first directory's entries; false when there is none.
    bool read()
    {
        const std::vector<unsigned char> h = bytesAt(file, 4, 12);
        if (h.size() < (big ? 12u : 4u))
            return false;
        // A BigTIFF header says its offsets take 8 bytes.
        if (big && (u16(h.data()) != 8 || u16(h.data() + 2) != 0))
            return false;
        const uint64_t ifd = big ? u64(h.data() + 4) : u32(h.data());
        const std::vector<unsigned char> count = bytesAt(file, ifd, big ? 8 : 2);
        if (count.size() < (big ? 8u : 2u))
            return false;
        // The decoder (libtiff) takes no directory of more entries than this.
        const uint64_t entries = big ? u64(count.data()) : u16(count.data());
        if (entries > 4096)
            return false;
        entryBytes = big ? 20 : 12;
        e = bytesAt(file, ifd + count.size(), size_t(entries) * entryBytes);
        return e.size() == size_t(entries) * entryBytes;
    }

    // The values of `tag` (at most `most` of them), as unsigned whole
    // numbers; empty when the directory has no such tag, or has it with a
    // type that holds no such number or a negative one.
    std::vector<uint64_t> values(uint32_t tag, size_t most) const
    {
        for (size_t at = 0; at + entryBytes <= e.size(); at += entryBytes) {
            const unsigned char* entry = e.data() + at;
            if (u16(entry) == tag)
                return valuesOf(entry, most);
        }
        return {};
    }

    // The first value of `tag`; -1 when there is none.
    int64_t value(uint32_t tag) const
    {
        const std::vector<uint64_t> v = values(tag, 1);
        return v.empty() || v[0] > uint64_t(INT64_MAX) ? -1 : int64_t(v[0]);
    }

private:
    std::vector<uint64_t> valuesOf(const unsigned char* entry, size_t most) const
    {
        const uint32_t type = u16(entry + 2);
        const uint64_t count = big ? u64(entry + 4) : u32(entry + 4);
        const unsigned char* field = entry + (big ? 12 : 8);
        const size_t fieldBytes = big ? 8 : 4;
        // BYTE, SHORT, LONG and LONG8, then their signed kinds.
        static const struct {
            uint32_t type;
            size_t size;
            bool isSigned;
        } kinds[] = {{1, 1, false}, {3, 2, false}, {4, 4, false}, {16, 8, false},
                     {6, 1, true},  {8, 2, true},  {9, 4, true},  {17, 8, true}};
        const auto kind =
            std::find_if(std::begin(kinds), std::end(kinds), [type](const auto& k) { return k.type == type; });
        if (kind == std::end(kinds))
            return {};
        const size_t size = kind->size;
        const size_t n = size_t(std::min<uint64_t>(count, most));
        std::vector<unsigned char> stored;
        if (count <= fieldBytes / size) {
            stored.assign(field, field + n * size);
        } else {
            stored = bytesAt(file, big ? u64(field) : u32(field), n * size);
            if (stored.size() < n * size)
                return {};
        }
        std::vector<uint64_t> out;
        for (size_t k = 0; k < n; ++k) {
            const unsigned char* p = stored.data() + k * size;
            const uint64_t v = size == 1 ? p[0] : size == 2 ? u16(p) : size == 4 ? u32(p) : u64(p);
            const int bits = int(size) * 8;
            if (kind->isSigned && (v >> (bits - 1) & 1))
                return {}; // negative
            out.push_back(v);
        }
        return out;
    }

    uint32_t u16(const unsigned char* p) const { return little ? little16(p) : big16(p); }
    uint32_t u32(const unsigned char* p) const { return little ? little32(p) : big32(p); }
    uint64_t u64(const unsigned char* p) const
    {
        return little ? uint64_t(little32(p + 4)) << 32 | little32(p) : uint64_t(big32(p)) << 32 | big32(p + 4);
    }

    std::FILE* file;
    bool little;
    bool big;
    size_t entryBytes = 12;
    std::vector<unsigned char> e;
};

// What a TIFF's first directory says of its samples.
struct TiffSamples {
    int bits = 1;         // the deepest, at most 64
    int format = 1;       // 1 unsigned integer, 2 signed integer, 3 floating point
    int perPixel = 1;     // samples a pixel
    int photometric = -1; // 5: separated (CMYK)
};

bool readTiff(std::FILE* file, bool little, bool big, Declared& d, TiffSamples& samples)
{
    TiffDirectory directory(file, little, big);
    if (!directory.read())
        return false;
    // One value per sample; the deepest one counts. The decoder reads
    // samples of at most 64 bits (and refuses a file that claims more).
    for (uint64_t bits : directory.values(258, 16))
        samples.bits = int(std::min<uint64_t>(std::max<uint64_t>(bits, uint64_t(samples.bits)), 64));
    if (const int64_t format = directory.value(339); format > 0)
        samples.format = int(std::min<int64_t>(format, 255));
    if (const int64_t perPixel = directory.value(277); perPixel > 0)
        samples.perPixel = int(std::min<int64_t>(perPixel, 255));
    samples.photometric = int(std::min<int64_t>(directory.value(262), 255));
    return setSize(d, directory.value(256), directory.value(257));
}

// Whether a TIFF is a grey or RGB picture (with or without alpha), whose
// samples the decoder reads at their own depth; it reads all others with
// libtiff's 8-bit RGBA reader.
bool greyOrRgb(const TiffSamples& s)
{
    return s.photometric <= 2 && (s.perPixel == 1 || s.perPixel == 3 || s.perPixel == 4);
}

// Whether the decoder reads a TIFF of these samples only at their depth.
bool readAtSampleDepth(const TiffSamples& s)
{
    if (!greyOrRgb(s))
        return false;
    if (s.format == 3)
        return s.bits == 32 || (s.bits == 64 && s.perPixel == 1);
    return s.bits == 10 || s.bits == 12 || s.bits == 14;
}

// Why the decoder does not read a TIFF of these samples; empty when it does.
std::string tiffNotRead(const TiffSamples& s)
{
    const std::string bits = std::to_string(s.bits) + "-bit";
    if (s.format == 3) {
        if (readAtSampleDepth(s))
            return std::string();
        if ((s.bits == 32 || s.bits == 64) && !greyOrRgb(s))
            return "it is a TIFF of " + bits +
                   " floating-point samples in other than a grey or RGB picture, which the image decoder does not "
                   "read";
        if (s.bits == 64)
            return "it is a TIFF of 64-bit floating-point colour samples; the image decoder reads such samples only "
                   "in grey pictures";
        return "it is a TIFF of " + bits + " floating-point samples, which the image decoder does not read";
    }
    if (s.bits == 32 || s.bits == 64)
        return "it is a TIFF of " + bits + " integer samples, which the image decoder does not read";
    if (s.photometric == 5 && s.bits > 8)
        return "it is a CMYK TIFF of " + bits + " samples; the image decoder reads CMYK only with 8-bit samples";
    if (s.bits != 1 && s.bits != 8 && s.bits != 10 && s.bits != 12 && s.bits != 14 && s.bits != 16)
        return "it is a TIFF of " + bits +
               " samples, which the image decoder does not read (it reads 1, 8, 10, 12, 14 and 16 bits)";
    return std::string();
}

// What a file in none of the formats the decoder reads is, by its first
// bytes: a video, or a picture format the decoder does not read. Empty when
// they tell nothing.
std::string otherKind(const std::vector<unsigned char>& head)
{
    const auto video = [](const std::string& kind, const std::string& suffix) {
        return "it is " + kind + " video, not a picture (give it a video suffix such as ." + suffix +
               " to process it as a video)";
    };
    const auto picture = [](const std::string& kind) {
        return "it is " + kind + " picture, which the image decoder does not read";
    };
    if (startsWith(head, "ftyp", 4) && head.size() >= 12) {
        const std::string brand(head.begin() + 8, head.begin() + 12);
        for (const char* heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"}) {
            if (brand == heif)
                return picture("a HEIF");
        }
        if (brand == "avif" || brand == "avis")
            return picture("an AVIF");
        return video("an MP4 or QuickTime", "mp4");
    }
    if (startsWith(head, "moov", 4) || startsWith(head, "mdat", 4) || startsWith(head, "wide", 4))
        return video("a QuickTime", "mov");
    if (startsWith(head, "\x1A\x45\xDF\xA3"))
        return video("a Matroska or WebM", "mkv");
    if (startsWith(head, "RIFF") && startsWith(head, "AVI ", 8))
        return video("an AVI", "avi");
    if (startsWith(head, "FLV\x01"))
        return video("a Flash", "flv");
    if (startsWith(head, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
        return video("a Windows Media", "wmv");
    static const unsigned char mpegPack[4] = {0, 0, 1, 0xBA};
    if (head.size() >= 4 && std::memcmp(head.data(), mpegPack, 4) == 0)
        return video("an MPEG", "mpg");
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return picture("a GIF");
    return std::string();
}

// Sun raster: a fixed header of big-endian words.
bool readSunRaster(std::FILE* file, Declared& d)
{
    const std::vector<unsigned char> h = bytesAt(file, 4, 8);
    return h.size() == 8 && setSize(d, big32(h.data()), big32(h.data() + 4));
}

// Radiance HDR: text lines up to an empty one, then the resolution line in
// the one orientation the decoder reads ("-Y height +X width").
bool readHdr(std::FILE* file, Declared& d)
{
    const std::vector<unsigned char> h = bytesAt(file, 0, 8192);
    const std::string text(h.begin(), h.end());
    const size_t blank = text.find("\n\n");
    if (blank == std::string::npos)
        return false;
    long long height = -1, width = -1;
    if (std::sscanf(text.c_str() + blank + 2, "-Y %lld +X %lld", &height, &width) != 2)
        return false;
    return setSize(d, width, height);
}

// JPEG 2000: the image size of a codestream's SIZ segment, or of the image
// header box inside a JP2 file's header box.
bool readJpeg2000Codestream(std::FILE* file, uint64_t at, Declared& d)
{
    const std::vector<unsigned char> siz = bytesAt(file, at, 4 + 2 + 2 + 16);
    if (siz.size() < 24 || big16(siz.data()) != 0xFF4F || big16(siz.data() + 2) != 0xFF51)
        return false;
    const int64_t width = int64_t(big32(siz.data() + 8)) - big32(siz.data() + 16);
    const int64_t height = int64_t(big32(siz.data() + 12)) - big32(siz.data() + 20);
    return setSize(d, width, height);
}

bool readJp2(std::FILE* file, Declared& d)
{
    const uint64_t end = fileSize(file);
    uint64_t offset = 0;
    for (int box = 0; box < 256 && offset + 8 <= end; ++box) {
        const std::vector<unsigned char> b = bytesAt(file, offset, 16);
        if (b.size() < 8)
            return false;
        uint64_t length = big32(b.data());
        uint64_t header = 8;
        if (length == 1) {
            if (b.size() < 16)
                return false;
            length = uint64_t(big32(b.data() + 8)) << 32 | big32(b.data() + 12);
            header = 16;
        } else if (length == 0) {
            length = end - offset;
        }
        if (length < header)
            return false;
        if (startsWith(b, "jp2h", 4)) {
            const std::vector<unsigned char> ihdr = bytesAt(file, offset + header, 16);
            if (ihdr.size() < 16 || !startsWith(ihdr, "ihdr", 4))
                return false;
            return setSize(d, big32(ihdr.data() + 12), big32(ihdr.data() + 8));
        }
        if (startsWith(b, "jp2c", 4))
            return readJpeg2000Codestream(file, offset + header, d);
        offset += length;
    }
    return false;
}

// OpenEXR: the "dataWindow" attribute (box2i) of the header's list of
// attributes, each a name, a type name, a size and its value.
bool readExr(std::FILE* file, Declared& d)
{
    uint64_t offset = 8;
    for (int attribute = 0; attribute < 1024; ++attribute) {
        const std::vector<unsigned char> b = bytesAt(file, offset, 256 + 256 + 4);
        const auto name = std::find(b.begin(), b.end(), 0);
        if (name == b.end() || name == b.begin())
            return false; // no terminated name, or the end of the header
        const auto type = std::find(name + 1, b.end(), 0);
        if (type == b.end() || b.end() - type < 5)
            return false;
        const uint32_t size = little32(&*(type + 1));
        const uint64_t value = offset + uint64_t(type + 5 - b.begin());
        if (std::string(b.begin(), name) == "dataWindow" && std::string(name + 1, type) == "box2i" && size == 16) {
            const std::vector<unsigned char> box = bytesAt(file, value, 16);
            if (box.size() < 16)
                return false;
            const auto i32 = [&box](int k) { return int64_t(int32_t(little32(box.data() + k * 4))); };
            return setSize(d, i32(2) - i32(0) + 1, i32(3) - i32(1) + 1);
        }
        offset = value + size;
    }
    return false;
}

} // namespace

Declared read(std::FILE* file)
{
    Declared d;
    const std::vector<unsigned char> head = bytesAt(file, 0, 32);
    // Memory the decoder holds beside the 8-bit BGR picture, per pixel.
    uint64_t extraPerPixel = 0;
    uint64_t extraBytes = 0;
    int depthBytes = 1;
    JpegFrame frame;
    bool known = false;
    const char* format = nullptr; // the format the first bytes name, with its article
    if (startsWith(head, "\x89PNG\r\n\x1a\n")) {
        format = "a PNG";
        int bitDepth = 8;
        known = readPng(file, d, bitDepth);
        depthBytes = bitDepth > 8 ? 2 : 1;
    } else if (startsWith(head, "\xFF\xD8\xFF")) {
        format = "a JPEG";
        d.jpeg = true;
        known = readJpeg(file, d, frame);
        if (known && d.progressive)
            extraBytes = frame.paddedBlocks * 64 * sizeof(short);
        // Every Huffman-coded block takes at least one bit.
        d.holdsPicture = !frame.huffman || fileSize(file) >= (frame.blocks + 7) / 8;
    } else if (startsWith(head, "BM")) {
        format = "a BMP";
        known = readBmp(file, d);
    } else if (startsWith(head, "RIFF") && startsWith(head, "WEBPVP8", 8)) {
        format = "a WebP";
        known = readWebp(head, d);
    } else if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && std::isspace(head[2])) {
        format = "a Netpbm";
        known = readNetpbm(file, d);
    } else if (startsWith(head, "P7") && head.size() >= 3 && std::isspace(head[2])) {
        format = "a PAM";
        known = readPam(file, d);
    } else if ((startsWith(head, "PF") || startsWith(head, "Pf")) && head.size() >= 3 && std::isspace(head[2])) {
        format = "a PFM";
        known = readNetpbm(file, d);
        extraPerPixel = 12; // the floating-point picture
    } else if (head.size() >= 4 &&
               (std::memcmp(head.data(), "II\x2a\0", 4) == 0 || std::memcmp(head.data(), "MM\0\x2a", 4) == 0 ||
                std::memcmp(head.data(), "II\x2b\0", 4) == 0 || std::memcmp(head.data(), "MM\0\x2b", 4) == 0)) {
        format = "a TIFF";
        TiffSamples samples;
        known = readTiff(file, head[0] == 'I', head[2] == 0x2b || head[3] == 0x2b, d, samples);
        d.notRead = tiffNotRead(samples);
        d.deepSamples = readAtSampleDepth(samples);
        // Strips or tiles are decoded into a buffer of up to four samples;
        // samples read at their depth are decoded whole so first.
        const uint64_t sampleBytes = uint64_t(std::max(1, (samples.bits + 7) / 8));
        extraPerPixel = 4 * sampleBytes + (d.deepSamples ? uint64_t(std::min(samples.perPixel, 4)) * sampleBytes : 0);
    } else if (startsWith(head, "\x59\xA6\x6A\x95")) {
        format = "a Sun raster";
        known = readSunRaster(file, d);
    } else if (startsWith(head, "#?RGBE") || startsWith(head, "#?RADIANCE")) {
        format = "a Radiance HDR";
        known = readHdr(file, d);
        extraPerPixel = 12; // the floating-point picture
    } else if (startsWith(head, "\xFF\x4F\xFF\x51")) {
        format = "a JPEG 2000";
        known = readJpeg2000Codestream(file, 0, d);
        extraPerPixel = 16; // 32-bit samples of up to four components
    } else if (head.size() >= 12 && std::memcmp(head.data(), "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) {
        format = "a JPEG 2000";
        known = readJp2(file, d);
        extraPerPixel = 16;
    } else if (startsWith(head, "\x76\x2f\x31\x01")) {
        format = "an OpenEXR";
        known = readExr(file, d);
        extraPerPixel = 16; // the half- or single-float picture
    }
    std::rewind(file);
    d.known = known;
    if (!known) {
        if (head.empty())
            d.notRead = "the file is empty";
        else if (format)
            d.notRead = std::string("it is ") + format + " file whose header is damaged or cut short";
        else
            d.notRead = otherKind(head);
        return d;
    }
    if (!withinDecoderLimits(d)) {
        d.decodeBytes = UINT64_MAX;
        return d;
    }
    const uint64_t pixels = uint64_t(d.width) * uint64_t(d.height);
    // A picture with alpha is decoded whole with its channels at their depth,
    // then brought to 8 bits, its alpha plane taken and the colour kept.
    const uint64_t perPixel = d.alpha ? std::max<uint64_t>(4 * depthBytes + 4, 4 + 1 + 3) : 3 + extraPerPixel;
    d.decodeBytes = pixels * perPixel + extraBytes;
    return d;
}

bool withinDecoderLimits(const Declared& declared)
{
    const int64_t maxSide = int64_t(1) << 20;
    const uint64_t maxPixels = uint64_t(1) << 30;
    return declared.width <= maxSide && declared.height <= maxSide &&
           uint64_t(declared.width) * uint64_t(declared.height) <= maxPixels;
}

} // namespace image_header
