#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

// Encodes equally sized 8-bit BGR images with libx264 into a container chosen
// by the output file name, copying (never re-encoding) the audio track of a
// source media file. The output keeps the source's timing: a frame written
// with its source time is shown at that moment, audio before the first
// picture is kept, and audio ends with the last picture. The file is written
// under a temporary name in the output folder (made when missing) and put in
// place by a successful finish() (see OutputFile); a writer destroyed
// without one removes its temporary file and leaves an existing output
// alone. Failures are reported as false results, with the system's error
// number where the system gave one, and as lines on standard error that
// begin with "warning: H264 writer: " and name what failed and, after ": ",
// FFmpeg's reason.
class H264Mp4Writer {
public:
    struct Options {
        int crf = -1;        // "crf"; negative leaves it unset
        std::string preset;  // "preset"; empty leaves it unset
        int bitrateKbps = 0; // >= 1 sets the bit rate and suppresses "crf"
    };

    H264Mp4Writer();
    ~H264Mp4Writer();
    H264Mp4Writer(const H264Mp4Writer&) = delete;
    H264Mp4Writer& operator=(const H264Mp4Writer&) = delete;

    bool open(const std::string& path, const std::string& audioSourcePath, int width, int height, double fps,
              const Options& options);
    // The next frame, one nominal frame (1 / fps) after the one before.
    bool write(const cv::Mat& bgr);
    // The next frame at `seconds` after the start of the source's video (the
    // source frame's own time), shown until the next frame or, for the last
    // one, for `duration` seconds (when 0, as long as the frame before it).
    // A time that does not come after the previous frame's is moved one
    // nominal frame past it.
    bool write(const cv::Mat& bgr, double seconds, double duration = 0.0);
    // Flushes the encoder and completes the file. False, and no file, when
    // that fails or when the file would hold no frame.
    bool finish();

    bool has_audio() const;
    int width() const;
    int height() const;
    // Frames that have gone into the file so far (all of them after a
    // successful finish()).
    int64_t framesInFile() const;
    // The system's error number (errno) behind the last failure; 0 when the
    // failure had no system cause.
    int systemError() const;

    // The most memory that the encoder's pictures take beyond what open()
    // took, for a video of `frames` frames of width x height with preset
    // "medium": libx264 holds each frame it looks ahead at, delays for
    // B-frames, keeps as a reference or encodes on one of its threads.
    static uint64_t picturesMemory(int width, int height, int64_t frames);
    // Whether the container that `path`'s name picks (as open() picks it)
    // holds the H.264 video: FFmpeg knows a container for the name, writes
    // it as one file (not as a picture a frame, as for a ".png" name), and
    // takes H.264 in it (not so WebM).
    static bool takesName(const std::string& path);
    // libx264 writes the lowest H.264 level whose limits the video keeps,
    // and, for a video that no level allows, the largest (6.2) all the same.
    // Level 6.2 allows these many macroblocks (16x16 pixels) a frame (as
    // 8192x4352) and a second (8192x4352 at 120 frames a second); within
    // them, the decoder's pictures of preset "medium" (four frames) fit too.
    static constexpr int64_t kMostMacroblocksAFrame = 139264;
    static constexpr int64_t kMostMacroblocksASecond = 16711680;
    // Whether frames of this size are written with a true level: at most
    // kMostMacroblocksAFrame, and at most 16384 pixels a side (libx264's own
    // limit).
    static bool takesFrameSize(int width, int height);
    // Whether frames of this size (one it takes) at `fps` a second, as
    // open() sets the rate, are written with a true level: at most
    // kMostMacroblocksASecond.
    static bool takesFrameRate(int width, int height, double fps);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
