// Crash capture seen from outside: a child program with HOME in a temporary
// folder installs the handlers and fails; the test checks how it ended and the
// raw crash file it left.
#include "file_util.h"
#include "crashrep.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX requires a program to declare environ itself; runHelper copies the parent's environment
// from it.
extern char** environ;

namespace {

using testfiles::readFile;
using testfiles::splitLines;

// Any stat failure, not only a missing path, counts as absent here.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The result of one helper run. If the spawn fails, status keeps -1 and stderrText stays empty,
// and the failure is already recorded with ADD_FAILURE.
struct Child {
    int status = -1;
    std::string home;     // HOME of the child
    std::string support;  // its support folder
    std::string stderrText;
};

// Runs the helper with HOME = home and returns its wait status.
Child runHelper(const std::string& mode, const std::string& home)
{
    Child child;
    child.home = home;
    // This is the folder the tests expect the helper to use under HOME. The legacy-folder test
    // checks instead that it is never created.
    child.support = home + "/Library/Application Support/Lumitra";

    // Every inherited HOME= entry is dropped before the new one is added, so the child sees
    // exactly one HOME: the temporary folder.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0)
            env.emplace_back(*e);
    env.push_back("HOME=" + home);
    // envp points into the strings held by env, so env must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = LUMITRA_CRASH_HELPER;
    std::string arg = mode;
    // argv needs non-const char*, which is why program and mode are first copied into local
    // strings.
    char* argv[] = {program.data(), arg.data(), nullptr};

    const std::string errPath = home + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's file descriptor 2 is opened on a file in the temporary HOME and truncated, so
    // stderrText holds only this run's error output.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        return child;
    }
    // waitpid is retried only when a signal interrupts it. Any other error leaves status as it
    // was.
    while (::waitpid(pid, &child.status, 0) < 0 && errno == EINTR) {
    }
    child.stderrText = readFile(errPath);
    return child;
}

// For example, a child killed by SIGSEGV is described as "killed by signal" followed by that
// signal's number.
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

// Checks the layout of a raw crash file; returns its kind and frame count.
void expectWellFormedRaw(const std::string& text, long long notBefore, long long notAfter,
                         std::string& kind, std::size_t& frames)
{
    // The expected layout is the magic line, kind=, time=, ---, the frame lines, ---, end. With no
    // frames that is 6 lines: i stops at 4, frames is 0, and i + 2 equals 6. A failed ASSERT only
    // leaves this helper, so the calling test goes on with whatever kind and frames hold.
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_GE(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0], "SRCRASH1");
    ASSERT_EQ(lines[1].compare(0, 5, "kind="), 0) << lines[1];
    kind = lines[1].substr(5);
    ASSERT_EQ(lines[2].compare(0, 5, "time="), 0) << lines[2];
    const std::string digits = lines[2].substr(5);
    ASSERT_FALSE(digits.empty());
    // The time must be plain decimal digits with no sign. It is then bounded by the seconds from
    // std::time taken around the run.
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << lines[2];
    const long long t = std::stoll(digits);
    EXPECT_GE(t, notBefore);
    EXPECT_LE(t, notAfter);
    EXPECT_EQ(lines[3], "---");
    std::size_t i = 4;
    while (i < lines.size() && lines[i] != "---")
        ++i;
    // Frames are the lines between the two --- markers. The count is set even when the closing
    // marker is missing.
    frames = i - 4;
    ASSERT_LT(i, lines.size()) << "no closing ---";
    // Exactly one line, end, may follow the closing marker, and the text must end with a newline.
    ASSERT_EQ(i + 2, lines.size()) << text;
    EXPECT_EQ(lines[i + 1], "end");
    EXPECT_EQ(text.back(), '\n');
}

// One helper mode together with how it must end and what its raw file must say.
struct CrashCase {
    const char* mode;
    int signal;        // killed by this signal, or 0
    int exitStatus;    // else this exit status
    const char* kind;  // the raw file's kind (a prefix for "qfatal")
    bool frames;       // at least one stack frame (else none)
};

