#include "h264_mp4_writer.h"

#include "c_handle.h"
#include "media_source.h"
#include "output_file.h"
#include "video_colour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr AVRational kMicroseconds{1, 1000000};

void warn(const std::string& what)
{
    std::cerr << "warning: H264 writer: " << what << '\n';
}

// FFmpeg's text for one of its error codes (what av_err2str gives in C).
std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A step that failed, and FFmpeg's reason.
void warn(const std::string& what, int code)
{
    warn(what + ": " + errorText(code));
}

// Owners of the FFmpeg handles.
struct OutputContextDeleter {
    void operator()(AVFormatContext* ctx) const
    {
        if (!ctx)
            return;
        if (ctx->pb && ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE))
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using CodecContextPtr = HandleRef<AVCodecContext, avcodec_free_context>;
using FramePtr = HandleRef<AVFrame, av_frame_free>;
using PacketPtr = HandleRef<AVPacket, av_packet_free>;

// Sample aspect ratio that keeps the source's display aspect at the output
// size; {0, 1} (square) for a source with square or unknown pixels.
AVRational outputSampleAspect(AVFormatContext* input, AVStream* video, int outWidth, int outHeight)
{
    if (!video)
        return {0, 1};
    const AVRational sar = av_guess_sample_aspect_ratio(input, video, nullptr);
    const int srcWidth = video->codecpar->width;
    const int srcHeight = video->codecpar->height;
    if (sar.num <= 0 || sar.den <= 0 || sar.num == sar.den || srcWidth <= 0 || srcHeight <= 0)
        return {0, 1};
    int num = 0;
    int den = 0;
    av_reduce(&num, &den, int64_t(sar.num) * srcWidth * outHeight, int64_t(sar.den) * srcHeight * outWidth, 65535);
    if (num <= 0 || den <= 0)
        return {0, 1};
    return {num, den};
}

// The presentation time at which the source's video starts.
int64_t videoStartTime(AVFormatContext* input, AVStream* video, AVRational timeBase)
{
    if (video && video->start_time != AV_NOPTS_VALUE)
        return av_rescale_q(video->start_time, video->time_base, timeBase);
    if (input && input->start_time != AV_NOPTS_VALUE)
        return av_rescale_q(input->start_time, AV_TIME_BASE_Q, timeBase);
    return 0;
}

// The frame threads the encoder is given for pictures of width x height;
// 0 leaves libx264's own choice.
int frameThreads(int width, int height)
{
    return int64_t(width) * height >= int64_t(2560) * 1440 ? 3 : 0;
}

// The errno value inside an FFmpeg error code; 0 for FFmpeg's own codes.
int systemErrorOf(int code)
{
    return (code < 0 && code > -4096) ? -code : 0;
}

// The time base of the encoder: the source's own video time base, so that
// its frames keep their exact times, when it resolves at least one frame at
// the nominal rate; otherwise one tick per nominal frame.
AVRational encoderTimeBase(const AVStream* sourceVideo, AVRational rate)
{
    const AVRational frame = av_inv_q(rate);
    if (sourceVideo) {
        const AVRational base = sourceVideo->time_base;
        if (base.num > 0 && base.den > 0 && base.den <= 10000000 && av_cmp_q(base, frame) <= 0)
            return base;
    }
    return frame;
}

} // namespace

// A frame given to the encoder whose packet has not gone into the file yet.
struct SentFrame {
    int64_t pts;
    int64_t duration; // as the source states it; 0 when unknown
    bool encoded;     // its packet has left the encoder
};

struct H264Mp4Writer::Impl {
    OutputContextPtr outputContext;
    CodecContextPtr encoder;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    InputContextPtr audioInput;
    AVStream* audioInputStream = nullptr;
    video_colour::Converter converter; // BGR to the frame's YUV, in the coding the stream is tagged with
    bool converterReady = false;
    FramePtr frame;
    PacketPtr audioPacket;
    std::string path;
    int width = 0;
    int height = 0;
    int64_t frameCount = 0;
    bool audioPending = false;
    bool completed = false;
    bool headerWritten = false;

