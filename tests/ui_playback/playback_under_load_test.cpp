// Side-by-side playback of a freshly written result on a real display
// (Xvfb) while a helper process keeps every core busy: both panels start
// together and stay in step, and a pause or the end leaves them on the same
// picture. What the panels show is read from their video sinks.
#include "media_tools.h"
#include "playback_rules.h"
#include "video_job.h"
#include "window_access.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFramePeriodMs = 40; // the clips run at 25 frames per second
constexpr int kWaitMs = 60000;     // generous: the machine is loaded on purpose

// Busy threads beside the test for as long as the object lives. The helper
// ends when its input closes (here), and with this process in any case.
class CpuLoad {
public:
    explicit CpuLoad(int threads)
    {
        helper.start(QStringLiteral(LUMITRA_CPU_LOAD), {QString::number(threads)});
        // It says so once its threads spin.
        running = helper.waitForStarted() && helper.waitForReadyRead(30000);
    }
    ~CpuLoad()
    {
        helper.closeWriteChannel();
        if (!helper.waitForFinished(10000)) {
            helper.kill();
            helper.waitForFinished();
        }
    }
    bool running = false;

private:
    QProcess helper;
};

// The times (ms) of the pictures that reach one panel, in arrival order,
// and when each arrived (ms on `clock`, when one is given).
class PanelPictures : public QObject {
public:
    explicit PanelPictures(QVideoWidget* video, const QElapsedTimer* clock = nullptr)
    {
        connect(video->videoSink(), &QVideoSink::videoFrameChanged, this, [this, clock](const QVideoFrame& frame) {
            if (!frame.isValid() || frame.startTime() < 0)
                return;
            times.push_back(frame.startTime() / 1000);
            arrivals.push_back(clock ? clock->elapsed() : -1);
        });
    }
    qint64 last() const { return times.empty() ? -1 : times.back(); }
    qint64 furthest() const { return times.empty() ? -1 : *std::max_element(times.begin(), times.end()); }
    // The longest wait (ms on the clock) from `fromMs` for a picture of a
    // new time, up to `untilMs`.
    qint64 longestWait(qint64 fromMs, qint64 untilMs) const
    {
        qint64 longest = 0, since = fromMs, shown = -1;
        for (size_t i = 0; i < times.size() && arrivals[i] <= untilMs; ++i) {
            if (times[i] == shown)
                continue;
            longest = std::max(longest, arrivals[i] - since);
            since = std::max(since, arrivals[i]);
            shown = times[i];
        }
        return std::max(longest, untilMs - since);
    }
    // "arrival:time" of each picture up to `untilMs`, for a failure's text.
    std::string timeline(qint64 untilMs) const
    {
        std::string text;
        for (size_t i = 0; i < times.size() && arrivals[i] <= untilMs; ++i)
            text += " " + std::to_string(arrivals[i]) + ":" + std::to_string(times[i]);
        return text;
    }
    std::vector<qint64> times;
    std::vector<qint64> arrivals;
};

// How far apart the two panels are each time a picture reaches the left
// one, once both show one.
class StepSamples : public QObject {
public:
    StepSamples(QVideoWidget* left, PanelPictures& l, PanelPictures& r)
    {
        connect(left->videoSink(), &QVideoSink::videoFrameChanged, this, [&l, &r, this](const QVideoFrame& frame) {
            if (frame.isValid() && l.last() >= 0 && r.last() >= 0)
                gaps.push_back(std::llabs(l.last() - r.last()));
        });
    }
    // Share of the samples within the drift allowance (plus one picture, the
    // step of the samples).
    double inStep() const
    {
        const auto within = std::count_if(
            gaps.begin(), gaps.end(), [](qint64 g) { return g <= playback_rules::kDriftToleranceMs + kFramePeriodMs; });
        return gaps.empty() ? 0.0 : double(within) / double(gaps.size());
    }
    std::vector<qint64> gaps;
};

bool isPlaying(const QMediaPlayer* p)
{
    return p->playbackState() == QMediaPlayer::PlayingState;
}

class PlaybackUnderLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a real display";
        // The source is encoded as the engine encodes its results (x264's
        // default settings, with B-frames), so both files stamp their
        // pictures alike.
        source = QString::fromStdString(dir.file("clip.mp4"));
        ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=" + sourceSize + ":rate=25:duration=" + sourceSeconds +
                                      " -f lavfi -i sine=frequency=440:duration=" + sourceSeconds +
                                      " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                                  source.toStdString()));
        window = std::make_unique<MainWindow>();
        a = std::make_unique<MainWindowTestAccess>(*window);
        window->setMessageHook([](QMessageBox::Icon, const QString&, const QString&) { return QMessageBox::Ok; });
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        a.reset();
        window.reset();
    }

    // A result written just now by a real video job of the small test model.
    QString freshResult(int round)
    {
        const std::string out = dir.file("clip_sr_" + std::to_string(round) + ".mp4");
        const SharedSession session(std::string(LUMITRA_MODEL_DIR) + "/engine/sr_x2_320x240_f16.onnx");
        if (!session.opened())
            return QString();
        const Record job = runJob(videoJob(source.toStdString(), out));
        EXPECT_TRUE(job.errors.empty()) << (job.errors.empty() ? "" : job.errors.front().toStdString());
        return job.output;
    }

    // A panel showing the clip's first picture (as a player stamps it).
    static bool atStart(const PanelPictures& p) { return p.last() >= 0 && p.last() <= 3 * kFramePeriodMs; }

    // Waits until both panels show pictures of the same moment (within one
    // picture); false when they never do.
    bool samePicture(const PanelPictures& l, const PanelPictures& r)
    {
        return QTest::qWaitFor(
            [&] { return l.last() >= 0 && r.last() >= 0 && std::llabs(l.last() - r.last()) <= kFramePeriodMs; },
            kWaitMs);
    }

    std::string sourceSize = "320x240";
    std::string sourceSeconds = "4";
    media::TempDir dir;
    QString source;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowTestAccess> a;
};

