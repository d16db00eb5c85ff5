// Side-by-side playback of the imported video and the processed one: both
// load before either plays and start together; the left player leads
// (audible, drives the transport, ends playback), the right one follows it
// muted and is re-seeked when it drifts. Each video sits in a scroll area,
// fitted to its panel or at its own pixel size; at 1:1 the two scroll areas
// move together proportionally.
#include "main_window.h"

#include "panel_video_feed.h"
#include "playback_rules.h"
#include "video_frame_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMediaMetaData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace {

bool fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Copies the position of one scroll bar onto another, proportionally.
void mirrorScrollBar(const QScrollBar* from, QScrollBar* to)
{
    to->setValue(
        playback_rules::mapScrollValue(from->value(), from->minimum(), from->maximum(), to->minimum(), to->maximum()));
}

} // namespace

void MainWindow::onPlayPause()
{
    if (playbackActive) {
        if (startWhenLoaded) {
            // Not started yet: the players stay loaded at their start.
            startWhenLoaded = false;
            playBtn->setText(tr("▶  Play"));
        } else if (originalPlayer->playbackState() == QMediaPlayer::PlayingState) {
            // Both pause on the picture where the left one stands: each is
            // moved there while it plays, then paused. Once both run, neither
            // seek waits for anything; before that they are still together
            // at their start and are only paused.
            const qint64 at = originalPlayer->position();
            const bool follower = !resultPlayer->source().isEmpty();
            const bool bothRun = leaderPictureMs >= 0 && (!follower || followerPictureMs >= 0);
            syncingSeek = true;
            if (bothRun) {
                seekLeader(at);
                if (follower && at < resultPlayer->duration())
                    seekFollower(at);
            }
            originalPlayer->pause();
            if (follower)
                resultPlayer->pause();
            syncingSeek = false;
            playBtn->setText(tr("▶  Play"));
        } else {
            startWhenLoaded = true;
            startPlayersWhenLoaded();
            playBtn->setText(tr("⏸  Pause"));
        }
        return;
    }

    if (!fileExists(originalVideoPath))
        return;
    // The result is looked at now, not when the job ended: a file deleted
    // since then is not played.
    const bool hasResult = fileExists(resultVideoPath);
    const bool resultMissing = !resultVideoPath.isEmpty() && !hasResult;

    if (originalNativeSize.width() <= 0 || originalNativeSize.height() <= 0)
        originalNativeSize = probeVideoSize(originalVideoPath);
    if (hasResult && (resultNativeSize.width() <= 0 || resultNativeSize.height() <= 0))
        resultNativeSize = probeVideoSize(resultVideoPath);

    if (stack->currentWidget() != playbackPage)
        pageBeforePlayback = stack->currentIndex();
    stack->setCurrentWidget(playbackPage);

    playbackActive = true;
    syncingSeek = false;
    updatePreviewToolState();
    updateTransportUi();

    onTogglePlaybackFit(true);

    // A freshly loaded player stands at its start. Neither plays before both
    // have loaded: one that starts while the other still loads runs ahead of
    // it from the first picture on, by as long as the loading takes.
    leaderSeeks.clear();
    followerSeeks.clear();
    seekClock.start();
    leaderPictureMs = -1;
    followerPictureMs = -1;
    originalPlayer->setSource(QUrl::fromLocalFile(originalVideoPath));
    resultPlayer->setSource(hasResult ? QUrl::fromLocalFile(resultVideoPath) : QUrl());
    startWhenLoaded = true;
    startPlayersWhenLoaded();

    playBtn->setText(tr("⏸  Pause"));
    playbackTitle->setText(hasResult ? tr("▶  Side-by-Side  (left = Original, right = SR Result)")
                                     : tr("▶  Original Only  (SR Result not ready yet — run process first)"));

    const QString left = QDir::toNativeSeparators(originalVideoPath);
    if (hasResult) {
        const QString right = QDir::toNativeSeparators(resultVideoPath);
        log(tr("[Playback] LEFT  (Original): %1").arg(left));
        log(tr("[Playback] RIGHT (SR Result): %1").arg(right));
        log(tr("[Playback] File sizes — Original: %1 KB, SR: %2 KB")
                .arg(QFileInfo(originalVideoPath).size() / 1024)
                .arg(QFileInfo(resultVideoPath).size() / 1024));
        if (left == right)
            log(tr("⚠ [Playback] WARNING — left and right are loading the SAME file!"));
    } else if (resultMissing) {
        log(tr("[Playback] LEFT  (Original): %1").arg(left));
        log(tr("⚠ [Playback] SR result file is missing: %1 — playing the original only")
                .arg(QDir::toNativeSeparators(resultVideoPath)));
        showText(statusLabel, [] { return tr("Playback: SR result file is missing — playing the original only"); });
    } else {
        log(tr("[Playback] LEFT  (Original): %1  |  RIGHT: not loaded (no SR result yet)").arg(left));
    }
}

