// The support folder rule, the log line format, rotation (also with two
// threads crossing the limit together) and the log tail.
#include "file_util.h"
#include "crashrep_internal.h"
#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testfiles::readFile;
using testfiles::splitLines;
using testfiles::writeFile;

// stat follows links, so a link to a folder counts as a folder; any failing stat gives false.
bool isDir(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A support folder of its own for each test, with its "logs" folder.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points crashrep at a fresh temporary folder and makes its logs folder before each test,
        // so the handler has a place to write; the log path matches what logFilePath builds for
        // that folder.
        ASSERT_TRUE(dir.isValid());
        support = dir.path().toStdString();
        crashrep::setDataDir(support);
        crashrep::makeDirs(support + "/logs");
        log = support + "/logs/lumitra.log";
    }
    // Clears the data folder so that no later test writes into this one, which QTemporaryDir
    // deletes along with the fixture.
    void TearDown() override { crashrep::setDataDir(std::string()); }

    void message(QtMsgType type, const QString& text, const char* file = nullptr, int line = 0)
    {
        // A fixed function and category name go in, so the tests can check that neither reaches
        // the log line.
        const QMessageLogContext context(file, line, "someFunction", "some.category");
        crashrep::qtMessageHandler(type, context, text);
    }

    QTemporaryDir dir;
    std::string support;
    std::string log;
};

// ---- line format ----

