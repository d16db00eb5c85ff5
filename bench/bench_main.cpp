// Benchmarks of the processing engine. Prints figures only; makes its own
// clips and images with the ffmpeg command-line tool and OpenCV.
//
//   lumitra_bench            all benchmarks, one after the other
//   lumitra_bench --quick    shorter clips (a smoke run of the same code)
//   ... --with-network       also the video comparison with the real network
//                            at 960x540 (about 2 s per frame on 8 cores)
//   lumitra_bench --cancel   only the cancels: frames kept, time to videoFinished
//
// Environment: LUMITRA_BENCH_DIR (work folder; a temporary one by default).
#include "h264_mp4_writer.h"
#include "peak_memory.h"
#include "shared_session.h"
#include "sr_worker.h"
#include "worker_job.h"

#include <QCoreApplication>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// Time spent inside the inference library's run call, measured by standing
// in front of it: the engine's call binds to this definition, which forwards
// to the library's own.
namespace {
// Running total over all sr_run calls. It is atomic, so calls from any thread add up without a
// lock. Readers take a value before and after a step and use the difference.
std::atomic<int64_t> g_srRunNanoseconds{0};
// Counts every forwarded call, failed ones included; benchCancel uses the difference as the number
// of frames whose model run started.
std::atomic<int64_t> g_srRunCalls{0};
} // namespace

extern "C" int sr_run(SrSession* session, const void* const* inputs, size_t n_inputs, void* const* outputs,
                      size_t n_outputs, char* err, size_t err_len)
{
    using RunFn = int (*)(SrSession*, const void* const*, size_t, void* const*, size_t, char*, size_t);
    // RTLD_NEXT looks up the next definition after this executable in lookup order, which is the
    // library's own. The function-local static resolves it once, on the first call.
    static const RunFn real = reinterpret_cast<RunFn>(dlsym(RTLD_NEXT, "sr_run"));
    if (!real) {
        std::fprintf(stderr, "bench: the library's sr_run was not found\n");
        // Without the real function no measurement would mean anything, so the run stops here.
        std::abort();
    }
    const Clock::time_point t0 = Clock::now();
    const int result = real(session, inputs, n_inputs, outputs, n_outputs, err, err_len);
    // The library's result and error text are passed back unchanged; only the elapsed steady-clock
    // time is added.
    g_srRunNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    ++g_srRunCalls;
    return result;
}

