// One video: frames read one by one, upright, each run through the
// model with the previous frame's state, brought to the target size (with
// the frame's own detail put back when the model saw it reduced) and
// written at its own time to an H.264/MP4 file that keeps the source's
// audio; throttled previews and progress, a warning for a damaged or short
// source, and a cancel or a failure midway that keeps what was written.
#include "h264_mp4_writer.h"
#include "job_memory.h"
#include "media_source.h"
#include "process_memory.h"
#include "source_detail.h"
#include "sr_worker.h"
#include "system_error.h"
#include "thread_signal_stack.h"
#include "video_frame_reader.h"

#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

    // Waits for the task to end.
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

// A frame read ahead: the source picture and its time, the model's result
// for it, or what went wrong on the way, kept until the frame loop gets to it.
struct PreparedFrame {
    bool read = false;
    VideoFrameReader::FrameTime time;
    cv::Mat source;
    cv::Mat output;
    std::exception_ptr error;
};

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

// The opened source of a video job and what it says about itself.
struct VideoSource {
    std::string path; // absolute, UTF-8
    VideoFrameReader frames;
    double fps = 25.0;
    int64_t total = 0; // the frames the job expects
    int width = 0;     // upright, as the frames come
    int height = 0;
};

// Opens the job's source and reads its frame rate, frame count and size.
// The error text when it cannot be opened; empty otherwise.
QString openSource(const SRParams& job, VideoSource& source)
{
    source.path = QFileInfo(job.inputPath).absoluteFilePath().toUtf8().toStdString();
    if (!source.frames.open(job.inputPath))
        return withSystemReason(QStringLiteral("Cannot open video: ") + job.inputPath, unreadableReason(source.path));

    const double reportedFps = source.frames.fps();
    source.fps = reportedFps > 1.0 ? reportedFps : 25.0;
    int64_t count = source.frames.frameCount();
    if (count < 1)
        count = 100000;
    source.total = (job.maxFrames >= 1 && job.maxFrames < count) ? job.maxFrames : count;

    source.width = std::max(source.frames.width(), 0);
    source.height = std::max(source.frames.height(), 0);
    return QString();
}

// The writer's failure in the program's words: a shortage of memory while
// `during`, else `text` with the system's reason.
QString writerFailure(int reason, const QString& during, const QString& text)
{
    return reason == ENOMEM ? job_memory::ranOut(during) : withSystemReason(text, reason);
}

// Why the job's output cannot be written at the target size and the
// source's frame rate with an H.264 level that is true (more macroblocks a
// frame or a second than the largest level allows, or a side beyond
// libx264's), checked before anything is allocated for it; empty when it
// can, and for a job without an output.
QString sizeRefusal(const SRParams& job, const VideoSource& source, cv::Size target)
{
    if (job.outputPath.isEmpty())
        return QString();
    const QString size = QStringLiteral("%1×%2").arg(target.width).arg(target.height);
    if (!H264Mp4Writer::takesFrameSize(target.width, target.height)) {
        return QStringLiteral("Output video too large: %1; H.264 allows at most %2 macroblocks of 16×16 pixels a "
                              "frame (8192×4352, or 7680×4320) and the encoder 16384 pixels a side; choose a smaller "
                              "output size")
            .arg(size)
            .arg(H264Mp4Writer::kMostMacroblocksAFrame);
    }
    if (!H264Mp4Writer::takesFrameRate(target.width, target.height, source.fps)) {
        return QStringLiteral("Output video too large for its frame rate: %1 at %2 fps; H.264 allows at most %3 "
                              "macroblocks of 16×16 pixels a second (8192×4352 at 120 fps); choose a smaller output "
                              "size")
            .arg(size, QString::number(source.fps, 'f', 2))
            .arg(H264Mp4Writer::kMostMacroblocksASecond);
    }
    return QString();
}

// Opens the writer of the job's output at the target size, copying the
// source's audio; none for a job without an output path. The error text
// when it cannot be opened; empty otherwise.
QString openWriter(const SRParams& job, const VideoSource& source, cv::Size target,
                   std::unique_ptr<H264Mp4Writer>& writer)
{
    if (job.outputPath.isEmpty())
        return QString();
    writer = std::make_unique<H264Mp4Writer>();
    H264Mp4Writer::Options options;
    options.crf = job.crf;
    options.preset = "medium";
    options.bitrateKbps = 0;
    if (!writer->open(job.outputPath.toUtf8().toStdString(), source.path, target.width, target.height, source.fps,
                      options)) {
        const int reason = writer->systemError();
        writer.reset();
        return writerFailure(reason, QStringLiteral("opening the output video"),
                             QStringLiteral("Cannot open output video writer: ") + job.outputPath);
    }
    return QString();
}

