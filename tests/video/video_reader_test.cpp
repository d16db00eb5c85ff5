// The reader of source videos: pictures and sizes upright wherever they are
// asked for, and the main video of a file with more than one. Clips made
// with the ffmpeg command-line tool; the player's view is ffmpeg's own
// decoding.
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
// accurately rounded), in BGR like the reader's.
cv::Mat playerView(const std::string& path, int width, int height)
{
    const cv::Mat rgb = media::decodeFrameRgb(path, width, height, 0, true);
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