TEST_F(PlaybackUnderLoad, FreshResultPlaysInStepAndPausesAndEndsOnTheSamePicture)
{
    QMediaPlayer* orig = a->originalPlayer();
    QMediaPlayer* res = a->resultPlayer();
    const QString shots = qEnvironmentVariable("LUMITRA_SHOT_DIR");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("job " + std::to_string(round + 1));
        const QString result = freshResult(round);
        ASSERT_FALSE(result.isEmpty());
        a->importVideo(source);
        a->finishVideoJob(result);
        // Every core busy from here to the end of the round.
        const CpuLoad load(8);
        ASSERT_TRUE(load.running) << "the load helper did not start";

        // The first Play after the job, to the end.
        PanelPictures left(a->originalVideoWidget());
        PanelPictures right(a->resultVideoWidget());
        StepSamples steps(a->originalVideoWidget(), left, right);
        QSignalSpy status(orig, &QMediaPlayer::mediaStatusChanged);
        a->playBtn()->click();
        // Two pictures of the screen a second apart: both panels move.
        for (int second = 1; round == 0 && !shots.isEmpty() && second <= 2; ++second) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return left.last() >= 1000 * second && right.last() >= 1000 * second; },
                                        kWaitMs));
            window->screen()->grabWindow(0).save(
                QDir(shots).filePath(QStringLiteral("playback_under_load_%1s.png").arg(second)));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(status.begin(), status.end(), [](const QList<QVariant>& args) {
                    return args.value(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia;
                });
            },
            kWaitMs));
        // Both advanced through the clip, in step.
        EXPECT_GE(right.furthest(), 3500) << "the right panel stopped at " << right.furthest();
        EXPECT_GE(left.furthest(), 3500);
        EXPECT_GE(steps.inStep(), 0.9) << steps.gaps.size() << " samples";
        // After the end both show the first picture.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return atStart(left) && atStart(right) && std::llabs(left.last() - right.last()) <= kFramePeriodMs; },
            kWaitMs))
            << left.last() << " / " << right.last();
        EXPECT_EQ(orig->playbackState(), QMediaPlayer::PausedState);
        EXPECT_EQ(orig->position(), 0);

        // Play again from the start, and pause midway.
        a->playBtn()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return isPlaying(orig) && left.last() >= 1500; }, kWaitMs));
        a->playBtn()->click();
        EXPECT_EQ(a->playBtn()->text(), QString::fromUtf8("▶  Play"));
        EXPECT_TRUE(samePicture(left, right)) << left.last() << " / " << right.last();
        EXPECT_GE(left.last(), 1500);
        EXPECT_EQ(orig->playbackState(), QMediaPlayer::PausedState);
        EXPECT_EQ(res->playbackState(), QMediaPlayer::PausedState);
        a->backBtn()->click();
    }
}

} // namespace

namespace {

// The first Play of a process, right after a job, with every core busy:
// the right panel moves with the left one from its first picture on; it is
// never left without a new picture while the left one plays. (The samples of
// the test above begin only once both panels show a picture, so a right
// panel that stays empty while the left one plays is not seen there.) Only
// a process's first Play met this, and only with a large result: a 4K
// result's decoder fell a second behind and skipped ahead. Run in a process
// of its own.
class FirstPlayUnderLoad : public PlaybackUnderLoad {
protected:
    FirstPlayUnderLoad()
    {
        sourceSize = "1920x1080"; // its result: 3840x2160
        sourceSeconds = "2";
    }
};

TEST_F(FirstPlayUnderLoad, BothPanelsMoveAtOnce)
{
    constexpr qint64 kMovesWithinMs = 300;
    const QString result = freshResult(0);
    ASSERT_FALSE(result.isEmpty());
    a->importVideo(source);
    a->finishVideoJob(result);
    const CpuLoad load(8);
    ASSERT_TRUE(load.running) << "the load helper did not start";

    QElapsedTimer clock;
    clock.start();
    PanelPictures left(a->originalVideoWidget(), &clock);
    PanelPictures right(a->resultVideoWidget(), &clock);
    a->playBtn()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return left.last() >= 1000 && right.last() >= 1000; }, kWaitMs))
        << left.last() << " / " << right.last();
    const QString shots = qEnvironmentVariable("LUMITRA_SHOT_DIR");
    if (!shots.isEmpty())
        window->screen()->grabWindow(0).save(QDir(shots).filePath(QStringLiteral("playback_first_play_under_load.png")));

    // From the left panel's first picture to its picture of the first
    // second, the right panel never waits longer than that for a new one.
    const auto second = std::find_if(left.times.begin(), left.times.end(), [](qint64 t) { return t >= 1000; });
    const qint64 fromMs = left.arrivals.front();
    const qint64 untilMs = left.arrivals[size_t(second - left.times.begin())];
    const qint64 leftWait = left.longestWait(fromMs, untilMs);
    const qint64 rightWait = right.longestWait(fromMs, untilMs);
    std::printf("first Play: the longest wait for a new picture, left %lld ms, right %lld ms\n", (long long)leftWait,
                (long long)rightWait);
    EXPECT_LE(rightWait, kMovesWithinMs) << "the left panel's longest wait was " << leftWait
                                         << " ms; the right panel's pictures (arrival ms: picture ms):"
                                         << right.timeline(untilMs);
}

} // namespace