TEST(LogLineFormat, LevelTextsAndFileSuffix)
{
    // The 876 milliseconds must not show: the stamp keeps whole seconds, so 21:05:09.876 prints as
    // 21:05:09.
    const QDateTime t(QDate(2024, 3, 7), QTime(21, 5, 9, 876));
    struct Row {
        QtMsgType type;
        const char* file;
        int line;
        QString message;
        std::string expected;
    };
    // A type value outside the named ones is expected to print as INFO, QtSystemMsg shares CRIT
    // with QtCriticalMsg, and an empty but non-null file name still gets the suffix, as "(:0)",
    // while a null one gets none.
    const std::vector<Row> rows = {
        {QtDebugMsg, nullptr, 0, "hello", "[2024-03-07 21:05:09] [DEBUG] hello"},
        {QtInfoMsg, nullptr, 0, "hello", "[2024-03-07 21:05:09] [INFO ] hello"},
        {QtWarningMsg, nullptr, 0, "hello", "[2024-03-07 21:05:09] [WARN ] hello"},
        {QtCriticalMsg, nullptr, 0, "hello", "[2024-03-07 21:05:09] [CRIT ] hello"},
        {QtSystemMsg, nullptr, 0, "hello", "[2024-03-07 21:05:09] [CRIT ] hello"},
        {QtFatalMsg, nullptr, 0, "hello", "[2024-03-07 21:05:09] [FATAL] hello"},
        {static_cast<QtMsgType>(7), nullptr, 0, "hello", "[2024-03-07 21:05:09] [INFO ] hello"},
        {QtWarningMsg, "engine/worker.cpp", 120, "disk full",
         "[2024-03-07 21:05:09] [WARN ] disk full (engine/worker.cpp:120)"},
        // Texts that look like placeholders stay as they are.
        {QtInfoMsg, "odd%2name.cpp", 7, "rate %1 %2 100%",
         "[2024-03-07 21:05:09] [INFO ] rate %1 %2 100% (odd%2name.cpp:7)"},
        // A message with newlines is written with them; UTF-8 text as is.
        {QtInfoMsg, nullptr, 0, QString::fromUtf8("two\nlines \u2192 \u2705"),
         "[2024-03-07 21:05:09] [INFO ] two\nlines \u2192 \u2705"},
        {QtInfoMsg, "", 0, "empty file name", "[2024-03-07 21:05:09] [INFO ] empty file name (:0)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(crashrep::detail::formatLogLine(row.type, t, row.file, row.line, row.message), row.expected);
}

TEST_F(LogFile, HandlerAppendsOneLinePerMessageWithoutCategoryOrFunction)
{
    // Taken one second early because the stamp has whole seconds only and the comparison below
    // also drops its milliseconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    message(QtWarningMsg, "first");
    message(QtInfoMsg, "second", "app/mainwindow.cpp", 77);

    const std::string text = readFile(log);
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    // splitLines would hide a missing final newline, so the last byte is checked directly.
    EXPECT_EQ(text.back(), '\n');
    const QRegularExpression first(
        QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] \\[WARN \\] first$"));
    const auto m = first.match(QString::fromStdString(lines[0]));
    ASSERT_TRUE(m.hasMatch()) << lines[0];
    const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Dropping the milliseconds lets a stamp in the same second pass: 10:00:00.700 becomes
    // 10:00:00.000, which a stamp of 10:00:00 is not below.
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamp, QDateTime::currentDateTime());
    EXPECT_NE(lines[1].find("] [INFO ] second (app/mainwindow.cpp:77)"), std::string::npos);
    EXPECT_EQ(text.find("someFunction"), std::string::npos);
    EXPECT_EQ(text.find("some.category"), std::string::npos);
}

TEST_F(LogFile, InstalledHandlerReceivesQtMessages)
{
    // The previous handler is put back afterwards so that later Qt messages do not land in this
    // test's folder.
    const QtMessageHandler previous = qInstallMessageHandler(crashrep::qtMessageHandler);
    qWarning("from qWarning %d", 5);
    qDebug() << "from qDebug";
    qInstallMessageHandler(previous);

    const std::vector<std::string> lines = splitLines(readFile(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] [WARN ] from qWarning 5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] [DEBUG] from qDebug"), std::string::npos) << lines[1];
}

TEST_F(LogFile, MissingLogFolderLosesTheMessageSilently)
{
    // This folder has no logs subfolder and the handler must not make one, so the message goes
    // nowhere and the call still returns.
    crashrep::setDataDir(support + "/not/there");
    message(QtWarningMsg, "lost");
    EXPECT_FALSE(exists(support + "/not/there/logs/lumitra.log"));
}

// ---- rotation ----

TEST_F(LogFile, RotatesOnlyAbove512KiBAndReplacesTheOldCopy)
{
    // A known older copy shows whether a rotation took place: it survives only while none has.
    writeFile(log + ".old", "an older generation\n");
    // 524287 bytes plus a newline is 524288, exactly the limit; the file must be above it when a
    // message arrives, so this first message still appends.
    writeFile(log, std::string(524288 - 1, 'a') + "\n"); // exactly 512 KiB

    message(QtInfoMsg, "pushes it over");
    EXPECT_EQ(readFile(log + ".old"), "an older generation\n") << "exactly 512 KiB is not rotated";
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 524288);

    // Now the file is above the limit, so this message first moves the whole file over .old,
    // replacing the older copy, and then starts a fresh file with its own line.
    message(QtInfoMsg, "first of the fresh file");
    const std::string old = readFile(log + ".old");
    // The same size as before this message shows the file was moved whole, with nothing appended
    // to it.
    EXPECT_EQ(old.size(), static_cast<std::size_t>(st.st_size));
    EXPECT_EQ(old.find("an older generation"), std::string::npos);
    EXPECT_NE(old.find("pushes it over"), std::string::npos);
    const std::vector<std::string> fresh = splitLines(readFile(log));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("first of the fresh file"), std::string::npos);
}

