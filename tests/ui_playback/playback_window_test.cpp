// Side-by-side playback on the real window with real players: a source
// clip and its x2 result from a real video job play in step; transport,
// seeking, end of media, Back, Fit / 1:1 with the scroll coupling, the
// original-only and broken-result cases, and the frame-size probe.
#include "named_pipe.h"
#include "playback_clips.h"
#include "playback_rules.h"
#include "window_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 15000;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

bool isPlaying(const QMediaPlayer* p)
{
    return p->playbackState() == QMediaPlayer::PlayingState;
}

// What a user does with the seek slider: press, drag to a time, release.
void seekWithSlider(QSlider* slider, int ms)
{
    slider->setSliderDown(true);
    slider->setSliderPosition(ms);
    slider->setSliderDown(false);
}

// A user's drag of the seek slider: press, move through the times on the way
// with the window's events handled between the moves, release.
void dragSlider(QSlider* slider, int toMs)
{
    slider->setSliderDown(true);
    const int from = slider->value();
    constexpr int kMoves = 8;
    for (int move = 1; move <= kMoves; ++move) {
        slider->setSliderPosition(from + (toMs - from) * move / kMoves);
        QCoreApplication::processEvents();
    }
    slider->setSliderDown(false);
}

// The time (ms) of the last picture that reached a panel, -1 before one.
class LastPicture : public QObject {
public:
    explicit LastPicture(QVideoWidget* video)
    {
        connect(video->videoSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (frame.isValid() && frame.startTime() >= 0)
                ms = frame.startTime() / 1000;
        });
    }
    qint64 ms = -1;
};

// Counts the video frames that reach a panel.
class FrameCounter {
public:
    explicit FrameCounter(QVideoWidget* video)
        : spy(video->videoSink(), &QVideoSink::videoFrameChanged), sink(video->videoSink())
    {}
    int count() const { return int(spy.count()); }
    QSize lastSize() const { return sink->videoFrame().size(); }

private:
    QSignalSpy spy;
    QVideoSink* sink;
};

// Share of the strongly coloured pixels (the test clips' colour bars; the
// dark panels around them are grey) in a widget's on-screen area, leaving
// out the area of `except` when given.
double colouredShare(const QImage& screen, const QWidget* w, const QWidget* except = nullptr)
{
    const QRect r = QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).intersected(screen.rect());
    const QRect skip = except ? QRect(except->mapToGlobal(QPoint(0, 0)), except->size()) : QRect();
    int coloured = 0;
    int total = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            if (skip.contains(x, y))
                continue;
            const QColor c = screen.pixelColor(x, y);
            const int hi = std::max({c.red(), c.green(), c.blue()});
            const int lo = std::min({c.red(), c.green(), c.blue()});
            coloured += hi - lo > 100 ? 1 : 0;
            ++total;
        }
    return total ? coloured / double(total) : 0.0;
}

// The test clip and its x2 result, fitted into two panels of one size,
// differ on the screen by about 2.5 (see screenDifference) where they show
// the same moment, by 3.7 or more where one panel still shows another
// second.
constexpr double kSamePictureOnScreen = 3.2;

// How unlike the pictures on the screen in two widgets of one size are:
// the mean difference of their pixels' colour channels (0..255).
double screenDifference(const QImage& screen, const QWidget* a, const QWidget* b)
{
    const QPoint pa = a->mapToGlobal(QPoint(0, 0)), pb = b->mapToGlobal(QPoint(0, 0));
    const QSize size = a->size().boundedTo(b->size());
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < size.height(); y += 2)
        for (int x = 0; x < size.width(); x += 2) {
            if (!screen.rect().contains(pa + QPoint(x, y)) || !screen.rect().contains(pb + QPoint(x, y)))
                continue;
            const QColor ca = screen.pixelColor(pa + QPoint(x, y)), cb = screen.pixelColor(pb + QPoint(x, y));
            sum += std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) + std::abs(ca.blue() - cb.blue());
            count += 3;
        }
    return count ? sum / count : 255.0;
}

class PlaybackWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clips = &playbackClips(); }

    void SetUp() override
    {
        ASSERT_FALSE(clips->result.isEmpty()) << "the clips could not be made";
        window = std::make_unique<MainWindow>();
        a = std::make_unique<MainWindowTestAccess>(*window);
        window->setMessageHook([this](QMessageBox::Icon, const QString& title, const QString& text) {
            boxes << title + ": " + text;
            return QMessageBox::Ok;
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        a.reset();
        window.reset();
    }

    // Imports the source, lets the job's result arrive, presses Play and
    // waits until both players run and can seek (the back end reports
    // loaded media, and with it seeking, a while after it started playing).
    void startSideBySide()
    {
        a->importVideo(clips->source);
        a->finishVideoJob(clips->result);
        ASSERT_TRUE(a->playBtn()->isEnabled());
        a->playBtn()->click();
        ASSERT_TRUE(waitFor([&] {
            return isPlaying(a->originalPlayer()) && isPlaying(a->resultPlayer()) &&
                   a->originalPlayer()->isSeekable() && a->resultPlayer()->isSeekable() && a->seekSlider()->isEnabled();
        }));
    }

    static inline const PlaybackClips* clips = nullptr;
    QStringList boxes; // message boxes the window showed
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowTestAccess> a;
};

TEST_F(PlaybackWindowTest, PlayShowsBothVideosInStepWithOnlyTheOriginalAudible)
{
    FrameCounter left(a->originalVideoWidget());
    FrameCounter right(a->resultVideoWidget());
    startSideBySide();

    EXPECT_EQ(a->stack()->currentWidget(), a->playbackPage());
    EXPECT_TRUE(a->playbackActive());
    EXPECT_EQ(a->pageBeforePlayback(), 0);
    EXPECT_EQ(a->playBtn()->text(), QString::fromUtf8("⏸  Pause"));
    EXPECT_EQ(a->playbackTitle()->text(), QString::fromUtf8("▶  Side-by-Side  (left = Original, right = SR Result)"));
    EXPECT_EQ(a->originalPlayer()->source(), QUrl::fromLocalFile(clips->source));
    EXPECT_EQ(a->resultPlayer()->source(), QUrl::fromLocalFile(clips->result));

    // Only the original is heard.
    EXPECT_EQ(a->originalPlayer()->audioOutput(), a->originalAudioOut());
    EXPECT_EQ(a->resultPlayer()->audioOutput(), a->resultAudioOut());
    EXPECT_FLOAT_EQ(a->originalAudioOut()->volume(), 1.0f);
    EXPECT_FLOAT_EQ(a->resultAudioOut()->volume(), 0.0f);

    // Pictures reach both panels, each from its own file, and no panel is
    // handed more pixels than it shows (its picture's shape kept).
    ASSERT_TRUE(waitFor([&] { return left.count() > 3 && right.count() > 3; }));
    EXPECT_EQ(a->originalPlayer()->videoSink()->videoFrame().size(), QSize(320, 240));
    EXPECT_EQ(a->resultPlayer()->videoSink()->videoFrame().size(), QSize(640, 480));
    for (const auto& [panel, counter] : {std::pair(a->originalVideoWidget(), &left), std::pair(a->resultVideoWidget(), &right)}) {
        const QSize shown = counter->lastSize(), room = panel->size() * panel->devicePixelRatio();
        EXPECT_TRUE(shown.width() <= room.width() && shown.height() <= room.height())
            << shown.width() << "x" << shown.height() << " in " << room.width() << "x" << room.height();
        EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0 / 3.0, 0.02);
    }

    // Transport on, compare tools off.
    EXPECT_TRUE(a->backBtn()->isEnabled());
    EXPECT_TRUE(a->timeLabel()->isEnabled());
    EXPECT_TRUE(a->seekSlider()->isEnabled());
    EXPECT_NEAR(a->seekSlider()->maximum(), 3000, 100);
    EXPECT_FALSE(a->modeBtn()->isEnabled());
    EXPECT_FALSE(a->actToggleMode()->isEnabled());
    EXPECT_FALSE(a->zoomInBtn()->isEnabled());

    const qint64 leftKb = QFileInfo(clips->source).size() / 1024;
    const qint64 rightKb = QFileInfo(clips->result).size() / 1024;
    EXPECT_TRUE(a->logHas("[Playback] LEFT  (Original): " + QDir::toNativeSeparators(clips->source)));
    EXPECT_TRUE(a->logHas("[Playback] RIGHT (SR Result): " + QDir::toNativeSeparators(clips->result)));
    EXPECT_TRUE(
        a->logHas(QString::fromUtf8("[Playback] File sizes — Original: %1 KB, SR: %2 KB").arg(leftKb).arg(rightKb)))
        << a->logText().toStdString();
    EXPECT_FALSE(a->logHas("SAME file"));

    // Pause and Play act on both players.
    a->playBtn()->click();
    EXPECT_TRUE(waitFor([&] {
        return a->originalPlayer()->playbackState() == QMediaPlayer::PausedState &&
               a->resultPlayer()->playbackState() == QMediaPlayer::PausedState;
    }));
    EXPECT_EQ(a->playBtn()->text(), QString::fromUtf8("▶  Play"));
    a->playBtn()->click();
    EXPECT_TRUE(waitFor([&] { return isPlaying(a->originalPlayer()) && isPlaying(a->resultPlayer()); }));
    EXPECT_EQ(a->playBtn()->text(), QString::fromUtf8("⏸  Pause"));
}