    OutputFile output;            // the file being written, put in place when complete
    bool finishAttempted = false; // flushing and the trailer run at most once
    int systemError = 0;          // errno behind the last failure

    // The output's time 0 is where the source's first stream (video or the
    // copied audio) starts; the video starts `videoLead` encoder ticks later.
    int64_t audioOffset = 0; // the output's time 0, in the source audio stream's time base
    int64_t videoLead = 0;
    int64_t nominalTicks = 1; // one frame at the nominal rate, in encoder ticks
    AVRational rate{25, 1};
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t lastInterval = 0; // between the last two frames given to the encoder

    // Frames leave the encoder in decoding order. A packet is held back until
    // every frame shown before it has left the encoder too, so the file holds
    // an unbroken run of frames from the first at every moment, with the
    // sound up to the last of them.
    std::deque<SentFrame> sent;
    std::vector<PacketPtr> held;
    std::vector<PacketPtr> spare; // emptied packets, used again
    int64_t heldLatest = AV_NOPTS_VALUE;
    int64_t framesMuxed = 0;
    int64_t muxedEnd = 0;    // end of the last frame in the file, in encoder ticks
    AVRational ticks{1, 25}; // the encoder's time base

    // The steps of open(); each one says on failure what failed and why.
    bool createMuxer();
    bool openEncoder(const Options& options, AVFormatContext* input, AVStream* inputVideo);
    bool addVideoStream();
    bool allocateAudioPacket();
    void addAudioTrack(InputContextPtr input, AVStream* inputVideo);
    bool openOutputFile();
    bool writeHeader();
    bool prepareFrames();
    video_colour::Coding coding() const { return {encoder->colorspace, encoder->color_range == AVCOL_RANGE_JPEG}; }

    AVStream* storableAudioStream(AVFormatContext* input) const;
    bool addAudioStream();
    bool startOverWithoutAudio();
    bool readNextAudio();
    void sendAudioUpTo(int64_t limitUs);
    bool encode(const cv::Mat& bgr, int64_t pts, int64_t duration);
    PacketPtr freshPacket();
    bool drainEncoder();
    bool keepPacket(PacketPtr packet);
    bool muxHeld();
    bool complete();
    void noteError(int code);
    void dropAudio();
    void discardOutput();
};

bool H264Mp4Writer::Impl::createMuxer()
{
    AVFormatContext* raw = nullptr;
    const int result = avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str());
    if (result < 0 || !raw) {
        warn("alloc mux context", result < 0 ? result : AVERROR(ENOMEM));
        return false;
    }
    outputContext.reset(raw);
    // A format that opens its own files (image sequences, playlists) cannot
    // be written under a temporary name and moved into place.
    if (outputContext->oformat->flags & AVFMT_NOFILE) {
        warn(std::string("open output file: ") + outputContext->oformat->name + " writes files of its own");
        return false;
    }
    return true;
}

