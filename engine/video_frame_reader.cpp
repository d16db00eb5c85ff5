// Decoding a source video's frames into upright BGR pictures with the
// stream's own colours, and their times from the decoded frames.
#include "video_frame_reader.h"

#include "c_handle.h"
#include "media_files.h"
#include "media_source.h"
#include "video_colour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
}

#include <QFile>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace {

using CodecContextPtr = HandleRef<AVCodecContext, avcodec_free_context>;
using FramePtr = HandleRef<AVFrame, av_frame_free>;
using PacketPtr = HandleRef<AVPacket, av_packet_free>;

// Frames in a row that may fail to decode before the rest of the video is
// given up.
constexpr int kDecodeAttempts = 64;

double toDouble(AVRational r)
{
    return r.num == 0 || r.den == 0 ? 0.0 : double(r.num) / double(r.den);
}

// The clockwise turn (0, 90, 180 or 270) that the stream's display matrix
// asks for; 0 without one.
int displayRotation(const AVStream* video)
{
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    // The matrix turns the picture counter-clockwise by this angle.
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(angle))
        return 0;
    const int quarters = static_cast<int>(std::lround(-angle / 90.0));
    return ((quarters % 4) + 4) % 4 * 90;
}

} // namespace

struct VideoFrameReader::Impl {
    InputContextPtr input;
    AVStream* video = nullptr;
    CodecContextPtr decoder;
    FramePtr frame;
    PacketPtr packet;
    video_colour::Converter converter;
    int rotation = 0;
    cv::Mat stored;        // a frame to be turned, as decoded
    bool draining = false; // the end of the file was reached; the decoder hands over what it holds
    bool ended = false;
    FrameTime time;
    bool timed = false; // a frame has been read

    bool openDecoder();
    bool decodeNext();
    FrameTime timeOfFrame() const;
};

bool VideoFrameReader::Impl::openDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    if (!codec)
        return false;
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), video->codecpar) < 0)
        return false;
    // One thread per core; more than 16 do not help.
    decoder->thread_count = std::min(av_cpu_count(), 16);
    decoder->pkt_timebase = video->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return false;
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    return frame && packet;
}

// The next decoded frame into `frame`.
bool VideoFrameReader::Impl::decodeNext()
{
    if (ended)
        return false;
    int failures = 0;
    for (;;) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0)
            return true;
        if (received == AVERROR_EOF || draining) {
            ended = true;
            return false;
        }
        // A frame that could not be decoded (FFmpeg has logged why).
        if (received != AVERROR(EAGAIN) && ++failures > kDecodeAttempts) {
            ended = true;
            return false;
        }
        // The decoder wants the next packet of the video stream.
        int sent = 0;
        for (;;) {
            av_packet_unref(packet.get());
            const int read = av_read_frame(input.get(), packet.get());
            if (read == AVERROR(EAGAIN))
                continue;
            if (read < 0) {
                draining = true;
                sent = avcodec_send_packet(decoder.get(), nullptr);
                break;
            }
            if (packet->stream_index == video->index) {
                sent = avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                break;
            }
        }
        if (sent < 0 && !draining) {
            ended = true;
            return false;
        }
    }
}

// The time of the decoded frame in `frame`. The decoder gives each frame the
// presentation time and duration of its own packet, also the frames it
// hands over late (reordered, or at the end of the file).
VideoFrameReader::FrameTime VideoFrameReader::Impl::timeOfFrame() const
{
    const double base = toDouble(video->time_base);
    const double rate = toDouble(av_guess_frame_rate(input.get(), video, nullptr));
    const double nominal = rate > 0.0 ? 1.0 / rate : 0.0;
    FrameTime t;
    const int64_t at = frame->best_effort_timestamp;
    if (at != AV_NOPTS_VALUE) {
        const int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
        t.seconds = double(at - start) * base;
    } else if (timed) {
        t.seconds = time.seconds + (time.duration > 0.0 ? time.duration : nominal);
    }
    t.duration = frame->pkt_duration > 0 ? double(frame->pkt_duration) * base : nominal;
    return t;
}

VideoFrameReader::VideoFrameReader() : impl(std::make_unique<Impl>())
{}

VideoFrameReader::~VideoFrameReader() = default;

bool VideoFrameReader::open(const QString& path)
{
    impl = std::make_unique<Impl>();
    Impl& d = *impl;
    const QString name = media_files::videoFileName(path);
    if (name.isEmpty())
        return false;
    d.input = openLocalMedia(QFile::encodeName(name).toStdString());
    d.video = mainVideoStream(d.input.get());
    if (!d.video || !d.openDecoder()) {
        impl = std::make_unique<Impl>();
        return false;
    }
    for (unsigned i = 0; i < d.input->nb_streams; ++i) {
        if (d.input->streams[i] != d.video)
            d.input->streams[i]->discard = AVDISCARD_ALL;
    }
    d.rotation = displayRotation(d.video);
    return true;
}

bool VideoFrameReader::isOpened() const
{
    return impl->decoder != nullptr;
}

double VideoFrameReader::fps() const
{
    if (!isOpened())
        return 0.0;
    return toDouble(av_guess_frame_rate(impl->input.get(), impl->video, nullptr));
}

int64_t VideoFrameReader::frameCount() const
{
    if (!isOpened())
        return 0;
    const AVStream* video = impl->video;
    if (video->nb_frames != 0)
        return video->nb_frames;
    // Estimated from the duration: the container's, else the stream's.
    const AVFormatContext* input = impl->input.get();
    double duration = input->duration != AV_NOPTS_VALUE ? double(input->duration) / AV_TIME_BASE : 0.0;
    if (duration <= 0.0 && video->duration != AV_NOPTS_VALUE)
        duration = double(video->duration) * toDouble(video->time_base);
    const double estimate = std::floor(duration * fps() + 0.5);
    return std::isfinite(estimate) && std::abs(estimate) < 9.0e15 ? static_cast<int64_t>(estimate) : 0;
}

int64_t VideoFrameReader::announcedFrames() const
{
    return isOpened() ? std::max<int64_t>(impl->video->nb_frames, 0) : 0;
}

int VideoFrameReader::rotation() const
{
    return impl->rotation;
}

int VideoFrameReader::width() const
{
    if (!isOpened())
        return 0;
    const AVCodecParameters* stored = impl->video->codecpar;
    return impl->rotation % 180 == 0 ? stored->width : stored->height;
}

int VideoFrameReader::height() const
{
    if (!isOpened())
        return 0;
    const AVCodecParameters* stored = impl->video->codecpar;
    return impl->rotation % 180 == 0 ? stored->height : stored->width;
}

bool VideoFrameReader::read(cv::Mat& bgr)
{
    if (!isOpened())
        return false;
    Impl& d = *impl;
    for (;;) {
        if (!d.decodeNext())
            return false;
        const FrameTime time = d.timeOfFrame();
        const int converted = d.converter.toBgr(*d.frame, d.rotation == 0 ? bgr : d.stored);
        av_frame_unref(d.frame.get());
        if (converted != 0) {
            // A frame the converter cannot take is left out, like one that
            // does not decode.
            continue;
        }
        if (d.rotation != 0) {
            cv::rotate(d.stored, bgr,
                       d.rotation == 90    ? cv::ROTATE_90_CLOCKWISE
                       : d.rotation == 180 ? cv::ROTATE_180
                                           : cv::ROTATE_90_COUNTERCLOCKWISE);
        }
        d.time = time;
        d.timed = true;
        return true;
    }
}

VideoFrameReader::FrameTime VideoFrameReader::frameTime() const
{
    return impl->time;
}
