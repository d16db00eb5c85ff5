// Picture files of the hostile kinds, made in memory by the tests: a few
// hundred bytes of a real small picture whose header declares a picture far
// larger, and transparent pictures (alpha channel or tRNS) cut short.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <vector>

namespace crafted {

inline QByteArray encoded(const cv::Mat& picture, const char* extension, const std::vector<int>& params = {})
{
    std::vector<uchar> bytes;
    cv::imencode(extension, picture, bytes, params);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

inline cv::Mat noise(int channels)
{
    cv::Mat m(16, 16, CV_8UC(channels));
    cv::randu(m, 0, 256);
    return m;
}

inline uint32_t crc32(const char* bytes, int n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        c ^= uint8_t(bytes[i]);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void putBig32(QByteArray& b, int at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = char(v >> (24 - 8 * k));
}

// A 16×16 PNG (RGB, or RGBA with `alpha`) whose IHDR, with a correct
// checksum, declares width × height.
inline QByteArray pngDeclaring(uint32_t width, uint32_t height, bool alpha = false)
{
    QByteArray png = encoded(noise(alpha ? 4 : 3), ".png");
    putBig32(png, 16, width);
    putBig32(png, 20, height);
    putBig32(png, 29, crc32(png.constData() + 12, 17));
    return png;
}

// A 16×16 JPEG, baseline or progressive, whose frame header declares
// width × height (each at most 65535).
inline QByteArray jpegDeclaring(int width, int height, bool progressive)
{
    QByteArray jpeg = encoded(noise(3), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0});
    for (int i = 2; i + 9 < jpeg.size();) {
        const uint8_t marker = uint8_t(jpeg[i + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width);
            break;
        }
        i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
    }
    return jpeg;
}

// The first `percent` of a transparent picture's file.
inline QByteArray cutTransparent(const char* extension, int percent)
{
    const QByteArray whole = encoded(noise(4), extension, {cv::IMWRITE_WEBP_QUALITY, 101});
    return whole.left(whole.size() * percent / 100);
}

// The first `percent` of a palette PNG whose transparency is in a tRNS chunk.
inline QByteArray cutPalettePng(int percent)
{
    QImage indexed(16, 16, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgba(200, 10, 10, 255)});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            indexed.setPixel(x, y, (x * y) % 3 == 0 ? 0 : 1);
    QByteArray whole;
    QBuffer buffer(&whole);
    buffer.open(QIODevice::WriteOnly);
    indexed.save(&buffer, "PNG");
    return whole.left(whole.size() * percent / 100);
}

} // namespace crafted
