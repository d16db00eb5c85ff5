// The reader of source videos: pictures and sizes upright wherever they are
// asked for, colours as players show them (untagged video read with the
// matrix players assume for its size), and the main video of a file with
// more than one. Clips made with the ffmpeg command-line tool; the player's
// view is ffmpeg's own decoding.
#include "media_tools.h"
#include "video_frame_reader.h"

#include <QString>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>

namespace {

QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

// The first picture as ffmpeg shows it (turned by the display matrix,
// accurately rounded), in BGR like the reader's; `untaggedMatrix` reads an
// untagged stream's colours with that matrix.
cv::Mat playerView(const std::string& path, int width, int height, const std::string& untaggedMatrix = "")
{
    const cv::Mat rgb = media::decodeFrameRgb(path, width, height, 0, true, untaggedMatrix);
    cv::Mat bgr;
    if (!rgb.empty())
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// A clip stored at 160x120 whose display matrix turns it by each angle: the
// reader states the turn and the upright size, and gives the picture
// upright, as a player shows it. Four quadrants of different colours: any
// turn or mirror shows.
TEST(VideoFrameReader, PicturesAndSizesAreUpright)
{
    media::TempDir dir;
    const std::string plain = dir.file("plain.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=black:size=160x120:rate=25:duration=0.2 -vf " +
                                  media::quote("geq=r=255*lt(X\\,W/2):g=255*lt(Y\\,H/2):b=128") +
                                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                              plain));
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const std::string source = dir.file("rotated_" + std::to_string(rotation) + ".mp4");
        ASSERT_TRUE(media::ffmpeg(
            "-i " + media::quote(plain) + " -c copy -metadata:s:v rotate=" + std::to_string(rotation), source));
        const media::Probe probe = media::probe(source);
        ASSERT_EQ(probe.video()->displayMatrix, rotation != 0);
        // ffprobe states the matrix's angle counter-clockwise.
        const int clockwise = (360 - probe.video()->rotation) % 360;
        const bool quarter = rotation % 180 != 0;
        const cv::Size upright(quarter ? 120 : 160, quarter ? 160 : 120);
        const cv::Mat shown = playerView(source, upright.width, upright.height);
        ASSERT_FALSE(shown.empty());

        VideoFrameReader reader;
        ASSERT_TRUE(reader.open(qpath(source)));
        EXPECT_EQ(reader.rotation(), clockwise);
        EXPECT_EQ(cv::Size(reader.width(), reader.height()), upright);
        EXPECT_EQ(reader.frameCount(), 5);
        cv::Mat picture;
        ASSERT_TRUE(reader.read(picture));
        ASSERT_EQ(picture.size(), upright);
        cv::Mat turned;
        cv::rotate(shown, turned, cv::ROTATE_180);
        EXPECT_LT(media::meanDifference(picture, shown), 2.0);
        EXPECT_GT(media::meanDifference(picture, turned), 60.0);
        // Every frame comes upright, with its own time.
        int frames = 1;
        while (reader.read(picture)) {
            EXPECT_EQ(picture.size(), upright);
            EXPECT_NEAR(reader.frameTime().seconds, frames * 0.04, 1e-6);
            EXPECT_NEAR(reader.frameTime().duration, 0.04, 1e-6);
            ++frames;
        }
        EXPECT_EQ(frames, 5);
    }
}

