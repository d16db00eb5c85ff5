// Whole jobs through the real window with the model container beside the
// program: an image job, a video job cancelled midway, a failed job, signals
// of an earlier job arriving late, and closing the window during a job.
#include "media_tools.h"
#include "velmora_watch.h"
#include "window_harness.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <semaphore.h>

using windowtest::WindowTest;

namespace {

class WindowJobs : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/../Resources/Lumitra.rc"))
            GTEST_SKIP() << "the build has not sealed the model container";
        access->scaleCombo()->setCurrentIndex(1); // 2×: small, exact result sizes
    }
};

} // namespace

TEST_F(WindowJobs, ImageJobShowsItsResultInEveryViewer)
{
    MainWindowTestAccess& a = *access;
    const QString in = makeImage("photo.png", 64, 48);
    const QString out = file("photo_sr.png");
    importFile(in, out);

    a.startBtn()->click();
    EXPECT_TRUE(a.running());
    EXPECT_FALSE(a.startBtn()->isEnabled());
    EXPECT_EQ(a.startBtn()->text(), "⚙  Running…");
    EXPECT_TRUE(a.cancelBtn()->isEnabled());
    EXPECT_FALSE(a.inputEdit()->isEnabled());
    EXPECT_FALSE(a.actImportImage()->isEnabled());
    EXPECT_TRUE(a.progressBar()->isVisibleTo(window.get()));
    {
        // No drop is taken while a job runs.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(in)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        EXPECT_FALSE(enter.isAccepted());
    }
    EXPECT_EQ(a.statusLabel()->text(), "Preparing…");
    EXPECT_EQ(a.rightViewer()->busyText(), "⚙  Loading…");
    EXPECT_TRUE(a.slideViewer()->isAnimating());
    EXPECT_TRUE(lastLogText().endsWith("Start processing: " + in + " (gpu=1, denoise=0, tile=0, aspect=1, scale=2×)"));
    EXPECT_EQ(lastLogColour(), "#8FA3A0");

    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(a.lastOutputPath(), out);
    EXPECT_EQ(QImage(out).size(), QSize(128, 96));
    EXPECT_EQ(a.leftViewer()->sourceImage().size(), QSize(64, 48));
    EXPECT_EQ(a.rightViewer()->sourceImage().size(), QSize(128, 96));
    EXPECT_EQ(a.slideViewer()->sourceImage().size(), QSize(64, 48));
    EXPECT_EQ(a.slideViewer()->resultImage().size(), QSize(128, 96));
    EXPECT_EQ(a.slideViewer()->currentSplitPercent(), 50);
    EXPECT_EQ(a.slideViewer()->resultTagText(), "SR Result · 2×");
    EXPECT_TRUE(a.rightViewer()->busyText().isEmpty());
    EXPECT_FALSE(a.rightViewer()->isAnimating());
    EXPECT_TRUE(a.saveBtn()->isEnabled());
    EXPECT_TRUE(a.actSaveResult()->isEnabled());
    EXPECT_TRUE(a.progressBar()->isHidden());
    EXPECT_EQ(a.statusLabel()->text(), "✅ Image ready: 64×48 → 128×96");
    EXPECT_EQ(a.startBtn()->text(), "▶  Start Lumitra Enhance");
    EXPECT_TRUE(a.startBtn()->isEnabled());
    EXPECT_FALSE(a.cancelBtn()->isEnabled());
    EXPECT_TRUE(a.inputEdit()->isEnabled());
    for (QPushButton* b : a.zoomButtons())
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(a.workerThread(), nullptr);
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);
    EXPECT_TRUE(logHas("✅ Done: 64×48 → 128×96, output=" + out));
    EXPECT_TRUE(boxes.empty());

    // The finished line is green; worker progress lines are neutral.
    const QStringList lines = logLines();
    const auto done = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains("✅ Done"); });
    ASSERT_NE(done, lines.end());
    const QTextBlock block = a.logView()->document()->findBlockByNumber(int(done - lines.begin()));
    EXPECT_EQ((--block.end()).fragment().charFormat().foreground().color().name().toUpper(), "#7FE8B2");

    // Starting again on the file just written asks nothing.
    a.startBtn()->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowJobs, DamagedSourceLeavesAWarningInTheLog)
{
    // The lower part of a JPEG is cut off: the job goes on with what decodes
    // and says so in the log, in the error colour.
    const QString whole = file("whole.jpg");
    ASSERT_TRUE(QImage(makeImage("whole.png", 64, 48)).save(whole, "JPEG", 95));
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = file("cut.jpg");
    QFile target(cut);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(bytes.left(bytes.size() * 2 / 3));
    target.close();

    importFile(cut, file("cut_sr.png"));
    access->startBtn()->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(QFileInfo::exists(file("cut_sr.png")));
    const QStringList lines = logLines();
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
        return l.contains("⚠ Warning: the image file is damaged");
    });
    ASSERT_NE(warning, lines.end());
    const QTextBlock block = access->logView()->document()->findBlockByNumber(int(warning - lines.begin()));
    EXPECT_EQ((--block.end()).fragment().charFormat().foreground().color().name().toUpper(), "#FF7A85");
}

