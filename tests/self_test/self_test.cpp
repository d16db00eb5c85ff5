// "Lumitra --auto-test" run as a script runs it: the real program on the
// offscreen platform with the shipped model, a home and settings of its own,
// small inputs made here. Checked: the exit status, the output file, and the
// snapshot files with their numbering.
#include "crafted_images.h"
#include "media_tools.h"
#include "named_pipe.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace {

struct RunResult {
    int exitCode = -1;
    bool crashed = false;
    QStringList snapshots; // file names in the snapshot folder, sorted
};

class SelfTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Stores the output size (0 = ×2, 1 = 2K) in the program's settings.
    void setScale(int scale)
    {
        QSettings settings(home.path() + "/.config/Lumitra/Lumitra.conf", QSettings::IniFormat);
        settings.setValue("output/scale", scale);
    }

    RunResult runAutoTest(const QStringList& values)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_RUNTIME_DIR", home.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(LUMITRA_PROGRAM, QStringList{"--auto-test"} + values);
        RunResult run;
        if (!program.waitForFinished(300000)) {
            ADD_FAILURE() << "Lumitra --auto-test did not quit";
            program.kill();
            program.waitForFinished();
            return run;
        }
        run.crashed = program.exitStatus() != QProcess::NormalExit;
        run.exitCode = program.exitCode();
        if (values.size() >= 3)
            run.snapshots = QDir(values[2]).entryList(QDir::Files, QDir::Name);
        return run;
    }

    QString file(const QString& name) const { return home.path() + "/" + name; }

    // 01, 02, 04 and 05 always; 03 at most once, named by the progress seen.
    static void expectSnapshots(const RunResult& run, const QString& folder, const QString& mode)
    {
        const QStringList fixed = {mode + "_01_initial_dual_panels.png", mode + "_02_loading_card_busy.png",
                                   mode + "_04_done_dual_panels.png", mode + "_05_slide_compare_50pct.png"};
        QStringList rest = run.snapshots;
        for (const QString& name : fixed) {
            EXPECT_TRUE(rest.removeOne(name)) << name.toStdString();
            const QImage shot(folder + "/" + name);
            EXPECT_FALSE(shot.isNull()) << name.toStdString();
            EXPECT_GE(shot.width(), 640);
        }
        const QRegularExpression processing("^" + QRegularExpression::escape(mode) +
                                            "_03_processing_([1-9]|[1-8][0-9]|9[0-4])pct\\.png$");
        EXPECT_LE(rest.size(), 1);
        for (const QString& name : rest)
            EXPECT_TRUE(processing.match(name).hasMatch()) << name.toStdString();
    }

    QTemporaryDir home;
};

TEST_F(SelfTest, ImageJobWritesItsOutputAndFiveOrFourSnapshots)
{
    setScale(0); // ×2
    const QString input = file("photo.png");
    ASSERT_TRUE(cv::imwrite(input.toStdString(), media::testFrame(96, 64, 3)));
    const QString output = file("photo_x2.png");
    const QString shots = file("shots");

    const RunResult run = runAutoTest({input, output, shots, "ci"});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0);
    const QImage result(output);
    EXPECT_EQ(result.size(), QSize(192, 128));
    expectSnapshots(run, shots, "ci");
}

TEST_F(SelfTest, VideoJobKeepsTheSoundAndUsesTheSuggestedName)
{
    setScale(1); // 2K: long side 2560
    const QString input = file("clip.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=160x90:rate=10:duration=0.2 "
                              "-f lavfi -i sine=frequency=440:duration=0.2 -c:v libx264 -pix_fmt yuv420p -c:a aac",
                              input.toStdString()));
    const QString shots = file("shots");

    // An empty output argument: the window suggests the name.
    const RunResult run = runAutoTest({input, "", shots});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0);
    const media::Probe probe = media::probe(file("clip_sr.mp4").toStdString());
    ASSERT_TRUE(probe.ok);
    ASSERT_NE(probe.video(), nullptr);
    EXPECT_EQ(probe.video()->width, 2560);
    EXPECT_EQ(probe.video()->height, 1440);
    EXPECT_EQ(probe.video()->packets, 2);
    ASSERT_NE(probe.audio(), nullptr);
    EXPECT_EQ(probe.audio()->codec, "aac");
    expectSnapshots(run, shots, "gui");
}

// The output the command names already exists (an earlier run of the same
// command): it is replaced, with no question that nobody could answer.
TEST_F(SelfTest, ExistingOutputIsReplaced)
{
    setScale(0); // ×2
    const QString input = file("photo.png");
    ASSERT_TRUE(cv::imwrite(input.toStdString(), media::testFrame(96, 64, 2)));
    const QString output = file("photo_x2.png");
    ASSERT_TRUE(media::writeFile(output.toStdString(), "an earlier output"));

    const RunResult run = runAutoTest({input, output, file("shots"), "ci"});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(QImage(output).size(), QSize(192, 128));
    expectSnapshots(run, file("shots"), "ci");
}

// Whatever goes wrong, the run still takes its snapshots and quits; only the
// exit status tells a script that it failed.
TEST_F(SelfTest, FailedRunsEndWithANonZeroStatus)
{
    const QString image = file("photo.png");
    ASSERT_TRUE(cv::imwrite(image.toStdString(), media::testFrame(96, 64, 1)));
    const QString corrupt = file("corrupt.png");
    media::writeFile(corrupt.toStdString(), "\x89PNG\r\n\x1a\n this is not a picture");
    // A header declaring 60000×60000: the preview and the job refuse it.
    const QString crafted = file("crafted.png");
    ASSERT_TRUE(media::writeFile(crafted.toStdString(), crafted::pngDeclaring(60000, 60000).toStdString()));
    QFile blocker(file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const NamedPipe pipe(file("pipe.mp4").toStdString());
    ASSERT_TRUE(pipe.made());

    struct Row {
        const char* name;
        QString input;
        QString output;
        QString shots;
        bool snapshotsSaved;
        bool outputWritten;
    };
    const Row rows[] = {
        {"missing input", file("nothing-here.png"), file("a.png"), file("shots-missing"), true, false},
        {"job fails", corrupt, file("b.png"), file("shots-failed"), true, false},
        {"picture too large to open", crafted, file("d.png"), file("shots-crafted"), true, false},
        {"input is a named pipe", file("pipe.mp4"), file("p.mp4"), file("shots-pipe"), true, false},
        {"snapshots cannot be saved", image, file("c.png"), file("blocker/shots"), false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult run = runAutoTest({row.input, row.output, row.shots, "ci"});
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(QFile::exists(home.path() + "/.local/share/Lumitra/crash/pending.raw")); // no crash
        EXPECT_EQ(QFile::exists(row.output), row.outputWritten);
        if (row.snapshotsSaved)
            expectSnapshots(run, row.shots, "ci");
        else
            EXPECT_TRUE(run.snapshots.isEmpty());
    }
    EXPECT_EQ(pipe.timesOpened(), 0); // the preview never waited on it
}

} // namespace
