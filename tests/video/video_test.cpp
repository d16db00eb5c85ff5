#include "media_tools.h"
#include "velmora_watch.h"
#include "sr_worker.h"
#include "video_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string modelPath(const std::string& name)
{
    return std::string(LUMITRA_MODEL_DIR) + "/engine/" + name + ".onnx";
}

std::vector<std::string> leftovers(const media::TempDir& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : dir.entries()) {
        if (name.find(".part") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// Shared source clips: 160x120, 25 fps, 50 frames, with an AAC tone.
class VideoPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "video_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        sources = new media::TempDir;
        clip = sources->file("clip.mp4");
        ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                  "-f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -c:a aac",
                                  clip));
    }
    static void TearDownTestSuite()
    {
        delete sources;
        sources = nullptr;
    }

    static media::TempDir* sources;
    static std::string clip;
    media::TempDir dir;
};

media::TempDir* VideoPipelineTest::sources = nullptr;
std::string VideoPipelineTest::clip;

void expectPercentRules(const Record& r)
{
    // Set-up steps, then the loop's previews, then 100 at the very end.
    ASSERT_GE(r.progress.size(), 4u);
    EXPECT_EQ(r.progress[0], std::make_pair(1, QString("Loading engine...")));
    EXPECT_EQ(r.progress[1], std::make_pair(5, QString("Opening video...")));
    EXPECT_EQ(r.progress[2].first, 10);
    int last = 10;
    for (size_t k = 3; k + 1 < r.progress.size(); ++k) {
        EXPECT_GE(r.progress[k].first, last);
        EXPECT_GE(r.progress[k].first, 10);
        EXPECT_LE(r.progress[k].first, 99);
        last = r.progress[k].first;
    }
    EXPECT_EQ(r.progress.back().first, 100);
}

TEST_F(VideoPipelineTest, WholeVideoKeepsItsAudio)
{
    SharedSession session(modelPath("probe_f16"));
    const std::string out = dir.file("out.mp4");
    const Record r = runJob(videoJob(clip, out));

    ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
    EXPECT_EQ(r.order, (std::vector<std::string>{"result", "finished"}));
    EXPECT_EQ(r.videoFinishedCount, 1);
    EXPECT_EQ(r.output, QString::fromStdString(out));
    EXPECT_EQ(r.frames, 50);
    EXPECT_GT(r.seconds, 0.0);

    EXPECT_EQ(r.progress[2].second, QString("Processing video 160×120 → 320×240 @ 25.00fps, ~50 frames"));
    expectPercentRules(r);
    EXPECT_TRUE(r.progress.back().second.startsWith("Done: 50 frames, "));
    ASSERT_GE(r.status.size(), 3u);
    EXPECT_EQ(r.status[0], QString("Loading engine..."));
    EXPECT_TRUE(r.status[1].startsWith("Provider: "));
    EXPECT_TRUE(r.status.back().startsWith("Video done. 50 frames, avg ")) << r.status.back().toStdString();

    // The first and the last frame are always previewed.
    ASSERT_GE(r.previews.size(), 2u);
    EXPECT_EQ(r.previews.front().frame, 1);
    EXPECT_EQ(r.previews.back().frame, 50);
    EXPECT_EQ(r.previews.back().total, 50);
    for (const Preview& p : r.previews)
        EXPECT_TRUE(p.imagesValid);

    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->codec, "h264");
    EXPECT_EQ(p.video()->width, 320);
    EXPECT_EQ(p.video()->height, 240);
    EXPECT_EQ(p.video()->packets, 50);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_EQ(p.audio()->codec, "aac");
    EXPECT_NEAR(p.audio()->startTime + p.audio()->duration, 2.0, 0.15);
    EXPECT_GT(media::rms(media::decodeAudio(out, 1.0)), 0.05);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
}