// What the frame loop will add to the process, checked before it starts:
// the model's runs, the model step's buffers, the frames in flight at the
// source and the target size (two read ahead with their upright copies and
// model outputs, the decoder's own pictures, the fitted result and the
// preview pictures), the encoder's pictures, and the stacks of the threads
// that start with the loop (the helper that runs the model, the encoder's
// colour conversion). The refusal when it would not fit; empty otherwise.
QString refusalBeforeTheLoop(const VideoSource& source, cv::Size target, int64_t frames, uint64_t modelRun,
                             uint64_t stepBuffers, bool encoding)
{
    const uint64_t sourcePixels = uint64_t(source.width) * uint64_t(source.height);
    const uint64_t targetPixels = uint64_t(target.width) * uint64_t(target.height);
    const uint64_t framesInFlight = sourcePixels * (3u * 6u + 12u) + targetPixels * 3u * 5u;
    const uint64_t encoder = encoding ? H264Mp4Writer::picturesMemory(target.width, target.height, frames) : 0;
    const uint64_t threads = 5 * process_memory::threadStack();
    const uint64_t needed = modelRun + stepBuffers + framesInFlight + encoder + threads;
    const process_memory::Room room = process_memory::available();
    return needed > room.bytes ? job_memory::refusal(needed, room) : QString();
}

QString setupText(const VideoSource& source, cv::Size target)
{
    return QStringLiteral("Processing video %1×%2 → %3×%4 @ %5fps, ~%6 frames")
        .arg(source.width)
        .arg(source.height)
        .arg(target.width)
        .arg(target.height)
        .arg(QString::number(source.fps, 'f', 2))
        .arg(source.total);
}

using Clock = std::chrono::steady_clock;

// How the frame loop ended.
struct LoopEnd {
    Clock::time_point started; // just before the first frame
    int frames = 0;            // frames processed (and written, with a writer)
    bool endOfSource = false;  // the source had no further frame
    QString failure;           // the text of a failure that ended it; empty otherwise
};

// What the job's own steps are to the frame loop.
struct FrameSteps {
    // One upright frame through the model with the previous frame's state
    // (on the helper thread); `first` starts the state afresh.
    std::function<cv::Mat(const cv::Mat& frame, bool first)> model;
    // The model's output for an upright frame brought to the target size.
    std::function<void(const cv::Mat& frame, const cv::Mat& output, const cv::Size& target, cv::Mat& result)> fit;
    // The text a job reports for an exception.
    QString (*describe)(const std::exception_ptr& error);
    // Whether a cancel has been asked for.
    std::function<bool()> cancelled;
};

// The frame loop: read a frame, run the model on it, bring it to the target
// size, write it, now and then send a preview and a progress line. The next
// frame is read and run through the model on a helper thread while this one
// is fitted, written and previewed.
class FrameLoop {
public:
    FrameLoop(SRWorker& worker, VideoSource& source, int maxFrames, cv::Size target, H264Mp4Writer* writer,
              FrameSteps steps)
        : worker(worker), source(source), maxFrames(maxFrames), target(target), writer(writer), steps(std::move(steps))
    {}

    LoopEnd run();

private:
    void prepare(int index);
    void preview(const cv::Mat& frame, int n);

    SRWorker& worker;
    VideoSource& source;
    const int maxFrames;
    const cv::Size target;
    H264Mp4Writer* const writer;
    const FrameSteps steps;

    PreparedFrame ahead[2];
    cv::Mat result;
    PreviewPool sourcePreviews;
    PreviewPool resultPreviews;
    int percent = 9;
    Clock::time_point lastPreview;
    // Last, so that it goes first: leaving in any way waits for a task
    // still running, before anything the tasks use goes.
    BackgroundTask helper;
};

// Frame `index` is read (upright) and run through the model (with the
// previous frame's state) on the helper thread. A frame the loop would not
// process (past maxFrames) is only read, and the model is not started once a
// cancel has been asked for. Anything thrown is kept and reported where the
// loop takes the frame, so the job sees the same order of steps as when
// everything runs on one thread.
void FrameLoop::prepare(int index)
{
    PreparedFrame& p = ahead[index & 1];
    p.read = false;
    p.output.release();
    p.error = nullptr;
    try {
        p.read = source.frames.read(p.source) && !p.source.empty();
        if (!p.read || (maxFrames >= 1 && index >= maxFrames))
            return;
        p.time = source.frames.frameTime();
        if (steps.cancelled())
            return;
        p.output = steps.model(p.source, index == 0);
    } catch (...) {
        p.error = std::current_exception();
    }
}

