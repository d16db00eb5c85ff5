// What a still picture's file says of itself in its header, read without
// decoding anything: the picture's size, whether it carries transparency,
// and the memory that decoding it takes. The formats are those the image
// decoder (OpenCV's imread) reads, recognised by their first bytes as the
// decoder recognises them, whatever the file's name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace image_header {

struct Declared {
    // A format the decoder reads, whose header was read whole and names a
    // picture of at least one pixel. DICOM files, which the decoder can also
    // read, keep their size in a data set and count as unknown.
    bool known = false;
    int64_t width = 0;
    int64_t height = 0;
    // PNG or WebP with transparency (decoded with its alpha channel).
    bool alpha = false;
    bool jpeg = false;
    bool progressive = false; // progressive JPEG
    // The most memory that decoding the picture holds at once: the picture
    // itself and what the format's decoder keeps beside it (a progressive
    // JPEG's coefficients, the full-depth or floating-point copy of the
    // formats decoded through one, the alpha channel's planes).
    uint64_t decodeBytes = 0;
    // False for a JPEG file too short to hold even one bit of each 8×8 block
    // of its declared picture: all but its first rows are missing, and
    // decoding it would fill a picture of the declared size with grey.
    bool holdsPicture = true;
    // A TIFF whose samples the decoder reads only at their own depth (32-bit
    // floating point, 64-bit floating-point grey, 10, 12 or 14 bits): the
    // picture is decoded so and brought to 8 bits afterwards.
    bool deepSamples = false;
    // What the file is and why the decoder does not read it, when its first
    // bytes or its header tell ("it is a TIFF of 16-bit floating-point
    // samples, which the image decoder does not read", "it is an MP4 or
    // QuickTime video, not a picture ..."); empty otherwise. Such a file is
    // never decoded.
    std::string notRead;
};

// Reads the header of the file from its start; the file is left positioned
// at its start. Never decodes picture data.
Declared read(std::FILE* file);

// Whether the decoder takes a picture of this size at all (it refuses
// sides above 2^20 and more than 2^30 pixels before decoding).
bool withinDecoderLimits(const Declared& declared);

} // namespace image_header
