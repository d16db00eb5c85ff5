// One video: frames read one by one, turned upright, each run through the
// model with the previous frame's state, brought to the target size and
// written at its own time to an H.264/MP4 file that keeps the source's
// audio; throttled previews and progress, a warning for a damaged or short
// source, and a cancel or a failure midway that keeps what was written.
#include "h264_mp4_writer.h"
#include "media_files.h"
#include "media_source.h"
#include "sr_worker.h"
#include "system_error.h"
#include "thread_signal_stack.h"

#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// After a cancel, the frames still inside the encoder get this long to come
// out; the rest are left out, so that a cancel ends the job promptly.
constexpr std::chrono::milliseconds kCancelDrainLimit{1100};

// How often a wait for the model's next frame looks for a cancel.
constexpr std::chrono::milliseconds kCancelPoll{10};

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

// A preview picture of an 8-bit BGR frame. One of the two pictures kept in
// `pool` is filled again when nothing else holds it any more (the receiver
// of the previous preview has let go of it); otherwise a new one is made.
// Either way the receiver gets the same pixels as from bgrMatToQImage().
struct PreviewPool {
    QImage images[2];
    int next = 0;
};

QImage previewImage(const cv::Mat& bgr, PreviewPool& pool)
{
    if (bgr.type() == CV_8UC3) {
        for (QImage& image : pool.images) {
            if (!image.isNull() && image.isDetached() && image.width() == bgr.cols && image.height() == bgr.rows &&
                image.format() == QImage::Format_RGB888) {
                // The receiver's release of its copy happens before the
                // pixels are written again.
                std::atomic_thread_fence(std::memory_order_acquire);
                cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
                cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
                return image;
            }
        }
    }
    QImage image = SRWorker::bgrMatToQImage(bgr);
    pool.images[pool.next] = image;
    pool.next ^= 1;
    return image;
}

// One task at a time on a thread of its own that lives as long as the object:
// the next frame is read and run through the model there while the job
// thread encodes the current one. The destructor waits for a running task.
class BackgroundTask {
public:
    BackgroundTask() : thread([this] { loop(); }) {}
    ~BackgroundTask()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void start(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            task = std::move(work);
            busy = true;
        }
        wake.notify_all();
    }

    // Waits for the task to end (true), but gives up (false) as soon as
    // `stop` says so, also when the task has just ended; a task still
    // running then runs on to its end unobserved.
    template <typename Stop> bool waitUnless(Stop stop)
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (stop())
                return false;
            if (!busy)
                return true;
            wake.wait_for(lock, kCancelPoll);
        }
    }

private:
    void loop()
    {
        ThreadSignalStack signalStack; // a stack overflow here still leaves a crash file
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || task; });
            if (!task)
                return;
            std::function<void()> work = std::move(task);
            task = nullptr;
            lock.unlock();
            work();
            lock.lock();
            busy = false;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> task;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};

// A frame read ahead: the source picture and its time, the model's result
// for it, or what went wrong on the way, kept until the frame loop gets to it.
struct PreparedFrame {
    bool read = false;
    SourceVideo::FrameTime time;
    cv::Mat source;
    cv::Mat output;
    std::exception_ptr error;
};

// Turns a stored picture the way players show it.
void turnUpright(cv::Mat& picture, int rotation)
{
    if (rotation == 0)
        return;
    cv::Mat turned;
    cv::rotate(picture, turned,
               rotation == 90    ? cv::ROTATE_90_CLOCKWISE
               : rotation == 180 ? cv::ROTATE_180
                                 : cv::ROTATE_90_COUNTERCLOCKWISE);
    picture = turned;
}

// The system's reason why `path` cannot be read; 0 when it can.
int unreadableReason(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

// Whether a video that ended after `read` frames ended clearly before the
// `announced` ones: more than two frames and more than 5% missing.
bool endedClearlyShort(int64_t read, int64_t announced)
{
    const int64_t missing = announced - read;
    return announced > 0 && missing > 2 && missing * 20 > announced;
}

} // namespace