// The first frame, every frame at or beyond the expected count, and
// otherwise at most one frame each 150 ms go to the window with a progress
// line.
void FrameLoop::preview(const cv::Mat& frame, int n)
{
    const Clock::time_point now = Clock::now();
    if (n != 1 && n < source.total && now - lastPreview < std::chrono::nanoseconds(150000000))
        return;
    emit worker.frameProcessed(previewImage(frame, sourcePreviews), previewImage(result, resultPreviews), n,
                               clampToInt(source.total));
    const int64_t d = std::max<int64_t>(source.total, n);
    const int v = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(n * 89.0 / d), 89)) + 10;
    percent = std::max(percent, v);
    emit worker.progress(percent, QStringLiteral("Frame %1 / ~%2").arg(n).arg(d));
    lastPreview = now;
}

// A failure midway ends the loop with its text; the frames written so far
// are still finished and kept. A cancel ends it once every frame whose model
// run had started is written: the one being written when it comes, and the
// one the model is working on then, if any. No model run starts after it.
LoopEnd FrameLoop::run()
{
    LoopEnd end;
    end.started = Clock::now();
    lastPreview = end.started;
    helper.start([this] { prepare(0); });
    int i = 0;
    try {
        for (;;) {
            helper.wait();
            PreparedFrame& prepared = ahead[i & 1];
            if (prepared.error) {
                end.failure = steps.describe(prepared.error);
                break;
            }
            if (!prepared.read) {
                end.endOfSource = true;
                break;
            }
            if (maxFrames >= 1 && i >= maxFrames)
                break;
            if (prepared.output.empty())
                break; // read after a cancel: the model was not started on it
            const cv::Mat& frame = prepared.source;
            const cv::Mat output = prepared.output;
            const VideoFrameReader::FrameTime frameTime = prepared.time;
            prepared.output.release();
            // The next frame is read only while no cancel has come.
            const bool goOn = !steps.cancelled();
            if (goOn) {
                const int next = i + 1;
                helper.start([this, next] { prepare(next); });
            }

            steps.fit(frame, output, target, result);
            const int n = i + 1;
            if (writer && !writer->write(result, frameTime.seconds, frameTime.duration)) {
                end.failure = writerFailure(writer->systemError(), QStringLiteral("writing frame %1").arg(n),
                                            QStringLiteral("Failed to write frame ") + QString::number(n));
                break;
            }
            preview(frame, n);
            i = n;
            if (!goOn)
                break;
        }
    } catch (abi::__forced_unwind&) {
        throw; // thread termination unwinds through here; it must go on
    } catch (...) {
        end.failure = steps.describe(std::current_exception());
    }
    end.frames = i;
    return end;
}

// The output file at the end of the loop.
struct FinishedOutput {
    bool written = false; // finished and in place
    int frames = 0;       // frames in it (processed, without a writer)
    int systemError = 0;  // the system's reason when finishing failed
    double seconds = 0.0; // the loop and the finish
};

// Finishes the file: the encoder hands over every frame it still holds (its
// look-ahead), also after a cancel, so the file keeps every frame processed.
// A job that wrote no frame has nothing to keep: its file is dropped rather
// than put in place of an earlier output.
FinishedOutput finishOutput(H264Mp4Writer* writer, const LoopEnd& loop)
{
    FinishedOutput output;
    if (writer && loop.frames > 0) {
        output.written = writer->finish();
        output.systemError = writer->systemError();
    }
    output.frames = writer ? clampToInt(writer->framesInFile()) : loop.frames;
    output.seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - loop.started).count() / 1e9;
    return output;
}