// (The output goes to a folder that does not exist yet: it is made, as for
// an image.)
TEST_F(VideoPipelineTest, MaxFramesStopsAfterTheLimit)
{
    SharedSession session(modelPath("probe_f16"));
    const std::string out = dir.file("new/folder/out.mp4");
    SRParams job = videoJob(clip, out);
    job.maxFrames = 3;
    const Record r = runJob(job);

    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(r.progress[2].second, QString("Processing video 160×120 → 320×240 @ 25.00fps, ~3 frames"));
    ASSERT_FALSE(r.previews.empty());
    EXPECT_EQ(r.previews.back().frame, 3);
    EXPECT_EQ(r.previews.back().total, 3);
    const auto& lastInLoop = r.progress[r.progress.size() - 2];
    EXPECT_EQ(lastInLoop, std::make_pair(99, QString("Frame 3 / ~3")));
    EXPECT_TRUE(r.progress.back().second.startsWith("Done: 3 frames, "));
    expectPercentRules(r);

    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->packets, 3);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_NEAR(p.audio()->startTime + p.audio()->duration, 3 / 25.0, 0.05);
}

TEST_F(VideoPipelineTest, EmptyOutputPathOnlyPreviews)
{
    SharedSession session(modelPath("probe_f16"));
    SRParams job = videoJob(clip, "");
    job.scale = ScaleX1_5;
    const Record r = runJob(job);
    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(r.videoFinishedCount, 1);
    EXPECT_TRUE(r.output.isEmpty());
    EXPECT_EQ(r.frames, 50);
    EXPECT_EQ(r.progress[2].second, QString("Processing video 160×120 → 240×180 @ 25.00fps, ~50 frames"));
    EXPECT_TRUE(dir.entries().empty());
}

// A relative name that looks like an FFmpeg protocol ("concat:...") is read
// as the file it names.
TEST_F(VideoPipelineTest, RelativeNameIsReadAsAFile)
{
    SharedSession session(modelPath("probe_f16"));
    const std::string odd = dir.file("concat:clip.mp4");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(clip), QString::fromStdString(odd)));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(QString::fromStdString(odd)).absolutePath()));
    SRParams job = videoJob("concat:clip.mp4", "");
    job.maxFrames = 2;
    const Record r = runJob(job);
    QDir::setCurrent(previous);
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
    EXPECT_EQ(r.frames, 2);
}

TEST_F(VideoPipelineTest, CancelKeepsAPlayableFileOfTheFramesDone)
{
    SharedSession session(modelPath("probe_f16"));
    const std::string out = dir.file("out.mp4");
    media::writeFile(out, "previous result");
    // Each preview takes longer than the preview interval, so every frame is
    // previewed; the cancel arrives while frame 5 is written and previewed
    // (and the model may already be at work on frame 6, which is then kept
    // too).
    velmorawatch::runs = 0;
    const Record r = runJob(videoJob(clip, out), [](SRWorker& worker, int frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(160));
        if (frame == 5)
            worker.cancel();
    });
    const int processed = velmorawatch::runs.load();

    ASSERT_TRUE(r.errors.empty());
    ASSERT_GE(processed, 5);
    ASSERT_LE(processed, 6);
    EXPECT_EQ(r.previews.back().frame, processed);
    EXPECT_EQ(r.frames, processed);
    EXPECT_EQ(r.output, QString::fromStdString(out));
    EXPECT_EQ(r.progress.back(), std::make_pair(100, QString("Cancelled")));
    EXPECT_TRUE(r.status.back().startsWith(QString("Cancelled after %1 frames, ").arg(processed)))
        << r.status.back().toStdString();

    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->packets, processed);
    int status = 0;
    media::run("ffmpeg -nostdin -v error -i " + media::quote(out) + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(leftovers(dir).empty());
}

std::vector<QString> warnings(const Record& r)
{
    std::vector<QString> found;
    for (const QString& status : r.status) {
        if (status.startsWith(QString::fromUtf8("⚠")))
            found.push_back(status);
    }
    return found;
}