void SRWorker::processVideo()
{
    using Clock = std::chrono::steady_clock;

    SrSession* session = loadEngine(1);
    if (!session)
        return;

    emit progress(5, QStringLiteral("Opening video..."));
    const std::string inputPath = QFileInfo(job.inputPath).absoluteFilePath().toUtf8().toStdString();
    const uint64_t damageBefore = mediaDamageReports();
    cv::VideoCapture capture;
    if (!media_files::openVideo(capture, job.inputPath)) {
        emit errorOccurred(
            withSystemReason(QStringLiteral("Cannot open video: ") + job.inputPath, unreadableReason(inputPath)));
        return;
    }
    // The display rotation is applied here, from what the container says.
    capture.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    SourceVideo sourceVideo(inputPath);

    const double reportedFps = capture.get(cv::CAP_PROP_FPS);
    const double fps = reportedFps > 1.0 ? reportedFps : 25.0;
    int64_t count = wholeProperty(capture, cv::CAP_PROP_FRAME_COUNT);
    if (count < 1)
        count = 100000;
    const int64_t total = (job.maxFrames >= 1 && job.maxFrames < count) ? job.maxFrames : count;

    SRContextPtr context = createContext(session);

    int sourceWidth = clampToInt(wholeProperty(capture, cv::CAP_PROP_FRAME_WIDTH));
    int sourceHeight = clampToInt(wholeProperty(capture, cv::CAP_PROP_FRAME_HEIGHT));
    if (sourceVideo.rotation() == 90 || sourceVideo.rotation() == 270)
        std::swap(sourceWidth, sourceHeight);
    const cv::Size target = targetOutputSize(sourceWidth, sourceHeight, job.scale, true);

    const QString outputPath = job.outputPath;
    std::unique_ptr<H264Mp4Writer> writer;
    if (!outputPath.isEmpty()) {
        const QString cannotOpen = QStringLiteral("Cannot open output video writer: ") + outputPath;
        writer = std::make_unique<H264Mp4Writer>();
        H264Mp4Writer::Options options;
        options.crf = job.crf;
        options.preset = "medium";
        options.bitrateKbps = 0;
        if (!writer->open(outputPath.toUtf8().toStdString(), inputPath, target.width, target.height, fps, options)) {
            const int reason = writer->systemError();
            writer.reset();
            emit errorOccurred(withSystemReason(cannotOpen, reason));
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

    // The model's state: the previous and the current frame at its input
    // size, and one buffer for the previous result, which each step reads
    // and then writes over with its own.
    std::vector<uint16_t> prevLR, curLR, stateHR;
    PreviewPool sourcePreviews;
    PreviewPool resultPreviews;
    cv::Mat result;
    int i = 0;
    int percent = 9;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastPreview = start;

    // Frame `index` is read, turned upright and run through the model (with
    // the previous frame's state) on the helper thread. A frame the loop
    // would not process (past maxFrames) is only read, and the model is not
    // started once a cancel has been asked for. Anything thrown is kept and
    // reported where the loop takes the frame, so the job sees the same
    // order of steps as when everything runs on this thread; a frame read
    // ahead of a cancel is dropped unused.
    PreparedFrame ahead[2];
    auto prepare = [&](int index) {
        PreparedFrame& p = ahead[index & 1];
        p.read = false;
        p.output.release();
        p.error = nullptr;
        try {
            p.read = capture.read(p.source) && !p.source.empty();
            if (!p.read || (job.maxFrames >= 1 && index >= job.maxFrames))
                return;
            p.time = sourceVideo.nextFrameTime(capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0, index == 0);
            if (cancelRequested.load(std::memory_order_relaxed))
                return;
            turnUpright(p.source, sourceVideo.rotation());
            p.output = superResolve(*context, session, p.source, index == 0, prevLR, stateHR, curLR, stateHR);
            // This frame becomes the previous one; the older buffer is
            // written over by the next frame.
            prevLR.swap(curLR);
        } catch (...) {
            p.error = std::current_exception();
        }
    };
    // Declared after everything the tasks use, so that leaving this function
    // in any way first waits for a task still running.
    BackgroundTask helper;
    helper.start([&prepare] { prepare(0); });

    // A failure midway ends the loop with its text; the frames written so
    // far are still finished and kept.
    QString failure;
    bool stoppedByCancel = false;
    bool endOfSource = false;
    const auto cancelled = [this] { return cancelRequested.load(std::memory_order_relaxed); };
    try {
        for (;;) {
            // A cancel is looked for before each frame is taken, also while
            // its model run is still going: that run is not waited for.
            if (!helper.waitUnless(cancelled)) {
                stoppedByCancel = true;
                break;
            }
            PreparedFrame& prepared = ahead[i & 1];
            if (prepared.error) {
                failure = exceptionText(prepared.error);
                break;
            }
            if (!prepared.read) {
                endOfSource = true;
                break;
            }
            if (job.maxFrames >= 1 && i >= job.maxFrames)
                break;
            if (prepared.output.empty()) {
                // Read after the cancel: the model was not started on it.
                stoppedByCancel = true;
                break;
            }
            const cv::Mat& frame = prepared.source;
            const cv::Mat output = prepared.output;
            const SourceVideo::FrameTime frameTime = prepared.time;
            prepared.output.release();
            const int next = i + 1;
            helper.start([&prepare, next] { prepare(next); });

            fitToTarget(output, target, result);

            const int n = i + 1;
            if (writer && !writer->write(result, frameTime.seconds, frameTime.duration)) {
                failure = withSystemReason(QStringLiteral("Failed to write frame ") + QString::number(n),
                                           writer->systemError());
                break;
            }

            const Clock::time_point now = Clock::now();
            if (i == 0 || n >= total || now - lastPreview >= std::chrono::nanoseconds(150000000)) {
                emit frameProcessed(previewImage(frame, sourcePreviews), previewImage(result, resultPreviews), n,
                                    clampToInt(total));
                const int64_t d = std::max<int64_t>(total, n);
                const int v = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(n * 89.0 / d), 89)) + 10;
                percent = std::max(percent, v);
                emit progress(percent, QStringLiteral("Frame %1 / ~%2").arg(n).arg(d));
                lastPreview = now;
            }
            i = n;
        }
    } catch (abi::__forced_unwind&) {
        throw; // thread termination unwinds through here; it must go on
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }

    // A frame still being read ahead is not waited for: the helper finishes
    // it on its own and is joined when this function returns.
    //
    // A job that wrote no frame has nothing to keep: its file is dropped
    // rather than put in place of an earlier output. After a cancel the
    // encoder gets a bounded time to hand over the frames it still holds.
    const bool wroteFrames = writer != nullptr && i > 0;
    bool written = false;
    if (wroteFrames) {
        written = stoppedByCancel ? writer->finishBy(Clock::now() + kCancelDrainLimit) : writer->finish();
    }
    const int frames = writer ? clampToInt(writer->framesInFile()) : i;
    const double seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1e9;

    if (!failure.isEmpty()) {
        if (written)
            failure += QStringLiteral("; partial output kept: %1 (%2 frames)").arg(outputPath).arg(frames);
        emit errorOccurred(failure);
        return;
    }
    // A cancel may leave nothing that the encoder handed over in time; that
    // is not a failure, and nothing is replaced.
    if (wroteFrames && !written && !(stoppedByCancel && frames == 0)) {
        emit errorOccurred(
            withSystemReason(QStringLiteral("Failed to write output video: ") + outputPath, writer->systemError()));
        return;
    }

    const QString time = QString::number(seconds, 'f', 2);
    if (cancelRequested.load(std::memory_order_seq_cst)) {
        emit statusChanged(QStringLiteral("Cancelled after %1 frames, %2s").arg(frames).arg(time));
        emit progress(100, QStringLiteral("Cancelled"));
    } else if (i == 0) {
        // Opened, but not a single frame decoded: a damaged or truncated file.
        emit errorOccurred(QStringLiteral("Cannot read video: ") + job.inputPath);
        return;
    } else {
        emit progress(100, QStringLiteral("Done: %1 frames, %2s").arg(frames).arg(time));
        emit statusChanged(QStringLiteral("Video done. %1 frames, avg %2 fps")
                               .arg(frames)
                               .arg(QString::number(frames / std::max(seconds, 0.000001), 'f', 1)));
    }
    // The source gave fewer frames than it announced, or FFmpeg reported
    // damage while reading it: what could be decoded was processed, and the
    // job says so.
    if (endOfSource && endedClearlyShort(i, sourceVideo.announcedFrames())) {
        emit statusChanged(QStringLiteral("⚠ The video ended after %1 of its %2 frames (the file is cut short or "
                                          "damaged); the frames read were processed")
                               .arg(i)
                               .arg(sourceVideo.announcedFrames()));
    } else if (mediaDamageReports() != damageBefore) {
        emit statusChanged(QStringLiteral("⚠ The video is damaged (errors while decoding it); the frames that "
                                          "could be decoded were processed"));
    }
    emit videoFinished(written ? outputPath : QString(), frames, seconds);
}