// libx264 at the stored size and rate, with the pixel aspect and, where it
// resolves single frames, the time base of the input's video.
bool H264Mp4Writer::Impl::openEncoder(const Options& options, AVFormatContext* input, AVStream* inputVideo)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        warn("libx264 encoder not found");
        return false;
    }
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) {
        warn("alloc encoder/stream", AVERROR(ENOMEM));
        return false;
    }
    AVCodecContext* enc = encoder.get();
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = encoderTimeBase(inputVideo, rate);
    enc->framerate = rate;
    // The stream's parameter sets go into the container's header where it
    // has a place for them (MP4, MKV), and before every key frame otherwise.
    if (outputContext->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The tags say what was written: the matrix and range of the conversion
    // (the matrix players assume for the size, so that a player that ignores
    // the tag shows the same colours), and the source's primaries and
    // transfer, which the pictures keep.
    enc->colorspace = video_colour::matrixForSize(width, height);
    enc->color_range = AVCOL_RANGE_MPEG;
    if (inputVideo) {
        enc->color_primaries = inputVideo->codecpar->color_primaries;
        enc->color_trc = inputVideo->codecpar->color_trc;
    }
    enc->sample_aspect_ratio = outputSampleAspect(input, inputVideo, width, height);

    Dictionary encoderOptions;
    if (!options.preset.empty())
        encoderOptions.set("preset", options.preset);
    if (options.bitrateKbps >= 1)
        enc->bit_rate = int64_t(options.bitrateKbps) * 1000;
    else if (options.crf >= 0)
        encoderOptions.set("crf", std::to_string(options.crf));
    // Each of libx264's frame threads (by default one and a half per core)
    // keeps pictures of its own in flight: at 3840x2160 twelve of them take
    // about 0.6 GB more than three, at 2560x1440 about 0.25 GB. From
    // 2560x1440 on it gets three, which still encode faster than the model
    // makes the frames; the model keeps the other cores busy.
    if (const int threads = frameThreads(width, height); threads > 0)
        encoderOptions.set("threads", std::to_string(threads));
    const int result = avcodec_open2(enc, codec, encoderOptions.ptr());
    if (result < 0) {
        warn("open libx264", result);
        return false;
    }
    ticks = enc->time_base;
    nominalTicks = std::max<int64_t>(av_rescale_q(1, av_inv_q(rate), ticks), 1);
    return true;
}

// The video stream, described by the open encoder.
bool H264Mp4Writer::Impl::addVideoStream()
{
    videoStream = avformat_new_stream(outputContext.get(), nullptr);
    if (!videoStream) {
        warn("alloc encoder/stream", AVERROR(ENOMEM));
        return false;
    }
    const int result = avcodec_parameters_from_context(videoStream->codecpar, encoder.get());
    if (result < 0) {
        warn("copy the encoder's parameters to the stream", result);
        return false;
    }
    videoStream->time_base = encoder->time_base;
    videoStream->avg_frame_rate = encoder->framerate;
    videoStream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    return true;
}

bool H264Mp4Writer::Impl::allocateAudioPacket()
{
    audioPacket.reset(av_packet_alloc());
    if (!audioPacket) {
        warn("alloc packets", AVERROR(ENOMEM));
        return false;
    }
    return true;
}

// Audio, best effort: an input without a usable track gives a video without
// audio; a track the container cannot hold is left out. The output's time 0
// is where the first of the input's video and the copied audio starts.
void H264Mp4Writer::Impl::addAudioTrack(InputContextPtr input, AVStream* inputVideo)
{
    const int64_t videoStartUs = videoStartTime(input.get(), inputVideo, kMicroseconds);
    int64_t zeroUs = videoStartUs;
    if (AVStream* audio = storableAudioStream(input.get())) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (input->streams[i] != audio)
                input->streams[i]->discard = AVDISCARD_ALL;
        }
        // Sound that starts before the picture keeps its lead.
        if (audio->start_time != AV_NOPTS_VALUE)
            zeroUs = std::min(zeroUs, av_rescale_q(audio->start_time, audio->time_base, kMicroseconds));
        audioOffset = av_rescale_q(zeroUs, kMicroseconds, audio->time_base);
        audioInputStream = audio;
        audioInput = std::move(input);
        if (addAudioStream()) {
            audioPending = readNextAudio();
        } else {
            dropAudio();
            zeroUs = videoStartUs;
        }
    }
    videoLead = av_rescale_q(videoStartUs - zeroUs, kMicroseconds, ticks);
}

// The input's main audio stream when the output container can hold its
// codec; null otherwise.
AVStream* H264Mp4Writer::Impl::storableAudioStream(AVFormatContext* input) const
{
    if (!input)
        return nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return nullptr;
    AVStream* audio = input->streams[index];
    const AVCodecID codecId = audio->codecpar->codec_id;
    if (avformat_query_codec(outputContext->oformat, codecId, FF_COMPLIANCE_NORMAL) == 0) {
        warn(std::string("audio track left out: ") + avcodec_get_name(codecId) + " cannot be stored in " +
             outputContext->oformat->name);
        return nullptr;
    }
    return audio;
}