// A source cut short or damaged is processed as far as it can be decoded,
// and the job says so in a warning line; a sound source gives none.
TEST_F(VideoPipelineTest, SourcesCutShortOrDamagedAreProcessedWithAWarning)
{
    const std::string mkv = dir.file("clip.mkv");
    ASSERT_TRUE(media::ffmpeg("-i " + media::quote(clip) + " -c copy", mkv));
    const std::string mkvBytes = media::readFile(mkv);
    // An MP4 whose index (50 frames) comes first and whose data ends early.
    const std::string indexed = dir.file("indexed.mp4");
    ASSERT_TRUE(media::ffmpeg("-i " + media::quote(clip) + " -c copy -movflags +faststart", indexed));
    const std::string indexedBytes = media::readFile(indexed);
    const std::string cutMp4 = dir.file("cut.mp4");
    media::writeFile(cutMp4, indexedBytes.substr(0, indexedBytes.size() * 4 / 10));
    const std::string cutMkv = dir.file("cut.mkv");
    media::writeFile(cutMkv, mkvBytes.substr(0, mkvBytes.size() / 2));
    std::string garbled = mkvBytes;
    for (size_t k = garbled.size() / 2; k < garbled.size() / 2 + 400; k += 3)
        garbled[k] = static_cast<char>(garbled[k] * 13 + 91);
    const std::string damaged = dir.file("damaged.mkv");
    media::writeFile(damaged, garbled);

    const struct {
        const char* name;
        std::string input;
        const char* warning; // a part of the expected warning; null: none
    } cases[] = {
        {"sound", mkv, nullptr},
        {"index announces more frames than the file holds", cutMp4, " of its 50 frames"},
        {"file ends in the middle", cutMkv, "damaged"},
        {"damage in the middle", damaged, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedSession session(modelPath("probe_f16"));
        const std::string out = dir.file("out.mp4");
        const Record r = runJob(videoJob(c.input, out));
        ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
        EXPECT_GT(r.frames, 0);
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->packets, r.frames);
        const std::vector<QString> lines = warnings(r);
        if (!c.warning) {
            EXPECT_TRUE(lines.empty()) << lines.front().toStdString();
            EXPECT_EQ(r.frames, 50);
            continue;
        }
        EXPECT_LT(r.frames, 50);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].contains(c.warning)) << lines[0].toStdString();
        // The warning stays the job's last status line.
        EXPECT_EQ(r.status.back(), lines[0]);
    }
}

// Every failed job leaves an earlier output as it was and no temporary file,
// and says why in the system's words where the system gave a reason.
TEST_F(VideoPipelineTest, FailedJobsLeaveTheExistingOutputUntouched)
{
    const std::string out = dir.file("out.mp4");
    const std::string garbage = dir.file("garbage.mp4");
    media::writeFile(garbage, std::string(20000, '\x33'));
    // A Matroska header with no frame after it.
    const std::string mkv = dir.file("clip.mkv");
    ASSERT_TRUE(media::ffmpeg("-i " + media::quote(clip) + " -c copy", mkv));
    const std::string headerOnly = dir.file("header.mkv");
    {
        const std::string bytes = media::readFile(mkv);
        const size_t cluster = bytes.find("\x1f\x43\xb6\x75");
        ASSERT_NE(cluster, std::string::npos);
        media::writeFile(headerOnly, bytes.substr(0, cluster));
    }

    // Noise keeps every encoded frame large, so the file outgrows the limit
    // below long before the end.
    const std::string noisy = dir.file("noisy.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -vf noise=alls=100:allf=t+u "
                              "-c:v libx264 -preset ultrafast -crf 10",
                              noisy));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("busy.mp4")));
    media::writeFile(dir.file("busy.mp4/keep.txt"), "kept");
    media::writeFile(dir.file("plain"), "a file where a folder should be");

    struct Case {
        const char* name;
        std::string input;
        std::string output;
        bool limitFileSize;
        std::string start; // the error text starts with this...
        std::string end;   // ...and ends with this
    };
    const std::vector<Case> cases = {
        {"corrupt source", garbage, out, false, "Cannot open video: " + garbage, garbage},
        {"missing source", dir.file("missing.mp4"), out, false, "Cannot open video: " + dir.file("missing.mp4"),
         ": No such file or directory"},
        {"source without frames", headerOnly, out, false, "Cannot ", headerOnly},
        {"frames cannot be written", noisy, out, true, "Failed to write frame ", ": File too large"},
        {"output is a folder", clip, dir.file("busy.mp4"), false,
         "Output must be a regular file: " + dir.file("busy.mp4"), dir.file("busy.mp4")},
        {"folder cannot be made", clip, dir.file("plain/out.mp4"), false,
         "Cannot open output video writer: " + dir.file("plain/out.mp4"), ": Not a directory"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::writeFile(out, "previous result");
        SharedSession session(modelPath("probe_f16"));
        SRParams job = videoJob(c.input, c.output);
        Record r;
        if (c.limitFileSize) {
            job.crf = 0; // lossless: large packets, so the writes fail long before the end
            // The temporary file may not grow past 4 kB.
            struct rlimit saved {};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limited = saved;
            limited.rlim_cur = 4096;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            r = runJob(job);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
            std::cerr.clear();
        } else {
            r = runJob(job);
        }
        ASSERT_EQ(r.errors.size(), 1u);
        const QString error = r.errors[0];
        EXPECT_TRUE(error.startsWith(QString::fromStdString(c.start))) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QString::fromStdString(c.end))) << error.toStdString();
        EXPECT_EQ(r.videoFinishedCount, 0);
        EXPECT_EQ(r.order, (std::vector<std::string>{"result", "finished"}));
        EXPECT_EQ(media::readFile(out), "previous result");
        EXPECT_TRUE(leftovers(dir).empty());
    }
    EXPECT_EQ(media::readFile(dir.file("busy.mp4/keep.txt")), "kept");
    EXPECT_FALSE(media::exists(dir.file("plain/out.mp4")));
}

