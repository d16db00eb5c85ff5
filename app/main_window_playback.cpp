// Side-by-side playback of the imported video and the processed one: the
// left player leads (audible, drives the transport, ends playback), the
// right one follows it muted and is re-seeked when it drifts. Each video sits
// in a scroll area, fitted to its panel or at its own pixel size; at 1:1 the
// two scroll areas move together proportionally.
#include "main_window.h"

#include "media_files.h"
#include "playback_rules.h"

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
#include <QUrl>
#include <QVideoWidget>

#include <opencv2/videoio.hpp>

#include <exception>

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
        if (originalPlayer->playbackState() == QMediaPlayer::PlayingState) {
            originalPlayer->pause();
            resultPlayer->pause();
            playBtn->setText(tr("▶  Play"));
        } else {
            originalPlayer->play();
            resultPlayer->play();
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

    originalPlayer->setSource(QUrl::fromLocalFile(originalVideoPath));
    originalPlayer->setPosition(0);
    originalPlayer->play();
    if (hasResult) {
        resultPlayer->setSource(QUrl::fromLocalFile(resultVideoPath));
        resultPlayer->setPosition(0);
        resultPlayer->play();
    } else {
        resultPlayer->setSource(QUrl());
    }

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
        statusLabel->setText(tr("Playback: SR result file is missing — playing the original only"));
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

    // A paused player does not draw its picture again at the new size, and a
    // seek to where it already stands is ignored: a seek one millisecond away
    // (the same picture) gives both panels a fresh one.
    if (!refreshOnly && playbackActive && originalPlayer->playbackState() == QMediaPlayer::PausedState) {
        const auto redraw = [](QMediaPlayer* player) {
            const qint64 at = player->position();
            player->setPosition(at + 1 < player->duration() ? at + 1 : qMax<qint64>(0, at - 1));
        };
        syncingSeek = true;
        redraw(originalPlayer);
        if (!resultPlayer->source().isEmpty())
            redraw(resultPlayer);
        syncingSeek = false;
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
    originalPlayer->setPosition(value);
    if (fileExists(resultVideoPath))
        resultPlayer->setPosition(value);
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
    // Opened as the engine opens a video (a regular file, by FFmpeg, by its
    // absolute path): a name such as "concat:a.mp4|b.mp4" is the file of that
    // name, and a FIFO is never opened.
    cv::VideoCapture capture;
    try {
        if (!media_files::openVideo(capture, path))
            return QSize(-1, -1);
        const int width = int(capture.get(cv::CAP_PROP_FRAME_WIDTH));
        const int height = int(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        if (width >= 1 && height >= 1)
            return QSize(width, height);
    } catch (const std::exception&) {
        // no size known
    }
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
    // The follower's own end of media can arrive after the leader's end has
    // already rewound and restarted both, and leaves it stopped: while the
    // leader plays inside the follower's length, it is started again where
    // the leader is.
    if (originalPlayer->playbackState() == QMediaPlayer::PlayingState &&
        resultPlayer->playbackState() != QMediaPlayer::PlayingState && leaderPosition < resultPlayer->duration()) {
        syncingSeek = true;
        resultPlayer->setPosition(leaderPosition);
        resultPlayer->play();
        syncingSeek = false;
        return;
    }
    if (playback_rules::needsResync(resultPlayer->position(), leaderPosition)) {
        syncingSeek = true;
        resultPlayer->setPosition(leaderPosition);
        syncingSeek = false;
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
    // Paused at 0 by way of a stop: seeking a paused player back from its end
    // leaves the last picture on screen with the GStreamer back end (from the
    // second time a clip ends), while pausing a stopped one shows the first.
    syncingSeek = true;
    originalPlayer->stop();
    originalPlayer->pause();
    // The follower is rewound too when it has already reached its own end:
    // the player stops itself there, and leaving it at its end makes the
    // next Play rewind it inside play(), on a real display at a moment the
    // leading player's picture cannot start.
    if (!resultPlayer->source().isEmpty()) {
        resultPlayer->stop();
        resultPlayer->pause();
    }
    syncingSeek = false;
    playBtn->setText(tr("▶  Play"));
    frameLabel->setText(tr("—"));
    {
        const QSignalBlocker block(seekSlider);
        seekSlider->setValue(0);
    }
    timeLabel->setText(QStringLiteral("0:00 / ") + formatTime(originalPlayer->duration()));
}

void MainWindow::onPlayerMediaLoaded(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::LoadedMedia) {
        onTogglePlaybackFit(true);
        return;
    }
    // The follower's own end of media can arrive after the leader's end has
    // already rewound both, and stops it at its end: while the leader waits,
    // it is rewound again.
    if (status == QMediaPlayer::EndOfMedia && sender() == resultPlayer && playbackActive &&
        originalPlayer->playbackState() != QMediaPlayer::PlayingState) {
        syncingSeek = true;
        resultPlayer->stop();
        resultPlayer->pause();
        syncingSeek = false;
    }
}

void MainWindow::onOriginalPlayerError(QMediaPlayer::Error, const QString& errorString)
{
    log(tr("⚠ Player(Original) error: %1").arg(errorString));
    statusLabel->setText(tr("Playback error (Original): %1").arg(errorString));
}

void MainWindow::onResultPlayerError(QMediaPlayer::Error, const QString& errorString)
{
    log(tr("⚠ Player(SR Result) error: %1").arg(errorString));
    statusLabel->setText(tr("Playback error (SR Result): %1").arg(errorString));
}