// The file keeps every frame whose model run had started when Cancel was
// pressed, and the status says that the job is cancelling until it has.
TEST_F(WindowJobs, CancelledVideoReportsItsPartialFile)
{
    MainWindowTestAccess& a = *access;
    const QString clip = makeClip("clip.mp4", 40);
    const QString out = file("clip_sr.mp4");
    importFile(clip, out);

    velmorawatch::runs = 0;
    a.startBtn()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.frameLabel()->text() == "Frame 1 / 40" || !a.running(); }, kJobTimeoutMs));
    ASSERT_TRUE(a.running());
    EXPECT_TRUE(a.rightViewer()->busyText().isEmpty()); // live frames replace the loading card
    EXPECT_EQ(a.rightViewer()->sourceImage().size(), QSize(320, 240));
    EXPECT_TRUE(logHas("🎞  Frame 1 / 40"));

    a.cancelBtn()->click();
    EXPECT_TRUE(a.cancelling());
    EXPECT_FALSE(a.cancelBtn()->isEnabled());
    EXPECT_EQ(a.progressBar()->maximum(), 0);
    EXPECT_EQ(a.statusLabel()->text(), "⏹  Cancelling… (finishing current frame, please wait…)");
    a.onCancel(); // a second cancel changes nothing
    EXPECT_TRUE(a.cancelling());

    // The window goes on while the job finishes its frame and the file;
    // the status stays until the worker's own last words.
    QStringList statuses;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (statuses.isEmpty() || statuses.last() != a.statusText())
                statuses << a.statusText();
            return !a.running();
        },
        kJobTimeoutMs));
    EXPECT_FALSE(a.cancelling());
    const media::Probe probe = media::probe(out.toStdString());
    ASSERT_TRUE(probe.ok);
    ASSERT_NE(probe.video(), nullptr);
    const long long frames = probe.video()->packets;
    EXPECT_EQ(frames, velmorawatch::runs.load());
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, 40);
    const QString report = QString("⏹  Cancelled after %1 frames — partial file: %2").arg(frames).arg(out);
    ASSERT_GE(statuses.size(), 2);
    EXPECT_EQ(statuses.first(), "⏹  Cancelling… (finishing current frame, please wait…)");
    for (int k = 1; k + 1 < statuses.size(); ++k)
        EXPECT_TRUE(statuses[k].startsWith(QString("Cancelled after %1 frames, ").arg(frames)))
            << statuses[k].toStdString();
    EXPECT_EQ(statuses.last(), report);
    EXPECT_EQ(a.statusLabel()->text(), report);
    EXPECT_TRUE(logHas(report)) << report.toStdString();
    EXPECT_FALSE(logHas("Video done"));
    EXPECT_EQ(a.resultVideoPath(), out);
    EXPECT_EQ(a.resultNativeSize(), QSize(320, 240));
    EXPECT_TRUE(a.playBtn()->isEnabled());
    EXPECT_TRUE(a.saveBtn()->isEnabled()); // the last previewed frame
}

