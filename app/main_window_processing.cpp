// The window's side of a processing job: start, busy state, cancel, the
// worker's results, and the tear-down of the job thread and the shared
// inference session.
#include "main_window.h"

#include "image_viewer.h"
#include "shared_session.h"
#include "sr_worker.h"
#include "window_rules.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <utility>

void MainWindow::updateStartEnabled()
{
    const QString path = inputEdit->text().trimmed();
    startBtn->setEnabled(!running && !path.isEmpty() && QFileInfo::exists(path));
}

void MainWindow::onStart()
{
    if (running)
        return;
    const QString input = inputEdit->text();
    if (input.isEmpty() || !QFileInfo::exists(input)) {
        showMessage(QMessageBox::Warning, tr("Missing Input"), tr("Please import an image or video first."));
        return;
    }
    startProcessing();
}

void MainWindow::startProcessing()
{
    if (running)
        return;
    QString error;
    if (!validatePreconditions(&error)) {
        if (!error.isEmpty())
            showMessage(QMessageBox::Warning, tr("Cannot Start"), error);
        return;
    }
    stopWorker();
    stopVideoPlayback();
    playBtn->setEnabled(false);
    showText(frameLabel, [] { return tr("—"); });

    // The job gets exactly the paths that were checked.
    SRParams params;
    params.inputPath = inputEdit->text().trimmed();
    params.outputPath = outputEdit->text().trimmed();
    params.aspect = true;
    params.denoise = false;
    params.tile = false;
    params.gpu = true;
    params.scale = scaleCombo ? scaleCombo->currentData().toInt() : int(Scale2K);
    params.crf = 18;
    params.maxFrames = -1;
    log(tr("Start processing: %1 (gpu=%2, denoise=%3, tile=%4, aspect=%5, scale=%6)")
            .arg(params.inputPath)
            .arg(int(params.gpu))
            .arg(int(params.denoise))
            .arg(int(params.tile))
            .arg(int(params.aspect))
            .arg(window_rules::scaleTag(params.scale)));

    workerThread = new QThread(this);
    worker = new SRWorker;
    worker->setParams(params);
    worker->moveToThread(workerThread);
    connectWorker(++jobSerial);

    // The preview of a picture beyond the display limit keeps only its
    // reduced copy while the job runs: the job decodes the picture anew, and
    // its result brings the full picture back.
    leftViewer->releaseFullPictures();
    setBusy(true);
    showBusyText({rightViewer, slideViewer}, [] { return tr("⚙  Loading…"); });
    for (ImageViewer* v : {rightViewer, slideViewer}) {
        v->setAnimateProgress(0);
        v->startAnimate();
    }
    workerThread->start(QThread::InheritPriority);
}

// The worker's signals reach the window only while their job is the current
// one. A job stops being current when it is torn down, so a signal of an
// earlier job still queued (or sent late by a thread left to end on its own)
// neither tears a newer job down nor overwrites its results.
void MainWindow::connectWorker(quint64 serial)
{
    connect(workerThread, &QThread::started, worker, &SRWorker::start);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
    // A slot of the window that runs only while this job is the current one.
    const auto whileCurrent = [this, serial](auto slot) {
        return [this, serial, slot](const auto&... args) {
            if (serial == jobSerial)
                (this->*slot)(args...);
        };
    };
    connect(worker, &SRWorker::progress, this, whileCurrent(&MainWindow::onProgress));
    connect(worker, &SRWorker::statusChanged, this, whileCurrent(&MainWindow::onStatus));
    connect(worker, &SRWorker::errorOccurred, this, whileCurrent(&MainWindow::onError));
    connect(worker, &SRWorker::imageFinished, this, whileCurrent(&MainWindow::onImageFinished));
    connect(worker, &SRWorker::frameProcessed, this, whileCurrent(&MainWindow::onFrameProcessed));
    connect(worker, &SRWorker::videoFinished, this, whileCurrent(&MainWindow::onVideoFinished));
    connect(worker, &SRWorker::finished, this, whileCurrent(&MainWindow::onWorkerFinished));
}

void MainWindow::stopWorker()
{
    if (workerThread) {
        if (worker)
            worker->cancel();
        workerThread->quit();
        if (!workerThread->wait(QDeadlineTimer(stopWaitMs, Qt::CoarseTimer)))
            abandonJobThread();
        workerThread = nullptr;
        worker = nullptr;
        ++jobSerial;
    }
    // Each job creates its session anew. A thread left to end on its own
    // keeps the session it holds until it lets go of it.
    shared_session::release();
    for (ImageViewer* v : {leftViewer, rightViewer, slideViewer})
        v->stopAnimate();
    rightViewer->setBusyMessage(QString());
    slideViewer->setBusyMessage(QString());
    rightViewer->setFrameInfo(QString());
    leftViewer->setFrameInfo(QString());
    cancelling = false;
    cancelBtn->setEnabled(false);
    setBusy(false);
}