namespace {

std::string modelPath(const std::string& name)
{
    // LUMITRA_MODEL_DIR comes from the build. A name may hold a subfolder:
    // "bench/fast_x2_960x540_f16" gives "<dir>/bench/fast_x2_960x540_f16.onnx".
    return std::string(LUMITRA_MODEL_DIR) + "/" + name + ".onnx";
}

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double cpuSeconds(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    // User plus system time. RUSAGE_SELF covers every thread of this process; RUSAGE_CHILDREN
    // covers only children that have been waited for, which std::system does before returning.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count() / 1e9;
}

bool shell(const std::string& command)
{
    // Only an exit status of 0 counts as success; a command that cannot be started fails too.
    return std::system(command.c_str()) == 0;
}

// A clip of `seconds` at 25 fps with a moving test pattern and a tone.
void makeClip(const std::string& path, int width, int height, double seconds, bool audio = true)
{
    // An existing file is reused as it is, whatever its length, so a kept work folder skips the
    // encode on later runs.
    if (std::filesystem::exists(path))
        return;
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" << width << "x" << height
        << ":rate=25:duration=" << seconds;
    if (audio)
        cmd << " -f lavfi -i sine=frequency=440:duration=" << seconds << " -c:a aac -b:a 128k";
    cmd << " -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p " << quote(path);
    if (!shell(cmd.str())) {
        std::cerr << "bench: cannot make " << path << "\n";
        std::exit(1);
    }
}

// The session of a model file, installed as the shared one that jobs use.
struct SessionOwner {
    explicit SessionOwner(const std::string& model)
    {
        char err[512] = {};
        // The error buffer starts zeroed, so printing it is well defined even when nothing was
        // written into it.
        shared_session::install(sr_session_create(modelPath(model).c_str(), 0, nullptr, 0, err, sizeof err));
        // Success is judged by SRWorker::s_cached_session being non-null after install.
        if (!SRWorker::s_cached_session) {
            std::cerr << "bench: cannot load " << model << ": " << err << "\n";
            std::exit(1);
        }
    }
    // Releasing on scope exit means each benchmark's session lives only as long as its
    // SessionOwner.
    ~SessionOwner() { shared_session::release(); }
};

struct JobResult {
    bool ok = false;
    int frames = 0;
    double wallSeconds = 0;  // the whole job, set-up included
    double loopSeconds = 0;  // the job's own figure: reading, inference, writing, finishing
    double srRunSeconds = 0; // inside sr_run
    std::string error;
};

JobResult runVideoJob(const std::string& input, const std::string& output, int scale, int crf, int maxFrames = -1)
{
    SRParams params = benchjob::params(input, output, scale, crf);
    params.maxFrames = maxFrames;
    SRWorker worker;
    worker.setParams(params);
    JobResult r;
    // The lambdas capture r by reference and are connected before start(). ok becomes true only
    // through videoFinished; errorOccurred sets only the text.
    QObject::connect(&worker, &SRWorker::videoFinished, [&](const QString&, int frames, double seconds) {
        r.ok = true;
        r.frames = frames;
        r.loopSeconds = seconds;
    });
    QObject::connect(&worker, &SRWorker::errorOccurred, [&](const QString& e) { r.error = e.toStdString(); });
    const int64_t runBefore = g_srRunNanoseconds;
    const Clock::time_point t0 = Clock::now();
    // The wall time and the sr_run difference are read as soon as start() returns, so these
    // figures rely on start() running the job to its end before it comes back.
    worker.start();
    r.wallSeconds = secondsSince(t0);
    r.srRunSeconds = (g_srRunNanoseconds - runBefore) / 1e9;
    return r;
}

cv::Size scaleSize(int scale, int width, int height)
{
    // Video targets pass true here, while benchImage passes false for the same scale.
    return SRWorker::targetOutputSize(width, height, scale, true);
}

void printRule(const std::string& title)
{
    std::cout << "\n== " << title << " ==\n";
}

// 1. The video job against the ffmpeg command line doing the same decode,
//    bicubic scale, libx264 with the same preset and crf, and audio copy.
void benchVideoAgainstCli(const std::string& dir, double seconds, const std::string& model, const std::string& label)
{
    printRule("Video job vs ffmpeg CLI (1080p25 clip with audio, " + label + ")");
    const std::string clip = dir + "/clip_1080p_" + std::to_string(int(seconds)) + "s.mp4";
    makeClip(clip, 1920, 1080, seconds);
    SessionOwner session(model);
    const int crf = 18;
    const struct {
        const char* name;
        int scale;
    } targets[] = {{"2K", Scale2K}, {"4K", Scale4K}};
    // The machine may be shared: job and command line run in turns, and the
    // fastest of the runs counts. CPU time (all threads) is less sensitive to
    // other load than wall time and is printed beside it.
    const int rounds = 2;
    for (const auto& t : targets) {
        const cv::Size size = scaleSize(t.scale, 1920, 1080);
        const std::string jobOut = dir + "/job_" + t.name + ".mp4";
        const std::string cliOut = dir + "/cli_" + t.name + ".mp4";
        std::ostringstream cmd;
        // The command does the job's steps with ffmpeg alone, at the same output size, so both
        // outputs are the same clip at the same size and crf. -y lets each round overwrite the
        // previous file.
        cmd << "ffmpeg -nostdin -v error -y -i " << quote(clip) << " -vf scale=" << size.width << ":" << size.height
            << ":flags=bicubic -c:v libx264 -preset medium -crf " << crf << " -c:a copy " << quote(cliOut);
        JobResult best;
        double bestJobCpu = 0, bestCli = 0, bestCliCpu = 0;
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round) {
            const double cpu0 = cpuSeconds(RUSAGE_SELF);
            const JobResult job = runVideoJob(clip, jobOut, t.scale, crf);
            const double jobCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
            if (!job.ok) {
                std::cout << t.name << ": job failed: " << job.error << "\n";
                failed = true;
                break;
            }
            // Round 0 always sets the best. The CPU time kept is the one from the same round as
            // the best wall time, not the lowest CPU time seen.
            if (round == 0 || job.wallSeconds < best.wallSeconds) {
                best = job;
                bestJobCpu = jobCpu;
            }
            const double child0 = cpuSeconds(RUSAGE_CHILDREN);
            const Clock::time_point t0 = Clock::now();
            if (!shell(cmd.str())) {
                std::cout << t.name << ": CLI failed\n";
                failed = true;
                break;
            }
            const double cliSeconds = secondsSince(t0);
            const double cliCpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
            if (round == 0 || cliSeconds < bestCli) {
                bestCli = cliSeconds;
                bestCliCpu = cliCpu;
            }
        }
        // A failure in either run drops the whole target from the printout.
        if (failed)
            continue;
        std::cout << std::fixed << std::setprecision(2);
        std::cout << t.name << " (" << size.width << "x" << size.height << "), " << best.frames << " frames, best of "
                  << rounds << ":\n"
                  << "  job:  " << best.wallSeconds << " s, " << best.frames / best.wallSeconds << " fps, CPU "
                  << bestJobCpu << " s  (inside sr_run " << best.srRunSeconds << " s)\n"
                  << "  CLI:  " << bestCli << " s, " << best.frames / bestCli << " fps, CPU " << bestCliCpu << " s\n"
                  << "  ratio job/CLI: " << best.wallSeconds / bestCli << "x wall (target <= 1.25x), "
                  << bestJobCpu / bestCliCpu << "x CPU\n";
    }
}

