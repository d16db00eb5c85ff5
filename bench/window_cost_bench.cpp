// What the window adds to a job: the same job run by the engine alone and
// through the window's "--auto-test" (offscreen platform), each in a process
// of its own, in turns. Prints wall time, CPU time (user + system), context
// switches and peak resident memory of both, and their ratios. Asserts
// nothing.
//
//   lumitra_window_bench                 video job and large picture
//   ... --video | --picture              only one of the two
//   ... --seconds S   clip length (default 10)     --rounds N  (default 2)
//   ... --side N      side of the square picture (default 20000)
//   ... --program P   the window program (default: Lumitra beside this one)
//
// Environment: LUMITRA_BENCH_DIR (work folder; a temporary one by default).
#include "sr_worker.h"
#include "worker_job.h"

#include <QCoreApplication>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One whole process, as the kernel accounts it.
struct Run {
    bool ok = false;
    double wall = 0;  // s
    double user = 0;  // s, all threads
    double sys = 0;   // s
    long peakMb = 0;  // MiB, maximum resident set
    long voluntary = 0;
    long involuntary = 0;
    double cpu() const { return user + sys; }
};

// Starts argv[0] with argv in a child process and collects that child's rusage through wait4. Only
// this one child is counted, not other processes on the machine.
Run runProcess(const std::vector<std::string>& argv, bool offscreen)
{
    // The wall time starts before fork and ends after wait4 returns, so it includes the fork, the
    // exec and the child's own start-up, not just the job.
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The variable is set only in the child, so the parent's environment stays unchanged while
        // the child's Qt sees the offscreen platform.
        if (offscreen)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The char pointers point into the caller's strings, which stay alive until execv replaces
        // the child's image.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The child's output goes to /dev/null so that it does not mix into the printed tables.
        // Exit codes 126 (redirect failed) and 127 (execv returned) both leave ok false in the
        // parent.
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    Run r;
    int status = 0;
    struct rusage usage {};
    // If fork or wait4 fails, the default Run is returned: ok is false and every measure is zero.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    r.sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    // On Linux, ru_maxrss is in KiB, and the division truncates to whole MiB; for example, 3146000
    // KiB becomes 3072.
    r.peakMb = usage.ru_maxrss / 1024;
    r.voluntary = usage.ru_nvcsw;
    r.involuntary = usage.ru_nivcsw;
    return r;
}

// The job as the window starts it, run on this process's main thread.
int engineJob(int argc, char** argv, const std::string& input, const std::string& output)
{
    QCoreApplication app(argc, argv);
    // Scale2K with crf 18, and then gpu is turned on, overriding the false that benchjob::params
    // sets.
    SRParams params = benchjob::params(input, output, Scale2K, 18);
    params.aspect = true;
    params.gpu = true;
    SRWorker worker;
    worker.setParams(params);
    bool failed = false;
    QObject::connect(&worker, &SRWorker::errorOccurred, [&](const QString& e) {
        std::cerr << "engine job: " << e.toStdString() << "\n";
        failed = true;
    });
    // start() runs the job on this thread, so failed holds the job's outcome once it returns. A
    // reported error becomes exit status 1, which runProcess records as ok false.
    worker.start();
    return failed ? 1 : 0;
}

// self is this benchmark's own executable, started again with --engine-job. program is the window
// executable. dir holds every input and output.
struct Setup {
    std::string self;
    std::string program;
    std::string dir;
    int rounds = 2;
};

Run engineRun(const Setup& s, const std::string& input, const std::string& output)
{
    // Each run begins without the previous run's output file.
    std::filesystem::remove(output);
    // This relaunches the benchmark, and main sends the child straight to engineJob. No offscreen
    // platform is needed because nothing is shown.
    return runProcess({s.self, "--engine-job", input, output}, false);
}

Run windowRun(const Setup& s, const std::string& input, const std::string& output)
{
    std::filesystem::remove(output);
    // The shots folder is emptied before every window run and passed to --auto-test together with
    // the word "bench".
    const std::string shots = s.dir + "/shots";
    std::filesystem::remove_all(shots);
    return runProcess({s.program, "--auto-test", input, output, shots, "bench"}, true);
}

// Takes a sorted copy. An even count averages the two middle values, so {3,1,4,2} gives (2+3)/2 =
// 2.5; an empty input gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

struct Summary {
    // The fields are doubles because a median of two counts can be a half.
    double wall = 0, cpu = 0, user = 0, sys = 0, peakMb = 0, voluntary = 0, involuntary = 0;
    bool ok = true;
};

