// The playback tests' clips: the source by ffmpeg, the result by a real
// SRWorker job with the small 320x240 test model. The source is encoded as
// the engine encodes its results (x264's default settings, with B-frames),
// so both files stamp the picture of a moment alike.
#include "playback_clips.h"

#include "media_tools.h"
#include "video_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

PlaybackClips makeClips()
{
    static media::TempDir dir;
    PlaybackClips clips;
    clips.folder = QString::fromStdString(dir.path());
    const std::string source = dir.file("source.mp4");
    const std::string result = dir.file("source_sr.mp4");
    if (!media::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=3 "
                       "-f lavfi -i sine=frequency=440:duration=3 "
                       "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                       source)) {
        ADD_FAILURE() << "ffmpeg could not make the source clip";
        return clips;
    }
    clips.source = QString::fromStdString(source);
    const std::string large = dir.file("large.mp4");
    if (!media::ffmpeg("-f lavfi -i testsrc2=size=960x720:rate=25:duration=3 "
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p",
                       large)) {
        ADD_FAILURE() << "ffmpeg could not make the large clip";
        return clips;
    }
    clips.large = QString::fromStdString(large);

    Record job;
    {
        const SharedSession session(std::string(LUMITRA_MODEL_DIR) + "/engine/sr_x2_320x240_f16.onnx");
        if (!session.opened())
            return clips;
        job = runJob(videoJob(source, result));
    }
    if (!job.errors.empty() || job.output.isEmpty()) {
        ADD_FAILURE() << "video job failed: "
                      << (job.errors.empty() ? std::string("no output") : job.errors.front().toStdString());
        return clips;
    }
    clips.result = job.output;
    return clips;
}

} // namespace

const PlaybackClips& playbackClips()
{
    static const PlaybackClips clips = makeClips();
    return clips;
}