void MainWindow::onTogglePlaybackFit()
{
    onTogglePlaybackFit(false);
}

void MainWindow::onTogglePlaybackFit(bool refreshOnly)
{
    if (!originalVideoWidget || !resultVideoWidget)
        return;
    if (!refreshOnly)
        playbackFit = !playbackFit;
    {
        const QSignalBlocker block(playbackFitBtn);
        playbackFitBtn->setChecked(!playbackFit);
    }
    playbackFitBtn->setText(playbackFit ? tr("⤢  Fit") : tr("1:1  Pixel"));

    applyVideoSizing(originalVideoWidget, originalPlayer, originalScrollArea, originalNativeSize);
    applyVideoSizing(resultVideoWidget, resultPlayer, resultScrollArea, resultNativeSize);

    for (QMetaObject::Connection& c : scrollSyncConnections) {
        disconnect(c);
        c = QMetaObject::Connection();
    }
    if (!playbackFit && originalScrollArea && resultScrollArea) {
        scrollSyncConnections[0] = connect(originalScrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                                           &MainWindow::onSrcScrollerValueChanged);
        scrollSyncConnections[1] = connect(originalScrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                           &MainWindow::onSrcScrollerValueChanged);
        scrollSyncConnections[2] = connect(resultScrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                                           &MainWindow::onDstScrollerValueChanged);
        scrollSyncConnections[3] = connect(resultScrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                           &MainWindow::onDstScrollerValueChanged);
    }

    // A paused player does not draw its picture again at the new size. Each
    // panel is handed its last picture again, once the new sizes are laid
    // out; a seek beside the position would do it too, but a paused player
    // that is still settling can drop it.
    if (!refreshOnly && playbackActive && originalPlayer->playbackState() == QMediaPlayer::PausedState) {
        QTimer::singleShot(0, this, [this] {
            for (PanelVideoFeed* feed : {originalFeed, resultFeed})
                if (feed)
                    feed->showAgain();
        });
    }

    if (!refreshOnly)
        log(tr("[Playback] Mode: %1")
                .arg(playbackFit ? tr("Fit (videos scaled to fit panels)")
                                 : tr("1:1 Actual Pixel — scroll within panel to compare")));
}

void MainWindow::onSeekSliderPressed()
{
    seeking = true;
}

void MainWindow::onSeekSliderMoved(int value)
{
    if (!playbackActive || !originalPlayer)
        return;
    syncingSeek = true;
    seekLeader(value);
    if (fileExists(resultVideoPath))
        seekFollower(value);
    syncingSeek = false;
    timeLabel->setText(formatTime(value) + QStringLiteral(" / ") + formatTime(originalPlayer->duration()));
}

void MainWindow::onSeekSliderReleased()
{
    seeking = false;
    onSeekSliderMoved(seekSlider->value());
}

void MainWindow::onBackToCompare()
{
    if (!playbackActive)
        return;
    stopVideoPlayback();
    const bool slide = pageBeforePlayback == 1;
    stack->setCurrentIndex(slide ? 1 : 0);
    {
        const QSignalBlocker block(modeBtn);
        modeBtn->setChecked(slide);
    }
    modeBtn->setText(slide ? tr("⬡  Switch to Dual Split (two panels)") : tr("⎯⎯⎯  Switch to Slide/Compare"));
    updatePreviewToolState();
}

void MainWindow::onSrcScrollerValueChanged(int)
{
    mirrorScrollArea(originalScrollArea, resultScrollArea);
}

