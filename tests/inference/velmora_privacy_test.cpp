// Nothing leaves the machine: a process that runs a model through the
// library, or through ONNX Runtime directly as the tools and benchmarks do,
// writes nothing outside its own files (no device id, no event store, no
// debug log) and connects to nothing but local sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string modelPath()
{
    return std::string(LUMITRA_MODEL_DIR) + "/velmora/probe_f32.onnx";
}

// The test's own folder, removed with everything in it at the end.
struct TestFolder {
    const fs::path base = fs::path(::testing::TempDir()) / ("velmora_privacy_" + std::to_string(::getpid()));
    ~TestFolder() { fs::remove_all(base); }
};

// A fresh empty folder in the test's own folder.
fs::path freshFolder(const TestFolder& test, const std::string& name)
{
    const fs::path folder = test.base / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Every entry below `folder`, hidden ones included, as paths relative to it.
std::vector<std::string> contents(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(fs::relative(entry.path(), folder).string());
    return found;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `argv` with the process's environment less `drop`, plus `set`;
// returns its exit status (-1 when it could not be started).
int run(const std::vector<std::string>& argv, const std::vector<std::string>& drop, const std::vector<std::string>& set)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& d : drop)
            dropped = dropped || name == d;
        for (const std::string& s : set)
            dropped = dropped || name == s.substr(0, s.find('='));
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct Program {
    const char* what;
    std::string path;
};

} // namespace

// Each program runs the probe model once under strace, in a home folder and
// a temporary folder of its own, with no telemetry setting of the user's.
TEST(VelmoraPrivacy, ARunWritesNothingOutsideItsFilesAndConnectsNowhere)
{
    const Program programs[] = {
        {"through the library", LIBRARY_PROGRAM},
        {"through the runtime directly", RUNTIME_PROGRAM},
    };
    const TestFolder test;
    for (const Program& program : programs) {
        SCOPED_TRACE(program.what);
        const fs::path home = freshFolder(test, "home");
        const fs::path tmp = freshFolder(test, "tmp");
        const fs::path trace = freshFolder(test, "trace") / "calls";
        const auto started = fs::file_time_type::clock::now();
        const int status = run({"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=execve,connect,openat,creat",
                                program.path, modelPath()},
                {"ORT_DISABLE_TELEMETRY", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"},
                {"HOME=" + home.string(), "TMPDIR=" + tmp.string()});
        ASSERT_EQ(status, 0) << "strace or " << program.path << " failed";

        EXPECT_EQ(contents(home), std::vector<std::string>{}); // no ~/.cache/Microsoft/... device id or events
        EXPECT_EQ(contents(tmp), std::vector<std::string>{});  // no mat-debug-PID.log, no session file

        // The first traced call is the program's own execve; its pid is the
        // one a debug log in /tmp would carry. A file of that name left by an
        // earlier process of the same pid is older than this run.
        const std::string calls = readText(trace);
        std::smatch first;
        ASSERT_TRUE(std::regex_search(calls, first, std::regex("^(\\d+) +execve\\("))) << calls;
        const fs::path debugLog = "/tmp/mat-debug-" + first[1].str() + ".log";
        std::error_code error;
        const auto written = fs::last_write_time(debugLog, error);
        EXPECT_TRUE(error || written < started) << debugLog << " was written by this run";
        EXPECT_EQ(calls.find("mat-debug"), std::string::npos) << "a debug log was opened";

        // Local sockets only: every connect names an AF_UNIX address.
        const std::regex connect("connect\\([^\\n]*");
        for (auto it = std::sregex_iterator(calls.begin(), calls.end(), connect); it != std::sregex_iterator(); ++it)
            EXPECT_NE(it->str().find("sa_family=AF_UNIX"), std::string::npos) << it->str();
    }
}
