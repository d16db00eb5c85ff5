// The frames of a source video, decoded one by one into 8-bit BGR pictures
// the way players show them: upright, and in the colours of the matrix and
// range the stream states (or that players assume when it states none).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace cv {
class Mat;
}

// The one reader of a source video: opens the file once, decodes its main
// video stream with FFmpeg, turns each picture by the stream's display
// rotation and converts it to BGR with the stream's own matrix and range
// (video_colour::ofFrame). Sizes it states are the upright ones, so a
// picture and its size agree wherever they are asked for. Used by one
// thread at a time.
class VideoFrameReader {
public:
    VideoFrameReader();
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    // Opens `path` (named as media_files::videoFileName() says) and the
    // decoder of its main video stream (mainVideoStream(): a video before a
    // cover picture). False when either cannot be opened.
    bool open(const QString& path);
    bool isOpened() const;

    // The frame rate the container suggests; 0 when unknown.
    double fps() const;
    // The frame count the container states, or else the duration times the
    // frame rate, rounded; 0 or less when unknown.
    int64_t frameCount() const;
    // The frame count the container states (an MP4 index does); 0 when it
    // states none.
    int64_t announcedFrames() const;
    // Clockwise turn (0, 90, 180 or 270 degrees) from the stored picture to
    // the upright one, from the stream's display matrix.
    int rotation() const;
    // The size of the pictures read(): the stored size, turned.
    int width() const;
    int height() const;

    // The next frame, upright, into `bgr`. False at the end of the video,
    // and when the rest cannot be decoded (a packet the decoder refuses, or
    // many frames in a row that fail).
    bool read(cv::Mat& bgr);

    struct FrameTime {
        double seconds = 0.0;  // from the start of the video
        double duration = 0.0; // how long the frame is shown; 0 when unknown
    };
    // The time of the frame read last, from the decoded frame itself: its
    // presentation time, and the duration of its packet or else one frame
    // at the frame rate. A frame without a time follows the one before it.
    FrameTime frameTime() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