bool H264Mp4Writer::Impl::addAudioStream()
{
    audioStream = avformat_new_stream(outputContext.get(), nullptr);
    const int result =
        audioStream ? avcodec_parameters_copy(audioStream->codecpar, audioInputStream->codecpar) : AVERROR(ENOMEM);
    if (result < 0) {
        warn("audio track left out", result);
        audioStream = nullptr;
        return false;
    }
    // The source container's tag means nothing to the output container,
    // which picks its own for the codec.
    audioStream->codecpar->codec_tag = 0;
    audioStream->time_base = audioInputStream->time_base;
    return true;
}

bool H264Mp4Writer::Impl::openOutputFile()
{
    if (!output.isOpen() && !output.open(path, OutputFile::Naming::Part)) {
        systemError = output.error();
        warn("open output file", AVERROR(systemError));
        return false;
    }
    const std::string url = "file:" + output.temporaryPath();
    const int result = avio_open(&outputContext->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        noteError(result);
        warn("open output file", result);
        return false;
    }
    return true;
}

bool H264Mp4Writer::Impl::writeHeader()
{
    int result = avformat_write_header(outputContext.get(), nullptr);
    if (result < 0 && audioStream) {
        // The container refused the audio track as it is: write the video
        // alone rather than nothing.
        warn(std::string("audio track left out: ") + avcodec_get_name(audioStream->codecpar->codec_id) +
                 " refused by " + outputContext->oformat->name,
             result);
        if (!startOverWithoutAudio())
            return false;
        result = avformat_write_header(outputContext.get(), nullptr);
    }
    if (result < 0) {
        noteError(result);
        warn("write header", result);
        return false;
    }
    headerWritten = true;
    return true;
}

// A new container, with the video stream alone, in the same temporary file.
bool H264Mp4Writer::Impl::startOverWithoutAudio()
{
    dropAudio();
    outputContext.reset();
    videoStream = nullptr;
    videoLead = 0;
    return createMuxer() && addVideoStream() && openOutputFile();
}

// The one YUV frame every picture is converted into, and the converter.
bool H264Mp4Writer::Impl::prepareFrames()
{
    frame.reset(av_frame_alloc());
    if (!frame) {
        warn("alloc frame/sws", AVERROR(ENOMEM));
        return false;
    }
    // The conversion uses the matrix and range the stream is tagged with.
    const int made = converter.prepare(width, height, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P, coding());
    if (made < 0) {
        warn("alloc frame/sws", made);
        return false;
    }
    converterReady = true;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->colorspace = encoder->colorspace;
    frame->color_range = encoder->color_range;
    frame->sample_aspect_ratio = encoder->sample_aspect_ratio;
    const int result = av_frame_get_buffer(frame.get(), 32);
    if (result < 0) {
        warn("alloc frame buffer", result);
        return false;
    }
    return true;
}

bool H264Mp4Writer::Impl::readNextAudio()
{
    AVPacket* packet = audioPacket.get();
    for (;;) {
        av_packet_unref(packet);
        const int result = av_read_frame(audioInput.get(), packet);
        if (result < 0) {
            av_packet_unref(packet);
            if (result != AVERROR_EOF)
                warn("read audio packet (the rest of the audio is left out)", result);
            return false;
        }
        if (packet->stream_index == audioInputStream->index)
            return true;
    }
}