// A model whose run fails once the picture turns bright: the job ends with
// the exception's text after the dark frames, and keeps them: the partial
// result is finished and put in place, and the error names it.
TEST_F(VideoPipelineTest, InferenceFailureMidwayKeepsTheFramesDone)
{
    const std::string model = dir.file("fails_when_bright.onnx");
    const std::string script = dir.file("make_model.py");
    media::writeFile(script, R"(import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
F16 = TensorProto.FLOAT16
nodes = [
    helper.make_node("Cast", ["lr_curr"], ["pic"], to=TensorProto.FLOAT),
    helper.make_node("Resize", ["pic", "", "", "sizes"], ["up"], mode="nearest"),
    helper.make_node("ReduceMax", ["pic"], ["peak"], keepdims=0),
    helper.make_node("Mul", ["peak", "four"], ["scaled"]),
    helper.make_node("Cast", ["scaled"], ["index"], to=TensorProto.INT64),
    # Out of the table's range (and so a failed run) for a bright picture.
    helper.make_node("Gather", ["table", "index"], ["picked"], axis=0),
    helper.make_node("Mul", ["picked", "zero"], ["nothing"]),
    helper.make_node("Add", ["up", "nothing"], ["sum"]),
    helper.make_node("Cast", ["sum"], ["sr"], to=F16),
]
inits = [
    numpy_helper.from_array(np.array([1, 48, 64, 3], np.int64), "sizes"),
    numpy_helper.from_array(np.array(4.0, np.float32), "four"),
    numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
    numpy_helper.from_array(np.array([1.0, 2.0, 3.0], np.float32), "table"),
]
graph = helper.make_graph(nodes, "fails_when_bright", [helper.make_tensor_value_info("lr_curr", F16, [1, 24, 32, 3])],
                          [helper.make_tensor_value_info("sr", F16, [1, 48, 64, 3])], initializer=inits)
m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)
onnx.checker.check_model(m)
onnx.save(m, sys.argv[1])
)");
    int status = -1;
    media::run(std::string(LUMITRA_PYTHON) + " " + media::quote(script) + " " + media::quote(model) + " 2>&1", &status);
    ASSERT_EQ(status, 0);

    // Four black frames, then white ones.
    const std::string source = dir.file("dark_then_bright.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=black:size=64x48:rate=25:duration=0.16 "
                              "-f lavfi -i color=white:size=64x48:rate=25:duration=0.16 "
                              "-filter_complex concat=n=2:v=1:a=0 -c:v libx264 -preset ultrafast",
                              source));
    const std::string out = dir.file("out.mp4");
    media::writeFile(out, "previous result");

    Record r;
    {
        const SharedSession session(model);
        ASSERT_TRUE(session.opened());
        // Slow previews: every frame is previewed.
        r = runJob(videoJob(source, out),
                   [](SRWorker&, int) { std::this_thread::sleep_for(std::chrono::milliseconds(160)); });
    }

    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].startsWith("Exception: ")) << r.errors[0].toStdString();
    EXPECT_TRUE(r.errors[0].endsWith("; partial output kept: " + QString::fromStdString(out) + " (4 frames)"))
        << r.errors[0].toStdString();
    EXPECT_EQ(r.order, (std::vector<std::string>{"result", "finished"}));
    EXPECT_EQ(r.videoFinishedCount, 0);
    ASSERT_FALSE(r.previews.empty());
    EXPECT_EQ(r.previews.back().frame, 4);
    EXPECT_FALSE(r.progress.back().second.startsWith("Done"));
    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->packets, 4);
    EXPECT_TRUE(leftovers(dir).empty());

    // A failure at the very first frame leaves nothing worth keeping.
    media::writeFile(out, "previous result");
    const std::string bright = dir.file("bright.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=white:size=64x48:rate=25:duration=0.2 -c:v libx264 -preset ultrafast",
                              bright));
    Record first;
    {
        const SharedSession session(model);
        first = runJob(videoJob(bright, out));
    }
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_TRUE(first.errors[0].startsWith("Exception: "));
    EXPECT_FALSE(first.errors[0].contains("partial output")) << first.errors[0].toStdString();
    EXPECT_EQ(media::readFile(out), "previous result");
    EXPECT_TRUE(leftovers(dir).empty());
}