Summary summarize(const std::vector<Run>& runs)
{
    Summary s;
    std::vector<double> wall, cpu, user, sys, peak, vol, invol;
    for (const Run& r : runs) {
        // A single failed run marks the whole summary as failed.
        s.ok = s.ok && r.ok;
        wall.push_back(r.wall);
        cpu.push_back(r.cpu());
        user.push_back(r.user);
        sys.push_back(r.sys);
        peak.push_back(r.peakMb);
        vol.push_back(r.voluntary);
        invol.push_back(r.involuntary);
    }
    s.wall = median(wall);
    s.cpu = median(cpu);
    s.user = median(user);
    s.sys = median(sys);
    s.peakMb = median(peak);
    s.voluntary = median(vol);
    s.involuntary = median(invol);
    return s;
}

// Engine and window in turns, `rounds` times each; medians.
std::pair<Summary, Summary> pairRuns(const Setup& s, const std::string& input, const std::string& ext, int rounds)
{
    std::vector<Run> engine, window;
    // Engine and window alternate within each round, so a slow drift in the machine's state
    // affects both sides alike. Each side writes its own output file.
    for (int i = 0; i < rounds; ++i) {
        engine.push_back(engineRun(s, input, s.dir + "/engine_out" + ext));
        window.push_back(windowRun(s, input, s.dir + "/window_out" + ext));
    }
    return {summarize(engine), summarize(window)};
}

void printRow(const std::string& name, const Summary& r)
{
    // Times print with 2 decimals; switch counts and MiB print with 0. fixed and the last
    // precision stay set on std::cout for later output.
    std::cout << "| " << name << " | " << std::fixed << std::setprecision(2) << r.wall << " s | " << r.cpu << " s | "
              << r.user << " s | " << r.sys << " s | " << std::setprecision(0) << r.voluntary << " | "
              << r.involuntary << " | " << r.peakMb << " MiB |" << (r.ok ? "" : " (FAILED)") << "\n";
}

void printPair(const Summary& engine, const Summary& window)
{
    std::cout << "| what | wall | CPU | user | system | voluntary switches | involuntary | peak |\n"
              << "|---|---|---|---|---|---|---|---|\n";
    printRow("engine", engine);
    printRow("window", window);
}

void makeClip(const std::string& path, double seconds)
{
    // An existing file is reused, so clips kept in a LUMITRA_BENCH_DIR folder are made only once.
    // Otherwise ffmpeg builds a test pattern with a sine tone as 1080p25 H.264 with AAC audio.
    if (std::filesystem::exists(path))
        return;
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" << seconds
        << " -f lavfi -i sine=frequency=440:duration=" << seconds
        << " -c:a aac -b:a 128k -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p '" << path << "'";
    // If ffmpeg fails, the whole benchmark ends with status 1.
    if (std::system(cmd.str().c_str()) != 0) {
        std::cerr << "bench: cannot make " << path << "\n";
        std::exit(1);
    }
}

// A square picture with detail everywhere that still compresses (bands,
// rings and a fine checker), written as PNG.
void makePicture(const std::string& path, int side)
{
    if (std::filesystem::exists(path))
        return;
    // The default side of 20000 needs 20000 × 20000 × 3 = 1.2 billion bytes for this matrix.
    cv::Mat image(side, side, CV_8UC3);
    image.forEach<cv::Vec3b>([side](cv::Vec3b& p, const int* pos) {
        const int y = pos[0], x = pos[1];
        // Distance from the centre, in steps of 64 pixels per axis, squared and summed. Bit 8 of
        // that sum alternates as the distance grows, which draws the rings.
        const int rings = ((x - side / 2) / 64) * ((x - side / 2) / 64) + ((y - side / 2) / 64) * ((y - side / 2) / 64);
        // Channel 0 rises across x and channel 1 down y, from 0 to at most 254, since x and y stay
        // below side.
        p[0] = static_cast<uchar>((x * 255) / side);
        p[1] = static_cast<uchar>((y * 255) / side);
        // (x ^ y) & 1 adds 20 on every other pixel, giving a one-pixel checker over the 200/40
        // ring bands.
        p[2] = static_cast<uchar>(((rings & 8) ? 200 : 40) + (((x ^ y) & 1) ? 20 : 0));
    });
    if (!cv::imwrite(path, image, {cv::IMWRITE_PNG_COMPRESSION, 6})) {
        std::cerr << "bench: cannot write " << path << "\n";
        std::exit(1);
    }
}