// One-colour clips, coded as a camera codes them and tagged or not: the
// reader shows each in the colour a player shows it in, within a level. A
// player reads an untagged stream with BT.709 from 1280 columns or 720
// lines on and with BT.601 below; a stream's own tags always count.
TEST(VideoFrameReader, ColoursAreThoseAPlayerShows)
{
    const struct {
        const char* name;
        int width, height;
        const char* coded; // the matrix the values were made with (ffmpeg's names)
        const char* range; // "tv" or "pc"
        bool tagged;       // the stream states the matrix and range; otherwise at most a full range
    } cases[] = {
        {"untagged SD", 640, 360, "bt601", "tv", false},
        {"untagged SD, full range", 640, 480, "bt601", "pc", false},
        {"untagged HD", 1280, 720, "bt709", "tv", false},
        {"untagged HD, full range", 1280, 720, "bt709", "pc", false},
        {"untagged, HD by its width", 1280, 544, "bt709", "tv", false},
        {"untagged, HD by its height", 960, 720, "bt709", "tv", false},
        {"untagged, just below HD", 1276, 716, "bt601", "tv", false},
        {"tagged BT.601 at HD", 1280, 720, "bt601", "tv", true},
        {"tagged BT.709 at SD, full range", 640, 360, "bt709", "pc", true},
    };
    const cv::Vec3b colour(197, 118, 34); // BGR
    media::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string coded = c.coded;
        const std::string raw = dir.file("colour.bgr");
        const cv::Mat picture(c.height, c.width, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
        ASSERT_TRUE(
            media::writeFile(raw, std::string(reinterpret_cast<const char*>(picture.data), picture.total() * 3)));
        std::string tags = std::string(" -color_range ") + c.range;
        if (c.tagged)
            tags += coded == "bt709" ? " -colorspace bt709" : " -colorspace smpte170m";
        else if (std::string(c.range) == "tv")
            tags.clear();
        const std::string source = dir.file("colour.mp4");
        ASSERT_TRUE(media::ffmpeg(
            "-f rawvideo -pix_fmt bgr24 -s " + std::to_string(c.width) + "x" + std::to_string(c.height) + " -r 25 -i " +
                media::quote(raw) + " -vf scale=flags=bicubic+accurate_rnd+full_chroma_inp:out_color_matrix=" + coded +
                ":out_range=" + c.range + ",format=yuv420p" + tags + " -c:v libx264 -preset ultrafast -qp 0",
            source));
        const media::Probe probe = media::probe(source);
        ASSERT_NE(probe.video(), nullptr);
        ASSERT_EQ(probe.video()->colorSpace.empty(), !c.tagged);
        const char* assumed = c.width >= 1280 || c.height >= 720 ? "bt709" : "bt601";
        const cv::Mat shown = playerView(source, c.width, c.height, c.tagged ? "" : assumed);
        ASSERT_FALSE(shown.empty());

        VideoFrameReader reader;
        ASSERT_TRUE(reader.open(qpath(source)));
        cv::Mat frame;
        ASSERT_TRUE(reader.read(frame));
        const cv::Scalar read = cv::mean(frame);
        const cv::Scalar player = cv::mean(shown);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(read[ch], player[ch], 1.0) << "channel " << ch;
            EXPECT_NEAR(read[ch], colour[ch], 1.0) << "channel " << ch;
        }
    }
}

// A file whose first video track is a single picture (a cover) and whose
// second is the video: the reader reads the video, as players play it.
TEST(VideoFrameReader, ReadsTheMainVideoOfAFile)
{
    media::TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    const std::string cover = dir.file("cover.png");
    ASSERT_TRUE(
        media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast", clip));
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=red:size=64x64 -frames:v 1", cover));
    const std::string both = dir.file("covered.mkv");
    ASSERT_TRUE(media::ffmpeg("-i " + media::quote(cover) + " -i " + media::quote(clip) +
                                  " -map 0 -map 1 -c:v:0 png -c:v:1 copy -disposition:v:1 default",
                              both));
    ASSERT_EQ(media::probe(both).streams.front().width, 64);

    VideoFrameReader reader;
    ASSERT_TRUE(reader.open(qpath(both)));
    EXPECT_EQ(reader.width(), 160);
    EXPECT_EQ(reader.height(), 120);
    cv::Mat frame;
    int frames = 0;
    while (reader.read(frame)) {
        ASSERT_EQ(frame.size(), cv::Size(160, 120));
        ++frames;
    }
    EXPECT_EQ(frames, 25);
}

} // namespace
