// Crash capture seen from outside: a child program with HOME in a temporary
// folder installs the handlers and fails; the test checks how it ended and the
// raw crash file it left.
#include "file_util.h"
#include "crashrep.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using testfiles::readFile;
using testfiles::splitLines;

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct Child {
    int status = -1;
    std::string home;    // HOME of the child
    std::string support; // its support folder
    std::string stderrText;
};

std::string supportFolder(const std::string& home)
{
    return home + "/.local/share/Lumitra";
}

// Starts the helper with HOME = home (and no XDG_DATA_HOME, so its support
// folder is supportFolder(home)) and its standard error into errPath;
// readFd and writeFd (when not -1) become its descriptors 3 and 4.
pid_t spawnHelper(const std::vector<std::string>& args, const std::string& home, const std::string& errPath,
                  int readFd = -1, int writeFd = -1)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0)
            env.emplace_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = LUMITRA_CRASH_HELPER;
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (readFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, readFd, 3);
    if (writeFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, writeFd, 4);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = -1;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Waits for the child to end, at most seconds; a child still running then
// is killed, and *hung is set.
int waitForWithin(pid_t pid, int seconds, bool* hung)
{
    *hung = false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pid > 0 && pidfd >= 0) {
        struct pollfd ended = {pidfd, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&ended, 1, seconds * 1000)) < 0 && errno == EINTR) {}
        ::close(pidfd);
        if (rc == 0) {
            *hung = true;
            ::kill(pid, SIGKILL);
        }
    }
    return waitFor(pid);
}

// Runs the helper with HOME = home and returns how it ended.
Child runHelper(const std::string& mode, const std::string& home, const std::string& count = "")
{
    Child child;
    child.home = home;
    child.support = supportFolder(home);
    std::vector<std::string> args{mode};
    if (!count.empty())
        args.push_back(count);
    const std::string errPath = home + "/stderr.txt";
    child.status = waitFor(spawnHelper(args, home, errPath));
    child.stderrText = readFile(errPath);
    return child;
}

std::string describe(int status)
{
    std::ostringstream ss;
    if (WIFSIGNALED(status))
        ss << "killed by signal " << WTERMSIG(status);
    else if (WIFEXITED(status))
        ss << "exit status " << WEXITSTATUS(status);
    else
        ss << "wait status " << status;
    return ss.str();
}

// What a complete raw crash file says.
struct RawFile {
    std::string kind;
    long long time = 0;
    std::size_t frames = 0;
};

// Empty when text is a complete raw crash file (and raw is filled in);
// otherwise what is wrong with it.
std::string rawFileProblem(const std::string& text, RawFile& raw)
{
    const std::vector<std::string> lines = splitLines(text);
    if (text.empty())
        return "missing or empty";
    if (lines.size() < 6)
        return "only " + std::to_string(lines.size()) + " lines";
    if (lines[0] != "SRCRASH1")
        return "first line " + lines[0];
    if (lines[1].compare(0, 5, "kind=") != 0)
        return "second line " + lines[1];
    raw.kind = lines[1].substr(5);
    const std::string digits = lines[2].compare(0, 5, "time=") == 0 ? lines[2].substr(5) : "";
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return "third line " + lines[2];
    raw.time = std::stoll(digits);
    if (lines[3] != "---")
        return "fourth line " + lines[3];
    std::size_t i = 4;
    while (i < lines.size() && lines[i] != "---")
        ++i;
    raw.frames = i - 4;
    if (i + 2 != lines.size() || lines[i + 1] != "end" || text.back() != '\n')
        return "no closing \"---\" and \"end\" lines";
    return {};
}

// Checks the layout of a raw crash file; returns its kind and frame count.
void expectWellFormedRaw(const std::string& text, long long notBefore, long long notAfter, std::string& kind,
                         std::size_t& frames)
{
    RawFile raw;
    const std::string problem = rawFileProblem(text, raw);
    ASSERT_EQ(problem, "") << text;
    EXPECT_GE(raw.time, notBefore);
    EXPECT_LE(raw.time, notAfter);
    kind = raw.kind;
    frames = raw.frames;
}

struct CrashCase {
    const char* mode;
    int signal;       // killed by this signal, or 0
    int exitStatus;   // else this exit status
    const char* kind; // the raw file's kind (a prefix for "qfatal")
    bool frames;      // at least one stack frame (else none)
};

void PrintTo(const CrashCase& c, std::ostream* os)
{
    *os << c.mode;
}