void H264Mp4Writer::Impl::sendAudioUpTo(int64_t limitUs)
{
    const AVRational sourceBase = audioInputStream->time_base;
    while (audioPending) {
        AVPacket* packet = audioPacket.get();
        int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE) {
            ts -= audioOffset;
            if (av_rescale_q(ts, sourceBase, kMicroseconds) > limitUs)
                break;
            // Sound that ends before the output's start (encoder priming).
            if (ts + packet->duration < 0) {
                audioPending = readNextAudio();
                continue;
            }
        }
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= audioOffset;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= audioOffset;
        packet->stream_index = audioStream->index;
        packet->pos = -1;
        av_packet_rescale_ts(packet, sourceBase, audioStream->time_base);
        if (const int result = av_interleaved_write_frame(outputContext.get(), packet); result < 0) {
            warn("write audio packet (the rest of the audio is left out)", result);
            av_packet_unref(packet);
            audioPending = false;
            return;
        }
        audioPending = readNextAudio();
    }
}

void H264Mp4Writer::Impl::noteError(int code)
{
    if (code < 0)
        systemError = systemErrorOf(code);
}

PacketPtr H264Mp4Writer::Impl::freshPacket()
{
    if (spare.empty())
        return PacketPtr(av_packet_alloc());
    PacketPtr packet = std::move(spare.back());
    spare.pop_back();
    return packet;
}

// Receives what the encoder has ready.
bool H264Mp4Writer::Impl::drainEncoder()
{
    for (;;) {
        PacketPtr packet = freshPacket();
        if (!packet) {
            warn("alloc packets", AVERROR(ENOMEM));
            return false;
        }
        const int result = avcodec_receive_packet(encoder.get(), packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            spare.push_back(std::move(packet));
            return true;
        }
        if (result < 0) {
            noteError(result);
            warn("receive packet from libx264", result);
            return false;
        }
        if (!keepPacket(std::move(packet)))
            return false;
    }
}

// Holds a packet received from the encoder; once every frame up to the latest
// one held has left the encoder, the held packets go into the file.
bool H264Mp4Writer::Impl::keepPacket(PacketPtr packet)
{
    const int64_t pts = packet->pts;
    const auto frame = std::lower_bound(sent.begin(), sent.end(), pts,
                                        [](const SentFrame& f, int64_t value) { return f.pts < value; });
    if (frame != sent.end() && frame->pts == pts)
        frame->encoded = true;
    heldLatest = held.empty() ? pts : std::max(heldLatest, pts);
    held.push_back(std::move(packet));
    for (const SentFrame& f : sent) {
        if (f.pts > heldLatest)
            break;
        if (!f.encoded)
            return true;
    }
    return muxHeld();
}

bool H264Mp4Writer::Impl::muxHeld()
{
    for (PacketPtr& packet : held) {
        // A frame lasts until the next one; the last one as long as the
        // source says, or as the one before it.
        const auto next = std::upper_bound(sent.begin(), sent.end(), packet->pts,
                                           [](int64_t value, const SentFrame& f) { return value < f.pts; });
        if (next != sent.end()) {
            packet->duration = next->pts - packet->pts;
        } else {
            const int64_t stated = sent.empty() ? 0 : sent.back().duration;
            packet->duration = stated > 0 ? stated : lastInterval > 0 ? lastInterval : nominalTicks;
        }
        muxedEnd = std::max(muxedEnd, packet->pts + packet->duration);
        packet->stream_index = videoStream->index;
        av_packet_rescale_ts(packet.get(), ticks, videoStream->time_base);
        int result = av_interleaved_write_frame(outputContext.get(), packet.get());
        if (result >= 0)
            ++framesMuxed;
        // The muxer buffers its writes and does not report a failed flush
        // (disk full, file too large); the byte stream remembers it.
        if (result >= 0 && outputContext->pb && outputContext->pb->error < 0)
            result = outputContext->pb->error;
        if (result < 0) {
            // The file is broken from here on; what is held goes nowhere.
            noteError(result);
            warn("write video packet", result);
            held.clear();
            return false;
        }
    }
    // The muxer has taken the packets' contents; the emptied packets serve again.
    for (PacketPtr& packet : held)
        spare.push_back(std::move(packet));
    held.clear();
    while (!sent.empty() && sent.front().pts <= heldLatest)
        sent.pop_front();
    // The sound that goes with the pictures now in the file.
    if (audioStream)
        sendAudioUpTo(av_rescale_q(heldLatest, ticks, kMicroseconds));
    return true;
}