// Where a frame's time goes, the pipeline's steps taken one by one on the
// job thread (the job itself interleaves them the same way).
void benchFrameBreakdown(const std::string& dir, int frames, bool write)
{
    printRule("Per-frame steps, 1080p source to 4K, fast model 960x540, " + std::to_string(frames) +
              " frames, ms per frame" + (write ? "" : ", without the writer"));
    const std::string clip = dir + "/clip_1080p_breakdown.mp4";
    // The extra half second gives the clip more frames than the loop asks for: 100 frames gives
    // 4.5 s, which is 112 frames at 25 fps.
    makeClip(clip, 1920, 1080, frames / 25.0 + 0.5);
    SessionOwner session("bench/fast_x2_960x540_f16");
    SuperResolver resolver(SRWorker::s_cached_session, SRParams().modelSettings());
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    const cv::Size target = SRWorker::targetOutputSize(1920, 1080, Scale4K, true);
    H264Mp4Writer writer;
    H264Mp4Writer::Options options;
    options.crf = 18;
    options.preset = "medium";
    // The writer is opened in both modes, so set-up and finish() are paid even when write is
    // false. Only the per-frame write is skipped, while its timer still runs.
    writer.open(dir + "/breakdown.mp4", clip, target.width, target.height, 25.0, options);
    double tRead = 0, tStep = 0, tRun = 0, tResize = 0, tWrite = 0;
    cv::Mat frame, result;
    std::vector<uint16_t> prevLR, prevHR, curLR, curHR;
    int n = 0;
    for (; n < frames; ++n) {
        Clock::time_point t0 = Clock::now();
        if (!capture.read(frame) || frame.empty())
            break;
        tRead += secondsSince(t0);
        const int64_t runBefore = g_srRunNanoseconds;
        t0 = Clock::now();
        // Passing n == 0 marks the first frame. The cur buffers this call fills become the prev
        // buffers of the next call through the swaps below, which carry state from frame to frame.
        const cv::Mat output = resolver.run(frame, n == 0, prevLR, prevHR, curLR, curHR);
        tStep += secondsSince(t0);
        tRun += (g_srRunNanoseconds - runBefore) / 1e9;
        prevLR.swap(curLR);
        prevHR.swap(curHR);
        t0 = Clock::now();
        cv::resize(output, result, target, 0, 0, cv::INTER_CUBIC);
        tResize += secondsSince(t0);
        t0 = Clock::now();
        if (write)
            writer.write(result);
        tWrite += secondsSince(t0);
    }
    const Clock::time_point t0 = Clock::now();
    writer.finish();
    const double tFinish = secondsSince(t0);
    // k turns a total in seconds into milliseconds per frame. n counts only frames actually read,
    // and the max() guards against dividing by zero when none was.
    const double k = 1e3 / std::max(n, 1);
    std::cout << std::fixed << std::setprecision(1) << "read+decode:          " << tRead * k << "\n"
              << "inference step:       " << tStep * k << "  (of which sr_run " << tRun * k << ")\n"
              << "resize to 3840x2160:  " << tResize * k << "\n"
              << "writer (convert, encode, mux): " << tWrite * k << "\n"
              << "finish (flush encoder): " << tFinish * 1e3 << " ms in total\n";
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // The copy is sorted, and for an even count the upper of the two middle values is returned.
    // The vector must not be empty; every caller has at least one run.
    return v[v.size() / 2];
}

