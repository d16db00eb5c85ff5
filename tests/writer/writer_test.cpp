#include "h264_mp4_writer.h"
#include "image_io.h"
#include "media_tools.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

using media::TempDir;

H264Mp4Writer::Options fastOptions()
{
    H264Mp4Writer::Options options;
    options.crf = 23;
    options.preset = "ultrafast";
    return options;
}

// Writes `count` test frames and finishes; true when every step succeeded.
bool writeClip(const std::string& out, const std::string& source, int width, int height, double fps, int count,
               const H264Mp4Writer::Options& options = fastOptions())
{
    H264Mp4Writer writer;
    if (!writer.open(out, source, width, height, fps, options))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!writer.write(media::testFrame(writer.width(), writer.height(), i)))
            return false;
    }
    return writer.finish();
}

// Names of unfinished temporary files left in a folder.
std::vector<std::string> leftovers(const TempDir& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : dir.entries()) {
        if (name.find(".part") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

const char* kVideoSource = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
const char* kToneSource = "-f lavfi -i sine=frequency=440:duration=3 ";

struct AudioCase {
    const char* name;
    const char* container;
    const char* codecs;  // ffmpeg options choosing the source's codecs
    const char* kept;    // codec name expected in the output; empty: left out
    const char* warning; // the line naming a left-out track and why, after the prefix
};

const AudioCase kAudioCases[] = {
    {"mp4_aac", "mp4", "-c:v libx264 -c:a aac", "aac", ""},
    {"mov_aac", "mov", "-c:v libx264 -c:a aac", "aac", ""},
    {"mkv_vorbis", "mkv", "-c:v libx264 -c:a libvorbis", "vorbis", ""},
    {"webm_opus", "webm", "-c:v libvpx -c:a libopus", "opus", ""},
    {"flv_mp3", "flv", "-c:v flv -c:a libmp3lame", "mp3", ""},
    // MP4 marks MPEG-1 audio of every layer alike; ffprobe names it mp3.
    {"mpg_mp2", "mpg", "-c:v mpeg2video -c:a mp2", "mp3", ""},
    {"avi_mp3", "avi", "-c:v mpeg4 -c:a libmp3lame", "mp3", ""},
    {"avi_pcm", "avi", "-c:v mpeg4 -c:a pcm_s16le", "", "audio track left out: pcm_s16le cannot be stored in mp4"},
    {"wmv_wma", "wmv", "-c:v wmv2 -c:a wmav2", "", "audio track left out: wmav2 cannot be stored in mp4"},
    // The muxer takes FLAC only as an experiment.
    {"mkv_flac", "mkv", "-c:v libx264 -c:a flac", "",
     "audio track left out: flac refused by mp4: Experimental feature"},
    {"no_audio", "mp4", "-c:v libx264 -an", "", ""},
};

class AudioSourceTest : public ::testing::TestWithParam<AudioCase> {
protected:
    TempDir dir;
};

TEST_P(AudioSourceTest, CopiesTheTrackOrWritesVideoAlone)
{
    const AudioCase& c = GetParam();
    const std::string source = dir.file(std::string("source.") + c.container);
    ASSERT_TRUE(media::ffmpeg(std::string(kVideoSource) + kToneSource + c.codecs, source)) << c.name;
    const std::string out = dir.file("out.mp4");

    testing::internal::CaptureStderr();
    const bool ok = writeClip(out, source, 320, 240, 25.0, 50);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;

    const media::Probe p = media::probe(out);
    ASSERT_TRUE(p.ok);
    const media::Stream* video = p.video();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(video->packets, 50);

    const media::Stream* audio = p.audio();
    if (*c.kept) {
        ASSERT_NE(audio, nullptr) << err;
        EXPECT_EQ(audio->codec, c.kept);
        // Starts with the first frame and ends with the last (the source's
        // sound runs on for another second).
        EXPECT_NEAR(audio->startTime, 0.0, 0.05);
        EXPECT_NEAR(audio->startTime + audio->duration, 2.0, 0.15);
        EXPECT_GT(media::rms(media::decodeAudio(out, 1.0)), 0.05);
        EXPECT_EQ(err.find("warning: H264 writer:"), std::string::npos) << err;
    } else {
        EXPECT_EQ(audio, nullptr);
    }
    if (*c.warning) {
        EXPECT_NE(err.find(std::string("warning: H264 writer: ") + c.warning + "\n"), std::string::npos) << err;
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioSourceTest, ::testing::ValuesIn(kAudioCases),
                         [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

class WriterTest : public ::testing::Test {
protected:
    TempDir dir;
};

// The source's video starts one second after its audio, with the tone. The
// output keeps the source's timing: the second of sound before the first
// picture stays, and the tone starts with the picture.
TEST_F(WriterTest, KeepsTheSoundBeforeTheFirstPicture)
{
    const std::string source = dir.file("late.mkv");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i " +
                                  media::quote("aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=4") +
                                  " -itsoffset 1 " + kVideoSource + "-map 1:v -map 0:a -c:v libx264 -c:a aac",
                              source));
    const media::Probe in = media::probe(source);
    ASSERT_NE(in.video(), nullptr);
    ASSERT_NEAR(in.video()->startTime, 1.0, 0.05);

    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(writeClip(out, source, 160, 120, 25.0, 50));
    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_NEAR(p.video()->startTime, in.video()->startTime, 0.01);
    EXPECT_NEAR(p.audio()->startTime, 0.0, 0.03);
    EXPECT_NEAR(p.audio()->startTime + p.audio()->duration, in.video()->startTime + 2.0, 0.1);
    const std::vector<int16_t> sound = media::decodeAudio(out, 2.0);
    ASSERT_GE(sound.size(), size_t(1.9 * 8000));
    const auto stretch = [&](double from, double to) {
        return std::vector<int16_t>(sound.begin() + int(from * 8000), sound.begin() + int(to * 8000));
    };
    EXPECT_LT(media::rms(stretch(0.0, 0.9)), 0.01);
    EXPECT_GT(media::rms(stretch(1.1, 1.9)), 0.2);
}

TEST_F(WriterTest, KeepsTheDisplayAspectOfAnamorphicSource)
{
    const std::string source = dir.file("anamorphic.mp4");
    ASSERT_TRUE(media::ffmpeg(std::string(kVideoSource) + "-vf setsar=4/3 -c:v libx264", source));
    const std::string out = dir.file("out.mp4");
    ASSERT_TRUE(writeClip(out, source, 320, 240, 25.0, 5));
    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->sampleAspect, "4:3");
    EXPECT_EQ(p.video()->displayAspect, "16:9");

    // Square pixels stay square.
    const std::string square = dir.file("square.mp4");
    ASSERT_TRUE(media::ffmpeg(std::string(kVideoSource) + "-c:v libx264", square));
    ASSERT_TRUE(writeClip(out, square, 320, 240, 25.0, 5));
    const media::Probe q = media::probe(out);
    ASSERT_NE(q.video(), nullptr);
    EXPECT_TRUE(q.video()->sampleAspect.empty() || q.video()->sampleAspect == "1:1") << q.video()->sampleAspect;
}

// A player that follows the stream's colour tags (and rounds accurately) must
// get the written colours back: flat colours within one level, greys within
// half a level (the conversion rounds, and filters the colour planes, as
// accurately as the 8-bit stream allows).
TEST_F(WriterTest, ColourTagsMatchTheConversion)
{
    struct Case {
        int width, height;
        const char* space;
    } cases[] = {{320, 240, "smpte170m"}, {1280, 720, "bt709"}};
    struct Colour {
        cv::Vec3b bgr;
        double tolerance;
    } colours[] = {
        {{128, 128, 128}, 0.5}, {{200, 119, 36}, 1.0},  {{20, 30, 230}, 1.0},   {{60, 200, 20}, 1.0},
        {{16, 16, 16}, 0.5},    {{240, 240, 240}, 0.5}, {{255, 255, 255}, 0.5}, {{0, 0, 0}, 0.5},
    };
    const int count = int(sizeof colours / sizeof colours[0]);
    for (const Case& c : cases) {
        cv::Mat frame(c.height, c.width, CV_8UC3);
        const int band = c.width / count;
        for (int k = 0; k < count; ++k) {
            const cv::Vec3b& v = colours[k].bgr;
            frame.colRange(k * band, (k + 1) * band).setTo(cv::Scalar(v[0], v[1], v[2]));
        }
        const std::string out = dir.file("colour.mp4");
        {
            H264Mp4Writer writer;
            // Lossless, so that the conversion alone is judged.
            H264Mp4Writer::Options lossless = fastOptions();
            lossless.crf = 0;
            ASSERT_TRUE(writer.open(out, "", c.width, c.height, 25.0, lossless));
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(writer.write(frame));
            ASSERT_TRUE(writer.finish());
        }
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->colorSpace, c.space);
        EXPECT_EQ(p.video()->colorRange, "tv");
        const cv::Mat rgb = media::decodeFrameRgb(out, c.width, c.height, 0, true);
        ASSERT_FALSE(rgb.empty());
        for (int k = 0; k < count; ++k) {
            // The middle of the band, away from its edges.
            const cv::Scalar got = cv::mean(rgb(cv::Rect(k * band + band / 4, c.height / 4, band / 2, c.height / 2)));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], colours[k].bgr[2 - ch], colours[k].tolerance + 1e-9)
                    << c.space << " colour " << k << " channel " << ch;
        }
    }
}

