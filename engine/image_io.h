// Reading and writing the still pictures of an image job: decoding with the
// alpha channel where the file has one and with the decoder's report of
// damaged data, writing through a temporary file with the system's reason
// on failure, and the in-place pixel steps that spare whole-picture copies.
#pragma once

#include "image_header.h"
#include "process_memory.h"

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <string>

namespace image_io {

struct Decoded {
    cv::Mat bgr;           // 8-bit BGR; empty when the file cannot be decoded
    cv::Mat alpha;         // 8-bit, the size of bgr; empty for an opaque picture
    std::string damage;    // what the decoder reported of damaged data, if anything
    bool tooLarge = false; // not decoded: it takes (or took) more than the decoder or the process's memory allows
    QString failure;       // why there is no picture, as whyNotDecoded words it; empty when there is one
};

// What the file's header declares, read without decoding; nothing is known
// of a file that cannot be opened as a regular file.
image_header::Declared declared(const QString& path);

// Why the picture of a file whose header reads as `header` is not decoded,
// in a phrase for the texts of the job and the window: what the file is and
// what of it the decoder does not read ("it is a TIFF of 16-bit
// floating-point samples, which the image decoder does not read", "it is an
// MP4 or QuickTime video, not a picture ..."), or, with `tooLarge` set, the
// size that the decoder or the memory the process has left (`room`) does
// not take ("20000×20000 needs 1201 MB to decode, 950 MB left within the
// address-space limit of 3000 MB set by ulimit -v"). Empty when the header
// raises no objection.
QString whyNotDecoded(const image_header::Declared& header, const process_memory::Room& room, bool& tooLarge);

// Decodes a still picture. Its header is read first: a file that
// whyNotDecoded objects to is not decoded at all. PNG and WebP files that
// can carry transparency are read with their alpha channel (dropped again
// when every pixel is opaque); TIFF files whose samples the decoder reads
// only at their depth (32-bit floating point, 10 to 14 bits) are decoded so
// and brought to 8 bits, floating point with 0 as black and 1 as white
// (values beyond clipped), as viewers show them; everything else exactly as
// cv::imread does in colour mode. For a JPEG file the compressed data is
// checked first, so that a truncated or damaged file, which decodes with its
// missing part grey, says so. Throws nothing: any failure of the decoder
// gives an empty picture and its failure text (tooLarge when the decoder ran
// out of memory).
Decoded decode(const QString& path);

// Whether a result can be written under the path's name: its suffix (of any
// case) names a format whose encoder writes 8-bit colour pictures.
bool writesName(const QString& path);

// Those formats with their suffixes, for the texts: "PNG (.png), JPEG
// (.jpg, .jpeg, .jpe), ... and Radiance HDR (.hdr, .pic)".
QString writtenFormats();

// True when the format chosen by the path's suffix stores an alpha channel
// (PNG, TIFF, WebP).
bool formatKeepsAlpha(const QString& path);

// Writes an 8-bit BGR or BGRA picture in the format of the path's suffix.
// The file is encoded into a temporary file beside the output, checked,
// flushed to disk and renamed into place, so an existing output is replaced
// whole or not at all; a missing folder is created. Returns an empty text on
// success, otherwise "Failed to write output image: " + path, followed by
// the system's reason when there is one.
QString write(const cv::Mat& image, const QString& path);

// Lays an 8-bit BGR picture over white by its alpha plane, in place.
void compositeOnWhite(cv::Mat& bgr, const cv::Mat& alpha);

// Swaps the first and third channels of an 8-bit three-channel picture in
// place (BGR to RGB and back), without a temporary copy.
void swapRedBlue(cv::Mat& image);

// The picture as an RGB888 image that takes over its pixels: they are
// turned to RGB in place and released with the last copy of the image, so a
// large source is handed to the window without a second copy.
QImage adoptAsRgbImage(cv::Mat bgr);

// A still picture as the window shows it: decoded as a job decodes it (so
// of any size the process can hold, turned upright), a transparent one laid
// on white, in RGB888 without a second copy. Null when it cannot be read,
// with the reason in `failure` when one is given (as Decoded::failure).
QImage readForDisplay(const QString& path, QString* failure = nullptr);

} // namespace image_io