// 2. One 1080p image to 4K with the shipped model, step by step.
void benchImage(const std::string& dir, int runs)
{
    printRule("Image 1080p -> 4K (3840x2160), shipped model, median of " + std::to_string(runs) + " runs, ms");
    const std::string input = dir + "/image_1080p.png";
    if (!std::filesystem::exists(input) &&
        !shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 " + quote(input))) {
        std::cout << "cannot make the image\n";
        return;
    }
    SessionOwner session("lumitra_sr_x2");
    SuperResolver resolver(SRWorker::s_cached_session, SRParams().modelSettings());

    std::vector<double> decode, inference, run, resize, encodePng, encodeJpg;
    // runs + 1 passes are made. Pass 0 is timed but discarded, so one-time costs such as first
    // allocations stay out of the medians.
    for (int i = 0; i <= runs; ++i) { // run 0 warms up
        Clock::time_point t0 = Clock::now();
        const cv::Mat source = cv::imread(input, cv::IMREAD_COLOR);
        const double tDecode = secondsSince(t0);
        const int64_t runBefore = g_srRunNanoseconds;
        t0 = Clock::now();
        // Fresh buffers and a first-frame flag on every pass make each run an independent single
        // image, with no state carried from the pass before.
        std::vector<uint16_t> prevLR, prevHR, curLR, curHR;
        const cv::Mat output = resolver.run(source, true, prevLR, prevHR, curLR, curHR);
        const double tInference = secondsSince(t0);
        const double tRun = (g_srRunNanoseconds - runBefore) / 1e9;
        const cv::Size target = SRWorker::targetOutputSize(source.cols, source.rows, Scale4K, false);
        t0 = Clock::now();
        cv::Mat result;
        // Equal sizes count as shrinking. INTER_AREA is used whenever the model output is at least
        // the target in both dimensions; otherwise cubic interpolation enlarges it.
        const bool shrink = target.width <= output.cols && target.height <= output.rows;
        cv::resize(output, result, target, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_CUBIC);
        const double tResize = secondsSince(t0);
        t0 = Clock::now();
        cv::imwrite(dir + "/image_4k.png", result);
        const double tPng = secondsSince(t0);
        t0 = Clock::now();
        cv::imwrite(dir + "/image_4k.jpg", result);
        const double tJpg = secondsSince(t0);
        if (i == 0)
            continue;
        decode.push_back(tDecode * 1e3);
        inference.push_back(tInference * 1e3);
        run.push_back(tRun * 1e3);
        resize.push_back(tResize * 1e3);
        encodePng.push_back(tPng * 1e3);
        encodeJpg.push_back(tJpg * 1e3);
    }
    std::cout << std::fixed << std::setprecision(1) << "decode (PNG):        " << median(decode) << "\n"
              << "inference step:      " << median(inference) << "  (of which sr_run " << median(run) << ")\n"
              << "resize model output -> 3840x2160: " << median(resize) << "\n"
              << "encode PNG:          " << median(encodePng) << "\n"
              << "encode JPEG:         " << median(encodeJpg) << "\n";
}