TEST_F(PlaybackWindowTest, SeekMovesBothPlayersAndAHeldSliderIsLeftAlone)
{
    startSideBySide();
    QMediaPlayer* orig = a->originalPlayer();
    QMediaPlayer* res = a->resultPlayer();
    QSlider* slider = a->seekSlider();
    ASSERT_TRUE(waitFor([&] { return orig->position() >= 600; }));

    // The user holds the slider: positions still update the time label, not
    // the slider, and the follower is not corrected behind the user's back.
    slider->setSliderDown(true);
    EXPECT_TRUE(a->seeking());
    const int heldValue = slider->value();
    res->setPosition(0);
    QSignalSpy ticks(orig, &QMediaPlayer::positionChanged);
    const QString timeBefore = a->timeLabel()->text();
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 4 && a->timeLabel()->text() != timeBefore; }));
    EXPECT_EQ(slider->value(), heldValue);
    EXPECT_GT(std::llabs(orig->position() - res->position()), playback_rules::kDriftToleranceMs)
        << "the follower was re-seeked while the slider was held";

    // Drag to 2 s and let go: both players go there.
    slider->setSliderPosition(2000);
    EXPECT_EQ(a->timeLabel()->text(), QString("0:02 / 0:03"));
    slider->setSliderDown(false);
    EXPECT_FALSE(a->seeking());
    EXPECT_TRUE(waitFor([&] {
        return orig->position() >= 2000 && orig->position() < 2900 && res->position() >= 2000 &&
               std::llabs(orig->position() - res->position()) <= playback_rules::kDriftToleranceMs;
    })) << orig->position()
        << " / " << res->position();
    // With the slider released, positions move it again.
    EXPECT_TRUE(waitFor([&] { return slider->value() >= 2000; }));
}

TEST_F(PlaybackWindowTest, DriftingFollowerIsBroughtBackInStep)
{
    startSideBySide();
    QMediaPlayer* orig = a->originalPlayer();
    QMediaPlayer* res = a->resultPlayer();
    ASSERT_TRUE(waitFor([&] { return orig->position() >= 800; }));
    res->setPosition(0);
    EXPECT_TRUE(waitFor([&] {
        return res->position() >= 800 &&
               std::llabs(orig->position() - res->position()) <= playback_rules::kDriftToleranceMs;
    })) << orig->position()
        << " / " << res->position();
}

