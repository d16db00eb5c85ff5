// Pure rules of side-by-side playback and the compare pages: time texts,
// the follower player's drift allowance, one player's seeks one at a time,
// the proportional scroll mapping,
// the 1:1 frame size and where a zoom command goes. Free of widgets so they
// can be checked on their own.
#pragma once

#include <QMediaPlayer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QtGlobal>

namespace playback_rules {

// The right-hand player is re-seeked when it is further than this from the
// left-hand one; exactly this far is left alone.
constexpr qint64 kDriftToleranceMs = 150;

// A seek of the right-hand player that has not shown a picture of its target
// after this long no longer holds back the drift correction.
constexpr qint64 kSeekLandLimitMs = 3000;

// A player this close to its end is about to reach it.
constexpr qint64 kNearEndMs = 1000;

// "m:ss" for a time in milliseconds; minutes are not wrapped at 60 and
// negative times show as 0:00.
QString formatTime(qint64 ms);

// True when the follower at `followerMs` must be moved to the leader at
// `leaderMs`.
bool needsResync(qint64 followerMs, qint64 leaderMs);

// A player whose media has got this far can start: loaded (or further), or
// unplayable, which is not waited for.
bool loadedForStart(QMediaPlayer::MediaStatus status);

// A seek to `targetMs` has landed once the player shows a picture stamped
// (`frameStartUs`, microseconds) within the drift allowance of the target; a
// picture without a time stamp (-1) counts as landed.
bool seekLanded(qint64 frameStartUs, qint64 targetMs);

// The seeks of one player, one on its way at a time. Moving a player whose
// last seek has not yet shown its picture waits, on the GUI thread, until
// that seek has settled; meanwhile the other player's picture, which is
// handed over on the GUI thread and only for a while, is lost. So a seek
// wanted while one is under way is kept (a newer one replaces it) and made
// once the picture of the one under way has come, or once that one has
// taken longer than kSeekLandLimitMs. Times are the caller's clock (ms).
class SeekQueue {
public:
    // A seek to `targetMs` is wanted: true when it is to be made now (it is
    // then under way), false when it is kept for later.
    bool request(qint64 targetMs, qint64 nowMs);
    // A seek made by the player itself (a rewind) is under way to `targetMs`.
    void await(qint64 targetMs, qint64 nowMs);
    // A picture stamped `frameStartUs` reached the player's panel. Returns the
    // kept target to seek to now (it is then under way), or -1.
    qint64 pictureShown(qint64 frameStartUs, qint64 nowMs);
    // Returns the kept target to seek to now because the seek under way has
    // taken too long (it is then under way), or -1.
    qint64 overdue(qint64 nowMs);
    // The seek under way was not made after all (the player already stood
    // there): returns the kept target to seek to now, or -1.
    qint64 notMade(qint64 nowMs);
    // Nothing is under way or kept any more (the player stopped or ended).
    void clear();
    bool underWay(qint64 nowMs) const;
    qint64 kept() const { return keptMs; }

private:
    qint64 start(qint64 targetMs, qint64 nowMs);
    bool busy = false;
    qint64 targetMs = 0;
    qint64 sinceMs = 0;
    qint64 keptMs = -1;
};

// True when a player at `positionMs` of `durationMs` is about to reach its
// end (or has, or its length is unknown).
bool nearEnd(qint64 positionMs, qint64 durationMs);

// True when a player's position report (`reportMs`) agrees with the time of
// the picture its panel shows (`pictureMs`, -1 for none yet): within twice
// the drift allowance.
bool reportMatchesPicture(qint64 reportMs, qint64 pictureMs);

// The pixels one decoder thread turns out per second, measured on the
// program's own 4K results (about 40 pictures a second on one core).
constexpr qint64 kDecodedPixelsPerThread = 320'000'000;

// The threads one player's video decoder takes for a video of
// `pixelsPerSecond` (picture size times frame rate) on a machine of `cores`
// cores: enough to decode twice that rate, so that it keeps up on half a
// core's share of a busy machine, and at most half the cores, since both
// players decode at once. At least 1. Every further thread keeps more
// pictures in memory, which a fresh process's decoder has to be handed as
// new pages; too many of them made a large result's first Play fall behind.
int decoderThreads(qint64 pixelsPerSecond, int cores);

// A scroll bar's value (v in sMin..sMax) mapped proportionally onto another
// bar's range tMin..tMax, rounded half away from zero and kept in range. An
// empty source range maps to tMin.
int mapScrollValue(int v, int sMin, int sMax, int tMin, int tMax);

// The frame size a 1:1 panel takes: the probed size when valid, otherwise
// the player's reported resolution when that is a valid size, otherwise an
// invalid size (the panel keeps its current size).
QSize oneToOneSize(QSize probed, const QVariant& reportedResolution);

// Which viewers a toolbar or menu zoom command acts on.
enum class ZoomRoute { Nothing, SlideViewer, BothPanels };
ZoomRoute zoomRoute(bool playbackPageShown, int pageIndex);

} // namespace playback_rules