// 3. With the shipped model: how much of the video job is not inference.
void benchShippedShare(const std::string& dir, int frames)
{
    printRule("Video job with the shipped model, 1080p25 source to 2K, " + std::to_string(frames) + " frames");
    const std::string clip = dir + "/clip_1080p_short.mp4";
    // The clip runs one second longer than needed, and maxFrames stops the job at `frames`.
    makeClip(clip, 1920, 1080, frames / 25.0 + 1.0);
    SessionOwner session("lumitra_sr_x2");
    const JobResult job = runVideoJob(clip, dir + "/shipped_2k.mp4", Scale2K, 18, frames);
    if (!job.ok) {
        std::cout << "job failed: " << job.error << "\n";
        return;
    }
    // For example, a 10 s job with 9.2 s inside sr_run prints 8.00% outside it. The loop share
    // uses the job's own loop time, which leaves set-up out.
    std::cout << std::fixed << std::setprecision(2) << "frames " << job.frames << ", job " << job.wallSeconds
              << " s (loop " << job.loopSeconds << " s), inside sr_run " << job.srRunSeconds << " s\n"
              << "share outside sr_run: " << 100.0 * (1.0 - job.srRunSeconds / job.wallSeconds) << "% of the job, "
              << 100.0 * (1.0 - job.srRunSeconds / job.loopSeconds) << "% of the frame loop (target <= 10%)\n";
}

// 4. Peak resident memory of whole jobs of two lengths, each in a process of
//    its own that reports its own high-water mark (the kernel's per-process
//    maximum would include this process's memory, inherited through fork).
// The number a shell command prints first; -1 when it prints none or fails.
long numberFromCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long number = -1;
    // Only the first integer in the output is read. A nonzero exit status from the command still
    // gives -1, even after a number was read.
    if (std::fscanf(pipe, "%ld", &number) != 1)
        number = -1;
    return pclose(pipe) == 0 ? number : -1;
}

long peakRssOfChildJob(const std::string& self, const std::string& clip, const std::string& out)
{
    // Runs this same executable in its --rss-child mode. Its standard error is discarded, and its
    // standard output carries the peak in KB.
    return numberFromCommand(quote(self) + " --rss-child " + quote(clip) + " " + quote(out) + " 2>/dev/null");
}

void benchPeakMemory(const std::string& dir, const std::string& self, int shortFrames, int longFrames)
{
    printRule("Peak resident memory, 640x360 source with audio to 1280x720 (fast model 320x240 -> 640x480)");
    std::vector<long> peaks;
    for (int frames : {shortFrames, longFrames}) {
        const std::string clip = dir + "/clip_360p_" + std::to_string(frames) + ".mp4";
        makeClip(clip, 640, 360, frames / 25.0);
        const long kb = peakRssOfChildJob(self, clip, dir + "/rss_" + std::to_string(frames) + ".mp4");
        peaks.push_back(kb);
        // Kilobytes are divided by 1024 in integer arithmetic, so the MB figure is rounded down.
        std::cout << frames << " frames: " << (kb < 0 ? std::string("failed") : std::to_string(kb / 1024) + " MB")
                  << "\n";
    }
    // The ratio is printed only when both children reported. For example, 210000 KB against 200000
    // KB prints 1.050.
    if (peaks[0] > 0 && peaks[1] > 0)
        std::cout << std::fixed << std::setprecision(3) << "ratio long/short: " << double(peaks[1]) / peaks[0]
                  << " (target within 10%)\n";
}

int rssChild(const std::string& clip, const std::string& out)
{
    SessionOwner session("bench/fast_x2_320x240_f16");
    const JobResult job = runVideoJob(clip, out, ScaleX2, 18);
    if (!job.ok) {
        std::cerr << "rss job failed: " << job.error << "\n";
        return 1;
    }
    // std::endl flushes the number before the process exits, so the parent's pipe receives it. A
    // failed job prints nothing here and returns 1, which the parent turns into -1.
    std::cout << peakRssKb() << std::endl;
    return 0;
}