void MainWindow::onDstScrollerValueChanged(int)
{
    mirrorScrollArea(resultScrollArea, originalScrollArea);
}

void MainWindow::mirrorScrollArea(QScrollArea* from, QScrollArea* to)
{
    if (!originalScrollArea || !resultScrollArea || syncingScroll)
        return;
    // Setting the target's bars calls the other slot, which returns at once.
    syncingScroll = true;
    mirrorScrollBar(from->horizontalScrollBar(), to->horizontalScrollBar());
    mirrorScrollBar(from->verticalScrollBar(), to->verticalScrollBar());
    syncingScroll = false;
}

void MainWindow::stopVideoPlayback()
{
    if (!originalPlayer)
        return;
    originalPlayer->stop();
    originalPlayer->setSource(QUrl());
    if (resultPlayer) {
        resultPlayer->stop();
        resultPlayer->setSource(QUrl());
    }
    // Player signals already queued run while the flags still say what they
    // were raised under.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    playbackActive = false;
    syncingSeek = false;
    seeking = false;
    startWhenLoaded = false;
    leaderSeeks.clear();
    followerSeeks.clear();
    playBtn->setText(tr("▶  Play"));
    {
        const QSignalBlocker block(playbackFitBtn);
        playbackFitBtn->setChecked(false);
    }
    playbackFitBtn->setText(tr("⤢  Fit"));
    playbackFit = true;
    {
        const QSignalBlocker block(seekSlider);
        seekSlider->setRange(0, 0);
        seekSlider->setValue(0);
    }
    timeLabel->setText(QStringLiteral("0:00 / 0:00"));
    updateTransportUi();
    updatePreviewToolState();
}

void MainWindow::updateTransportUi()
{
    backBtn->setEnabled(playbackActive);
    timeLabel->setEnabled(playbackActive);
    seekSlider->setEnabled(playbackActive && originalPlayer && originalPlayer->duration() > 0);
}

void MainWindow::applyVideoSizing(QVideoWidget* video, QMediaPlayer* player, QScrollArea* scroll, const QSize& native)
{
    if (!video || !scroll)
        return;

    if (playbackFit) {
        scroll->setWidgetResizable(true);
        video->setMinimumSize(0, 0);
        video->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        video->resize(scroll->viewport()->size());
        scroll->ensureVisible(0, 0, 0, 0);
        scroll->updateGeometry();
        return;
    }

    const QSize size = playback_rules::oneToOneSize(
        native, player ? player->metaData().value(QMediaMetaData::Resolution) : QVariant());
    scroll->setWidgetResizable(false);
    if (size.isValid()) {
        video->setMinimumSize(size);
        video->setMaximumSize(size);
        video->resize(size);
        video->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->updateGeometry();
        scroll->viewport()->updateGeometry();
        QMetaObject::invokeMethod(
            scroll,
            [scroll] {
                scroll->ensureVisible(0, 0, 0, 0);
                scroll->horizontalScrollBar()->setValue(0);
                scroll->verticalScrollBar()->setValue(0);
            },
            Qt::QueuedConnection);
        log(tr("[Playback] 1:1 native size: %1x%2 — scroll within the panel").arg(size.width()).arg(size.height()));
    } else {
        const QSize current = video->size();
        video->setMinimumSize(current);
        video->setMaximumSize(current);
        video->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->updateGeometry();
        QMetaObject::invokeMethod(
            scroll, [scroll] { scroll->ensureVisible(0, 0, 0, 0); }, Qt::QueuedConnection);
        log(tr("[Playback] 1:1 native size unavailable — using current widget size %1x%2")
                .arg(current.width())
                .arg(current.height()));
    }
}

QSize MainWindow::probeVideoSize(const QString& path)
{
    // Asked of the reader that reads the source everywhere else (a regular
    // file, by its absolute path, never a protocol or a FIFO): the upright
    // size, the one the import shows.
    VideoFrameReader reader;
    if (reader.open(path) && reader.width() >= 1 && reader.height() >= 1)
        return QSize(reader.width(), reader.height());
    return QSize(-1, -1);
}

QString MainWindow::formatTime(qint64 ms)
{
    return playback_rules::formatTime(ms);
}

