// Pure rules of playback and the compare pages: time texts, drift
// allowance, decoder threads, one seek at a time, proportional scroll mapping, 1:1 size
// choice, zoom routing.
#include "playback_rules.h"

#include <gtest/gtest.h>

#include <climits>

using namespace playback_rules;

TEST(PlaybackRules, FormatTime)
{
    const struct {
        qint64 ms;
        const char* text;
    } rows[] = {
        {0, "0:00"},        {999, "0:00"},      {59999, "0:59"}, {60000, "1:00"},   {61234, "1:01"},
        {3600000, "60:00"}, {4500000, "75:00"}, {-5, "0:00"},    {-120000, "0:00"}, {10LL * 3600000 + 5000, "600:05"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(formatTime(r.ms), QString::fromLatin1(r.text)) << r.ms;
}

TEST(PlaybackRules, DriftAllowance)
{
    const struct {
        qint64 follower;
        qint64 leader;
        bool resync;
    } rows[] = {
        {1000, 1000, false}, {850, 1000, false}, {1150, 1000, false}, // exactly 150: left alone
        {849, 1000, true},   {1151, 1000, true},                      // 151 behind or ahead
        {0, 3000, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(needsResync(r.follower, r.leader), r.resync) << r.follower << " vs " << r.leader;
}

TEST(PlaybackRules, DecoderThreadsFollowThePictureRate)
{
    const qint64 k4k25 = 3840LL * 2160 * 25;
    const struct {
        qint64 pixelsPerSecond;
        int cores;
        int threads;
    } rows[] = {
        {1920LL * 1080 * 25, 8, 1}, {2560LL * 1440 * 25, 8, 1}, {k4k25, 8, 2},
        {3840LL * 2160 * 60, 8, 4}, {7680LL * 4320 * 30, 8, 4}, // half the cores at most
        {k4k25, 2, 1},              {k4k25, 1, 1},              {k4k25, 0, 1}, // cores unknown
        {0, 8, 1},                  {-1, 8, 1},                 {LLONG_MAX, 64, 32},
        {kDecodedPixelsPerThread / 2, 8, 1}, {kDecodedPixelsPerThread / 2 + 1, 8, 2},
    };
    for (const auto& r : rows)
        EXPECT_EQ(decoderThreads(r.pixelsPerSecond, r.cores), r.threads) << r.pixelsPerSecond << " on " << r.cores;
}

TEST(PlaybackRules, ScrollMapping)
{
    const struct {
        int v, sMin, sMax, tMin, tMax;
        int expected;
    } rows[] = {
        {100, 0, 200, 0, 301, 151}, // 150.5 rounds up
        {0, 0, 200, 0, 301, 0},
        {200, 0, 200, 0, 301, 301}, // maximum onto maximum
        {0, 0, 0, 7, 300, 7},       // empty source range: the target's minimum
        {5, 5, 5, 0, 300, 0},
        {50, 0, 100, 10, 20, 15},    // offset target range
        {30, 10, 110, 0, 1000, 200}, // offset source range
        {1, 0, 3, 0, 1, 0},          // 0.333 rounds down
        {100, 0, 200, 0, 0, 0},      // empty target range
        {-50, 0, 100, 0, 100, 0},    // below the source range: held at the minimum
        {250, 0, 200, 0, 301, 301},  // above it: held at the maximum
        {INT_MAX, 0, INT_MAX, 0, INT_MAX, INT_MAX},
        {INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN},
    };
    for (const auto& r : rows)
        EXPECT_EQ(mapScrollValue(r.v, r.sMin, r.sMax, r.tMin, r.tMax), r.expected)
            << r.v << " in " << r.sMin << ".." << r.sMax << " onto " << r.tMin << ".." << r.tMax;
}

TEST(PlaybackRules, OneToOneSize)
{
    EXPECT_EQ(oneToOneSize(QSize(640, 480), QVariant(QSize(320, 240))), QSize(640, 480));
    EXPECT_EQ(oneToOneSize(QSize(-1, -1), QVariant(QSize(320, 240))), QSize(320, 240));
    EXPECT_EQ(oneToOneSize(QSize(0, 480), QVariant(QSize(320, 240))), QSize(320, 240));
    EXPECT_FALSE(oneToOneSize(QSize(-1, -1), QVariant()).isValid());
    EXPECT_FALSE(oneToOneSize(QSize(-1, -1), QVariant(QSize(0, 240))).isValid());
    EXPECT_FALSE(oneToOneSize(QSize(-1, -1), QVariant(QStringLiteral("320x240"))).isValid());
}

TEST(PlaybackRules, ZoomRouting)
{
    EXPECT_EQ(zoomRoute(false, 0), ZoomRoute::BothPanels);
    EXPECT_EQ(zoomRoute(false, 1), ZoomRoute::SlideViewer);
    EXPECT_EQ(zoomRoute(true, 2), ZoomRoute::Nothing);
}

TEST(PlaybackRules, StartWaitsForLoadedMedia)
{
    const struct {
        QMediaPlayer::MediaStatus status;
        bool ready;
    } rows[] = {
        {QMediaPlayer::NoMedia, false},       {QMediaPlayer::LoadingMedia, false}, {QMediaPlayer::LoadedMedia, true},
        {QMediaPlayer::BufferingMedia, true}, {QMediaPlayer::BufferedMedia, true}, {QMediaPlayer::EndOfMedia, true},
        {QMediaPlayer::InvalidMedia, true}, // not waited for: it will not load
    };
    for (const auto& r : rows)
        EXPECT_EQ(loadedForStart(r.status), r.ready) << r.status;
}

// When a seek has landed, when a position report can be trusted, when a
// player is about to end: the allowances the follower's corrections use.
TEST(PlaybackRules, SeekLandingReportsAndTheEnd)
{
    const struct {
        qint64 frameUs, targetMs;
        bool landed;
    } seeks[] = {
        {2000000, 2000, true},  {2150000, 2000, true}, {1850000, 2000, true}, // within the allowance
        {2151000, 2000, false}, {1000, 2000, false},                          // an old picture
        {-1, 2000, true},                                                     // no time stamp
    };
    for (const auto& r : seeks)
        EXPECT_EQ(seekLanded(r.frameUs, r.targetMs), r.landed) << r.frameUs << " for " << r.targetMs;

    const struct {
        qint64 reportMs, pictureMs;
        bool trusted;
    } reports[] = {
        {1000, 1000, true},  {1300, 1000, true},  {700, 1000, true},
        {1301, 1000, false}, {2995, 2040, false}, // the sound's decoded position after a resume
        {0, -1, false},                           // no picture yet
    };
    for (const auto& r : reports)
        EXPECT_EQ(reportMatchesPicture(r.reportMs, r.pictureMs), r.trusted) << r.reportMs << " vs " << r.pictureMs;

    const struct {
        qint64 positionMs, durationMs;
        bool near;
    } ends[] = {
        {2999, 3000, true}, {2000, 3000, true}, {1999, 3000, false}, {0, 3000, false}, {0, 0, true},
    };
    for (const auto& r : ends)
        EXPECT_EQ(nearEnd(r.positionMs, r.durationMs), r.near) << r.positionMs << " of " << r.durationMs;
}

// One player's seeks: one under way at a time, the newest wanted one kept
// until the picture of the one under way comes or it takes too long.
TEST(PlaybackRules, SeekQueueMakesOneSeekAtATime)
{
    SeekQueue seeks;
    EXPECT_FALSE(seeks.underWay(0));
    EXPECT_TRUE(seeks.request(2000, 0));
    EXPECT_TRUE(seeks.underWay(10));
    // Wanted meanwhile: kept, the newest one only.
    EXPECT_FALSE(seeks.request(1500, 20));
    EXPECT_FALSE(seeks.request(700, 30));
    EXPECT_EQ(seeks.kept(), 700);
    // An old picture does not end the seek; the picture of its target does,
    // and the kept seek is due then.
    EXPECT_EQ(seeks.pictureShown(1000 * 1000, 40), -1);
    EXPECT_EQ(seeks.pictureShown(2080 * 1000, 50), 700);
    EXPECT_TRUE(seeks.underWay(60));
    EXPECT_EQ(seeks.kept(), -1);
    // Nothing kept: the picture ends the seek and nothing is due.
    EXPECT_EQ(seeks.pictureShown(780 * 1000, 70), -1);
    EXPECT_FALSE(seeks.underWay(80));
    EXPECT_TRUE(seeks.request(100, 80));

    // A seek whose picture never comes holds the next one back only so long.
    EXPECT_FALSE(seeks.request(900, 90));
    EXPECT_EQ(seeks.overdue(80 + kSeekLandLimitMs - 1), -1);
    EXPECT_EQ(seeks.overdue(80 + kSeekLandLimitMs), 900);
    EXPECT_TRUE(seeks.underWay(80 + kSeekLandLimitMs + 1));

    // A seek that was not made after all (the player stood there) gives way
    // to the kept one at once; clearing drops both.
    EXPECT_FALSE(seeks.request(300, 5000));
    EXPECT_EQ(seeks.notMade(5010), 300);
    EXPECT_FALSE(seeks.request(400, 5020));
    seeks.clear();
    EXPECT_FALSE(seeks.underWay(5030));
    EXPECT_EQ(seeks.kept(), -1);
    EXPECT_EQ(seeks.notMade(5040), -1);

    // A rewind the player makes itself is waited for like a seek.
    seeks.await(0, 6000);
    EXPECT_FALSE(seeks.request(1200, 6010));
    EXPECT_EQ(seeks.pictureShown(80 * 1000, 6020), 1200);
}