// Frames in the video stream of a file, as ffprobe counts its packets; -1
// when it cannot be read.
long framesInFile(const std::string& path)
{
    return numberFromCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                             "stream=nb_read_packets -of csv=p=0 " +
                             quote(path) + " 2>/dev/null");
}

// 6. A cancel with the shipped model, after `framesBeforeCancel` frames, to
//    2K and to 4K: the frames whose model run had started against those the
//    finished file keeps (and videoFinished reports), and the time from the
//    call of cancel() to videoFinished: the frame in progress and the
//    encoder's look-ahead are finished first. The cancel lands at a different
//    moment of a frame's model run in each round.
void benchCancel(const std::string& dir, const std::vector<int>& framesBeforeCancel, int rounds)
{
    const int longest = *std::max_element(framesBeforeCancel.begin(), framesBeforeCancel.end());
    const std::string clip = dir + "/clip_1080p_cancel.mp4";
    const std::string out = dir + "/cancel.mp4";
    // The clip is sized from the largest cancel point plus four seconds, so the job is still
    // running when each cancel comes.
    makeClip(clip, 1920, 1080, longest / 25.0 + 4.0);
    SessionOwner session("lumitra_sr_x2");
    const struct {
        const char* name;
        int scale;
    } targets[] = {{"2K 2560x1440", Scale2K}, {"4K 3840x2160", Scale4K}};
    for (const auto& t : targets) {
        for (const int before : framesBeforeCancel) {
            printRule(std::string("Cancel, 1080p25 source to ") + t.name + ", shipped model, cancel after " +
                      std::to_string(before) + " frames");
            std::vector<double> latencies;
            for (int round = 0; round < rounds; ++round) {
                SRWorker worker;
                worker.setParams(benchjob::params(clip, out, t.scale, 18));
                std::mutex mutex;
                std::condition_variable reached;
                int framesDone = 0;
                bool ended = false;
                Clock::time_point cancelledAt, finishedAt;
                // -1 stays when videoFinished never arrives.
                int framesReported = -1;
                QObject::connect(&worker, &SRWorker::frameProcessed, [&](const QImage&, const QImage&, int n, int) {
                    std::lock_guard<std::mutex> lock(mutex);
                    framesDone = n;
                    // Every processed frame wakes the canceller, which checks again whether
                    // `before` frames have been reached.
                    reached.notify_all();
                });
                QObject::connect(&worker, &SRWorker::videoFinished, [&](const QString&, int frames, double) {
                    finishedAt = Clock::now();
                    framesReported = frames;
                });
                QObject::connect(&worker, &SRWorker::finished, [&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    ended = true;
                    reached.notify_all();
                });
                // The model takes about a second a frame here: spread the
                // cancels over it.
                const auto offset = std::chrono::milliseconds(round * 1000 / std::max(rounds, 1));
                std::thread canceller([&] {
                    std::unique_lock<std::mutex> lock(mutex);
                    reached.wait(lock, [&] { return ended || framesDone >= before; });
                    if (ended)
                        return;
                    // The lock is dropped before sleeping, so the signal handlers are not held up
                    // on the mutex during the offset.
                    lock.unlock();
                    std::this_thread::sleep_for(offset);
                    cancelledAt = Clock::now();
                    worker.cancel();
                });
                const int64_t runsBefore = g_srRunCalls;
                worker.start();
                // Joining after start() returns keeps the lambdas' references to these locals
                // valid for as long as the thread runs.
                canceller.join();
                const int64_t processed = g_srRunCalls - runsBefore;
                // A default cancelledAt means cancel() was never called. A finishedAt before it
                // means videoFinished came first or never came, since its default is also the
                // clock's epoch. Both rounds are skipped.
                if (cancelledAt == Clock::time_point() || finishedAt < cancelledAt) {
                    std::cout << "round " << round << ": the job ended before the cancel\n";
                    continue;
                }
                const double seconds =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(finishedAt - cancelledAt).count() / 1e9;
                latencies.push_back(seconds);
                std::cout << std::fixed << std::setprecision(3) << "round " << round << " (cancel " << offset.count()
                          << " ms after frame " << before << "): processed " << processed << ", reported "
                          << framesReported << ", in the file " << framesInFile(out) << "; cancel -> videoFinished "
                          << seconds << " s\n";
            }
            if (!latencies.empty())
                std::cout << std::fixed << std::setprecision(3) << "cancel -> videoFinished: shortest "
                          << *std::min_element(latencies.begin(), latencies.end()) << " s, longest "
                          << *std::max_element(latencies.begin(), latencies.end()) << " s\n";
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child mode is checked first, so a child process prints only its number and runs nothing
    // else.
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return rssChild(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "--job") == 0) {
        // One job, for profiling: --job MODEL INPUT OUTPUT SCALE
        SessionOwner session(argv[2]);
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        // SCALE is read with atoi, so it must be the numeric value of a scale mode; text that is
        // not a number gives 0.
        const JobResult job = runVideoJob(argv[3], argv[4], std::atoi(argv[5]), 18);
        std::cout << std::fixed << std::setprecision(2) << "frames " << job.frames << ", wall " << job.wallSeconds
                  << " s, CPU " << cpuSeconds(RUSAGE_SELF) - cpu0 << " s, sr_run " << job.srRunSeconds << " s "
                  << job.error << "\n";
        return job.ok ? 0 : 1;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool cancelOnly = argc > 1 && std::strcmp(argv[1], "--cancel") == 0;

    std::string dir;
    if (const char* env = std::getenv("LUMITRA_BENCH_DIR")) {
        dir = env;
        std::filesystem::create_directories(dir);
    } else {
        // mkdtemp replaces the X's in place with a unique name and creates the folder; only this
        // folder is removed at the end.
        std::string templ = (std::filesystem::temp_directory_path() / "lumitra-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return 1;
        dir = templ;
    }
    // The canonical path of the running binary is what the memory benchmark re-executes.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::cout << "Lumitra engine benchmarks; cores: " << std::thread::hardware_concurrency() << "; work folder " << dir
              << (quick ? " (quick run)" : "") << "\n";
    // Only the last argument is checked, so "--with-network" works alone or after "--quick".
    const bool withNetwork = argc > 1 && std::strcmp(argv[argc - 1], "--with-network") == 0;
    if (cancelOnly) {
        benchCancel(dir, {30, 60}, 2);
        if (!std::getenv("LUMITRA_BENCH_DIR"))
            std::filesystem::remove_all(dir);
        return 0;
    }
    if (!std::getenv("LUMITRA_BENCH_BREAKDOWN_ONLY"))
        benchVideoAgainstCli(dir, quick ? 2.0 : 10.0, "bench/fast_x2_960x540_f16",
                             "fast model 960x540 -> 1920x1080, nearest-neighbour");
    if (withNetwork)
        benchVideoAgainstCli(dir, 2.0, "engine/sr_x2_960x540_f16", "the real network at 960x540 -> 1920x1080");
    // The breakdown runs once without the writer and once with it; the gap between the two is the
    // writer's cost.
    benchFrameBreakdown(dir, quick ? 20 : 100, false);
    benchFrameBreakdown(dir, quick ? 20 : 100, true);
    if (std::getenv("LUMITRA_BENCH_BREAKDOWN_ONLY"))
        return 0;
    benchImage(dir, quick ? 1 : 3);
    benchShippedShare(dir, quick ? 5 : 12);
    // The short and long memory runs differ only in length, so a ratio near 1 shows memory not
    // growing with the number of frames.
    benchPeakMemory(dir, self, 100, quick ? 300 : 1000);
    benchCancel(dir, quick ? std::vector<int>{8} : std::vector<int>{30, 60}, 2);
    if (!std::getenv("LUMITRA_BENCH_DIR"))
        std::filesystem::remove_all(dir);
    return 0;
}