TEST_F(LogFile, TwoThreadsCrossingTheLimitLoseNoLineAndNoRotatedFile)
{
    constexpr int kRounds = 20;
    constexpr int kPerThread = 60;
    const std::string prefill = std::string(524288 - 1, 'p') + "\n";
    for (int round = 0; round < kRounds; ++round) {
        // With .old gone at the start of each round, a prefill found in it afterwards can only
        // come from this round's rotation.
        std::remove((log + ".old").c_str());
        // One byte over the limit: the very next messages of both threads
        // find it to be rotated.
        writeFile(log, prefill + "x");

        std::atomic<int> ready{0};
        auto writer = [&](char id) {
            ready.fetch_add(1);
            // Both threads spin until both run, so their first writes meet the over-full file as
            // close together as possible.
            while (ready.load() < 2) {}
            for (int i = 0; i < kPerThread; ++i)
                message(QtInfoMsg, QStringLiteral("thread %1 line %2").arg(QChar(id)).arg(i));
        };
        std::thread a(writer, 'A');
        std::thread b(writer, 'B');
        a.join();
        b.join();

        const std::string old = readFile(log + ".old");
        ASSERT_EQ(old.compare(0, prefill.size(), prefill), 0) << "round " << round << ": the rotated file was lost";
        const std::string all = old.substr(prefill.size()) + readFile(log);
        for (char id : {'A', 'B'})
            for (int i = 0; i < kPerThread; ++i) {
                const std::string needle = "thread " + std::string(1, id) + " line " + std::to_string(i) + "\n";
                ASSERT_NE(all.find(needle), std::string::npos) << "round " << round << ": lost " << needle;
            }
        std::vector<std::string> lines = splitLines(readFile(log));
        // 120 lines in the fresh file means every message came after the single rotation and none
        // went into .old.
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kPerThread))
            << "one rotation, then every line in the fresh file";
    }
}

// ---- log tail ----

TEST_F(LogFile, LogTailReturnsTheLastLinesOfTheCurrentFileOnly)
{
    // No log file at all gives an empty tail.
    EXPECT_EQ(crashrep::detail::logTail(40), "") << "missing file";

    std::string ten;
    for (int i = 1; i <= 10; ++i)
        ten += "line " + std::to_string(i) + "\n";
    writeFile(log, ten);
    writeFile(log + ".old", "old 1\nold 2\n");
    // Only the current file counts: .old is not read even when the current one has fewer than 40
    // lines.
    EXPECT_EQ(crashrep::detail::logTail(40), ten);
    EXPECT_EQ(crashrep::detail::logTail(3), "line 8\nline 9\nline 10\n");
    EXPECT_EQ(crashrep::detail::logTail(0), "");

    writeFile(log, "a\n\nb\nno newline at the end");
    // A last line without a newline gets one, and an empty line counts as a line: with 2, "b" and
    // the unterminated line come back.
    EXPECT_EQ(crashrep::detail::logTail(2), "b\nno newline at the end\n");
    EXPECT_EQ(crashrep::detail::logTail(40), "a\n\nb\nno newline at the end\n");
}

// The bytes this process has read so far (read and pread calls alike).
long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // The file is read as "key: value" pairs; where it or the rchar entry is absent the result is
    // -1, and two such readings differ by 0.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// The log's tail, as the report reads it, on a thread of its own: a read