TEST_F(WriterTest, OddSizesAreRoundedDownAndOtherSizesRejected)
{
    const std::string out = dir.file("odd.mp4");
    H264Mp4Writer writer;
    ASSERT_TRUE(writer.open(out, "", 161, 120, 25.0, fastOptions()));
    EXPECT_EQ(writer.width(), 160);
    EXPECT_EQ(writer.height(), 120);
    EXPECT_FALSE(writer.has_audio());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.write(media::testFrame(640, 480, 0)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: H264 writer: frame size 640x480 != encoder size 160x120\n");
    EXPECT_TRUE(writer.write(media::testFrame(160, 120, 0)));
    ASSERT_TRUE(writer.finish());
    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->width, 160);
    EXPECT_EQ(p.video()->height, 120);
    EXPECT_EQ(p.video()->packets, 1);
}

TEST_F(WriterTest, FrameRatesAreExactFractions)
{
    const struct {
        double fps;
        const char* rate;
    } cases[] = {{25.0, "25/1"}, {29.97, "2997/100"}, {30000.0 / 1001.0, "30000/1001"}};
    for (const auto& c : cases) {
        const std::string out = dir.file("rate.mp4");
        ASSERT_TRUE(writeClip(out, "", 64, 48, c.fps, 12));
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->frameRate, c.rate) << c.fps;
    }
}