// The output keeps each frame at the source frame's own time, so picture
// and sound stay together however unevenly the frames are spaced, the output
// lasts as long as the source, and sound before the first picture is kept.
TEST_F(VideoPipelineTest, OutputKeepsTheSourceTiming)
{
    const struct {
        const char* name;
        const char* file;
        std::string arguments;
    } cases[] = {
        {"all frames for two seconds, then every fifth", "uneven.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 "
         "-vf " +
             media::quote("select=lt(t\\,2)+lt(mod(n\\,5)\\,1)") +
             " -fps_mode vfr -c:v libx264 -preset ultrafast -c:a aac"},
        {"a pause of two seconds", "pause.mkv",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=4 "
         "-vf " +
             media::quote("setpts=N/25/TB+gte(N\\,25)*2/TB") +
             " -fps_mode passthrough -c:v libx264 -preset ultrafast -c:a libvorbis"},
        {"picture starting a second after the sound", "late.mkv",
         "-f lavfi -i " + media::quote("aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=4") +
             " -itsoffset 1 -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -map 1:v -map 0:a "
             "-c:v libx264 -c:a aac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(c.file);
        ASSERT_TRUE(media::ffmpeg(c.arguments, source));
        const media::Probe in = media::probe(source);
        ASSERT_NE(in.video(), nullptr);
        ASSERT_NE(in.audio(), nullptr);
        const std::vector<double> sourceTimes = media::videoFrameTimes(source);
        ASSERT_GE(sourceTimes.size(), 2u);

        SharedSession session(modelPath("probe_f16"));
        const std::string out = dir.file("out.mp4");
        const Record r = runJob(videoJob(source, out));
        ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();

        // The output's time 0 is where the source's first stream starts.
        const double zero = std::min(in.video()->startTime, in.audio()->startTime);
        const std::vector<double> times = media::videoFrameTimes(out);
        ASSERT_EQ(times.size(), sourceTimes.size());
        for (size_t k = 0; k < times.size(); ++k)
            ASSERT_NEAR(times[k], sourceTimes[k] - zero, 0.002) << "frame " << k;

        // The last picture lasts as long as in the source, and the sound
        // runs to its end.
        const double videoEnd = media::videoEndTime(source) - zero;
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.audio(), nullptr);
        EXPECT_NEAR(p.audio()->startTime, in.audio()->startTime - zero, 0.03);
        EXPECT_NEAR(media::mp4VideoEditEnd(out), videoEnd, 0.002);
        EXPECT_NEAR(p.audio()->startTime + p.audio()->duration, videoEnd, 0.05);
    }
}