// A job thread that did not end in time. Ending it by force would unwind it
// from inside the inference runtime, which turns the unwind into an abort of
// the whole program, so the thread is left to end on its own: it keeps its
// hold on the session it uses (also one it creates only now), which is
// destroyed once it lets go; nothing of the window owns the thread any more,
// and the next job creates a session of its own.
void MainWindow::abandonJobThread()
{
    qCritical("[MainWindow::stopWorker] Worker thread did not exit within 15s. "
              "ONNX session/VideoWriter handles may leak; leaving it to end on its own.");
    QThread* thread = workerThread;
    thread->setParent(nullptr);
    abandonedThreads.append(thread);
}

// At the end of the program a job thread left to end on its own gets one
// more wait. One that still runs would meet the libraries' globals being
// torn down under it, so the program then ends at once, without clean-up.
void MainWindow::endAbandonedJobs()
{
    for (const QPointer<QThread>& thread : std::as_const(abandonedThreads)) {
        if (thread && !thread->wait(QDeadlineTimer(stopWaitMs, Qt::CoarseTimer))) {
            qCritical("[MainWindow] A job thread is still running at exit; ending without clean-up.");
            std::quick_exit(EXIT_FAILURE);
        }
    }
}

void MainWindow::setBusy(bool busy)
{
    running = busy;
    startBtn->setEnabled(!busy);
    cancelBtn->setEnabled(busy && !cancelling);
    for (QWidget* w : {static_cast<QWidget*>(importImageBtn), static_cast<QWidget*>(importVideoBtn),
                       static_cast<QWidget*>(browseOutputBtn), static_cast<QWidget*>(inputEdit),
                       static_cast<QWidget*>(outputEdit), static_cast<QWidget*>(scaleCombo)})
        if (w)
            w->setEnabled(!busy);
    actImportImage->setEnabled(!busy);
    actImportVideo->setEnabled(!busy);
    progressBar->setVisible(busy);

    if (busy) {
        if (!startBtn->property("sr_orig_text").isValid()) {
            startBtn->setProperty("sr_orig_text", startBtn->text());
            startBtn->setText(tr("⚙  Running…"));
        }
        showText(statusLabel, [] { return tr("Preparing…"); });
        progressBar->setRange(0, 0);
        setStatusError(false);
        return;
    }

    const QVariant original = startBtn->property("sr_orig_text");
    if (original.isValid() && !original.toString().isEmpty())
        startBtn->setText(original.toString());
    else
        startBtn->setText(tr("▶  Start Lumitra Enhance"));
    startBtn->setProperty("sr_orig_text", QVariant());
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setVisible(errorState);
    playBtn->setEnabled(!originalVideoPath.isEmpty() && QFileInfo::exists(originalVideoPath));
    updateStartEnabled();
}

void MainWindow::onCancel()
{
    if (!running || cancelling)
        return;
    cancelling = true;
    progressBar->setRange(0, 0);
    progressBar->show();
    showText(statusLabel, [] { return tr("⏹  Cancelling… (finishing current frame, please wait…)"); });
    cancelBtn->setEnabled(false);
    if (worker)
        worker->cancel();
}

void MainWindow::onProgress(int percent, const QString& msg)
{
    if (percent > 0 && progressBar->maximum() == 0) {
        progressBar->setRange(0, 100);
        showBusyText({rightViewer, slideViewer}, [] { return tr("⏳  Lumitra enhancing…"); });
    }
    progressBar->setValue(percent);
    for (ImageViewer* v : {rightViewer, leftViewer, slideViewer})
        v->setAnimateProgress(percent);
    if (!msg.isEmpty())
        log(QStringLiteral("[%1%] %2").arg(percent).arg(msg));
}

void MainWindow::onStatus(const QString& status)
{
    showText(statusLabel, [=] { return status; });
    // A warning about the job (a damaged source) stays readable in the log
    // after the next status replaces it.
    if (status.startsWith(QStringLiteral("⚠")))
        log(status);
}

void MainWindow::onError(const QString& msg)
{
    log(tr("❌ ERROR: %1").arg(msg));
    setStatusError(true);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->show();
    showText(statusLabel, [=] { return tr("❌  Error: %1").arg(msg); });
    stopWorker();
    showMessage(QMessageBox::Critical, tr("Processing Failed"), msg);
}

