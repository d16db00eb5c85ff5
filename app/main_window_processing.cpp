// The window's side of a processing job: start, busy state, cancel, the
// worker's results, and the tear-down of the job thread and the shared
// inference session.
#include "main_window.h"

#include "sr_worker.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <velmora.h>

void MainWindow::updateStartEnabled()
{
    const QString path = inputEdit->text().trimmed();
    startBtn->setEnabled(!running && !path.isEmpty() && QFileInfo::exists(path));
}

void MainWindow::onStart() {}

void MainWindow::onCancel() {}

void MainWindow::startProcessing() {}

void MainWindow::stopWorker()
{
    if (workerThread) {
        if (worker)
            worker->cancel();
        workerThread->quit();
        if (!workerThread->wait(QDeadlineTimer(15000, Qt::CoarseTimer))) {
            qCritical("[MainWindow::stopWorker] Worker thread did not exit within 15s. "
                      "ONNX session/VideoWriter handles may leak; terminating forcefully.");
            workerThread->terminate();
            workerThread->wait();
        }
        workerThread = nullptr;
        worker = nullptr;
    }
    if (SRWorker::s_cached_session) {
        sr_session_destroy(SRWorker::s_cached_session);
        SRWorker::s_cached_session = nullptr;
    }
    cancelling = false;
    if (cancelBtn)
        cancelBtn->setEnabled(false);
}

void MainWindow::setBusy(bool) {}

void MainWindow::resetResultState() {}

void MainWindow::onWorkerFinished() {}

void MainWindow::onProgress(int, const QString&) {}

void MainWindow::onStatus(const QString&) {}

void MainWindow::onError(const QString&) {}

void MainWindow::onImageFinished(const QImage&, const QImage&, const QString&) {}

void MainWindow::onFrameProcessed(const QImage&, const QImage&, int, int) {}

void MainWindow::onVideoFinished(const QString&, int, double) {}
