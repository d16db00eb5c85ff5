// Reading a source media file with FFmpeg's demuxer: opening it strictly as a
// local file, what its container states about the video, and the damage
// that FFmpeg reports while the file is read.
#pragma once

#include "c_handle.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstdint>
#include <string>
#include <vector>

using InputContextPtr = HandleRef<AVFormatContext, avformat_close_input>;

// Options handed to an FFmpeg call, freed with their owner.
class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&dict); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    AVDictionary** ptr() { return &dict; }
    void set(const char* key, const std::string& value) { av_dict_set(&dict, key, value.c_str(), 0); }

private:
    AVDictionary* dict = nullptr;
};

// Opens `path` as a local file and nothing else: the "file:" prefix keeps a
// name with a colon from being read as another protocol, and the whitelist
// keeps the demuxer from following references to anything but local files.
// With `readStreamInfo` the streams are probed as well (a few packets are
// read and decoded). Null when the file cannot be opened.
InputContextPtr openLocalMedia(const std::string& path, bool readStreamInfo = true);

// The first video stream, the one the frame reader decodes; null without one.
AVStream* firstVideoStream(AVFormatContext* input);

// What the container of a source video states about it, and its frames'
// presentation times read from its packets.
class SourceVideo {
public:
    explicit SourceVideo(const std::string& path);
    SourceVideo(const SourceVideo&) = delete;
    SourceVideo& operator=(const SourceVideo&) = delete;

    // Clockwise turn (0, 90, 180 or 270 degrees) that shows the stored
    // picture the way players show it.
    int rotation() const { return turn; }
    // Frame count the container states (an MP4 index does); 0 when it
    // states none.
    int64_t announcedFrames() const { return announced; }

    struct FrameTime {
        double seconds = 0.0;  // from the start of the video
        double duration = 0.0; // how long the frame is shown; 0 when unknown
    };
    // The time of the next frame the frame reader decoded, given the
    // reader's own time for it in seconds (which it reports as 0 for the
    // frames a decoder hands over late at the end of the file). Called once
    // per frame, in order, from one thread at a time.
    FrameTime nextFrameTime(double reported, bool first);

private:
    void readAhead();

    InputContextPtr input;
    AVStream* video = nullptr;
    int turn = 0;
    int64_t announced = 0;
    std::vector<FrameTime> upcoming; // packets read ahead, a heap with the earliest on top
    bool ended = false;
};

// Reports of damaged input (FFmpeg's demuxers and decoders logging at error
// level or worse) counted since the program started. The first call starts
// counting; every call makes sure the count is kept, and FFmpeg's messages
// still reach standard error as before.
uint64_t mediaDamageReports();
