// Pure rules of side-by-side playback and the compare pages.
#include "playback_rules.h"

#include <cmath>
#include <cstdlib>

namespace playback_rules {

QString formatTime(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    // For example, 125000 gives "2:05" and 3725000 gives "62:05".
    return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

bool needsResync(qint64 followerMs, qint64 leaderMs)
{
    // A drift of exactly 150 ms does not trigger a resync.
    return std::llabs(followerMs - leaderMs) > kDriftToleranceMs;
}

bool loadedForStart(QMediaPlayer::MediaStatus status)
{
    // Every other status counts, including invalid media.
    return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
}

bool seekLanded(qint64 frameStartUs, qint64 targetMs)
{
    if (frameStartUs < 0)
        return true;
    // Microseconds are truncated to milliseconds before comparing.
    return std::llabs(frameStartUs / 1000 - targetMs) <= kDriftToleranceMs;
}

bool SeekQueue::request(qint64 target, qint64 nowMs)
{
    // While a seek is under way, the newest request replaces any kept one.
    if (underWay(nowMs)) {
        keptMs = target;
        return false;
    }
    start(target, nowMs);
    return true;
}

void SeekQueue::await(qint64 target, qint64 nowMs)
{
    start(target, nowMs);
}

qint64 SeekQueue::pictureShown(qint64 frameStartUs, qint64 nowMs)
{
    // Only a landed picture during a busy seek releases the kept target.
    if (!busy || !seekLanded(frameStartUs, targetMs))
        return -1;
    return notMade(nowMs);
}

qint64 SeekQueue::overdue(qint64 nowMs)
{
    // Acts only once the seek has outlived kSeekLandLimitMs.
    if (!busy || underWay(nowMs))
        return -1;
    return notMade(nowMs);
}

qint64 SeekQueue::notMade(qint64 nowMs)
{
    busy = false;
    // Marks the queue idle, then starts the kept target if there is one.
    return keptMs < 0 ? -1 : start(keptMs, nowMs);
}

void SeekQueue::clear()
{
    busy = false;
    keptMs = -1;
}

bool SeekQueue::underWay(qint64 nowMs) const
{
    // E.g. a seek started at 1000 stops counting as under way at 4000, since 3000 is not below the
    // limit.
    return busy && nowMs - sinceMs < kSeekLandLimitMs;
}

qint64 SeekQueue::start(qint64 target, qint64 nowMs)
{
    busy = true;
    targetMs = target;
    sinceMs = nowMs;
    // Starting a seek drops any kept target.
    keptMs = -1;
    return target;
}

bool nearEnd(qint64 positionMs, qint64 durationMs)
{
    return durationMs <= 0 || durationMs - positionMs <= kNearEndMs;
}

bool reportMatchesPicture(qint64 reportMs, qint64 pictureMs)
{
    return pictureMs >= 0 && std::llabs(reportMs - pictureMs) <= 2 * kDriftToleranceMs;
}

int decoderThreads(qint64 pixelsPerSecond, int cores)
{
    const qint64 rate = qBound<qint64>(0, pixelsPerSecond, qint64(1) << 50); // a file may claim any rate
    // The clamp above keeps 2*rate from overflowing. E.g. 3840x2160 at 30 fps is 248832000 pixels
    // per second, so ceil(497664000/320000000) = 2 threads. The cap is cores/2, but at least 1.
    const qint64 wanted = (2 * rate + kDecodedPixelsPerThread - 1) / kDecodedPixelsPerThread;
    return int(qBound(qint64(1), wanted, qint64(qMax(1, cores / 2))));
}

int mapScrollValue(int v, int sMin, int sMax, int tMin, int tMax)
{
    const double range = double(sMax) - double(sMin);
    if (range < 1.0)
        return tMin;
    // E.g. v=50 of 0..100 onto 0..9 gives f=4.5, which rounds to 5.
    const double f = (double(v) - double(sMin)) / range * (double(tMax) - double(tMin));
    // std::round rounds halves away from zero.
    const double g = std::round(f);
    if (g < 0.0)
        return tMin;
    if (double(tMin) + g > double(tMax))
        return tMax;
    return tMin + int(g);
}

QSize oneToOneSize(QSize probed, const QVariant& reportedResolution)
{
    if (probed.width() > 0 && probed.height() > 0)
        return probed;
    if (reportedResolution.canConvert<QSize>()) {
        const QSize reported = reportedResolution.toSize();
        if (reported.width() > 0 && reported.height() > 0)
            return reported;
    }
    return QSize(-1, -1);
}

ZoomRoute zoomRoute(bool playbackPageShown, int pageIndex)
{
    if (playbackPageShown)
        return ZoomRoute::Nothing;
    // Page 0 gets both panels, and any other page gets the slide viewer.
    return pageIndex != 0 ? ZoomRoute::SlideViewer : ZoomRoute::BothPanels;
}

} // namespace playback_rules