// libx264 records its settings in the stream.
TEST_F(WriterTest, RateControlFollowsTheOptions)
{
    const struct {
        int crf, kbps;
        const char* present;
        const char* absent;
    } cases[] = {
        {18, 0, "crf=18.0", "bitrate="}, {18, 4000, "bitrate=4000", "crf=18.0"}, {-1, 0, "crf=23.0", "bitrate="}};
    for (const auto& c : cases) {
        H264Mp4Writer::Options options;
        options.crf = c.crf;
        options.bitrateKbps = c.kbps;
        options.preset = "ultrafast";
        const std::string out = dir.file("rc.mp4");
        ASSERT_TRUE(writeClip(out, "", 64, 48, 25.0, 3, options));
        const std::string bytes = media::readFile(out);
        EXPECT_NE(bytes.find(c.present), std::string::npos) << c.present;
        EXPECT_EQ(bytes.find(c.absent), std::string::npos) << c.absent;
    }
}

// A container with a place for the stream's parameter sets (MP4) gets them
// in its header; a raw H.264 stream has none and carries them itself, so
// either plays on its own.
TEST_F(WriterTest, ParameterSetsGoWhereTheContainerKeepsThem)
{
    for (const char* name : {"out.mp4", "out.h264"}) {
        const std::string out = dir.file(name);
        ASSERT_TRUE(writeClip(out, "", 64, 48, 25.0, 5)) << name;
        int status = 0;
        const std::string errors =
            media::run("ffmpeg -nostdin -v error -i " + media::quote(out) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_TRUE(errors.empty()) << name << ": " << errors;
        const cv::Mat last = media::decodeFrameRgb(out, 64, 48, 4);
        ASSERT_FALSE(last.empty()) << name;
        cv::Mat expected;
        cv::cvtColor(media::testFrame(64, 48, 4), expected, cv::COLOR_BGR2RGB);
        EXPECT_LT(media::meanDifference(last, expected), 8.0) << name;
    }
}

TEST_F(WriterTest, UnusableSourcesGiveVideoWithoutMessage)
{
    const std::string garbage = dir.file("garbage.mp4");
    media::writeFile(garbage, std::string(4096, '\x5a'));
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(media::ffmpeg(std::string(kVideoSource) + kToneSource + "-c:v libx264 -c:a aac", clip));
    // A name is a file name, never a protocol: this one does not exist as a file.
    const std::string viaProtocol = "concat:" + clip + "|" + clip;
    for (const std::string& source : {std::string(), dir.file("missing.mp4"), garbage, viaProtocol}) {
        const std::string out = dir.file("out.mp4");
        testing::internal::CaptureStderr();
        const bool ok = writeClip(out, source, 64, 48, 25.0, 5);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << source;
        EXPECT_EQ(err.find("warning: H264 writer:"), std::string::npos) << err;
        const media::Probe p = media::probe(out);
        EXPECT_NE(p.video(), nullptr);
        EXPECT_EQ(p.audio(), nullptr) << source;
    }
}

// Each failure names the step and FFmpeg's reason for it.
TEST_F(WriterTest, OpenFailuresSayWhyAndLeaveNothingBehind)
{
    media::writeFile(dir.file("plain"), "x");
    const struct {
        const char* name;
        const char* preset;
        const char* line; // after "warning: H264 writer: "
        int systemError;
    } cases[] = {
        {"plain/out.mp4", "ultrafast", "open output file: Not a directory", ENOTDIR}, // the parent is a file
        {"plain/deeper/out.mp4", "ultrafast", "open output file: Not a directory", ENOTDIR},
        {"out.unknownsuffix", "ultrafast", "alloc mux context: Invalid argument", 0}, // not the system's doing
        {"out.m3u8", "ultrafast", "open output file: hls writes files of its own", 0},
        {"out.mp4", "no-such-preset", "open libx264: Invalid argument", 0},
    };
    for (const auto& c : cases) {
        H264Mp4Writer::Options options = fastOptions();
        options.preset = c.preset;
        H264Mp4Writer writer;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(writer.open(dir.file(c.name), "", 64, 48, 25.0, options)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("warning: H264 writer: ") + c.line + "\n"), std::string::npos) << err;
        EXPECT_EQ(writer.systemError(), c.systemError) << c.name;
        EXPECT_FALSE(writer.write(media::testFrame(64, 48, 0)));
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain"});

    // Missing folders are made.
    ASSERT_TRUE(writeClip(dir.file("new/folder/out.mp4"), "", 64, 48, 25.0, 2));
    EXPECT_EQ(media::probe(dir.file("new/folder/out.mp4")).video()->packets, 2);
}

// Only a finished file replaces the output; everything else leaves an
// existing file as it was and removes the temporary one.
TEST_F(WriterTest, ExistingOutputIsReplacedOnlyByAFinishedFile)
{
    const std::string out = dir.file("out.mp4");
    media::writeFile(out, "previous result");

    {
        H264Mp4Writer writer;
        ASSERT_TRUE(writer.open(out, "", 64, 48, 25.0, fastOptions()));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(writer.write(media::testFrame(64, 48, i)));
        EXPECT_EQ(leftovers(dir).size(), 1u);
        EXPECT_EQ(media::readFile(out), "previous result");
    } // destroyed without finish
    EXPECT_EQ(media::readFile(out), "previous result");
    EXPECT_TRUE(leftovers(dir).empty());

    {
        // The file system refuses to let the file grow: flushing and the
        // trailer fail, and finish says so.
        H264Mp4Writer writer;
        ASSERT_TRUE(writer.open(out, "", 64, 48, 25.0, fastOptions()));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(writer.write(media::testFrame(64, 48, i)));
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = saved;
        tiny.rlim_cur = 1;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // (No capture of standard error here: the capture file could not grow either.)
        const bool finished = writer.finish();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        std::cerr.clear();
        EXPECT_FALSE(finished);
        EXPECT_EQ(writer.systemError(), EFBIG);
        EXPECT_FALSE(writer.finish());
        EXPECT_FALSE(writer.write(media::testFrame(64, 48, 0)));
    }
    EXPECT_EQ(media::readFile(out), "previous result");
    EXPECT_TRUE(leftovers(dir).empty());

    ASSERT_TRUE(writeClip(out, "", 64, 48, 25.0, 10));
    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->packets, 10);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
}