// The job's last word: the failure that ended it, or the final texts
// (cancelled or done), a warning about a damaged or short source, and
// videoFinished. `cancelled` is read after the file was finished.
void reportEnd(SRWorker& worker, const SRParams& job, const LoopEnd& loop, const FinishedOutput& output, bool cancelled,
               int64_t announcedFrames, uint64_t damageBefore)
{
    const bool wroteFrames = !job.outputPath.isEmpty() && loop.frames > 0;
    if (!loop.failure.isEmpty()) {
        QString failure = loop.failure;
        if (output.written)
            failure += QStringLiteral("; partial output kept: %1 (%2 frames)").arg(job.outputPath).arg(output.frames);
        emit worker.errorOccurred(failure);
        return;
    }
    if (wroteFrames && !output.written) {
        emit worker.errorOccurred(
            withSystemReason(QStringLiteral("Failed to write output video: ") + job.outputPath, output.systemError));
        return;
    }

    const QString time = QString::number(output.seconds, 'f', 2);
    if (cancelled) {
        emit worker.statusChanged(QStringLiteral("Cancelled after %1 frames, %2s").arg(output.frames).arg(time));
        emit worker.progress(100, QStringLiteral("Cancelled"));
    } else if (loop.frames == 0) {
        // Opened, but not a single frame decoded: a damaged or truncated file.
        emit worker.errorOccurred(QStringLiteral("Cannot read video: ") + job.inputPath);
        return;
    } else {
        emit worker.progress(100, QStringLiteral("Done: %1 frames, %2s").arg(output.frames).arg(time));
        emit worker.statusChanged(
            QStringLiteral("Video done. %1 frames, avg %2 fps")
                .arg(output.frames)
                .arg(QString::number(output.frames / std::max(output.seconds, 0.000001), 'f', 1)));
    }
    // The source gave fewer frames than it announced, or FFmpeg reported
    // damage while reading it: what could be decoded was processed, and the
    // job says so.
    if (loop.endOfSource && endedClearlyShort(loop.frames, announcedFrames)) {
        emit worker.statusChanged(QStringLiteral("⚠ The video ended after %1 of its %2 frames (the file is cut short "
                                                 "or damaged); the frames read were processed")
                                      .arg(loop.frames)
                                      .arg(announcedFrames));
    } else if (mediaDamageReports() != damageBefore) {
        emit worker.statusChanged(QStringLiteral("⚠ The video is damaged (errors while decoding it); the frames "
                                                 "that could be decoded were processed"));
    }
    emit worker.videoFinished(output.written ? job.outputPath : QString(), output.frames, output.seconds);
}

} // namespace

void SRWorker::processVideo()
{
    SrSession* session = loadEngine(1);
    if (!session)
        return;

    emit progress(5, QStringLiteral("Opening video..."));
    const uint64_t damageBefore = mediaDamageReports();
    VideoSource source;
    if (const QString error = openSource(job, source); !error.isEmpty()) {
        emit errorOccurred(error);
        return;
    }
    SRContextPtr context = createContext(session);
    const cv::Size target = targetOutputSize(source.width, source.height, job.scale, true);
    if (const QString refused = sizeRefusal(job, source, target); !refused.isEmpty()) {
        emit errorOccurred(refused);
        return;
    }
    // Checked before the encoder is opened, which takes memory of its own
    // (libx264 does not tell a shortage from its other failures), and again
    // once it holds that memory.
    const auto refusal = [&](bool encoding) {
        return refusalBeforeTheLoop(source, target, source.total,
                                    shared_session::runMemory(session, shared_session::Runs::Video),
                                    SuperResolver::stepMemory(session), encoding);
    };
    if (const QString refused = refusal(!job.outputPath.isEmpty()); !refused.isEmpty()) {
        emit errorOccurred(refused);
        return;
    }
    std::unique_ptr<H264Mp4Writer> writer;
    if (const QString error = openWriter(job, source, target, writer); !error.isEmpty()) {
        emit errorOccurred(error);
        return;
    }
    if (const QString refused = refusal(writer != nullptr); !refused.isEmpty()) {
        writer.reset(); // nothing written: an earlier output stays as it was
        emit errorOccurred(refused);
        return;
    }
    emit progress(10, setupText(source, target));

    // The model's state: the previous and the current frame at its input
    // size, and one buffer for the previous result, which each step reads
    // and then writes over with its own; the current frame becomes the
    // previous one.
    std::vector<uint16_t> prevLR, curLR, stateHR;
    const auto model = [&](const cv::Mat& frame, bool first) {
        cv::Mat output = superResolve(*context, session, frame, first, prevLR, stateHR, curLR, stateHR);
        prevLR.swap(curLR);
        return output;
    };
    // Where the model saw the frame reduced, the frame's own detail is put
    // back into the result.
    const auto fit = [modelInput = context->inputSize()](const cv::Mat& frame, const cv::Mat& output,
                                                         const cv::Size& size, cv::Mat& result) {
        fitToTarget(output, size, result);
        source_detail::restore(frame, modelInput, result);
    };
    const auto cancelled = [this] { return cancelRequested.load(std::memory_order_relaxed); };
    FrameLoop loop(*this, source, job.maxFrames, target, writer.get(),
                   FrameSteps{model, fit, &exceptionText, cancelled});
    const LoopEnd end = loop.run();

    const FinishedOutput output = finishOutput(writer.get(), end);
    reportEnd(*this, job, end, output, cancelRequested.load(std::memory_order_seq_cst), source.frames.announcedFrames(),
              damageBefore);
}
