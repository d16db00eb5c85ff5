// Reading a source media file with FFmpeg's demuxer: opening it strictly as a
// local file, picking its video stream, and the damage that FFmpeg reports
// while the file is read.
#pragma once

#include "c_handle.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstdint>
#include <string>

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

// The video stream a source is read by (the frame reader's, and the one
// whose timing the writer keeps): the one av_find_best_stream() picks, a
// default stream first, then one that showed more frames while probed (a
// video before a cover picture); null without a video stream.
AVStream* mainVideoStream(AVFormatContext* input);

// Reports of damaged input (FFmpeg's demuxers and decoders logging at error
// level or worse) counted since the program started. The first call starts
// counting; every call makes sure the count is kept, and FFmpeg's messages
// still reach standard error as before.
uint64_t mediaDamageReports();