bool H264Mp4Writer::Impl::encode(const cv::Mat& bgr, int64_t pts, int64_t duration)
{
    if (!encoder)
        return false;
    if (!outputContext || !headerWritten || !converterReady || !frame || !frame->data[0] || finishAttempted)
        return false;
    if (bgr.cols != width || bgr.rows != height) {
        warn("frame size " + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows) + " != encoder size " +
             std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    if (bgr.type() != CV_8UC3) {
        warn("frame is not 8-bit BGR");
        return false;
    }
    if (const int result = av_frame_make_writable(frame.get()); result < 0) {
        warn("make the frame writable", result);
        return false;
    }

    if (const int converted = converter.fromBgr(bgr, *frame, coding()); converted < 0) {
        warn("convert the picture to YUV", converted);
        return false;
    }

    // Times only go forward.
    if (lastPts != AV_NOPTS_VALUE && pts <= lastPts)
        pts = lastPts + nominalTicks;
    frame->pts = pts;
    if (const int result = avcodec_send_frame(encoder.get(), frame.get()); result < 0) {
        warn("send the frame to libx264", result);
        return false;
    }
    if (lastPts != AV_NOPTS_VALUE)
        lastInterval = pts - lastPts;
    lastPts = pts;
    sent.push_back({pts, duration, false});
    ++frameCount;
    return drainEncoder();
}

// Flushes the encoder (every frame it still holds), writes the sound up to
// the end of the last picture, the trailer, and moves the file into place.
bool H264Mp4Writer::Impl::complete()
{
    if (completed)
        return true;
    if (!encoder || !outputContext || !headerWritten || finishAttempted)
        return false;
    finishAttempted = true;

    avcodec_send_frame(encoder.get(), nullptr);
    if (!drainEncoder()) {
        discardOutput(); // the failed step has said why
        return false;
    }
    if (framesMuxed == 0) {
        warn("finish the file: no frame reached it");
        discardOutput();
        return false;
    }
    if (audioPending)
        sendAudioUpTo(av_rescale_q(muxedEnd, ticks, kMicroseconds));

    const int trailer = av_write_trailer(outputContext.get());
    const int closed = outputContext->pb ? avio_closep(&outputContext->pb) : 0;
    if (trailer < 0 || closed < 0) {
        noteError(trailer < 0 ? trailer : closed);
        warn("write trailer", trailer < 0 ? trailer : closed);
        discardOutput();
        return false;
    }
    if (!output.commit()) {
        systemError = output.error();
        warn("move the finished file to " + path, AVERROR(systemError));
        return false;
    }
    completed = true;
    return true;
}

void H264Mp4Writer::Impl::dropAudio()
{
    audioStream = nullptr;
    audioPending = false;
    if (audioPacket)
        av_packet_unref(audioPacket.get());
    audioInputStream = nullptr;
    audioInput.reset();
}

void H264Mp4Writer::Impl::discardOutput()
{
    if (outputContext && outputContext->pb && !(outputContext->oformat->flags & AVFMT_NOFILE))
        avio_closep(&outputContext->pb);
    output.discard();
}

H264Mp4Writer::H264Mp4Writer() : impl(std::make_unique<Impl>())
{}

H264Mp4Writer::~H264Mp4Writer()
{
    // Anything but a successful finish() leaves the output as it was.
    if (!impl->completed)
        impl->discardOutput();
}

bool H264Mp4Writer::open(const std::string& path, const std::string& audioSourcePath, int width, int height, double fps,
                         const Options& options)
{
    Impl& d = *impl;
    d.path = path;
    // 4:2:0 pictures have even sizes.
    d.width = width & ~1;
    d.height = height & ~1;
    d.rate = av_d2q(fps, 1000000);
    if (!d.createMuxer())
        return false;

    // The source gives the audio track, the pixel aspect and the timing of
    // its streams; without it the file simply has no audio.
    InputContextPtr source = openLocalMedia(audioSourcePath);
    AVStream* sourceVideo = mainVideoStream(source.get());
    if (!d.openEncoder(options, source.get(), sourceVideo) || !d.addVideoStream() || !d.allocateAudioPacket())
        return false;
    d.addAudioTrack(std::move(source), sourceVideo);

    if (!d.openOutputFile() || !d.writeHeader() || !d.prepareFrames()) {
        d.discardOutput();
        return false;
    }
    return true;
}

bool H264Mp4Writer::write(const cv::Mat& bgr)
{
    Impl& d = *impl;
    if (!d.encoder)
        return false;
    return d.encode(bgr, d.videoLead + av_rescale_q(d.frameCount, av_inv_q(d.rate), d.ticks), 0);
}

bool H264Mp4Writer::write(const cv::Mat& bgr, double seconds, double duration)
{
    Impl& d = *impl;
    if (!d.encoder)
        return false;
    const double tick = av_q2d(d.ticks);
    const double at = std::max(seconds, 0.0) / tick;
    const double lasting = std::max(duration, 0.0) / tick;
    if (!(at < 9.0e15) || !(lasting < 9.0e15)) {
        warn("frame time out of range");
        return false;
    }
    return d.encode(bgr, d.videoLead + std::llround(at), std::llround(lasting));
}

bool H264Mp4Writer::finish()
{
    return impl->complete();
}

bool H264Mp4Writer::has_audio() const
{
    return impl->audioStream != nullptr;
}

int H264Mp4Writer::width() const
{
    return impl->width;
}

int H264Mp4Writer::height() const
{
    return impl->height;
}

int64_t H264Mp4Writer::framesInFile() const
{
    return impl->framesMuxed;
}

uint64_t H264Mp4Writer::picturesMemory(int width, int height, int64_t frames)
{
    // libx264's own thread count is one and a half per core. With preset
    // "medium" it looks 40 frames ahead and delays 3 B-frames; each frame
    // thread and the decoded picture buffer hold more. Measured at 1280x720,
    // 2560x1440 and 3840x2160: 0.33, 0.75 and 1.54 GB for a long video,
    // about 4 bytes per pixel of the padded picture per frame.
    const int threads = frameThreads(width, height);
    const int64_t threadCount = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency()) * 3 / 2;
    const int64_t held = std::min<int64_t>(std::max<int64_t>(frames, 0) + 1, 40 + 3 + 2 * threadCount + 8);
    const uint64_t padded = uint64_t(width + 64) * uint64_t(height + 64);
    return uint64_t(held) * padded * 42 / 10;
}