void benchVideo(const Setup& s, double seconds)
{
    std::cout << "\n== Video job 1080p25 to 2K, " << seconds << " s clip, engine alone vs window ==\n";
    // to_string of a double keeps six decimals, so 10 becomes clip_10.000000s.mp4. Clips of
    // different lengths therefore coexist in a kept folder.
    const std::string clip = s.dir + "/clip_" + std::to_string(seconds) + "s.mp4";
    const std::string frame = s.dir + "/clip_1frame.mp4";
    makeClip(clip, seconds);
    // 0.04 s at 25 frames per second is a single frame.
    makeClip(frame, 0.04);

    // The fixed start-up: a one-frame job through both (the window's model
    // loading, first paint and the self-test's fixed waits).
    const auto [engineOne, windowOne] = pairRuns(s, frame, ".mp4", s.rounds);
    std::cout << "One-frame job (fixed start-up), median of " << s.rounds << ":\n";
    printPair(engineOne, windowOne);
    // The one-frame difference counts as fixed start-up and is subtracted from the whole-clip
    // window figures below. For example, a window time of 6 s against an engine time of 2 s gives
    // 4 s.
    const double startWall = windowOne.wall - engineOne.wall;
    const double startCpu = windowOne.cpu - engineOne.cpu;

    const auto [engine, window] = pairRuns(s, clip, ".mp4", s.rounds);
    std::cout << "Whole clip, median of " << s.rounds << ":\n";
    printPair(engine, window);
    std::cout << std::setprecision(3) << "ratio window/engine: wall " << window.wall / engine.wall << "x, CPU "
              << window.cpu / engine.cpu << "x, peak " << std::setprecision(0) << window.peakMb - engine.peakMb
              << " MiB more\n"
              << std::setprecision(3) << "less the fixed start-up (" << std::setprecision(2) << startWall << " s wall, "
              << startCpu << " s CPU): wall " << std::setprecision(3) << (window.wall - startWall) / engine.wall
              << "x, CPU " << (window.cpu - startCpu) / engine.cpu << "x\n";
}

void benchPicture(const Setup& s, int side)
{
    std::cout << "\n== Picture " << side << "x" << side << " PNG to 2K, engine alone vs window (once each) ==\n";
    const std::string picture = s.dir + "/picture_" + std::to_string(side) + ".png";
    makePicture(picture, side);
    // Whole MiB, truncated.
    std::cout << "file: " << std::filesystem::file_size(picture) / (1024 * 1024) << " MiB\n";
    // The picture runs once per side, whatever --rounds says.
    const auto [engine, window] = pairRuns(s, picture, ".png", 1);
    printPair(engine, window);
    // For example, with an engine time of 30 s and a window time of 70 s, this prints 2.33x and 10
    // s beyond twice it.
    std::cout << std::setprecision(2) << "window: " << window.wall / engine.wall << "x the engine's wall time ("
              << window.wall - 2.0 * engine.wall << " s beyond twice it), peak " << std::setprecision(0)
              << window.peakMb - engine.peakMb << " MiB above the engine's\n";
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before option parsing, which would reject --engine-job as unknown. The child always
    // receives exactly these three arguments.
    if (argc == 4 && std::strcmp(argv[1], "--engine-job") == 0)
        return engineJob(argc, argv, argv[2], argv[3]);

    Setup s;
    // The absolute path of this executable, read through Linux's /proc, so the child can be
    // started again with the same binary.
    s.self = std::filesystem::canonical("/proc/self/exe").string();
    s.program = (std::filesystem::path(s.self).parent_path() / "Lumitra").string();
    double seconds = 10;
    int side = 20000;
    bool video = true, picture = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value is accepted only when a value follows; otherwise parsing
        // falls through to the usage text and exit code 2.
        const bool more = i + 1 < argc;
        // --video and --picture each turn the other off, so giving both runs neither.
        if (a == "--video") {
            picture = false;
        } else if (a == "--picture") {
            video = false;
        } else if (a == "--seconds" && more) {
            // atof returns 0 for text that is not a number.
            seconds = std::atof(argv[++i]);
        } else if (a == "--rounds" && more) {
            // A value of zero, a negative value or text that is not a number becomes 1.
            s.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--side" && more) {
            side = std::atoi(argv[++i]);
        } else if (a == "--program" && more) {
            s.program = argv[++i];
        } else {
            std::cerr << "usage: " << argv[0]
                      << " [--video|--picture] [--seconds S] [--rounds N] [--side N] [--program P]\n";
            return 2;
        }
    }
    const char* dir = std::getenv("LUMITRA_BENCH_DIR");
    // The process id in the name keeps concurrent runs in separate folders.
    s.dir = dir ? dir : (std::filesystem::temp_directory_path() / ("lumitra_window_bench_" + std::to_string(getpid())))
                            .string();
    std::filesystem::create_directories(s.dir);
    std::cout << "window program: " << s.program << "\nwork folder: " << s.dir << "\n";
    if (video)
        benchVideo(s, seconds);
    if (picture)
        benchPicture(s, side);
    // Only a folder the benchmark made for itself is removed. A LUMITRA_BENCH_DIR folder keeps its
    // clip and picture for later runs.
    if (!dir)
        std::filesystem::remove_all(s.dir);
    return 0;
}