// A source with a display rotation (as phone videos carry) comes out the way
// players show it, upright, and without a rotation of its own.
TEST_F(VideoPipelineTest, RotatedSourceComesOutUpright)
{
    // Four quadrants of different colours: any turn or mirror shows.
    const std::string plain = dir.file("plain.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i color=black:size=160x120:rate=25:duration=0.4 -vf " +
                                  media::quote("geq=r=255*lt(X\\,W/2):g=255*lt(Y\\,H/2):b=128") +
                                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                              plain));
    for (const int rotation : {90, 270, 180}) {
        SCOPED_TRACE(rotation);
        const std::string source = dir.file("rotated.mp4");
        ASSERT_TRUE(media::ffmpeg(
            "-i " + media::quote(plain) + " -c copy -metadata:s:v rotate=" + std::to_string(rotation), source));
        ASSERT_TRUE(media::probe(source).video()->displayMatrix);
        const bool quarter = rotation != 180;
        const int shownWidth = quarter ? 120 : 160;
        const int shownHeight = quarter ? 160 : 120;
        const cv::Mat shown = media::decodeFrameRgb(source, shownWidth, shownHeight);
        ASSERT_FALSE(shown.empty());

        SharedSession session(modelPath("probe_f16"));
        const std::string out = dir.file("out.mp4");
        SRParams job = videoJob(source, out);
        job.maxFrames = 2;
        const Record r = runJob(job);
        ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
        EXPECT_EQ(r.progress[2].second, QString("Processing video %1×%2 → %3×%4 @ 25.00fps, ~2 frames")
                                            .arg(shownWidth)
                                            .arg(shownHeight)
                                            .arg(2 * shownWidth)
                                            .arg(2 * shownHeight));

        const media::Probe p = media::probe(out);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->width, 2 * shownWidth);
        EXPECT_EQ(p.video()->height, 2 * shownHeight);
        EXPECT_FALSE(p.video()->displayMatrix);
        const cv::Mat result = media::decodeFrameRgb(out, 2 * shownWidth, 2 * shownHeight);
        ASSERT_FALSE(result.empty());
        cv::Mat expected, turned;
        cv::resize(shown, expected, result.size(), 0, 0, cv::INTER_NEAREST);
        cv::rotate(expected, turned, cv::ROTATE_180);
        EXPECT_LT(media::meanDifference(result, expected), 20.0);
        EXPECT_GT(media::meanDifference(result, turned), 60.0);
    }
}

