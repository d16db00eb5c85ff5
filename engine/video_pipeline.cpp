// One video: frames read one by one, each run through the model with the
// previous frame's state, brought to the target size and written to an
// H.264/MP4 file that keeps the source's audio; throttled previews and
// progress, and a cancel that keeps what was written.
#include "h264_mp4_writer.h"
#include "sr_worker.h"
#include "thread_signal_stack.h"

#include <QFileInfo>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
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
    BackgroundTask()
        : thread([this] { loop(); })
    {
    }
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

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !busy; });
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

// A frame read ahead: the source picture and the model's result for it, or
// what went wrong on the way, kept until the frame loop gets to it.
struct PreparedFrame {
    bool read = false;
    cv::Mat source;
    cv::Mat output;
    std::exception_ptr error;
};

}  // namespace

void SRWorker::processVideo()
{
    using Clock = std::chrono::steady_clock;

    SrSession* session = loadEngine(1);
    if (!session)
        return;

    emit progress(5, QStringLiteral("Opening video..."));
    // The file is opened as a file by FFmpeg: never as a pipeline
    // description or an image-sequence pattern.
    // An absolute path: a relative name such as "concat:..." is never read
    // as a protocol.
    const std::string inputPath = QFileInfo(job.inputPath).absoluteFilePath().toUtf8().toStdString();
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
    PreviewPool sourcePreviews;
    PreviewPool resultPreviews;
    cv::Mat result;
    int i = 0;
    int percent = 9;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastPreview = start;

    // Frame `index` is read and run through the model (with the previous
    // frame's state) on the helper thread. A frame the loop would not
    // process (past maxFrames) is only read. Anything thrown is kept and
    // rethrown where the loop takes the frame, so the job sees the same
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
            p.output = superResolve(*context, session, p.source, index == 0, prevLR, prevHR, curLR, curHR);
            // This frame's state becomes the previous one; the older
            // buffers are written over by the next frame.
            prevLR.swap(curLR);
            prevHR.swap(curHR);
        } catch (...) {
            p.error = std::current_exception();
        }
    };
    // Declared after everything the tasks use, so that leaving this function
    // in any way first waits for a task still running.
    BackgroundTask helper;
    helper.start([&prepare] { prepare(0); });

    for (;;) {
        if (cancelRequested.load(std::memory_order_relaxed))
            break;
        helper.wait();
        PreparedFrame& prepared = ahead[i & 1];
        if (prepared.error)
            std::rethrow_exception(prepared.error);
        if (!prepared.read)
            break;
        if (job.maxFrames >= 1 && i >= job.maxFrames)
            break;
        const cv::Mat& frame = prepared.source;
        const cv::Mat output = prepared.output;
        prepared.output.release();
        const int next = i + 1;
        helper.start([&prepare, next] { prepare(next); });

        fitToTarget(output, target, result);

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

    // A frame read ahead of a cancel is not used.
    helper.wait();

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