void MainWindow::onOriginalPositionChanged(qint64 position)
{
    const qint64 duration = originalPlayer->duration();
    timeLabel->setText(formatTime(position) + QStringLiteral(" / ") + formatTime(duration));
    if (seekSlider && !seeking && duration > 0) {
        const QSignalBlocker block(seekSlider);
        if (seekSlider->maximum() != duration)
            seekSlider->setRange(0, int(duration));
        seekSlider->setValue(int(position));
    }
    // The follower is left alone while the user holds the slider: the
    // slider moves both players itself, and a correction on top of it would
    // fight the user's seeks.
    if (!syncingSeek && !seeking && playbackActive && fileExists(resultVideoPath))
        keepFollowerInStep(position);
}

void MainWindow::keepFollowerInStep(qint64 leaderPosition)
{
    // Nothing is corrected before both players run, nor while the last seek
    // of the follower has not reached its panel: under load a seek takes
    // longer than the allowance, and seeking again would restart it before
    // it ever shows a picture.
    if (startWhenLoaded || originalPlayer->playbackState() != QMediaPlayer::PlayingState)
        return;
    if (followerSeeks.underWay(seekClock.elapsed()))
        return;
    // A report far from the left panel's picture does not tell where the
    // picture is: a player that has just resumed can report how far its
    // sound has been decoded instead (some sound devices take the sound
    // ahead of time). The follower is not moved there.
    if (!playback_rules::reportMatchesPicture(leaderPosition, leaderPictureMs))
        return;
    if (resultPlayer->playbackState() != QMediaPlayer::PlayingState) {
        // The follower's own end of media can arrive after the leader's end
        // has already rewound and restarted both, and leaves it stopped:
        // while the leader plays inside the follower's length, it is started
        // again where the leader is.
        if (resultPlayer->mediaStatus() == QMediaPlayer::EndOfMedia && leaderPosition < resultPlayer->duration()) {
            syncingSeek = true;
            seekFollower(leaderPosition);
            resultPlayer->play();
            syncingSeek = false;
        }
        return;
    }
    if (playback_rules::needsResync(resultPlayer->position(), leaderPosition)) {
        syncingSeek = true;
        seekFollower(leaderPosition);
        syncingSeek = false;
    }
}

// Plays both players once both have loaded (or the one that cannot load has
// failed), so that they start from the same moment.
void MainWindow::startPlayersWhenLoaded()
{
    if (!startWhenLoaded || !playbackActive)
        return;
    const bool follower = !resultPlayer->source().isEmpty();
    if (!playback_rules::loadedForStart(originalPlayer->mediaStatus()) ||
        (follower && !playback_rules::loadedForStart(resultPlayer->mediaStatus())))
        return;
    startWhenLoaded = false;
    originalPlayer->play();
    if (follower)
        resultPlayer->play();
}

void MainWindow::seekLeader(qint64 position)
{
    seekPlayer(originalPlayer, leaderSeeks, position);
}

void MainWindow::seekFollower(qint64 position)
{
    seekPlayer(resultPlayer, followerSeeks, position);
}

// Moving a player waits on the GUI thread until its last seek has settled:
// a seek wanted while one is under way is kept and made once the picture of
// that one has come (or it has taken too long).
void MainWindow::seekPlayer(QMediaPlayer* player, playback_rules::SeekQueue& seeks, qint64 position)
{
    const qint64 now = seekClock.elapsed();
    if (seeks.underWay(now)) {
        seeks.request(position, now);
        QTimer::singleShot(playback_rules::kSeekLandLimitMs, this, &MainWindow::makeOverdueSeeks);
        return;
    }
    // A seek to where the player stands, or of one that cannot seek yet, is
    // not waited for.
    if (player->isSeekable() && player->position() != position)
        seeks.request(position, now);
    player->setPosition(position);
}

// Made once the picture that ended the last seek has been handed over: the
// player settles only after the picture's handler has returned.
void MainWindow::makeKeptSeek(QMediaPlayer* player, playback_rules::SeekQueue& seeks, qint64 target)
{
    if (target < 0)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, player, &seeks, target] {
            if (!playbackActive || player->source().isEmpty())
                return;
            if (!player->isSeekable() || player->position() == target) {
                makeKeptSeek(player, seeks, seeks.notMade(seekClock.elapsed()));
                return;
            }
            syncingSeek = true;
            player->setPosition(target);
            syncingSeek = false;
        },
        Qt::QueuedConnection);
}

