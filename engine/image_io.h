// Reading and writing the still pictures of an image job: decoding with the
// alpha channel where the file has one and with the decoder's report of
// damaged data, writing through a temporary file with the system's reason
// on failure, and the in-place pixel steps that spare whole-picture copies.
#pragma once

#include "image_header.h"

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <string>

namespace image_io {

struct Decoded {
    cv::Mat bgr;           // 8-bit BGR; empty when the file cannot be decoded
    cv::Mat alpha;         // 8-bit, the size of bgr; empty for an opaque picture
    std::string damage;    // what the decoder reported of damaged data, if anything
    bool tooLarge = false; // not decoded: it takes (or took) more memory than the process may use
};

// What the file's header declares, read without decoding; nothing is known
// of a file that cannot be opened as a regular file.
image_header::Declared declared(const QString& path);

// Decodes a still picture. Its header is read first: a file of a format the
// header reader does not know, a JPEG file too short for its picture and a
// picture whose decoding would take more memory than the process may use
// (tooLarge) are not decoded at all. PNG and WebP files that can carry
// transparency are read with their alpha channel (dropped again when every
// pixel is opaque); everything else exactly as cv::imread does in colour
// mode. For a JPEG file the compressed data is checked first, so that a
// truncated or damaged file, which decodes with its missing part grey, says
// so. Throws nothing: any failure of the decoder gives an empty picture
// (tooLarge when the decoder ran out of memory).
Decoded decode(const QString& path);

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
// on white, in RGB888 without a second copy. Null when it cannot be read.
QImage readForDisplay(const QString& path);

} // namespace image_io