TEST_F(PlaybackWindowTest, EndOfMediaPausesBothAtTheStartAndPlayRestarts)
{
    startSideBySide();
    QMediaPlayer* orig = a->originalPlayer();
    QMediaPlayer* res = a->resultPlayer();
    QSignalSpy status(orig, &QMediaPlayer::mediaStatusChanged);
    seekWithSlider(a->seekSlider(), 2500);
    ASSERT_TRUE(waitFor([&] {
        for (const QList<QVariant>& args : status)
            if (args.value(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia)
                return true;
        return false;
    }));

    EXPECT_EQ(a->stack()->currentWidget(), a->playbackPage());
    EXPECT_TRUE(a->playbackActive());
    EXPECT_EQ(orig->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(orig->position(), 0);
    // The follower, about to end as well, reaches its own end and is paused
    // at its start then.
    EXPECT_TRUE(waitFor([&] { return res->playbackState() == QMediaPlayer::PausedState && res->position() == 0; }))
        << res->playbackState() << " at " << res->position();
    EXPECT_EQ(a->playBtn()->text(), QString::fromUtf8("▶  Play"));
    EXPECT_EQ(a->frameLabel()->text(), QString::fromUtf8("—"));
    EXPECT_EQ(a->seekSlider()->value(), 0);
    EXPECT_EQ(a->timeLabel()->text(), QString("0:00 / 0:03"));

    a->playBtn()->click();
    EXPECT_TRUE(waitFor([&] {
        return isPlaying(orig) && isPlaying(res) && orig->position() > 0 && orig->position() < 1500 &&
               std::llabs(orig->position() - res->position()) <= playback_rules::kDriftToleranceMs;
    })) << orig->position()
        << " / " << res->position() << ", " << orig->playbackState() << " / " << res->playbackState() << ", "
        << orig->mediaStatus() << " / " << res->mediaStatus();
}

// Seeking while paused, or after the end, moves both panels to the picture
// of the new time: neither keeps a picture of an earlier time. The
// pictures the two panels last drew are compared by their times (the two
// files stamp their pictures alike).
TEST_F(PlaybackWindowTest, SeekWhilePausedOrAfterTheEndMovesBothPanels)
{
    constexpr qint64 kFramePeriodMs = 40; // 25 frames per second
    const QString shots = qEnvironmentVariable("LUMITRA_SHOT_DIR");
    for (const bool afterTheEnd : {false, true}) {
        SCOPED_TRACE(afterTheEnd ? "after the end" : "paused");
        LastPicture left(a->originalVideoWidget());
        LastPicture right(a->resultVideoWidget());
        startSideBySide();
        QMediaPlayer* orig = a->originalPlayer();
        QMediaPlayer* res = a->resultPlayer();
        if (afterTheEnd) {
            QSignalSpy status(orig, &QMediaPlayer::mediaStatusChanged);
            seekWithSlider(a->seekSlider(), 2500);
            ASSERT_TRUE(waitFor([&] {
                return std::any_of(status.begin(), status.end(), [](const QList<QVariant>& args) {
                    return args.value(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia;
                });
            }));
        } else {
            ASSERT_TRUE(waitFor([&] { return left.ms >= 600 && right.ms >= 600; }));
            a->playBtn()->click();
        }
        ASSERT_TRUE(waitFor([&] {
            return orig->playbackState() == QMediaPlayer::PausedState &&
                   res->playbackState() == QMediaPlayer::PausedState;
        }));
        for (const int target : {2000, 700, 2600}) {
            SCOPED_TRACE(target);
            dragSlider(a->seekSlider(), target);
            EXPECT_TRUE(waitFor([&] {
                return std::llabs(left.ms - target) <= playback_rules::kDriftToleranceMs &&
                       std::llabs(right.ms - target) <= playback_rules::kDriftToleranceMs &&
                       std::llabs(left.ms - right.ms) <= kFramePeriodMs;
            })) << "left panel at " << left.ms << ", right panel at " << right.ms;
            EXPECT_EQ(orig->playbackState(), QMediaPlayer::PausedState);
            EXPECT_EQ(res->playbackState(), QMediaPlayer::PausedState);
            // On a display, the screen shows the two pictures too.
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                double unlike = 255.0;
                EXPECT_TRUE(waitFor([&] {
                    unlike = screenDifference(window->screen()->grabWindow(0).toImage(), a->originalVideoWidget(),
                                              a->resultVideoWidget());
                    return unlike <= kSamePictureOnScreen;
                })) << "the panels on the screen differ by " << unlike;
            }
        }
        if (!shots.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb"))
            window->screen()->grabWindow(0).save(QDir(shots).filePath(
                afterTheEnd ? QStringLiteral("playback_seek_after_end.png") : QStringLiteral("playback_seek_paused.png")));
        a->backBtn()->click();
    }
}

// A change of sizing while paused gives both panels a fresh picture: a
// paused player does not draw its last one again at the new size.
TEST_F(PlaybackWindowTest, SizingChangedWhilePausedRedrawsBothPanels)
{
    FrameCounter left(a->originalVideoWidget());
    FrameCounter right(a->resultVideoWidget());
    startSideBySide();
    QMediaPlayer* orig = a->originalPlayer();
    QMediaPlayer* res = a->resultPlayer();
    ASSERT_TRUE(waitFor([&] { return isPlaying(orig) && isPlaying(res) && left.count() > 0 && right.count() > 0; }));
    a->playBtn()->click();
    ASSERT_TRUE(waitFor([&] {
        return orig->playbackState() == QMediaPlayer::PausedState && res->playbackState() == QMediaPlayer::PausedState;
    }));
    for (const char* mode : {"1to1", "fit"}) {
        SCOPED_TRACE(mode);
        const int leftBefore = left.count(), rightBefore = right.count();
        a->playbackFitBtn()->click();
        EXPECT_TRUE(waitFor([&] { return left.count() > leftBefore && right.count() > rightBefore; }))
            << left.count() << " / " << right.count();
        EXPECT_EQ(orig->playbackState(), QMediaPlayer::PausedState);
        EXPECT_EQ(res->playbackState(), QMediaPlayer::PausedState);
    }
}

TEST_F(PlaybackWindowTest, BackReturnsToThePageShownBeforePlayback)
{
    const struct {
        bool fromSlide;
        int page;
        const char* modeText;
    } rows[] = {
        {false, 0, "⎯⎯⎯  Switch to Slide/Compare"},
        {true, 1, "⬡  Switch to Dual Split (two panels)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fromSlide ? "from the slide page" : "from the dual page");
        a->importVideo(clips->source);
        if (row.fromSlide)
            a->modeBtn()->click();
        ASSERT_EQ(a->stack()->currentIndex(), row.page);
        a->playBtn()->click();
        ASSERT_EQ(a->stack()->currentWidget(), a->playbackPage());
        ASSERT_TRUE(waitFor([&] { return isPlaying(a->originalPlayer()); }));

        a->backBtn()->click();
        EXPECT_EQ(a->stack()->currentIndex(), row.page);
        EXPECT_EQ(a->modeBtn()->isChecked(), row.fromSlide);
        EXPECT_EQ(a->modeBtn()->text(), QString::fromUtf8(row.modeText));
        EXPECT_TRUE(a->modeBtn()->isEnabled());
        // Playback is inactive again: players emptied, transport reset.
        EXPECT_FALSE(a->playbackActive());
        EXPECT_EQ(a->originalPlayer()->playbackState(), QMediaPlayer::StoppedState);
        EXPECT_TRUE(a->originalPlayer()->source().isEmpty());
        EXPECT_TRUE(a->resultPlayer()->source().isEmpty());
        EXPECT_EQ(a->seekSlider()->maximum(), 0);
        EXPECT_FALSE(a->seekSlider()->isEnabled());
        EXPECT_FALSE(a->backBtn()->isEnabled());
        EXPECT_EQ(a->timeLabel()->text(), QString("0:00 / 0:00"));
        EXPECT_EQ(a->playBtn()->text(), QString::fromUtf8("▶  Play"));
        if (row.fromSlide)
            a->modeBtn()->click();
    }
}

TEST_F(PlaybackWindowTest, FitAndOneToOneSizeThePanelsAndCoupleTheScrollBars)
{
    startSideBySide();
    QScrollArea* left = a->originalScrollArea();
    QScrollArea* right = a->resultScrollArea();
    EXPECT_TRUE(left->widgetResizable());
    EXPECT_EQ(a->scrollSyncLinks(), 0);

    a->playbackFitBtn()->click();
    EXPECT_FALSE(a->playbackFit());
    EXPECT_TRUE(a->playbackFitBtn()->isChecked());
    EXPECT_EQ(a->playbackFitBtn()->text(), QString("1:1  Pixel"));
    EXPECT_FALSE(left->widgetResizable());
    EXPECT_FALSE(right->widgetResizable());
    EXPECT_EQ(a->originalVideoWidget()->size(), QSize(320, 240));
    EXPECT_EQ(a->resultVideoWidget()->size(), QSize(640, 480));
    EXPECT_EQ(a->originalVideoWidget()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(a->scrollSyncLinks(), 4);
    EXPECT_TRUE(a->logHas(QString::fromUtf8("[Playback] Mode: 1:1 Actual Pixel — scroll within panel to compare")));
    EXPECT_TRUE(a->logHas(QString::fromUtf8("[Playback] 1:1 native size: 640x480 — scroll within the panel")));

    // Back to Fit: the panels stretch again and the bars are independent.
    a->playbackFitBtn()->click();
    EXPECT_TRUE(a->playbackFit());
    EXPECT_FALSE(a->playbackFitBtn()->isChecked());
    EXPECT_EQ(a->playbackFitBtn()->text(), QString::fromUtf8("⤢  Fit"));
    EXPECT_TRUE(left->widgetResizable());
    EXPECT_EQ(a->resultVideoWidget()->minimumSize(), QSize(0, 0));
    EXPECT_EQ(a->resultVideoWidget()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(a->resultVideoWidget()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(a->scrollSyncLinks(), 0);
    EXPECT_TRUE(a->logHas(QString::fromUtf8("[Playback] Mode: Fit (videos scaled to fit panels)")));

    // A frame size the probe could not give comes from the player.
    a->resultNativeSize() = QSize(-1, -1);
    a->playbackFitBtn()->click();
    EXPECT_EQ(a->resultVideoWidget()->size(), QSize(640, 480));
}

TEST_F(PlaybackWindowTest, OneToOneScrollBarsMoveTogetherProportionally)
{
    // Two videos larger than their panels: 640x480 on the left, 960x720 on
    // the right.
    a->importVideo(clips->result);
    a->finishVideoJob(clips->large);
    a->playBtn()->click();
    a->playbackFitBtn()->click();
    QScrollBar* lh = a->originalScrollArea()->horizontalScrollBar();
    QScrollBar* rh = a->resultScrollArea()->horizontalScrollBar();
    QScrollBar* lv = a->originalScrollArea()->verticalScrollBar();
    QScrollBar* rv = a->resultScrollArea()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return lh->maximum() > 0 && rh->maximum() > lh->maximum() && rv->maximum() > 0; }))
        << lh->maximum() << " " << rh->maximum();

    lh->setValue(lh->maximum());
    EXPECT_EQ(rh->value(), rh->maximum());
    lh->setValue(lh->maximum() / 3);
    EXPECT_EQ(rh->value(), playback_rules::mapScrollValue(lh->value(), 0, lh->maximum(), 0, rh->maximum()));
    EXPECT_NE(rh->value(), lh->value());
    rh->setValue(0);
    EXPECT_EQ(lh->value(), 0);
    rv->setValue(rv->maximum());
    EXPECT_EQ(lv->value(), lv->maximum());
}

TEST_F(PlaybackWindowTest, OneToOneOptionLastsOnlyWhilePlaying)
{
    startSideBySide();
    a->playbackFitBtn()->click();
    ASSERT_FALSE(a->playbackFit());
    a->backBtn()->click();
    EXPECT_TRUE(a->playbackFit());
    EXPECT_FALSE(a->playbackFitBtn()->isChecked());
    EXPECT_EQ(a->playbackFitBtn()->text(), QString::fromUtf8("⤢  Fit"));
    // The sizes probed the first time are kept for the next start.
    EXPECT_EQ(a->originalNativeSize(), QSize(320, 240));
    EXPECT_EQ(a->resultNativeSize(), QSize(640, 480));
    a->playBtn()->click();
    EXPECT_TRUE(a->playbackActive());
    EXPECT_TRUE(a->originalScrollArea()->widgetResizable());
}

// The right-hand side as it is when Play is pressed: no result yet, a
// result deleted behind the program's back, or one replaced by a file that
// is no video.
TEST_F(PlaybackWindowTest, RightSideFollowsTheResultFileAtTheMomentOfPlay)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("result.mp4");

    // Play, and the original plays alone.
    const auto playOriginalOnly = [&] {
        a->playBtn()->click();
        ASSERT_TRUE(waitFor([&] { return isPlaying(a->originalPlayer()); }));
        EXPECT_TRUE(a->resultPlayer()->source().isEmpty());
        EXPECT_EQ(a->playbackTitle()->text(),
                  QString::fromUtf8("▶  Original Only  (SR Result not ready yet — run process first)"));
    };

    // No result yet.
    a->importVideo(clips->source);
    playOriginalOnly();
    EXPECT_TRUE(a->logHas(QString::fromUtf8("[Playback] LEFT  (Original): %1  |  RIGHT: not loaded (no SR result yet)")
                              .arg(QDir::toNativeSeparators(clips->source))));
    // With no frame size at all, 1:1 keeps the right panel's current size.
    const QSize rightSize = a->resultVideoWidget()->size();
    a->playbackFitBtn()->click();
    EXPECT_EQ(a->resultVideoWidget()->size(), rightSize);
    EXPECT_TRUE(a->logHas(QString::fromUtf8("[Playback] 1:1 native size unavailable — using current widget size %1x%2")
                              .arg(rightSize.width())
                              .arg(rightSize.height())));
    a->backBtn()->click();

    // The result was deleted after the job: not played, and said so.
    ASSERT_TRUE(QFile::copy(clips->result, copy));
    a->finishVideoJob(copy);
    ASSERT_TRUE(QFile::remove(copy));
    playOriginalOnly();
    EXPECT_TRUE(a->logHas(QString::fromUtf8("⚠ [Playback] SR result file is missing: %1 — playing the original only")
                              .arg(QDir::toNativeSeparators(copy))));
    EXPECT_EQ(a->statusLabel()->text(),
              QString::fromUtf8("Playback: SR result file is missing — playing the original only"));
    a->backBtn()->click();

    // Replaced by something that is no video: the player's error reaches
    // the log and the status line, and playback carries on.
    {
        QFile junk(copy);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(20000, 'x'));
    }
    a->playBtn()->click();
    EXPECT_TRUE(waitFor([&] { return a->logHas(QString::fromUtf8("⚠ Player(SR Result) error: ")); }))
        << a->logText().toStdString();
    EXPECT_TRUE(a->statusLabel()->text().startsWith("Playback error (SR Result): "))
        << a->statusLabel()->text().toStdString();
    EXPECT_TRUE(a->playbackActive());
    EXPECT_TRUE(waitFor([&] { return isPlaying(a->originalPlayer()); }));
}

TEST_F(PlaybackWindowTest, SameFileOnBothSidesIsPlayedWithAWarning)
{
    a->importVideo(clips->source);
    a->finishVideoJob(clips->source);
    a->playBtn()->click();
    EXPECT_TRUE(waitFor([&] { return isPlaying(a->originalPlayer()) && isPlaying(a->resultPlayer()); }));
    EXPECT_EQ(a->resultPlayer()->source(), QUrl::fromLocalFile(clips->source));
    EXPECT_TRUE(a->logHas(QString::fromUtf8("⚠ [Playback] WARNING — left and right are loading the SAME file!")));
}

// On a real display (Xvfb) both panels show the videos' pictures, fitted
// and at 1:1. The screens are kept where LUMITRA_SHOT_DIR points.
TEST_F(PlaybackWindowTest, PicturesReachTheScreenInFitAndOneToOne)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real display";
    window->resize(1400, 900);
    FrameCounter left(a->originalVideoWidget());
    FrameCounter right(a->resultVideoWidget());
    startSideBySide();
    const QString shots = qEnvironmentVariable("LUMITRA_SHOT_DIR");
    for (const char* mode : {"fit", "1to1"}) {
        SCOPED_TRACE(mode);
        if (QByteArray(mode) == "1to1")
            a->playbackFitBtn()->click();
        // The pictures fill the video widgets, and nothing of them is left
        // around the widgets once the panels have been laid out anew.
        QImage screen;
        const auto pictures = [&] {
            return std::make_pair(colouredShare(screen, a->originalVideoWidget()),
                                  colouredShare(screen, a->resultVideoWidget()));
        };
        const auto leftovers = [&] {
            return std::max(colouredShare(screen, a->originalScrollArea()->viewport(), a->originalVideoWidget()),
                            colouredShare(screen, a->resultScrollArea()->viewport(), a->resultVideoWidget()));
        };
        const bool shown = waitFor([&] {
            screen = window->screen()->grabWindow(0).toImage();
            // Fitted, a picture fills its widget's width; at 1:1 the
            // widget is the picture.
            const double filled = QByteArray(mode) == "1to1" ? 0.6 : 0.2;
            return pictures().first > filled && pictures().second > filled && leftovers() < 0.01;
        });
        EXPECT_TRUE(shown) << pictures().first << " " << pictures().second << " " << leftovers() << " frames "
                           << left.count() << " " << right.count();
        if (!shots.isEmpty())
            screen.save(QDir(shots).filePath(QStringLiteral("playback_%1.png").arg(mode)));
    }
}

TEST(PlaybackProbe, FrameSizeOfAFile)
{
    const PlaybackClips& clips = playbackClips();
    ASSERT_FALSE(clips.result.isEmpty());
    QTemporaryDir dir;
    const QString junk = dir.filePath("junk.mp4");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\1'));
    }
    const struct {
        QString path;
        QSize size;
    } rows[] = {
        {QString(), QSize(-1, -1)},      {dir.filePath("missing.mp4"), QSize(-1, -1)},
        {junk, QSize(-1, -1)},           {clips.source, QSize(320, 240)},
        {clips.result, QSize(640, 480)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MainWindowTestAccess::probeVideoSize(row.path), row.size) << row.path.toStdString();
    // A named pipe in place of a video is never opened (nothing would end
    // the wait for its writer).
    const NamedPipe pipe(dir.filePath("pipe.mp4").toStdString());
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(MainWindowTestAccess::probeVideoSize(dir.filePath("pipe.mp4")), QSize(-1, -1));
    EXPECT_EQ(pipe.timesOpened(), 0);

    // A relative name is the file of that name, never a protocol: this one
    // is a copy of the 640x480 result, while "concat:" would read the
    // 320x240 source twice.
    ASSERT_TRUE(QFile::copy(clips.source, dir.filePath("source.mp4")));
    const QString trick = QStringLiteral("concat:source.mp4|source.mp4");
    ASSERT_TRUE(QFile::copy(clips.result, dir.filePath(trick)));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QSize size = MainWindowTestAccess::probeVideoSize(trick);
    QDir::setCurrent(previous);
    EXPECT_EQ(size, QSize(640, 480));
}

} // namespace
