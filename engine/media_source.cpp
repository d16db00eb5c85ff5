// Opening source media strictly as local files, their video stream, and the
// count of damage reports from FFmpeg.
#include "media_source.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>

namespace {

std::atomic<uint64_t> g_damageReports{0};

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

AVStream* mainVideoStream(AVFormatContext* input)
{
    if (!input)
        return nullptr;
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return index >= 0 ? input->streams[index] : nullptr;
}

uint64_t mediaDamageReports()
{
    // Set each time: another library in the process may have put its own
    // handler in place since.
    av_log_set_callback(countDamage);
    return g_damageReports.load();
}