// A one-colour clip comes out in its own colour whatever matrix and range its
// stream is tagged with: the frames are read with the source's own matrix
// and range (an untagged one with the matrix players assume for its size:
// BT.709 from 1280 columns or 720 lines on, BT.601 below, in limited range),
// and the output states the matrix and range it was written with. A player
// shows the output in the colour it shows the source in, within one level,
// and grey within half a level.
TEST_F(VideoPipelineTest, ColoursComeOutAsTheSourceShows)
{
    const struct {
        const char* name;
        int width, height;
        const char* matrix; // the source's tags (ffmpeg's names); null: untagged
        const char* range;
        const char* coded; // the matrix its values were made with
        cv::Vec3b bgr;
        double tolerance;
        const char* written; // the output's matrix
    } cases[] = {
        {"untagged grey", 640, 360, nullptr, nullptr, "bt601", {128, 128, 128}, 0.5, "bt709"},
        {"untagged SD", 640, 360, nullptr, nullptr, "bt601", {197, 118, 34}, 1.0, "bt709"},
        {"untagged HD", 1280, 720, nullptr, nullptr, "bt709", {197, 118, 34}, 1.0, "bt709"},
        {"BT.601 limited", 320, 240, "smpte170m", "tv", "bt601", {200, 119, 36}, 1.0, "smpte170m"},
        {"BT.601 full", 320, 240, "smpte170m", "pc", "bt601", {60, 200, 20}, 1.0, "smpte170m"},
        {"BT.709 limited", 640, 360, "bt709", "tv", "bt709", {200, 119, 36}, 1.0, "bt709"},
        {"BT.709 full", 320, 240, "bt709", "pc", "bt709", {20, 30, 230}, 1.0, "smpte170m"},
        {"BT.709 limited, near black and white", 320, 240, "bt709", "tv", "bt709", {20, 240, 10}, 1.0, "smpte170m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = dir.file("colour.bgr");
        const cv::Mat picture(c.height, c.width, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2]));
        const std::string bytes(reinterpret_cast<const char*>(picture.data), picture.total() * 3);
        ASSERT_TRUE(media::writeFile(raw, bytes + bytes + bytes));
        // Accurately rounded, so that the source shows its colour.
        std::string scale = std::string("scale=flags=bicubic+accurate_rnd+full_chroma_inp:out_color_matrix=") + c.coded;
        std::string tags;
        if (c.matrix) {
            scale += std::string(":out_range=") + c.range;
            tags = std::string(" -colorspace ") + c.matrix + " -color_range " + c.range;
        }
        const std::string source = dir.file("colour.mp4");
        ASSERT_TRUE(media::ffmpeg("-f rawvideo -pix_fmt bgr24 -s " + std::to_string(c.width) + "x" +
                                      std::to_string(c.height) + " -r 25 -i " + media::quote(raw) + " -vf " + scale +
                                      ",format=yuv420p" + tags + " -c:v libx264 -preset ultrafast -qp 0",
                                  source));
        const media::Probe sourceProbe = media::probe(source);
        ASSERT_NE(sourceProbe.video(), nullptr);
        EXPECT_EQ(sourceProbe.video()->colorSpace, c.matrix ? c.matrix : "");
        // As a player shows it (accurately rounded): an untagged source by
        // the matrix players assume for its size.
        const char* assumed = c.width >= 1280 || c.height >= 720 ? "bt709" : "bt601";
        const cv::Mat shown = media::decodeFrameRgb(source, c.width, c.height, 0, true, c.matrix ? "" : assumed);
        ASSERT_FALSE(shown.empty());
        const cv::Scalar expected = cv::mean(shown);

        SharedSession session(modelPath("probe_f16"));
        const std::string out = dir.file("out.mp4");
        const Record r = runJob(videoJob(source, out));
        ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
        EXPECT_EQ(r.frames, 3);
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->colorSpace, c.written);
        EXPECT_EQ(p.video()->colorRange, "tv");
        const cv::Mat result = media::decodeFrameRgb(out, 2 * c.width, 2 * c.height, 0, true);
        ASSERT_FALSE(result.empty());
        const cv::Scalar got = cv::mean(result);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(got[ch], expected[ch], c.tolerance) << "channel " << ch;
            if (!c.matrix) { // untagged: shown as it was made
                EXPECT_NEAR(got[ch], c.bgr[2 - ch], c.tolerance) << "channel " << ch;
            }
        }
    }
}