// Makes gtest show a failing parameter by its mode rather than by the struct's bytes.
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
    // before and after bound the time line. std::time counts whole seconds, so equal values pass.
    const long long before = static_cast<long long>(std::time(nullptr));
    const Child child = runHelper(c.mode, home.path().toStdString());
    const long long after = static_cast<long long>(std::time(nullptr));

    // The exception case is the only one expected to exit normally, with status 134, rather than
    // die by a signal.
    if (c.signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(child.status)) << describe(child.status);
        EXPECT_EQ(WTERMSIG(child.status), c.signal) << describe(child.status);
    } else {
        ASSERT_TRUE(WIFEXITED(child.status)) << describe(child.status);
        EXPECT_EQ(WEXITSTATUS(child.status), c.exitStatus);
    }
    EXPECT_EQ(child.stderrText, "") << "the handlers print nothing on the console";

    // The raw file name is fixed, so each crash leaves at most one pending file.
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
    EXPECT_NE(log.front().find("] [INFO ] helper started: " + std::string(c.mode)), std::string::npos)
        << log.front();

    // For qfatal the case's kind is only a prefix. The rest must equal the last log line, which
    // begins with "[".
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
    // It is preset to "stale" so the check proves composePendingReport overwrote it.
    std::string reportKind = "stale";
    const std::string report = crashrep::composePendingReport(reportKind);
    EXPECT_EQ(reportKind, kind);
    EXPECT_NE(report.find("crash kind: " + kind + "\n"), std::string::npos);
    EXPECT_NE(report.find("helper started: " + std::string(c.mode) + "\n"), std::string::npos);
    // The data directory is reset because the temporary folder is removed when home goes out of
    // scope.
    crashrep::setDataDir(std::string());
}

// The last argument names each instance after its mode, for example segv.
INSTANTIATE_TEST_SUITE_P(
    Failures, CrashCapture,
    ::testing::Values(
        CrashCase{"segv", SIGSEGV, 0, "SIGSEGV: segmentation fault", true},
        CrashCase{"bus", SIGBUS, 0, "SIGBUS: bus error (misaligned/gone memory)", true},
        CrashCase{"fpe", SIGFPE, 0, "SIGFPE: arithmetic error (div by zero?)", true},
        CrashCase{"ill", SIGILL, 0, "SIGILL: illegal instruction", true},
        CrashCase{"abort", SIGABRT, 0, "SIGABRT: abort (assert/qFatal/uncaught?)", true},
        CrashCase{"exception", 0, 134, "std::terminate: uncaught C++ exception", true},
        CrashCase{"qfatal", SIGABRT, 0, "Qt qFatal: [", false},
        CrashCase{"overflow", SIGSEGV, 0, "SIGSEGV: segmentation fault", true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

// Install mode alone must exit 0, create the crash and logs folders, write no raw file and log
// exactly two lines.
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

TEST(CrashCaptureInstall, UsesTheLegacyFolderWhenOnlyItExists)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Only the legacy folder exists before the run. The raw file must land there and the Lumitra
    // folder must never appear.
    const std::string legacy = home.path().toStdString() + "/Library/Application Support/Quorvane";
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
    // Without a crash folder, the helper ends with a normal exit status and leaves no file.
    const Child child = runHelper("segv-nofolder", home.path().toStdString());
    ASSERT_TRUE(WIFEXITED(child.status)) << describe(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 139);
    EXPECT_FALSE(exists(child.support + "/crash/pending.raw"));
}

TEST(CrashCaptureSignal, ReplacesAnEarlierRawFile)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string support = home.path().toStdString() + "/Library/Application Support/Lumitra";
    // The crash folder must exist before the older file can be written into it.
    crashrep::makeDirs(support + "/crash");
    {
        std::ofstream old(support + "/crash/pending.raw", std::ios::binary);
        // The old file is far longer than a new one, so any leftover x's or old text would show
        // that the new file was written over the old one in place rather than replacing it.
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
    // The lower time bound is 1 because no start time was taken before this run.
    expectWellFormedRaw(text, 1, static_cast<long long>(std::time(nullptr)), kind, frames);
    EXPECT_EQ(kind, "SIGSEGV: segmentation fault");
}

} // namespace
