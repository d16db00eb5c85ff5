// Conversions between the engine's 8-bit BGR pictures and the YUV frames of
// video streams, with the colour matrix and range a stream states.
#pragma once

#include "c_handle.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace cv {
class Mat;
}

namespace video_colour {

// How a stream's YUV values stand for colours: the matrix and whether they
// span the full 0-255 range (otherwise the limited 16-235/240 one).
struct Coding {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    bool operator==(const Coding& other) const { return matrix == other.matrix && fullRange == other.fullRange; }
};

// The matrix players assume for a picture of width x height that states
// none: BT.709 for high definition (1280 columns or 720 lines and more),
// BT.601 below. The writer codes and tags its pictures with it, so a player
// shows them alike whether it reads the tag or not.
AVColorSpace matrixForSize(int width, int height);

// What a decoded frame states about itself, as players read it: a frame
// that states no matrix has the one matrixForSize() gives for its stored
// size, one that states no range is limited unless its pixel format is one
// of the full-range ("J") formats.
Coding ofFrame(const AVFrame& frame);

// Same-size conversion between 8-bit BGR and one other pixel format, exact
// to the 8-bit level: accurately rounded, chroma filtered from every pixel,
// in slices on a few threads. The converter is made for the
// first picture and made again when the size, format or coding changes.
class Converter {
public:
    Converter();
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // `frame` into `bgr` (allocated at the frame's size). 0, or FFmpeg's
    // error code.
    int toBgr(const AVFrame& frame, cv::Mat& bgr);
    // `bgr` into `frame`, whose format, size and buffers are set, in the
    // given coding. 0, or FFmpeg's error code.
    int fromBgr(const cv::Mat& bgr, AVFrame& frame, Coding coding);
    // Makes the converter for width x height from `from` to `to` ahead of
    // the first picture (the conversions do when needed). 0, or FFmpeg's
    // error code.
    int prepare(int width, int height, AVPixelFormat from, AVPixelFormat to, Coding coding);

private:
    Handle<SwsContext, sws_freeContext> scaler;
    HandleRef<AVFrame, av_frame_free> picture; // borrows the BGR picture during a conversion
    int width = 0;
    int height = 0;
    AVPixelFormat from = AV_PIX_FMT_NONE;
    AVPixelFormat to = AV_PIX_FMT_NONE;
    Coding coding;
};

} // namespace video_colour
