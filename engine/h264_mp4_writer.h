#pragma once

#include <memory>
#include <string>

namespace cv {
class Mat;
}

// Encodes equally sized 8-bit BGR images with libx264 into a container chosen
// by the output file name, copying (never re-encoding) the audio track of a
// source media file. The file is written under a temporary name in the output
// folder and renamed into place by a successful finish(); a writer destroyed
// without one removes its temporary file and leaves an existing output alone.
// Failures are reported as false results and as lines on standard error that
// begin with "warning: H264 writer: ".
class H264Mp4Writer {
public:
    struct Options {
        int crf = -1;            // "crf"; negative leaves it unset
        std::string preset;      // "preset"; empty leaves it unset
        int bitrateKbps = 0;     // >= 1 sets the bit rate and suppresses "crf"
    };

    H264Mp4Writer();
    ~H264Mp4Writer();
    H264Mp4Writer(const H264Mp4Writer&) = delete;
    H264Mp4Writer& operator=(const H264Mp4Writer&) = delete;

    bool open(const std::string& path, const std::string& audioSourcePath, int width, int height,
              double fps, const Options& options);
    bool write(const cv::Mat& bgr);
    bool finish();

    bool has_audio() const;
    int width() const;
    int height() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