TEST_F(WindowJobs, FailedJobShowsTheErrorUntilTheNextStart)
{
    MainWindowTestAccess& a = *access;
    const QString good = makeImage("good.png");
    importFile(good, file("good_sr.png"));
    // A PNG file cut short after its header: the job finds out when it
    // decodes it.
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    QFile broken(file("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(goodFile.read(40));
    broken.close();
    a.inputEdit()->setText(file("broken.png"));

    a.startBtn()->click();
    ASSERT_TRUE(waitIdle());
    const QString message = "Cannot read image: " + file("broken.png") +
                            ": the image decoder could not decode its picture data (the file is damaged or cut short, "
                            "or of a kind the decoder does not read)";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].title, "Processing Failed");
    EXPECT_EQ(boxes[0].text, message);
    EXPECT_TRUE(logHas("❌ ERROR: " + message));
    EXPECT_EQ(a.statusLabel()->text(), "❌  Error: " + message);
    EXPECT_TRUE(a.errorState());
    EXPECT_EQ(a.statusLabel()->property("state").toString(), "error");
    EXPECT_FALSE(a.progressBar()->isHidden());
    EXPECT_EQ(a.progressBar()->value(), 0);
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);

    a.inputEdit()->setText(good);
    a.startBtn()->click();
    EXPECT_FALSE(a.errorState());
    EXPECT_EQ(a.progressBar()->maximum(), 0);
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(a.errorState());
    EXPECT_TRUE(a.progressBar()->isHidden());
}

TEST_F(WindowJobs, VideoReportWithoutOutputOrTime)
{
    MainWindowTestAccess& a = *access;
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "onVideoFinished", Q_ARG(QString, QString()), Q_ARG(int, 5),
                                          Q_ARG(double, 0.0)));
    EXPECT_TRUE(logHas("✅ Video done: 5 frames in 0.00s (avg 5000000.00 fps)"));
    EXPECT_FALSE(logHas("💾"));
    EXPECT_EQ(a.statusLabel()->text(), "✅ Video done: 5 frames, 0.00s  |  output=(preview only)");
    EXPECT_FALSE(a.saveBtn()->isEnabled());
    EXPECT_FALSE(a.playBtn()->isEnabled());
}

TEST_F(WindowJobs, TrailingBlankInTheInputStopsAtMissingInput)
{
    MainWindowTestAccess& a = *access;
    const QString in = makeImage("in.png");
    a.inputEdit()->setText(in + " ");
    EXPECT_TRUE(a.startBtn()->isEnabled());
    a.startBtn()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Missing Input");
    EXPECT_FALSE(a.running());
}

TEST_F(WindowJobs, LateSignalsOfAnEarlierJobAreIgnored)
{
    MainWindowTestAccess& a = *access;
    const QString image = makeImage("first.png", 64, 48);
    const QString clip = makeClip("second.mp4", 3);
    importFile(image, file("first_sr.png"));

    // Job A runs to its end; its results wait, undelivered, in the queue.
    a.startBtn()->click();
    ASSERT_NE(a.worker(), nullptr);
    sem_t done;
    sem_init(&done, 0, 0);
    QObject::connect(
        a.worker(), &SRWorker::finished, a.worker(), [&done] { sem_post(&done); }, Qt::DirectConnection);
    while (sem_wait(&done) != 0) {}
    sem_destroy(&done);

    // The window is torn down and job B starts while A's signals still wait.
    a.stopWorker();
    importFile(clip, file("second_sr.mp4"));
    a.onStart();
    ASSERT_TRUE(a.running());
    ASSERT_TRUE(waitIdle());

    EXPECT_FALSE(logHas("✅ Done: 64×48"));
    EXPECT_TRUE(logHas("✅ Video done: 3 frames in"));
    EXPECT_EQ(a.lastOutputPath(), file("second_sr.mp4"));
    EXPECT_EQ(a.resultVideoPath(), file("second_sr.mp4"));
    EXPECT_EQ(a.statusLabel()->text(), "✅ Video done — click ▶ Play to compare Original ↔ SR Result");
    EXPECT_EQ(a.rightViewer()->sourceImage().size(), QSize(320, 240));
    EXPECT_EQ(a.resultNativeSize(), QSize(320, 240));
    EXPECT_TRUE(a.playBtn()->isEnabled());
}