class CrashCapture : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashCapture, LeavesRawCrashFileAndEndsAsTheFailureWould)
{
    const CrashCase& c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const long long before = static_cast<long long>(std::time(nullptr));
    const Child child = runHelper(c.mode, home.path().toStdString());
    const long long after = static_cast<long long>(std::time(nullptr));

    if (c.signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(child.status)) << describe(child.status);
        EXPECT_EQ(WTERMSIG(child.status), c.signal) << describe(child.status);
    } else {
        ASSERT_TRUE(WIFEXITED(child.status)) << describe(child.status);
        EXPECT_EQ(WEXITSTATUS(child.status), c.exitStatus);
    }
    EXPECT_EQ(child.stderrText, "") << "the handlers print nothing on the console";

    const std::string rawPath = child.support + "/crash/pending.raw";
    ASSERT_TRUE(exists(rawPath));
    std::string kind;
    std::size_t frames = 0;
    expectWellFormedRaw(readFile(rawPath), before, after, kind, frames);
    if (c.frames) {
        EXPECT_GE(frames, 1u);
    } else {
        EXPECT_EQ(frames, 0u);
    }

    const std::vector<std::string> log = splitLines(readFile(child.support + "/logs/lumitra.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("] [INFO ] helper started: " + std::string(c.mode)), std::string::npos) << log.front();

    if (std::string(c.mode) == "qfatal") {
        // The kind is the fatal message's own log line.
        EXPECT_EQ(kind.compare(0, std::strlen(c.kind), c.kind), 0) << kind;
        EXPECT_EQ(kind, "Qt qFatal: " + log.back());
        EXPECT_NE(log.back().find("] [FATAL] helper fatal 7"), std::string::npos) << log.back();
    } else {
        EXPECT_EQ(kind, c.kind);
    }

    // The report of the next start reads this file and quotes the log.
    crashrep::setDataDir(child.support);
    std::string reportKind = "stale";
    const std::string report = crashrep::composePendingReport(reportKind);
    EXPECT_EQ(reportKind, kind);
    EXPECT_NE(report.find("crash kind: " + kind + "\n"), std::string::npos);
    EXPECT_NE(report.find("helper started: " + std::string(c.mode) + "\n"), std::string::npos);
    crashrep::setDataDir(std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CrashCapture,
    ::testing::Values(CrashCase{"segv", SIGSEGV, 0, "SIGSEGV: segmentation fault", true},
                      CrashCase{"bus", SIGBUS, 0, "SIGBUS: bus error (misaligned/gone memory)", true},
                      CrashCase{"fpe", SIGFPE, 0, "SIGFPE: arithmetic error (div by zero?)", true},
                      CrashCase{"ill", SIGILL, 0, "SIGILL: illegal instruction", true},
                      CrashCase{"abort", SIGABRT, 0, "SIGABRT: abort (assert/qFatal/uncaught?)", true},
                      CrashCase{"exception", 0, 134, "std::terminate: uncaught C++ exception", true},
                      CrashCase{"qfatal", SIGABRT, 0, "Qt qFatal: [", false},
                      CrashCase{"overflow", SIGSEGV, 0, "SIGSEGV: segmentation fault", true},
                      CrashCase{"overflow-thread", SIGSEGV, 0, "SIGSEGV: segmentation fault", true},
                      CrashCase{"overflow-restored", SIGSEGV, 0, "SIGSEGV: segmentation fault", true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        std::string name = info.param.mode;
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

// Several threads failing together: the first writes the file and ends the
// process as its own failure would; the others wait for it instead of ending
// the process while it writes. Each case runs many times, since a lost file
// shows only in some of the runs.
TEST(CrashCaptureConcurrent, OneCompleteFileWhenThreadsFailTogether)
{
    struct Row {
        const char* mode;
        const char* count;
    };
    constexpr int kRuns = 40;
    for (const Row& row : {Row{"segv-threads", "2"}, Row{"segv-threads", "4"}, Row{"segv-terminate", ""}}) {
        int lost = 0;
        std::string firstProblem;
        for (int run = 0; run < kRuns; ++run) {
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            const Child child = runHelper(row.mode, home.path().toStdString(), row.count);
            RawFile raw;
            std::string problem = rawFileProblem(readFile(child.support + "/crash/pending.raw"), raw);
            // The process ends the way the failure that wrote the file would.
            if (problem.empty() && WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGSEGV) {
                if (raw.kind != "SIGSEGV: segmentation fault")
                    problem = "killed by SIGSEGV, kind " + raw.kind;
            } else if (problem.empty() && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 134) {
                if (raw.kind != "std::terminate: uncaught C++ exception")
                    problem = "exit status 134, kind " + raw.kind;
            } else if (problem.empty()) {
                problem = describe(child.status);
            }
            if (!problem.empty()) {
                ++lost;
                if (firstProblem.empty())
                    firstProblem = problem;
            }
        }
        EXPECT_EQ(lost, 0) << row.mode << " " << row.count << ": " << lost << " of " << kRuns
                           << " runs without a complete raw crash file (first: " << firstProblem << ")";
    }
}

TEST(CrashCaptureInstall, CreatesFoldersAndLogsWithoutConsoleOutput)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Child child = runHelper("install", home.path().toStdString());
    ASSERT_TRUE(WIFEXITED(child.status)) << describe(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_EQ(child.stderrText, "");

    struct stat st;
    ASSERT_EQ(::stat((child.support + "/crash").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::stat((child.support + "/logs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(exists(child.support + "/crash/pending.raw"));

    const std::vector<std::string> log = splitLines(readFile(child.support + "/logs/lumitra.log"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("] [INFO ] helper started: install"), std::string::npos);
    EXPECT_NE(log[1].find("] [WARN ] helper warning"), std::string::npos);
}

// Something other than a regular file where the log file belongs: a FIFO
// there stopped the program at its first message for good (its open waited
// for a reader), a folder or a link took the log away without a word. Now
// the program starts, says on the standard error stream that the thing was
// moved to the log's name + ".unusable", and logs into a fresh file; when it
// cannot be moved, it says so once and runs without a log.
TEST(CrashCaptureInstall, StartsWhateverIsWhereTheLogFileBelongs)
{
    struct Row {
        const char* what;
        std::function<bool(const std::string& log)> make;
        mode_t type; // of what was made, found again at ".unusable"
        bool stuck;  // cannot be moved aside
    };
    const Row rows[] = {
        {"a FIFO", [](const std::string& log) { return ::mkfifo(log.c_str(), 0600) == 0; }, S_IFIFO, false},
        {"a folder", [](const std::string& log) { return ::mkdir(log.c_str(), 0700) == 0; }, S_IFDIR, false},
        {"a link to /dev/null", [](const std::string& log) { return ::symlink("/dev/null", log.c_str()) == 0; },
         S_IFLNK, false},
        {"a folder where a non-empty folder is in the way",
         [](const std::string& log) {
             return ::mkdir(log.c_str(), 0700) == 0 && ::mkdir((log + ".unusable").c_str(), 0700) == 0 &&
                    ::mkdir((log + ".unusable/kept").c_str(), 0700) == 0;
         },
         S_IFDIR, true},
    };
    // Each row's checks end at its first fatal failure; the next row still runs.
    const auto check = [](const Row& row) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const std::string support = supportFolder(home.path().toStdString());
        const std::string log = support + "/logs/lumitra.log";
        crashrep::makeDirs(support + "/logs");
        ASSERT_TRUE(row.make(log));

        const std::string errPath = home.path().toStdString() + "/stderr.txt";
        bool hung = false;
        const int status = waitForWithin(spawnHelper({"install"}, home.path().toStdString(), errPath), 60, &hung);
        ASSERT_FALSE(hung) << "the program did not start";
        ASSERT_TRUE(WIFEXITED(status)) << describe(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        struct stat st;
        const std::string stderrText = readFile(errPath);
        if (row.stuck) {
            // Said once, for two messages.
            const std::vector<std::string> said = splitLines(stderrText);
            ASSERT_EQ(said.size(), 1u) << stderrText;
            EXPECT_EQ(
                said[0].rfind("warning: log file: " + log + " is not a regular file and cannot be moved aside (", 0),
                0u)
                << said[0];
            EXPECT_NE(said[0].find("): nothing is logged"), std::string::npos) << said[0];
            ASSERT_EQ(::lstat(log.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, row.type) << "left where it is";
            return;
        }
        const std::string moved = log + " was not a regular file: moved to " + log + ".unusable";
        EXPECT_EQ(stderrText, "warning: log file: " + moved + "\n");
        ASSERT_EQ(::lstat((log + ".unusable").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, row.type);
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        const std::vector<std::string> lines = splitLines(readFile(log));
        ASSERT_EQ(lines.size(), 3u) << readFile(log);
        EXPECT_NE(lines[0].find("] [WARN ] Log file " + moved), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("] [INFO ] helper started: install"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("] [WARN ] helper warning"), std::string::npos) << lines[2];
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        check(row);
    }
}

TEST(CrashCaptureInstall, UsesTheLegacyFolderWhenOnlyItExists)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string legacy = home.path().toStdString() + "/.local/share/Quorvane";
    crashrep::makeDirs(legacy);
    const Child child = runHelper("abort", home.path().toStdString());
    ASSERT_TRUE(WIFSIGNALED(child.status)) << describe(child.status);
    EXPECT_TRUE(exists(legacy + "/crash/pending.raw"));
    EXPECT_FALSE(exists(child.support));
}

TEST(CrashCaptureSignal, WithoutCrashFolderEndsWith139AndNoFile)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Child child = runHelper("segv-nofolder", home.path().toStdString());
    ASSERT_TRUE(WIFEXITED(child.status)) << describe(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 139);
    EXPECT_FALSE(exists(child.support + "/crash/pending.raw"));
}

TEST(CrashCaptureSignal, ReplacesAnEarlierRawFile)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string support = supportFolder(home.path().toStdString());
    crashrep::makeDirs(support + "/crash");
    {
        std::ofstream old(support + "/crash/pending.raw", std::ios::binary);
        old << "SRCRASH1\nkind=an older crash with a long text that must not survive\ntime=5\n---\n"
            << std::string(4000, 'x') << "\n---\nend\n";
    }
    const Child child = runHelper("segv", home.path().toStdString());
    ASSERT_TRUE(WIFSIGNALED(child.status)) << describe(child.status);
    const std::string text = readFile(support + "/crash/pending.raw");
    EXPECT_EQ(text.find("older crash"), std::string::npos);
    EXPECT_EQ(text.find("xxxx"), std::string::npos);
    std::string kind;
    std::size_t frames = 0;
    expectWellFormedRaw(text, 1, static_cast<long long>(std::time(nullptr)), kind, frames);
    EXPECT_EQ(kind, "SIGSEGV: segmentation fault");
}

// Two running copies of the program log across a rotation at the same
// moment: one of them rotates, the other appends to the fresh file, and no
// line and no rotated file is lost.
TEST(LogAcrossProcesses, TwoCopiesCrossingTheLimitLoseNothing)
{
    constexpr int kRounds = 40;
    constexpr int kLines = 100;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string support = supportFolder(home.path().toStdString());
    const std::string log = support + "/logs/lumitra.log";
    crashrep::makeDirs(support + "/logs");
    const std::string prefill = std::string(524288 - 1, 'p') + "\n";
    int lost = 0;
    std::string firstProblem;
    for (int round = 0; round < kRounds; ++round) {
        // The children report on "ready" once they wait, and start logging
        // together when "go" reaches end of file. Descriptors above 10 keep
        // clear of the 3 and 4 they are given in the children.
        int go[2];
        int ready[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        for (int* fd : {&go[0], &go[1], &ready[0], &ready[1]}) {
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
            ::close(*fd);
            *fd = moved;
        }
        pid_t pids[2];
        for (int i = 0; i < 2; ++i)
            pids[i] = spawnHelper({"log-race", std::to_string(kLines)}, home.path().toStdString(),
                                  home.path().toStdString() + "/stderr" + std::to_string(i) + ".txt", go[0], ready[1]);
        ::close(go[0]);
        ::close(ready[1]);
        char byte;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Both have logged their first line (so neither is slowed by a first
        // use now). One byte over the limit: the next message of either copy
        // rotates.
        std::remove((log + ".old").c_str());
        testfiles::writeFile(log, prefill + "x");
        ::close(go[1]);
        for (pid_t pid : pids) {
            const int status = waitFor(pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
        }

        const std::string old = readFile(log + ".old");
        std::string problem;
        if (old.compare(0, prefill.size(), prefill) != 0)
            problem = "the rotated file was lost";
        const std::string all = (problem.empty() ? old.substr(prefill.size()) : old) + readFile(log);
        for (pid_t pid : pids)
            for (int i = 0; i < kLines && problem.empty(); ++i) {
                const std::string line = "pid " + std::to_string(pid) + " line " + std::to_string(i);
                if (all.find("] " + line + "\n") == std::string::npos)
                    problem = "lost \"" + line + "\"";
            }
        if (!problem.empty()) {
            ++lost;
            if (firstProblem.empty())
                firstProblem = problem;
        }
    }
    EXPECT_EQ(lost, 0) << lost << " of " << kRounds << " rounds lost log text (first: " << firstProblem << ")";
}

} // namespace
