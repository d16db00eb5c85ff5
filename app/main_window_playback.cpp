// Side-by-side playback of the imported video and the processed one: the
// left player leads, the right one follows it, muted.
#include "main_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>

void MainWindow::onPlayPause() {}

void MainWindow::onTogglePlaybackFit()
{
    onTogglePlaybackFit(false);
}

void MainWindow::onTogglePlaybackFit(bool) {}

void MainWindow::onSeekSliderPressed() {}

void MainWindow::onSeekSliderMoved(int) {}

void MainWindow::onSeekSliderReleased() {}

void MainWindow::onBackToCompare() {}

void MainWindow::onSrcScrollerValueChanged(int) {}

void MainWindow::onDstScrollerValueChanged(int) {}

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

void MainWindow::applyVideoSizing(QVideoWidget*, QMediaPlayer*, QScrollArea*, const QSize&) {}

QSize MainWindow::probeVideoSize(const QString&)
{
    return QSize(-1, -1);
}

QString MainWindow::formatTime(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

void MainWindow::onOriginalPositionChanged(qint64) {}

void MainWindow::onOriginalDurationChanged(qint64) {}

void MainWindow::onOriginalMediaStatusChanged(QMediaPlayer::MediaStatus) {}

void MainWindow::onPlayerMediaLoaded(QMediaPlayer::MediaStatus) {}

void MainWindow::onOriginalPlayerError(QMediaPlayer::Error, const QString&) {}

void MainWindow::onResultPlayerError(QMediaPlayer::Error, const QString&) {}