// that blocks (on a FIFO, say) fails the test after a bound instead of
// hanging it, and is then let go by a writer that comes and goes.
std::string logTailWithin(std::size_t n, const std::string& log)
{
    std::packaged_task<std::string()> task([n] { return crashrep::detail::logTail(n); });
    std::future<std::string> tail = task.get_future();
    std::thread reader(std::move(task));
    // On timeout, opening the path for writing and closing it at once gives a reader blocked on a
    // FIFO its end of file, so the join below can finish; with no reader, the non-blocking open
    // fails and is skipped.
    if (tail.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the log tail did not return";
        const int fd = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    return tail.get();
}

// The tail is read as the raw crash file is: a regular file only (a link is
// not followed), without blocking, its last kMaxLogTailBytes at most, each
// line cut after kMaxLogLineBytes. A link to /dev/zero was read until memory
// ran out, a FIFO blocked the prompt for good, a 400 KB line went out whole.
TEST_F(LogFile, LogTailReadsABoundedEndOfARegularFileOnly)
{
    using crashrep::detail::kMaxLogLineBytes;
    using crashrep::detail::kMaxLogTailBytes;
    const std::string regular = support + "/regular.log";
    // The link case points here, and the end of the test checks this content is unchanged.
    writeFile(regular, "a linked log\n");
    const std::string x100k(100 * 1000, 'x');
    // 400 000 bytes, more than the tail reads, so the window starts inside this line and its
    // partial remainder is dropped, leaving only "last\n".
    const std::string x400k(400 * 1000, 'x');
    std::string manyLines;
    std::string lastForty;
    // 30000 lines reach far past the window, yet only the last 40 are expected because logTail is
    // asked for 40.
    for (int i = 0; i < 30000; ++i) {
        const std::string line = "[2023-11-14 23:00:00] [INFO ] line " + std::to_string(i) + "\n";
        manyLines += line;
        if (i >= 30000 - 40)
            lastForty += line;
    }
    // With "\nlast\n" after it, exactly the bytes the tail reads.
    const std::string atTheStart(kMaxLogTailBytes - 6, 'y');
    // A cut inside a character leaves the character out whole.
    const std::string wide = std::string(kMaxLogLineBytes - 1, 'w') + "\xE2\x80\x94" + "tail";

    struct Row {
        const char* what;
        std::function<bool()> make;
        std::string tail;
    };
    const Row rows[] = {
        {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", log.c_str()) == 0; }, ""},
        {"a FIFO", [&] { return ::mkfifo(log.c_str(), 0600) == 0; }, ""},
        {"a link to a regular file", [&] { return ::symlink(regular.c_str(), log.c_str()) == 0; }, ""},
        {"a folder", [&] { return ::mkdir(log.c_str(), 0700) == 0; }, ""},
        {"a 400 KB line, begun before the bytes read",
         [&] {
             writeFile(log, "first\n" + x400k + "\nlast\n");
             return true;
         },
         "last\n"},
        {"a 100 KB line among the bytes read",
         [&] {
             writeFile(log, "first\n" + x100k + "\nlast\n");
             return true;
         },
         "first\n" + x100k.substr(0, kMaxLogLineBytes) + "\nlast\n"},
        {"a line cut inside a character",
         [&] {
             writeFile(log, wide + "\n");
             return true;
         },
         std::string(kMaxLogLineBytes - 1, 'w') + "\n"},
        {"a log far larger than the bytes read",
         [&] {
             writeFile(log, manyLines);
             return true;
         },
         lastForty},
        {"a line that begins right at the bytes read",
         [&] {
             writeFile(log, "before\n" + atTheStart + "\nlast\n");
             return true;
         },
         atTheStart.substr(0, kMaxLogLineBytes) + "\nlast\n"},
        {"a line that begins one byte before them",
         [&] {
             writeFile(log, "before\nY" + atTheStart + "\nlast\n");
             return true;
         },
         "last\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(log.c_str());
        ::rmdir(log.c_str());
        ASSERT_TRUE(row.make());
        const long long before = bytesReadSoFar();
        const std::string tail = logTailWithin(40, log);
        const long long read = bytesReadSoFar() - before;
        // The comparison is done with == so that a failure prints only the size and first 200
        // bytes instead of a huge string.
        EXPECT_TRUE(tail == row.tail) << tail.size() << " bytes: " << tail.substr(0, 200);
        // The tail's bytes, and what reading /proc/self/io itself took.
        EXPECT_LE(read, static_cast<long long>(kMaxLogTailBytes + 4096));
    }
    ::unlink(log.c_str());
    // Reading the tail through the link never touched the regular file it points to.
    EXPECT_EQ(readFile(regular), "a linked log\n") << "a link's target is left alone";
}

// ---- support folder ----

// Each test runs with HOME in a folder of its own and XDG_DATA_HOME unset;
// both are put back afterwards.
class SupportFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME points at the temporary folder so the fallback paths land there, and XDG_DATA_HOME
        // is unset so the machine's own value plays no part.
        ASSERT_TRUE(dir.isValid());
        home = dir.path().toStdString();
        env.set("HOME", QByteArray::fromStdString(home));
        env.set("XDG_DATA_HOME", std::nullopt);
    }

    ScopedEnvironment env;
    QTemporaryDir dir;
    std::string home;
};

TEST_F(SupportFolder, TheUsersDataFolder)
{
    struct Row {
        const char* xdgDataHome; // null: unset
        std::string expected;
    };
    // Empty and relative values fall back to HOME/.local/share, and trailing slashes collapse:
    // "/srv/data//" gives "/srv/data/Lumitra".
    const std::vector<Row> rows = {
        {nullptr, home + "/.local/share/Lumitra"},
        {"", home + "/.local/share/Lumitra"},
        {"/srv/data", "/srv/data/Lumitra"},
        {"/srv/data//", "/srv/data/Lumitra"},
        {"relative/data", home + "/.local/share/Lumitra"}, // to be ignored
    };
    for (const Row& row : rows) {
        if (row.xdgDataHome)
            ::setenv("XDG_DATA_HOME", row.xdgDataHome, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(crashrep::defaultDataDir(), row.expected) << (row.xdgDataHome ? row.xdgDataHome : "unset");
    }
    // defaultDataDir only computes a path, so neither the XDG fallback nor a Library folder is
    // created.
    EXPECT_FALSE(isDir(home + "/.local")) << "the rule creates nothing";
    EXPECT_FALSE(isDir(home + "/Library"));
}

TEST_F(SupportFolder, CurrentUnlessOnlyTheLegacyFolderExists)
{
    // The same three steps run under the default data home and under an explicit XDG_DATA_HOME; on
    // the first pass the variable stays unset from SetUp.
    for (const std::string& dataHome : {home + "/.local/share", home + "/xdg"}) {
        if (dataHome != home + "/.local/share")
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        const std::string current = dataHome + "/Lumitra";
        const std::string legacy = dataHome + "/Quorvane";

        EXPECT_EQ(crashrep::defaultDataDir(), current) << "neither exists";
        crashrep::makeDirs(legacy);
        EXPECT_EQ(crashrep::defaultDataDir(), legacy) << "only the legacy one";
        crashrep::makeDirs(current);
        EXPECT_EQ(crashrep::defaultDataDir(), current) << "both";
    }
}

TEST_F(SupportFolder, UnsetHomeWorksAtTheRoot)
{
    ::unsetenv("HOME");
    // With HOME unset the path starts at the root, where a real legacy folder would change the
    // answer, so the test is skipped.
    if (isDir("/.local/share/Quorvane"))
        GTEST_SKIP() << "this machine has a legacy folder at the root";
    EXPECT_EQ(crashrep::defaultDataDir(), "/.local/share/Lumitra");
}

TEST_F(SupportFolder, PathsAndMakeDirs)
{
    crashrep::setDataDir(home + "/support");
    EXPECT_EQ(crashrep::dataDir(), home + "/support");
    EXPECT_EQ(crashrep::logFilePath(), home + "/support/logs/lumitra.log");
    EXPECT_EQ(crashrep::pendingRawPath(), home + "/support/crash/pending.raw");
    // The fresh folder has no crash/pending.raw, so nothing is pending.
    EXPECT_FALSE(crashrep::hasPendingRaw());

    // Every missing level is created, and a space in a name is kept as is.
    crashrep::makeDirs(home + "/a b/c/d");
    EXPECT_TRUE(isDir(home + "/a b/c/d"));
    crashrep::makeDirs(home + "/a b/c/d/"); // trailing slash, existing: fine
    EXPECT_TRUE(isDir(home + "/a b/c/d"));

    writeFile(home + "/file", "x");
    crashrep::makeDirs(home + "/file/below"); // a file in the way: ignored
    EXPECT_FALSE(isDir(home + "/file/below"));

    // An empty data folder means none is set, and hasPendingRaw must then answer false.
    crashrep::setDataDir(std::string());
    EXPECT_FALSE(crashrep::hasPendingRaw()) << "no support folder yet";
}

} // namespace
