// One video: frames read one by one, each run through the model with the
// previous frame's state, brought to the target size and written to an
// H.264/MP4 file that keeps the source's audio; throttled previews and
// progress, and a cancel that keeps what was written.
#include "h264_mp4_writer.h"
#include "sr_worker.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A capture property as a whole number; missing or absurd values give 0.
int64_t wholeProperty(const cv::VideoCapture& capture, int property)
{
    const double value = capture.get(property);
    if (!(value >= 0.0) || value > 9.0e15)
        return 0;
    return static_cast<int64_t>(value);
}

int clampToInt(int64_t value)
{
    return static_cast<int>(std::min<int64_t>(value, INT_MAX));
}

}  // namespace

void SRWorker::processVideo()
{
    using Clock = std::chrono::steady_clock;

    emit progress(1, QStringLiteral("Loading engine..."));
    emit statusChanged(QStringLiteral("Loading engine..."));

    std::string err;
    SrSession* session = getOrCreateSession(err);
    if (!session) {
        emit errorOccurred(QString::fromUtf8(err.c_str()));
        return;
    }
    const char* provider = sr_get_execution_provider(session);
    emit statusChanged(QStringLiteral("Provider: %1").arg(QString::fromUtf8(provider ? provider : "")));

    emit progress(5, QStringLiteral("Opening video..."));
    // The file is opened as a file by FFmpeg: never as a pipeline
    // description or an image-sequence pattern.
    const std::string inputPath = job.inputPath.toUtf8().toStdString();
    cv::VideoCapture capture(inputPath, cv::CAP_FFMPEG);
    if (!capture.isOpened()) {
        emit errorOccurred(QStringLiteral("Cannot open video: ") + job.inputPath);
        return;
    }

    const double reportedFps = capture.get(cv::CAP_PROP_FPS);
    const double fps = reportedFps > 1.0 ? reportedFps : 25.0;
    int64_t count = wholeProperty(capture, cv::CAP_PROP_FRAME_COUNT);
    if (count < 1)
        count = 100000;
    const int64_t total = (job.maxFrames >= 1 && job.maxFrames < count) ? job.maxFrames : count;

    SRContextPtr context = createContext(session);

    const int sourceWidth = clampToInt(wholeProperty(capture, cv::CAP_PROP_FRAME_WIDTH));
    const int sourceHeight = clampToInt(wholeProperty(capture, cv::CAP_PROP_FRAME_HEIGHT));
    const cv::Size target = targetOutputSize(sourceWidth, sourceHeight, job.scale, true);

    const QString outputPath = job.outputPath;
    std::unique_ptr<H264Mp4Writer> writer;
    if (!outputPath.isEmpty()) {
        writer = std::make_unique<H264Mp4Writer>();
        H264Mp4Writer::Options options;
        options.crf = job.crf;
        options.preset = "medium";
        options.bitrateKbps = 0;
        if (!writer->open(outputPath.toUtf8().toStdString(), inputPath, target.width, target.height, fps,
                          options)) {
            writer.reset();
            emit errorOccurred(QStringLiteral("Cannot open output video writer: ") + outputPath);
            return;
        }
    }

    emit progress(10, QStringLiteral("Processing video %1×%2 → %3×%4 @ %5fps, ~%6 frames")
                          .arg(sourceWidth)
                          .arg(sourceHeight)
                          .arg(target.width)
                          .arg(target.height)
                          .arg(QString::number(fps, 'f', 2))
                          .arg(total));

    std::vector<uint16_t> prevLR, prevHR, curLR, curHR;
    cv::Mat frame;
    cv::Mat result;
    int i = 0;
    int percent = 9;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastPreview = start;

    for (;;) {
        if (cancelRequested.load(std::memory_order_relaxed))
            break;
        if (!capture.read(frame) || frame.empty())
            break;
        if (job.maxFrames >= 1 && i >= job.maxFrames)
            break;

        const cv::Mat output = superResolve(*context, session, frame, i == 0, prevLR, prevHR, curLR, curHR);
        prevLR = std::move(curLR);
        prevHR = std::move(curHR);
        curLR.clear();
        curHR.clear();

        if (output.cols != target.width || output.rows != target.height) {
            const bool shrink = target.width <= output.cols && target.height <= output.rows;
            cv::resize(output, result, target, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_CUBIC);
        } else {
            result = output;
        }

        const int n = i + 1;
        if (writer && !writer->write(result)) {
            // Destroying the writer removes the unfinished file; an earlier
            // output of the same name stays as it was.
            writer.reset();
            emit errorOccurred(QStringLiteral("Failed to write frame ") + QString::number(n));
            return;
        }

        const Clock::time_point now = Clock::now();
        if (i == 0 || n >= total || now - lastPreview >= std::chrono::nanoseconds(150000000)) {
            emit frameProcessed(bgrMatToQImage(frame), bgrMatToQImage(result), n, clampToInt(total));
            const int64_t d = std::max<int64_t>(total, n);
            const int v = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(n * 89.0 / d), 89)) + 10;
            percent = std::max(percent, v);
            emit progress(percent, QStringLiteral("Frame %1 / ~%2").arg(n).arg(d));
            lastPreview = now;
        }
        i = n;
    }

    // A job that wrote no frame has nothing to keep: its file is dropped
    // rather than put in place of an earlier output.
    bool written = writer != nullptr && i > 0;
    if (written)
        written = writer->finish();
    const bool finishFailed = writer != nullptr && i > 0 && !written;
    writer.reset();
    const double seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1e9;

    if (finishFailed) {
        emit errorOccurred(QStringLiteral("Failed to write output video: ") + outputPath);
        return;
    }

    const QString time = QString::number(seconds, 'f', 2);
    if (cancelRequested.load(std::memory_order_seq_cst)) {
        emit statusChanged(QStringLiteral("Cancelled after %1 frames, %2s").arg(i).arg(time));
        emit progress(100, QStringLiteral("Cancelled"));
    } else if (i == 0) {
        // Opened, but not a single frame decoded: a damaged or truncated file.
        emit errorOccurred(QStringLiteral("Cannot read video: ") + job.inputPath);
        return;
    } else {
        emit progress(100, QStringLiteral("Done: %1 frames, %2s").arg(i).arg(time));
        emit statusChanged(QStringLiteral("Video done. %1 frames, avg %2 fps")
                               .arg(i)
                               .arg(QString::number(i / std::max(seconds, 0.000001), 'f', 1)));
    }
    emit videoFinished(written ? outputPath : QString(), i, seconds);
}
