// Helpers for tests that make media files with the ffmpeg command-line tool
// and inspect results with ffprobe.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Runs a shell command; returns its standard output, the exit status in *status.
std::string run(const std::string& command, int* status = nullptr);
std::string quote(const std::string& text);

// ffmpeg -y <inputs and options> <output>; true when the tool succeeded.
bool ffmpeg(const std::string& arguments, const std::string& output);

struct Stream {
    std::string type; // "video", "audio"
    std::string codec;
    double startTime = 0.0;
    double duration = 0.0;
    int width = 0;
    int height = 0;
    std::string sampleAspect; // "4:3"; empty when not stated
    std::string displayAspect;
    std::string colorSpace;
    std::string colorRange;
    std::string frameRate; // r_frame_rate
    int level = 0;         // the codec's level as its stream states it (H.264: 10 × the level, as 51)
    long long packets = 0;
    bool displayMatrix = false; // carries a display rotation
    int rotation = 0;           // its angle as ffprobe states it
};

struct Probe {
    bool ok = false;
    double duration = 0.0;
    std::vector<Stream> streams;
    const Stream* video() const;
    const Stream* audio() const;
};

Probe probe(const std::string& path);

// Presentation times (seconds) of the first video stream's packets, in
// presentation order.
std::vector<double> videoFrameTimes(const std::string& path);
// Where the first video stream's last frame ends (its time plus the
// duration its packet states), in seconds.
double videoEndTime(const std::string& path);
// Where the video track of an MP4 file ends on its presentation timeline
// (the sum of its edit list's segments), in seconds; -1 without one.
double mp4VideoEditEnd(const std::string& path);

// The first `seconds` of the file's audio as mono 16-bit samples at 8 kHz.
std::vector<int16_t> decodeAudio(const std::string& path, double seconds);
double rms(const std::vector<int16_t>& samples);

// Mean absolute difference per channel value of two pictures of one size.
double meanDifference(const cv::Mat& a, const cv::Mat& b);

// Frame `index` of the file decoded to RGB by ffmpeg, honouring its colour
// tags and its display rotation (as players show it). `exact` converts with
// accurate rounding; ffmpeg's own conversion can come out a level low.
// `matrix` ("bt709", "bt601") reads the colours with that matrix in place of
// the one the stream states, or BT.601 where it states none.
cv::Mat decodeFrameRgb(const std::string& path, int width, int height, int index = 0, bool exact = false,
                       const std::string& matrix = "");

// A frame with a gradient and a box that moves with `index`.
cv::Mat testFrame(int width, int height, int index);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Names in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::string dir;
};

std::string readFile(const std::string& path);
// True when the file now holds `contents`.
bool writeFile(const std::string& path, const std::string& contents);
bool exists(const std::string& path);

} // namespace media