int H264Mp4Writer::systemError() const
{
    return impl->systemError;
}

bool H264Mp4Writer::takesName(const std::string& path)
{
    // The container open() makes, guessed from the name alone.
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!format || (format->flags & AVFMT_NOFILE))
        return false;
    const int answer = avformat_query_codec(format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL);
    if (answer >= 0)
        return answer == 1;
    // No answer: the MPEG program and transport streams carry H.264 all the same.
    const std::string name = format->name;
    return name == "mpeg" || name == "mpegts";
}

namespace {

int64_t macroblocks(int width, int height)
{
    return int64_t((width + 15) / 16) * ((height + 15) / 16);
}

} // namespace

bool H264Mp4Writer::takesFrameSize(int width, int height)
{
    // x264's own limit. (Within the level's frame size, FFmpeg's check of a
    // picture's size, about 264 megapixels, always passes.)
    constexpr int kLargestSide = 16384;
    return width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide &&
           macroblocks(width, height) <= kMostMacroblocksAFrame;
}

bool H264Mp4Writer::takesFrameRate(int width, int height, double fps)
{
    // As x264 counts them, from the rate open() gives the encoder.
    const AVRational rate = av_d2q(fps, 1000000);
    return rate.num > 0 && rate.den > 0 && macroblocks(width, height) * rate.num / rate.den <= kMostMacroblocksASecond;
}
