// The frames of a source video, decoded one by one into 8-bit BGR pictures
// in the colours players show: with the colour matrix and range the stream
// states.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace cv {
class Mat;
}

// Decodes the first video stream of a local file with FFmpeg and converts
// each frame to BGR with the stream's own matrix and range (BT.601 in
// limited range when it states none). Pictures come as stored, not turned
// by a display rotation. Used by one thread at a time.
class VideoFrameReader {
public:
    VideoFrameReader();
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    // Opens `path` (named as media_files::videoFileName() says) and the
    // decoder of its first video stream. False when either cannot be opened.
    bool open(const QString& path);
    bool isOpened() const;

    // The frame rate the container suggests; 0 when unknown.
    double fps() const;
    // The frame count the container states, or else the duration times the
    // frame rate, rounded; 0 or less when unknown.
    int64_t frameCount() const;
    // The stored picture size.
    int width() const;
    int height() const;

    // The next frame into `bgr`. False at the end of the video, and when the
    // rest cannot be decoded (a packet the decoder refuses, or many frames
    // in a row that fail).
    bool read(cv::Mat& bgr);
    // The time of the frame read last, in seconds from the start of the
    // video; 0 when the frame has none.
    double frameSeconds() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
