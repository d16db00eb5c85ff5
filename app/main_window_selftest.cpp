// The "--auto-test" run: one whole job on the real window, with snapshots of
// the window at fixed moments, then the program quits. The exit status tells
// a script whether the job wrote its output and every snapshot was saved.
#include "main_window.h"

#include "image_io.h"
#include "image_viewer.h"
#include "sr_worker.h"
#include "video_frame_reader.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <opencv2/core.hpp>

#include <exception>
#include <memory>

namespace {

// State shared by the run's timer handlers; released after the last snapshot.
struct AutoTestRun {
    QString folder;
    QString mode;
    bool processingScheduled = false;
    bool finishScheduled = false;
    bool snapshotFailed = false;
};

// The first picture of the input as the engine would read it; null when it
// cannot be read (the job then says why).
QImage previewPicture(const QString& path)
{
    switch (SRWorker::DetectMediaType(path)) {
    case Video:
        try {
            VideoFrameReader reader;
            cv::Mat frame;
            if (reader.open(path) && reader.read(frame) && !frame.empty())
                return SRWorker::bgrMatToQImage(frame);
        } catch (const std::exception&) {
            // nothing to show
        }
        return QImage();
    case Image:
        return image_io::readForDisplay(path);
    default:
        return QImage();
    }
}

} // namespace

void MainWindow::runAutoTest(const QString& inputPath, const QString& outputPath, const QString& snapshotDir,
                             const QString& mode)
{
    selfTestRun = true;
    auto run = std::make_shared<AutoTestRun>();
    run->folder = snapshotDir;
    run->mode = mode;

    const auto takeSnapshot = [this, run](int step, const QString& name) {
        const QString path = snapshotPath(run->folder, run->mode, step, name);
        const QPixmap shot = grab();
        if (shot.save(path, "PNG")) {
            log(QStringLiteral("📸 snap → %1 (%2×%3)").arg(path).arg(shot.width()).arg(shot.height()));
        } else {
            run->snapshotFailed = true;
            log(QStringLiteral("❌  snap save FAILED: ") + path);
        }
    };
    const auto repaintNow = [](std::initializer_list<QWidget*> views) {
        for (QWidget* view : views)
            view->update();
        QCoreApplication::processEvents();
    };

    QDir().mkpath(snapshotDir);
    inputEdit->setText(inputPath);
    outputEdit->setText(outputPath);
    if (outputPath.isEmpty())
        suggestOutputPath(inputPath);

    // Preview only: the normal import would touch more of the window's state.
    const QImage preview = previewPicture(inputPath);
    if (!preview.isNull()) {
        leftViewer->setSingleImage(preview);
        leftViewer->zoomToFit();
        rightViewer->zoomToFit();
    }

    // Keyboard focus on a control that the job disables would move on to the
    // input field and leave it again, and the field's end of editing would
    // replace the given output name with a suggested one.
    setFocus();

    stack->setCurrentIndex(0);
    modeBtn->setChecked(false);
    QCoreApplication::processEvents();
    repaint();
    QCoreApplication::processEvents();
    takeSnapshot(1, QStringLiteral("initial_dual_panels"));

    QTimer::singleShot(150, this, [this, takeSnapshot, repaintNow] {
        repaintNow({rightViewer->viewport(), leftViewer->viewport()});
        takeSnapshot(2, QStringLiteral("loading_card_busy"));
    });

    // The last step: the finished job in the dual view, then the slide view,
    // then quit with the run's verdict.
    const auto finish = [this, run, takeSnapshot, repaintNow] {
        repaintNow({leftViewer, rightViewer});
        takeSnapshot(4, QStringLiteral("done_dual_panels"));
        if (!modeBtn->isChecked())
            modeBtn->toggle();
        QTimer::singleShot(80, this, [this, run, takeSnapshot, repaintNow] {
            repaintNow({slideViewer});
            takeSnapshot(5, QStringLiteral("slide_compare_50pct"));
            const bool wroteOutput = !errorState && !lastOutputPath.isEmpty() && QFileInfo(lastOutputPath).isFile();
            const int status = wroteOutput && !run->snapshotFailed ? 0 : 1;
            qInfo("Self-test finished: output %s, snapshots %s, exit status %d",
                  wroteOutput ? qUtf8Printable(lastOutputPath) : "not written",
                  run->snapshotFailed ? "incomplete" : "saved", status);
            QTimer::singleShot(200, qApp, [status] { QCoreApplication::exit(status); });
        });
    };

    auto* poll = new QTimer(this);
    poll->setInterval(40);
    connect(poll, &QTimer::timeout, this, [this, run, poll, takeSnapshot, repaintNow, finish] {
        const int value = progressBar->value();
        if (!run->processingScheduled && value >= 1 && value <= 94) {
            run->processingScheduled = true;
            QTimer::singleShot(120, this, [this, value, takeSnapshot, repaintNow] {
                repaintNow({leftViewer, rightViewer});
                takeSnapshot(3, QStringLiteral("processing_%1pct").arg(value));
            });
        }
        if (run->finishScheduled)
            return;
        if (value <= 99 && workerThread)
            return; // still running
        run->finishScheduled = true;
        poll->stop();
        QTimer::singleShot(120, this, finish);
        // The stopped timer stays with the window; its handler and the run's
        // state it holds go now.
        disconnect(poll, &QTimer::timeout, this, nullptr);
    });
    poll->start();

    QTimer::singleShot(0, this, &MainWindow::onStart);
}

QString MainWindow::snapshotPath(const QString& folder, const QString& mode, int step, const QString& name)
{
    return QStringLiteral("%1/%2_%3_%4.png")
        .arg(folder, mode, QStringLiteral("%1").arg(step, 2, 10, QLatin1Char('0')), name);
}
