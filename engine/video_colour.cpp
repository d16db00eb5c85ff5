// BGR to and from the YUV of video streams, in the coding the stream states.
#include "video_colour.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace video_colour {

namespace {

// swscale's coefficient table for a matrix; the ones it has no table for
// (YCgCo, reserved values) as BT.601, as players read them.
const int* coefficients(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709:
        return sws_getCoefficients(SWS_CS_ITU709);
    case AVCOL_SPC_FCC:
        return sws_getCoefficients(SWS_CS_FCC);
    case AVCOL_SPC_SMPTE240M:
        return sws_getCoefficients(SWS_CS_SMPTE240M);
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return sws_getCoefficients(SWS_CS_BT2020);
    default:
        return sws_getCoefficients(SWS_CS_ITU601);
    }
}

// The format laid out like `format` without the range in its name: the
// full-range ("J") formats are their plain YUV namesakes in full range
// (swscale takes the range from the coding and warns about the J names).
AVPixelFormat withoutRange(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return static_cast<AVPixelFormat>(format);
    }
}

// Colours coded as luma and chroma (and not RGB, grey or a palette).
bool isYuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

} // namespace

AVColorSpace matrixForSize(int width, int height)
{
    return width >= 1280 || height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

Coding ofFrame(const AVFrame& frame)
{
    Coding c;
    c.matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? matrixForSize(frame.width, frame.height) : frame.colorspace;
    c.fullRange = frame.color_range == AVCOL_RANGE_JPEG || withoutRange(frame.format) != frame.format;
    return c;
}

Converter::Converter() : picture(av_frame_alloc())
{}

Converter::~Converter() = default;

int Converter::prepare(int w, int h, AVPixelFormat src, AVPixelFormat dst, Coding yuv)
{
    if (scaler && w == width && h == height && src == from && dst == to && yuv == coding)
        return 0;
    scaler.reset();
    Handle<SwsContext, sws_freeContext> made(sws_alloc_context());
    if (!made || !picture)
        return AVERROR(ENOMEM);
    SwsContext* c = made.get();
    // A 2K or 4K picture takes a single core several milliseconds.
    const int threads = std::max(1, std::min(av_cpu_count(), 4));
    // Accurate rounding: without it levels come out up to 2-5 steps off
    // (grey 128 written as BT.709 played back as 124, 126, 126), and
    // without full chroma interpolation the way back to RGB reads its
    // colours from rounded tables, up to 2 levels low. Chroma is filtered
    // bilinearly both ways.
    const int64_t flags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT;
    const std::pair<const char*, int64_t> settings[] = {
        {"srcw", w}, {"srch", h},         {"src_format", src},  {"dstw", w},
        {"dsth", h}, {"dst_format", dst}, {"sws_flags", flags}, {"threads", threads},
    };
    for (const auto& [name, value] : settings) {
        if (const int result = av_opt_set_int(c, name, value, 0); result < 0)
            return result;
    }
    if (const int result = sws_init_context(c, nullptr, nullptr); result < 0)
        return result;
    // The YUV side in the stream's coding; RGB is always full range. Grey
    // and RGB sources keep swscale's own reading.
    const int* table = coefficients(yuv.matrix);
    if (isYuv(src))
        sws_setColorspaceDetails(c, table, yuv.fullRange, table, 1, 0, 1 << 16, 1 << 16);
    else if (isYuv(dst))
        sws_setColorspaceDetails(c, table, 1, table, yuv.fullRange, 0, 1 << 16, 1 << 16);
    scaler = std::move(made);
    width = w;
    height = h;
    from = src;
    to = dst;
    coding = yuv;
    return 0;
}

// The picture's rows as a frame that refers to them without owning them
// (sws_scale_frame() takes frames with buffers; a frame without one would
// be copied first).
static int borrow(AVFrame& frame, const cv::Mat& bgr, int flags)
{
    const size_t bytes = bgr.step[0] * size_t(bgr.rows - 1) + size_t(bgr.cols) * bgr.elemSize();
    frame.buf[0] = av_buffer_create(
        bgr.data, bytes, [](void*, uint8_t*) {}, nullptr, flags);
    if (!frame.buf[0])
        return AVERROR(ENOMEM);
    frame.format = AV_PIX_FMT_BGR24;
    frame.width = bgr.cols;
    frame.height = bgr.rows;
    frame.data[0] = bgr.data;
    frame.linesize[0] = static_cast<int>(bgr.step[0]);
    return 0;
}

int Converter::toBgr(const AVFrame& frame, cv::Mat& bgr)
{
    const AVPixelFormat format = withoutRange(frame.format);
    const int made = prepare(frame.width, frame.height, format, AV_PIX_FMT_BGR24, ofFrame(frame));
    if (made < 0)
        return made;
    bgr.create(frame.height, frame.width, CV_8UC3);
    if (const int result = borrow(*picture, bgr, 0); result < 0)
        return result;
    // The frame as the converter was made for it.
    AVFrame* source = av_frame_clone(&frame);
    if (!source) {
        av_frame_unref(picture.get());
        return AVERROR(ENOMEM);
    }
    source->format = format;
    const int converted = sws_scale_frame(scaler.get(), picture.get(), source);
    av_frame_free(&source);
    av_frame_unref(picture.get());
    return std::min(converted, 0);
}

int Converter::fromBgr(const cv::Mat& bgr, AVFrame& frame, Coding yuv)
{
    const int made = prepare(bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, static_cast<AVPixelFormat>(frame.format), yuv);
    if (made < 0)
        return made;
    if (const int result = borrow(*picture, bgr, AV_BUFFER_FLAG_READONLY); result < 0)
        return result;
    const int converted = sws_scale_frame(scaler.get(), &frame, picture.get());
    av_frame_unref(picture.get());
    return std::min(converted, 0);
}

} // namespace video_colour