// Replacing an existing output keeps what the user made of it, as for a
// picture: a symbolic link stays a link to the file that is replaced, and
// that file keeps its permissions.
TEST_F(WriterTest, ReplacedOutputKeepsItsLinkAndPermissions)
{
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("results")));
    const std::string real = dir.file("results/out.mp4");
    media::writeFile(real, "previous result");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = dir.file("out_link.mp4");
    std::filesystem::create_symlink(real, link);

    ASSERT_TRUE(writeClip(link, "", 64, 48, 25.0, 4));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(media::probe(real).video()->packets, 4);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> inResults;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("results")))
        inResults.push_back(entry.path().filename().string());
    EXPECT_EQ(inResults, std::vector<std::string>{"out.mp4"});
}

TEST_F(WriterTest, FinishFailsWhenTheFileCannotBeMovedIntoPlace)
{
    const std::string out = dir.file("busy.mp4");
    ASSERT_TRUE(std::filesystem::create_directory(out));
    media::writeFile(out + "/keep.txt", "kept");
    H264Mp4Writer writer;
    ASSERT_TRUE(writer.open(out, "", 64, 48, 25.0, fastOptions()));
    ASSERT_TRUE(writer.write(media::testFrame(64, 48, 0)));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.finish());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("warning: H264 writer: move the finished file to " + out + ": Is a directory\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(writer.systemError(), EISDIR);
    EXPECT_EQ(media::readFile(out + "/keep.txt"), "kept");
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(WriterTest, FinishIsFinal)
{
    const std::string out = dir.file("out.mp4");
    H264Mp4Writer writer;
    ASSERT_TRUE(writer.open(out, "", 64, 48, 25.0, fastOptions()));
    ASSERT_TRUE(writer.write(media::testFrame(64, 48, 0)));
    ASSERT_TRUE(writer.finish());
    EXPECT_TRUE(writer.finish());
    EXPECT_FALSE(writer.write(media::testFrame(64, 48, 1)));
    EXPECT_EQ(media::probe(out).video()->packets, 1);
}

// Frames written with their own times keep them (to the time base's tick: a
// frame at 25 fps without a source); a time that does not come after the one
// before moves one nominal frame past it.
TEST_F(WriterTest, FramesKeepTheirOwnTimes)
{
    const struct {
        double given, kept;
    } frames[] = {{0.0, 0.0}, {0.04, 0.04}, {0.04, 0.08}, {0.48, 0.48}, {0.28, 0.52}, {1.76, 1.76}};
    const std::string out = dir.file("out.mp4");
    {
        H264Mp4Writer writer;
        ASSERT_TRUE(writer.open(out, "", 64, 48, 25.0, fastOptions()));
        int index = 0;
        for (const auto& f : frames)
            ASSERT_TRUE(writer.write(media::testFrame(64, 48, index++), f.given));
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(writer.framesInFile(), 6);
    }
    const std::vector<double> times = media::videoFrameTimes(out);
    ASSERT_EQ(times.size(), 6u);
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR(times[k], frames[k].kept, 1e-3) << k;
}

// With the job's settings the encoder holds many frames (its look-ahead)
// when the last one is written: finishing hands all of them over, so the
// file holds every frame written, at its time, and the sound ends with the
// last of them.
TEST_F(WriterTest, FinishKeepsEveryFrameTheEncoderHolds)
{
    const std::string source = dir.file("source.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=5 " + std::string(kToneSource) +
                                  "-c:v libx264 -preset ultrafast -c:a aac",
                              source));
    H264Mp4Writer::Options lookahead;
    lookahead.crf = 18;
    lookahead.preset = "medium";
    const std::string out = dir.file("out.mp4");

    for (const int count : {5, 60}) {
        SCOPED_TRACE(count);
        media::writeFile(out, "previous result");
        {
            H264Mp4Writer writer;
            ASSERT_TRUE(writer.open(out, source, 160, 120, 25.0, lookahead));
            for (int i = 0; i < count; ++i)
                ASSERT_TRUE(writer.write(media::testFrame(160, 120, i)));
            EXPECT_LT(writer.framesInFile(), count); // still inside the encoder
            ASSERT_TRUE(writer.finish());
            EXPECT_EQ(writer.framesInFile(), count);
        }
        const std::vector<double> times = media::videoFrameTimes(out);
        ASSERT_EQ(times.size(), size_t(count));
        for (size_t k = 0; k < times.size(); ++k)
            ASSERT_NEAR(times[k], k / 25.0, 1e-3) << k;
        int status = 0;
        const std::string errors =
            media::run("ffmpeg -nostdin -v error -i " + media::quote(out) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(errors.empty()) << errors;
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.audio(), nullptr);
        EXPECT_NEAR(p.audio()->startTime + p.audio()->duration, count / 25.0, 0.05);
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

// A writer killed in the middle of a file leaves its temporary file behind;
// the next job to the same name removes it, while the temporary file of a
// writer that still runs, and those of other names, are left alone.
TEST_F(WriterTest, NextJobRemovesTheTemporaryFileOfAKilledWriter)
{
    const struct {
        const char* kind;
        const char* output;
    } writers[] = {{"video", "out.mp4"}, {"image", "out.png"}};
    const auto temporaryFiles = [this] {
        std::vector<std::string> found;
        for (const std::string& name : dir.entries()) {
            if (name[0] == '.')
                found.push_back(name);
        }
        return found;
    };
    const auto runJob = [](const std::string& kind, const std::string& out) {
        if (kind == "video")
            return writeClip(out, "", 64, 48, 25.0, 3);
        return image_io::write(media::testFrame(64, 48, 0), QString::fromStdString(out)).isEmpty();
    };
    // A file of another output's name that nobody holds either.
    const std::string otherName = ".other.mp4.0123abcd.part";
    media::writeFile(dir.file(otherName), "left by someone else");

    for (const auto& w : writers) {
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(std::string(w.kind) + (killed ? ", killed" : ", still running"));
            const std::string out = dir.file(w.output);
            QProcess child;
            child.start(QStringLiteral(LUMITRA_OUTPUT_CHILD), {QString(w.kind), QString::fromStdString(out)});
            ASSERT_TRUE(child.waitForStarted());
            while (!child.canReadLine())
                ASSERT_TRUE(child.waitForReadyRead()) << "the child ended before writing";
            EXPECT_EQ(child.readLine(), "writing\n");
            const std::vector<std::string> held = temporaryFiles();
            ASSERT_EQ(held.size(), 2u); // the child's and the other name's

            if (killed) {
                child.kill(); // SIGKILL: no clean-up of its own
                ASSERT_TRUE(child.waitForFinished());
                EXPECT_EQ(temporaryFiles(), held);
            }
            ASSERT_TRUE(runJob(w.kind, out));
            if (killed) {
                EXPECT_EQ(temporaryFiles(), std::vector<std::string>{otherName});
            } else {
                EXPECT_EQ(temporaryFiles(), held);
                child.closeWriteChannel(); // the child goes on and ends
                ASSERT_TRUE(child.waitForFinished());
                EXPECT_EQ(temporaryFiles(), std::vector<std::string>{otherName});
            }
            EXPECT_TRUE(media::exists(out));
        }
    }
}

// Beneath the jobs' own check, both writers refuse to put their file in
// place of anything but a regular file: a FIFO or a device node, also
// through a link, when they open the output, and a FIFO that came to stand
// at the output's name while the file was written, when they finish. The
// node stays, and no temporary file is left.
TEST_F(WriterTest, NothingButARegularFileIsReplaced)
{
    // A device node of the kind of /dev/null, in this folder (root only).
    const bool devices = ::mknod(dir.file("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const auto kindAt = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    const struct {
        const char* output;
        const char* makes; // "fifo", "device", or a link to that node
        bool link;
    } cases[] = {
        {"pipe.mp4", "fifo", false},       {"pipe.png", "fifo", false},       {"pipe_link.mp4", "fifo", true},
        {"pipe_link.png", "fifo", true},   {"null.mp4", "device", false},     {"null.png", "device", false},
        {"null_link.mp4", "device", true}, {"null_link.png", "device", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string makes = c.makes;
        if (makes == "device" && !devices)
            continue;
        const std::string out = dir.file(c.output);
        if (c.link)
            std::filesystem::create_symlink(dir.file(makes), out);
        else if (makes == "fifo")
            ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
        else
            ASSERT_EQ(::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        const mode_t before = kindAt(out);
        const mode_t target = kindAt(dir.file(makes));
        if (std::string(c.output).find(".mp4") != std::string::npos) {
            H264Mp4Writer writer;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(writer.open(out, "", 64, 48, 25.0, fastOptions()));
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("warning: H264 writer: open output file: Invalid argument\n"), std::string::npos) << err;
            EXPECT_EQ(writer.systemError(), EINVAL);
        } else {
            EXPECT_EQ(image_io::write(media::testFrame(64, 48, 0), QString::fromStdString(out)),
                      QString::fromStdString("Failed to write output image: " + out + ": Invalid argument"));
        }
        EXPECT_EQ(kindAt(out), before);
        EXPECT_EQ(kindAt(dir.file(makes)), target);
        EXPECT_TRUE(leftovers(dir).empty());
    }

    // A FIFO made at the output's name while the file is written.
    const std::string late = dir.file("late.mp4");
    H264Mp4Writer writer;
    ASSERT_TRUE(writer.open(late, "", 64, 48, 25.0, fastOptions()));
    ASSERT_TRUE(writer.write(media::testFrame(64, 48, 0)));
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.finish());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(writer.systemError(), EINVAL);
    EXPECT_EQ(kindAt(late), mode_t(S_IFIFO));
    EXPECT_TRUE(leftovers(dir).empty());
}

} // namespace