void MainWindow::onImageFinished(const QImage& source, const QImage& result, const QString& out)
{
    sourceImage = source;
    resultImage = result;
    lastOutputPath = out;
    leftViewer->setBusyMessage(QString());
    rightViewer->setBusyMessage(QString());
    leftViewer->setFrameInfo(QString());
    rightViewer->setFrameInfo(QString());
    leftViewer->setSingleImage(source);
    rightViewer->setSingleImage(result);
    slideViewer->setBusyMessage(QString());
    showResultTag([scale = currentScaleTag()] { return tr("SR Result · %1").arg(scale); });
    slideViewer->setLeftImage(source);
    slideViewer->setRightImage(result);
    slideViewer->setSplitPercent(50);
    saveBtn->setEnabled(true);
    actSaveResult->setEnabled(true);
    progressBar->setValue(100);
    log(tr("✅ Done: %1×%2 → %3×%4, output=%5")
            .arg(source.width())
            .arg(source.height())
            .arg(result.width())
            .arg(result.height())
            .arg(out.isEmpty() ? tr("(preview only)") : out));
    showText(statusLabel, [=] {
        return tr("✅ Image ready: %1×%2 → %3×%4")
            .arg(source.width())
            .arg(source.height())
            .arg(result.width())
            .arg(result.height());
    });
    for (ImageViewer* v : {leftViewer, rightViewer, slideViewer})
        v->zoomToFit();
    updatePreviewToolState();
    stopWorker();
}

void MainWindow::onFrameProcessed(const QImage& src, const QImage& dst, int fn, int total)
{
    sourceImage = src;
    resultImage = dst;
    showText(frameLabel, [=] { return tr("Frame %1 / %2").arg(fn).arg(total); });
    if (fn == 1) {
        rightViewer->setBusyMessage(QString());
        slideViewer->setBusyMessage(QString());
    }
    leftViewer->setSingleImage(src);
    rightViewer->setSingleImage(dst);
    const QString info = QStringLiteral("Frame %1 / %2").arg(fn).arg(total);
    rightViewer->setFrameInfo(info);
    leftViewer->setFrameInfo(info);
    if (stack->currentIndex() == 1) {
        slideViewer->setLeftImage(src);
        slideViewer->setRightImage(dst);
    }
    if (window_rules::logsFrame(fn, total))
        log(tr("🎞  Frame %1 / %2").arg(fn).arg(total));
    if (fn == 1) {
        leftViewer->zoomToFit();
        rightViewer->zoomToFit();
        if (stack->currentIndex() == 1)
            slideViewer->zoomToFit();
    }
}

void MainWindow::onVideoFinished(const QString& out, int frames, double seconds)
{
    // A cancelled job reports the frames it finished and the partial file
    // it kept, never a finished video.
    const bool cancelled = cancelling;
    lastOutputPath = out;
    for (ImageViewer* v : {rightViewer, leftViewer, slideViewer})
        v->setBusyMessage(QString());
    rightViewer->setFrameInfo(QString());
    leftViewer->setFrameInfo(QString());
    progressBar->setValue(100);
    const QString time = QString::number(seconds, 'f', 2);
    if (cancelled) {
        showText(statusLabel, [=] {
            return out.isEmpty() ? tr("⏹  Cancelled after %1 frames — nothing was written").arg(frames)
                                 : tr("⏹  Cancelled after %1 frames — partial file: %2").arg(frames).arg(out);
        });
        log(statusLabel->text());
    } else {
        log(tr("✅ Video done: %1 frames in %2s (avg %3 fps)")
                .arg(frames)
                .arg(time)
                .arg(QString::number(frames / std::max(seconds, 0.000001), 'f', 2)));
        if (!out.isEmpty())
            log(tr("💾 Saved → %1").arg(out));
        showText(statusLabel, [=] {
            return tr("✅ Video done: %1 frames, %2s  |  output=%3")
                .arg(frames)
                .arg(time)
                .arg(out.isEmpty() ? tr("(preview only)") : QFileInfo(out).fileName());
        });
    }
    const bool hasFrame = !resultImage.isNull();
    saveBtn->setEnabled(hasFrame);
    actSaveResult->setEnabled(hasFrame);

    if (!out.isEmpty() && QFileInfo::exists(out)) {
        resultVideoPath = out;
        const QSize size = probeVideoSize(out);
        if (size.isValid())
            resultNativeSize = size;
        playBtn->setEnabled(true);
        showResultTag([scale = currentScaleTag()] { return tr("SR Result · %1").arg(scale); });
        if (!cancelled)
            showText(statusLabel, [] { return tr("✅ Video done — click ▶ Play to compare Original ↔ SR Result"); });
    }
    updatePreviewToolState();
    stopWorker();
}

void MainWindow::onWorkerFinished()
{
    qDebug("[MainWindow] SRWorker finished signal received; stopping worker + resetting UI state.");
    stopWorker();
}

void MainWindow::resetResultState()
{
    resultImage = QImage();
    lastOutputPath.clear();
    saveBtn->setEnabled(false);
    actSaveResult->setEnabled(false);
    showText(frameLabel, [] { return tr("—"); });
    if (rightViewer) {
        rightViewer->setBusyMessage(QString());
        rightViewer->setFrameInfo(QString());
        showEmptyResult();
    }
    if (slideViewer) {
        slideViewer->setBusyMessage(QString());
        slideViewer->setLeftImage(QImage());
        slideViewer->setRightImage(QImage());
        slideViewer->setSplitPercent(50);
    }
}
