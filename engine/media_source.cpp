// Opening source media strictly as local files, their video facts and frame
// times, and the count of damage reports from FFmpeg.
#include "media_source.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<uint64_t> g_damageReports{0};

// Heap order with the earliest time on top.
bool later(const SourceVideo::FrameTime& a, const SourceVideo::FrameTime& b)
{
    return a.seconds > b.seconds;
}

// Decoders log from their own threads, so the count is process-wide; one
// video job runs at a time.
void countDamage(void* context, int level, const char* format, va_list args)
{
    if (context && level <= AV_LOG_ERROR) {
        const AVClass* cls = *static_cast<const AVClass* const*>(context);
        if (cls) {
            const AVClassCategory category = cls->get_category ? cls->get_category(context) : cls->category;
            if (category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_DEMUXER)
                ++g_damageReports;
        }
    }
    av_log_default_callback(context, level, format, args);
}

} // namespace

InputContextPtr openLocalMedia(const std::string& path, bool readStreamInfo)
{
    if (path.empty())
        return {};
    Dictionary options;
    options.set("protocol_whitelist", "file");
    const std::string url = "file:" + path;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, url.c_str(), nullptr, options.ptr()) < 0)
        return {};
    InputContextPtr input(raw);
    if (readStreamInfo && avformat_find_stream_info(input.get(), nullptr) < 0)
        return {};
    return input;
}

AVStream* firstVideoStream(AVFormatContext* input)
{
    if (!input)
        return nullptr;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return input->streams[i];
    }
    return nullptr;
}

SourceVideo::SourceVideo(const std::string& path) : input(openLocalMedia(path)), video(firstVideoStream(input.get()))
{
    if (!video) {
        ended = true;
        return;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i] != video)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    announced = std::max<int64_t>(video->nb_frames, 0);
    const uint8_t* matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix) {
        // The matrix turns the picture counter-clockwise by this angle.
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (std::isfinite(angle)) {
            const int quarters = static_cast<int>(std::lround(-angle / 90.0));
            turn = ((quarters % 4) + 4) % 4 * 90;
        }
    }
}

// Keeps enough packet times ahead to cover the decoder's reordering.
void SourceVideo::readAhead()
{
    constexpr size_t kAhead = 64;
    const int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        ended = true;
        return;
    }
    while (!ended && upcoming.size() < kAhead) {
        if (av_read_frame(input.get(), packet) < 0) {
            ended = true;
            break;
        }
        if (packet->stream_index == video->index && packet->pts != AV_NOPTS_VALUE) {
            const double base = av_q2d(video->time_base);
            const double duration = double(std::max<int64_t>(packet->duration, 0)) * base;
            upcoming.push_back({double(packet->pts - start) * base, duration});
            std::push_heap(upcoming.begin(), upcoming.end(), later);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

SourceVideo::FrameTime SourceVideo::nextFrameTime(double reported, bool first)
{
    readAhead();
    const auto popEarliest = [this] {
        std::pop_heap(upcoming.begin(), upcoming.end(), later);
        const FrameTime earliest = upcoming.back();
        upcoming.pop_back();
        return earliest;
    };
    if (first || reported > 0.0) {
        // Packets up to this time belong to this frame or to frames the
        // decoder could not give.
        FrameTime frame{reported, 0.0};
        while (!upcoming.empty() && upcoming.front().seconds <= reported + 1e-6) {
            const FrameTime packet = popEarliest();
            if (std::abs(packet.seconds - reported) <= 1e-6)
                frame.duration = packet.duration;
        }
        return frame;
    }
    return upcoming.empty() ? FrameTime{reported, 0.0} : popEarliest();
}

uint64_t mediaDamageReports()
{
    // Set each time: another library in the process may have put its own
    // handler in place since.
    av_log_set_callback(countDamage);
    return g_damageReports.load();
}