TEST_F(WindowJobs, CloseQuestionDuringAJob)
{
    MainWindowTestAccess& a = *access;
    importFile(makeClip("long.mp4", 40), file("long_sr.mp4"));
    window->show();
    velmorawatch::runs = 0;
    a.startBtn()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.frameLabel()->text() == "Frame 1 / 40" || !a.running(); }, kJobTimeoutMs));
    ASSERT_TRUE(a.running());

    // No: the window stays and the job goes on.
    answer = QMessageBox::No;
    QCloseEvent refused;
    QCoreApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[0].title, "Quit While Processing?");
    EXPECT_TRUE(a.running());
    EXPECT_FALSE(QSettings("Lumitra", "Lumitra").value("ui/geometry").toByteArray().isEmpty());

    // Yes: the job is stopped and the window closes.
    answer = QMessageBox::Yes;
    QCloseEvent accepted;
    QCoreApplication::sendEvent(window.get(), &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    EXPECT_FALSE(a.running());
    EXPECT_EQ(a.workerThread(), nullptr);
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(a.abandonedThreads().isEmpty());
    // The partial file keeps every frame processed.
    const media::Probe probe = media::probe(file("long_sr.mp4").toStdString());
    ASSERT_NE(probe.video(), nullptr);
    EXPECT_GE(probe.video()->packets, 1);
    EXPECT_EQ(probe.video()->packets, velmorawatch::runs.load());
}

TEST_F(WindowJobs, CloseDoesNotHangOnAJobThreadThatWillNotEnd)
{
    MainWindowTestAccess& a = *access;
    importFile(makeClip("long.mp4", 40), file("long_sr.mp4"));
    a.startBtn()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.frameLabel()->text() == "Frame 1 / 40" || !a.running(); }, kJobTimeoutMs));
    ASSERT_TRUE(a.running());

    // The job thread is inside the model when the (shortened) wait ends.
    a.setStopWaitMs(1);
    answer = QMessageBox::Yes;
    SrSession* session = SRWorker::s_cached_session;
    ASSERT_NE(session, nullptr);
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_FALSE(a.running());
    EXPECT_EQ(a.workerThread(), nullptr);
    ASSERT_EQ(a.abandonedThreads().size(), 1);
    // The session stays with the thread that still uses it; the next job
    // would create its own.
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);

    // The thread ends on its own (its cancel was requested); what it still
    // reports is ignored.
    QPointer<QThread> thread = a.abandonedThreads().constFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thread || thread->isFinished(); }, kJobTimeoutMs));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(a.lastOutputPath().isEmpty());
    EXPECT_FALSE(a.running());
}

// A job thread left to end on its own while it creates its session: the
// session is that thread's alone. The next tear-down leaves it alone while
// the thread runs the model, and it is destroyed once the thread lets go.
TEST_F(WindowJobs, SessionCreatedByAThreadLeftToEndOnItsOwnStaysWithIt)
{
    MainWindowTestAccess& a = *access;
    importFile(makeImage("photo.png", 64, 48), file("photo_sr.png"));
    velmorawatch::Gate creation(velmorawatch::Call::CreateFromBuffer);
    velmorawatch::Gate run(velmorawatch::Call::Run);
    a.startBtn()->click();
    ASSERT_TRUE(creation.waitForCall(kJobTimeoutMs));

    // The (shortened) wait ends while the thread creates its session.
    a.setStopWaitMs(1);
    a.stopWorker();
    ASSERT_EQ(a.abandonedThreads().size(), 1);
    QPointer<QThread> thread = a.abandonedThreads().constFirst();
    EXPECT_FALSE(a.running());

    creation.open();
    ASSERT_TRUE(run.waitForCall(kJobTimeoutMs));
    SrSession* session = velmorawatch::lastCreatedFromBuffer();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);

    // The next tear-down, with the thread inside the model.
    a.stopWorker();
    EXPECT_EQ(velmorawatch::timesDestroyed(session), 0);

    run.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thread || thread->isFinished(); }, kJobTimeoutMs));
    EXPECT_EQ(velmorawatch::timesDestroyed(session), 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(a.lastOutputPath().isEmpty());
    EXPECT_FALSE(a.running());
}