void MainWindow::makeOverdueSeeks()
{
    if (!playbackActive)
        return;
    makeKeptSeek(originalPlayer, leaderSeeks, leaderSeeks.overdue(seekClock.elapsed()));
    makeKeptSeek(resultPlayer, followerSeeks, followerSeeks.overdue(seekClock.elapsed()));
}

void MainWindow::onLeaderFrame(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return;
    if (frame.startTime() >= 0)
        leaderPictureMs = frame.startTime() / 1000;
    makeKeptSeek(originalPlayer, leaderSeeks, leaderSeeks.pictureShown(frame.startTime(), seekClock.elapsed()));
}

void MainWindow::onFollowerFrame(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return;
    if (frame.startTime() >= 0)
        followerPictureMs = frame.startTime() / 1000;
    makeKeptSeek(resultPlayer, followerSeeks, followerSeeks.pictureShown(frame.startTime(), seekClock.elapsed()));
}

// Takes the follower back to its first picture, paused, without waiting
// for it: a call that blocks the GUI thread while a player takes its first
// picture after a seek costs that player the picture (the picture is handed
// over on the GUI thread, and only for a while). At its end, pausing takes a
// player back to its start by itself. A follower close to its end is left to
// reach it: its end of media, arriving after a seek, stops it with a
// blocking call; it is rewound when its end arrives.
void MainWindow::rewindFollower()
{
    if (resultPlayer->source().isEmpty())
        return;
    if (resultPlayer->mediaStatus() == QMediaPlayer::EndOfMedia) {
        followerSeeks.await(0, seekClock.elapsed());
        resultPlayer->pause();
    } else if (!playback_rules::nearEnd(resultPlayer->position(), resultPlayer->duration())) {
        seekFollower(0);
        resultPlayer->pause();
    }
}

void MainWindow::onOriginalDurationChanged(qint64 duration)
{
    if (duration <= 0 || !seekSlider)
        return;
    {
        const QSignalBlocker block(seekSlider);
        seekSlider->setRange(0, int(duration));
    }
    seekSlider->setEnabled(playbackActive);
    timeLabel->setText(formatTime(originalPlayer->position()) + QStringLiteral(" / ") + formatTime(duration));
}

void MainWindow::onOriginalMediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia)
        return;
    // Pausing a player at its end takes it back to its first picture.
    syncingSeek = true;
    leaderSeeks.await(0, seekClock.elapsed());
    originalPlayer->pause();
    rewindFollower();
    syncingSeek = false;
    playBtn->setText(tr("▶  Play"));
    showText(frameLabel, [] { return tr("—"); });
    {
        const QSignalBlocker block(seekSlider);
        seekSlider->setValue(0);
    }
    timeLabel->setText(QStringLiteral("0:00 / ") + formatTime(originalPlayer->duration()));
}

void MainWindow::onPlayerMediaLoaded(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::LoadedMedia)
        onTogglePlaybackFit(true);
    startPlayersWhenLoaded();
    if (sender() != resultPlayer)
        return;
    // A follower at its end, or one that cannot play, shows no picture of a
    // seek that was under way.
    if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::NoMedia)
        followerSeeks.clear();
    // The follower's own end of media, when the leader has already ended:
    // the follower is rewound now.
    if (status == QMediaPlayer::EndOfMedia && playbackActive &&
        originalPlayer->playbackState() != QMediaPlayer::PlayingState) {
        syncingSeek = true;
        rewindFollower();
        syncingSeek = false;
    }
}

void MainWindow::onOriginalPlayerError(QMediaPlayer::Error, const QString& errorString)
{
    log(tr("⚠ Player(Original) error: %1").arg(errorString));
    showText(statusLabel, [=] { return tr("Playback error (Original): %1").arg(errorString); });
}

void MainWindow::onResultPlayerError(QMediaPlayer::Error, const QString& errorString)
{
    log(tr("⚠ Player(SR Result) error: %1").arg(errorString));
    showText(statusLabel, [=] { return tr("Playback error (SR Result): %1").arg(errorString); });
}
