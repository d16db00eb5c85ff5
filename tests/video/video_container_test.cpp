/*
 * Runs one video job with the shipped model and no session prepared beforehand. ffmpeg makes a
 * one-second 160x120 clip with a tone, and the job stops after two frames. The output must be
 * doubled to 320x240 with two video packets and AAC audio. The session the job left cached is
 * released afterwards.
 */
#include "media_tools.h"
#include "shared_session.h"
#include "sr_worker.h"
#include "video_job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <string>

namespace {

// The shipped model, loaded the way a job of the window loads it: the
// worker finds, checks and decrypts the container itself.
TEST(VideoWithShippedModel, TwoFramesWithAudio)
{
    int argc = 1;
    char name[] = "video_container_test";
    char* argv[] = {name, nullptr};
    // The worker's Qt objects need an application object, which lives only for this test.
    QCoreApplication app(argc, argv);

    media::TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                              "-f lavfi -i sine=frequency=440:duration=1 -c:v libx264 -c:a aac",
                              clip));
    const std::string out = dir.file("out.mp4");

    SRParams job = videoJob(clip, out);
    job.maxFrames = 2;
    const Record r = runJob(job);
    EXPECT_TRUE(shared_session::release());

    // The streamed message is built only when the assertion fails, when errors is non-empty, so
    // front() is valid.
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().toStdString();
    EXPECT_EQ(r.frames, 2);
    EXPECT_EQ(r.output, QString::fromStdString(out));
    const media::Probe p = media::probe(out);
    ASSERT_NE(p.video(), nullptr);
    EXPECT_EQ(p.video()->width, 320);
    EXPECT_EQ(p.video()->height, 240);
    EXPECT_EQ(p.video()->packets, 2);
    ASSERT_NE(p.audio(), nullptr);
    EXPECT_EQ(p.audio()->codec, "aac");
}

} // namespace