// A cancel keeps every frame whose model run had started: the frame the
// model is working on when the cancel comes is finished and written, no
// model run starts after it, and the encoder hands over all it holds, also
// when it holds many large frames (its look-ahead) at that moment. The file
// holds exactly the frames videoFinished reports.
TEST_F(VideoPipelineTest, CancelKeepsEveryFrameWhoseModelRunStarted)
{
    // Noise keeps the encoder busy with every frame.
    const std::string noisy = dir.file("noisy.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x90:rate=25:duration=2 -vf noise=alls=60:allf=t+u "
                              "-c:v libx264 -preset ultrafast -crf 10",
                              noisy));
    const struct {
        const char* name;
        std::string source;
        int scale;
        int cancelDuringRun; // the model run during which the cancel comes
    } cases[] = {
        {"first frame", clip, ScaleX2, 1},
        {"early, small frames", clip, ScaleX2, 3},
        {"the encoder holds many large frames", noisy, Scale2K, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedSession session(modelPath("probe_f16"));
        const std::string out = dir.file("out.mp4");
        SRParams job = videoJob(c.source, out);
        job.scale = c.scale;
        std::atomic<SRWorker*> running{nullptr};
        velmorawatch::runs = 0;
        velmorawatch::onRun = [&](int run) {
            if (run == c.cancelDuringRun)
                running.load()->cancel();
        };
        const Record r = runJob(job, {}, [&](SRWorker& worker, const QString&) { running = &worker; });
        velmorawatch::onRun = nullptr;

        ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
        EXPECT_EQ(velmorawatch::runs.load(), c.cancelDuringRun);
        EXPECT_EQ(r.frames, c.cancelDuringRun);
        EXPECT_EQ(r.output, QString::fromStdString(out));
        EXPECT_EQ(r.progress.back(), std::make_pair(100, QString("Cancelled")));
        EXPECT_TRUE(r.status.back().startsWith(QString("Cancelled after %1 frames, ").arg(c.cancelDuringRun)))
            << r.status.back().toStdString();
        const media::Probe p = media::probe(out);
        ASSERT_NE(p.video(), nullptr);
        EXPECT_EQ(p.video()->packets, c.cancelDuringRun);
        int status = 0;
        media::run("ffmpeg -nostdin -v error -i " + media::quote(out) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

// A target that no H.264 level allows (more than 139264 macroblocks of
// 16x16 pixels a frame, as 8192×8192 at ×2, or more than 16711680 a second)
// or beyond libx264's 16384 pixels a side is refused before the first frame,
// in the program's words; nothing is written. Every file written carries a
// level whose limits it keeps (the levels of the H.264 standard's table).
TEST_F(VideoPipelineTest, TargetThatNoLevelAllowsIsRefusedBeforeTheFirstFrame)
{
    const QString tooLarge = QString::fromUtf8(
        "Output video too large: %1; H.264 allows at most 139264 macroblocks of 16×16 pixels a frame (8192×4352, or "
        "7680×4320) and the encoder 16384 pixels a side; choose a smaller output size");
    const QString tooFast = QString::fromUtf8(
        "Output video too large for its frame rate: %1 at %2 fps; H.264 allows at most 16711680 macroblocks of "
        "16×16 pixels a second (8192×4352 at 120 fps); choose a smaller output size");
    const struct {
        const char* name;
        const char* size; // of the one-frame source, at ×2
        int rate;
        const char* target;
        QString error; // empty: written
        int level;     // of the file written
    } cases[] = {
        {"square", "4096x4096", 5, "8192×8192", tooLarge, 0},
        {"square beyond the encoder", "8192x8192", 5, "16384×16384", tooLarge, 0},
        {"wide", "8200x16", 5, "16400×32", tooLarge, 0},
        {"tall", "16x8200", 5, "32×16400", tooLarge, 0},
        {"a frame at the limit", "4096x2176", 5, "8192×4352", QString(), 60},
        {"a side at the limit", "8192x16", 5, "16384×32", QString(), 60},
        {"4K at 600 fps", "1920x1080", 600, "3840×2160", tooFast, 0},
        {"4K at 500 fps", "1920x1080", 500, "3840×2160", QString(), 62},
        {"4K at 25 fps", "1920x1080", 25, "3840×2160", QString(), 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(std::string(c.name) + ".avi");
        ASSERT_TRUE(media::ffmpeg(std::string("-f lavfi -i color=c=gray:size=") + c.size +
                                      ":rate=" + std::to_string(c.rate) + " -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p",
                                  source));
        SharedSession session(modelPath("probe_f16"));
        const std::string out = dir.file(std::string(c.name) + "_sr.mp4");
        const Record r = runJob(videoJob(source, out));
        if (c.error.isEmpty()) {
            ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
            const media::Probe p = media::probe(out);
            ASSERT_NE(p.video(), nullptr);
            EXPECT_EQ(QString("%1×%2").arg(p.video()->width).arg(p.video()->height), QString::fromUtf8(c.target));
            EXPECT_EQ(p.video()->level, c.level);
            continue;
        }
        const QString error = c.rate == 600 ? c.error.arg(QString::fromUtf8(c.target), QStringLiteral("600.00"))
                                            : c.error.arg(QString::fromUtf8(c.target));
        EXPECT_EQ(r.errors, (std::vector<QString>{error}))
            << (r.errors.empty() ? std::string() : r.errors.front().toStdString());
        EXPECT_EQ(r.order, (std::vector<std::string>{"result", "finished"}));
        EXPECT_TRUE(r.previews.empty());
        EXPECT_FALSE(media::exists(out));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

} // namespace
