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

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testfiles::readFile;
using testfiles::splitLines;
using testfiles::writeFile;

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
        ASSERT_TRUE(dir.isValid());
        support = dir.path().toStdString();
        crashrep::setDataDir(support);
        crashrep::makeDirs(support + "/logs");
        log = support + "/logs/lumitra.log";
    }
    void TearDown() override { crashrep::setDataDir(std::string()); }

    void message(QtMsgType type, const QString& text, const char* file = nullptr, int line = 0)
    {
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
    const QDateTime t(QDate(2024, 3, 7), QTime(21, 5, 9, 876));
    struct Row {
        QtMsgType type;
        const char* file;
        int line;
        QString message;
        std::string expected;
    };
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
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    message(QtWarningMsg, "first");
    message(QtInfoMsg, "second", "app/mainwindow.cpp", 77);

    const std::string text = readFile(log);
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(text.back(), '\n');
    const QRegularExpression first(
        QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\] \\[WARN \\] first$"));
    const auto m = first.match(QString::fromStdString(lines[0]));
    ASSERT_TRUE(m.hasMatch()) << lines[0];
    const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamp, QDateTime::currentDateTime());
    EXPECT_NE(lines[1].find("] [INFO ] second (app/mainwindow.cpp:77)"), std::string::npos);
    EXPECT_EQ(text.find("someFunction"), std::string::npos);
    EXPECT_EQ(text.find("some.category"), std::string::npos);
}

TEST_F(LogFile, InstalledHandlerReceivesQtMessages)
{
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
    crashrep::setDataDir(support + "/not/there");
    message(QtWarningMsg, "lost");
    EXPECT_FALSE(exists(support + "/not/there/logs/lumitra.log"));
}

// ---- rotation ----

TEST_F(LogFile, RotatesOnlyAbove512KiBAndReplacesTheOldCopy)
{
    writeFile(log + ".old", "an older generation\n");
    writeFile(log, std::string(524288 - 1, 'a') + "\n"); // exactly 512 KiB

    message(QtInfoMsg, "pushes it over");
    EXPECT_EQ(readFile(log + ".old"), "an older generation\n") << "exactly 512 KiB is not rotated";
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 524288);

    message(QtInfoMsg, "first of the fresh file");
    const std::string old = readFile(log + ".old");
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
        std::remove((log + ".old").c_str());
        // One byte over the limit: the very next messages of both threads
        // find it to be rotated.
        writeFile(log, prefill + "x");

        std::atomic<int> ready{0};
        auto writer = [&](char id) {
            ready.fetch_add(1);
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
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kPerThread))
            << "one rotation, then every line in the fresh file";
    }
}

// ---- log tail ----

TEST_F(LogFile, LogTailReturnsTheLastLinesOfTheCurrentFileOnly)
{
    EXPECT_EQ(crashrep::detail::logTail(40), "") << "missing file";

    std::string ten;
    for (int i = 1; i <= 10; ++i)
        ten += "line " + std::to_string(i) + "\n";
    writeFile(log, ten);
    writeFile(log + ".old", "old 1\nold 2\n");
    EXPECT_EQ(crashrep::detail::logTail(40), ten);
    EXPECT_EQ(crashrep::detail::logTail(3), "line 8\nline 9\nline 10\n");
    EXPECT_EQ(crashrep::detail::logTail(0), "");

    writeFile(log, "a\n\nb\nno newline at the end");
    EXPECT_EQ(crashrep::detail::logTail(2), "b\nno newline at the end\n");
    EXPECT_EQ(crashrep::detail::logTail(40), "a\n\nb\nno newline at the end\n");
}

// ---- support folder ----

// Each test runs with HOME in a folder of its own and XDG_DATA_HOME unset;
// both are put back afterwards.
class SupportFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    EXPECT_FALSE(isDir(home + "/.local")) << "the rule creates nothing";
    EXPECT_FALSE(isDir(home + "/Library"));
}

TEST_F(SupportFolder, CurrentUnlessOnlyTheLegacyFolderExists)
{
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
    EXPECT_FALSE(crashrep::hasPendingRaw());

    crashrep::makeDirs(home + "/a b/c/d");
    EXPECT_TRUE(isDir(home + "/a b/c/d"));
    crashrep::makeDirs(home + "/a b/c/d/"); // trailing slash, existing: fine
    EXPECT_TRUE(isDir(home + "/a b/c/d"));

    writeFile(home + "/file", "x");
    crashrep::makeDirs(home + "/file/below"); // a file in the way: ignored
    EXPECT_FALSE(isDir(home + "/file/below"));

    crashrep::setDataDir(std::string());
    EXPECT_FALSE(crashrep::hasPendingRaw()) << "no support folder yet";
}

} // namespace
