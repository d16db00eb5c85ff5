// The worker's job flow and the image pipeline, on a small x2 test model
// installed as the shared session.
#include "worker_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

using namespace enginetest;

TEST_F(WorkerTest, ImageJobSignalsInOrderOnAJobThread)
{
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(64, 48)));
    const QString out = path(QStringLiteral("out.png"));

    auto* worker = new SRWorker;
    Recorder rec;
    rec.attach(*worker);
    worker->setParams(imageJob(in, out));
    QThread thread;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &SRWorker::start);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    ASSERT_TRUE(rec.done.tryAcquire(1, 60000));
    thread.quit();
    ASSERT_TRUE(thread.wait(10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QStringList ev = rec.events;
    ASSERT_EQ(ev.size(), 10) << ev.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ev[0], QStringLiteral("progress 5 Loading engine..."));
    EXPECT_EQ(ev[1], QStringLiteral("status Loading engine..."));
    EXPECT_EQ(ev[2], QStringLiteral("status Provider: ") +
                         QString::fromUtf8(sr_get_execution_provider(SRWorker::s_cached_session)));
    EXPECT_FALSE(ev[2].endsWith(QStringLiteral(": "))); // the session names its provider
    EXPECT_EQ(ev[3], QStringLiteral("progress 20 Reading image..."));
    EXPECT_EQ(ev[4], QStringLiteral("progress 30 Running super-resolution..."));
    EXPECT_EQ(ev[5], QStringLiteral("progress 85 Post-processing..."));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^progress 100 Done in \\d+\\.\\d\\ds$")).match(ev[6]).hasMatch())
        << ev[6].toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^status Done\\. 64×48 → 128×96, \\d+\\.\\d\\ds$")).match(ev[7]).hasMatch())
        << ev[7].toStdString();
    EXPECT_EQ(ev[8], QStringLiteral("imageFinished ") + out);
    EXPECT_EQ(ev[9], QStringLiteral("finished"));
    EXPECT_EQ(rec.source.size(), QSize(64, 48));
    EXPECT_EQ(rec.result.size(), QSize(128, 96));
    EXPECT_TRUE(QFileInfo::exists(out));
}

// Each format decodes; with a x2 target the model output is the result as
// is: a nearest-neighbour upscale of the decoded input.
TEST_F(WorkerTest, InputFormats)
{
    const cv::Mat picture = gradient(64, 48);
    for (const char* suffix : {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "webp", "ppm"}) {
        const QString in = path(QStringLiteral("src.") + QLatin1String(suffix));
        ASSERT_TRUE(cv::imwrite(in.toStdString(), picture)) << suffix;
        const QString out = path(QStringLiteral("out_%1.png").arg(QLatin1String(suffix)));
        Job job(imageJob(in, out));
        job.run();
        ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1)
            << suffix << ": " << job.rec.events.join(QLatin1Char('\n')).toStdString();
        const cv::Mat decoded = cv::imread(in.toStdString(), cv::IMREAD_COLOR);
        cv::Mat expected;
        cv::resize(decoded, expected, cv::Size(128, 96), 0, 0, cv::INTER_NEAREST);
        const cv::Mat written = cv::imread(out.toStdString(), cv::IMREAD_COLOR);
        ASSERT_EQ(written.size(), cv::Size(128, 96)) << suffix;
        EXPECT_LE(cv::norm(written, expected, cv::NORM_INF), 1.0) << suffix;
    }
}

TEST_F(WorkerTest, OutputFormatsAndSizes)
{
    const QString in = path(QStringLiteral("odd.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(33, 17)));
    struct Case {
        const char* name;
        int scale;
        int w, h;
    };
    const Case cases[] = {
        {"a.png", ScaleX2, 66, 34},      {"b.jpg", ScaleX1_5, 50, 26}, {"c.BMP", ScaleSource, 33, 17},
        {"d.jpeg", Scale2K, 2560, 1319}, {"e.png", 42, 33, 17},
    };
    for (const Case& c : cases) {
        const QString out = path(QLatin1String(c.name));
        Job job(imageJob(in, out, c.scale));
        job.run();
        ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1)
            << c.name << ": " << job.rec.events.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(job.rec.result.size(), QSize(c.w, c.h)) << c.name;
        const cv::Mat written = cv::imread(out.toStdString(), cv::IMREAD_COLOR);
        EXPECT_EQ(written.size(), cv::Size(c.w, c.h)) << c.name;
    }
    // The file's format follows the suffix, whatever its case.
    EXPECT_TRUE(readAll(path(QStringLiteral("c.BMP"))).startsWith("BM"));
    EXPECT_TRUE(readAll(path(QStringLiteral("b.jpg"))).startsWith("\xFF\xD8"));
    EXPECT_TRUE(readAll(path(QStringLiteral("a.png"))).startsWith("\x89PNG"));
}

// The model output (128x96 for this model) is used as it is when it has the
// target size, reduced with area interpolation when the target is no larger
// in both dimensions, and enlarged bicubically otherwise. (Sources that fit
// the model input: the result of a larger one also has the source's own
// detail put back, see large_source_test.cpp.)
TEST_F(WorkerTest, ResamplingFollowsTheTargetSize)
{
    struct Case {
        int w, h, scale;
        int interpolation; // -1: the model output unchanged
    };
    const Case cases[] = {
        {64, 48, ScaleX2, -1},
        {40, 30, ScaleSource, cv::INTER_AREA},
        {50, 48, ScaleX2, cv::INTER_AREA},   // 100x96: height equal
        {64, 2, Scale2K, cv::INTER_CUBIC}, // 2560x80: larger in width only
        {32, 24, Scale2K, cv::INTER_CUBIC},
    };
    for (const Case& c : cases) {
        const QString in = path(QStringLiteral("src_%1x%2.png").arg(c.w).arg(c.h));
        const cv::Mat picture = gradient(c.w, c.h);
        ASSERT_TRUE(cv::imwrite(in.toStdString(), picture));
        Job job(imageJob(in, QString(), c.scale));
        job.run();
        ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1)
            << job.rec.events.join(QLatin1Char('\n')).toStdString();

        SuperResolver reference(SRWorker::s_cached_session, imageJob(in, QString(), c.scale).modelSettings());
        std::vector<uint16_t> lr, hr;
        const cv::Mat modelOutput = reference.run(picture, true, {}, {}, lr, hr);
        const cv::Size target = SRWorker::targetOutputSize(c.w, c.h, c.scale, false);
        cv::Mat expected = modelOutput;
        if (c.interpolation >= 0)
            cv::resize(modelOutput, expected, target, 0, 0, c.interpolation);
        ASSERT_EQ(expected.size(), target);
        EXPECT_EQ(job.rec.result, SRWorker::bgrMatToQImage(expected)) << c.w << "x" << c.h;
    }
}

TEST_F(WorkerTest, EmptyOutputPathIsPreviewOnly)
{
    const QString in = path(QStringLiteral("in.bmp"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    Job job(imageJob(in, QString()));
    job.run();
    EXPECT_EQ(job.rec.count(QStringLiteral("progress 100 Done in ")), 1);
    EXPECT_EQ(job.rec.count(QStringLiteral("status Done. ")), 1);
    EXPECT_EQ(job.rec.events.at(job.rec.events.size() - 2), QStringLiteral("imageFinished "));
    EXPECT_TRUE(job.rec.imageOutput.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("in.bmp")});
}

TEST_F(WorkerTest, OutputIntoAFolderThatDoesNotExistYet)
{
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    const QString out = path(QStringLiteral("new/deeper/out.png"));
    Job job(imageJob(in, out));
    job.run();
    EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1);
    EXPECT_FALSE(cv::imread(out.toStdString()).empty());
}

TEST_F(WorkerTest, FailedWriteKeepsAnExistingOutputAndLeavesNoTemporaryFile)
{
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    const QByteArray old("previous result, must survive");

    // No encoder for the suffix: refused before the job (image_job_test),
    // and the file stays.
    for (const char* name : {"result.xyz", "result"}) {
        const QString out = path(QLatin1String(name));
        writeBytes(out, old);
        Job job(imageJob(in, out));
        job.run();
        EXPECT_EQ(job.rec.count(QStringLiteral("error Cannot write output image: ") + out), 1);
        EXPECT_EQ(readAll(out), old);
    }
    // The output is a folder: nothing can replace it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.png")));
    {
        Job job(imageJob(in, path(QStringLiteral("taken.png"))));
        job.run();
        EXPECT_EQ(job.rec.count(QStringLiteral("error Output must be a regular file: ")), 1);
    }
    // An unreadable input fails before anything is written.
    const QString out = path(QStringLiteral("keep.png"));
    writeBytes(out, old);
    const QString empty = path(QStringLiteral("empty.png"));
    writeBytes(empty, QByteArray());
    {
        Job job(imageJob(empty, out));
        job.run();
        EXPECT_EQ(job.rec.events.last(2),
                  (QStringList{QStringLiteral("error Cannot read image: %1: the file is empty").arg(empty),
                               QStringLiteral("finished")}));
        EXPECT_EQ(readAll(out), old);
    }
    // A successful job replaces the existing file whole.
    {
        Job job(imageJob(in, out));
        job.run();
        EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1);
        EXPECT_EQ(cv::imread(out.toStdString()).size(), cv::Size(40, 20));
    }
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("empty.png"), QStringLiteral("in.png"), QStringLiteral("keep.png"),
                                  QStringLiteral("result"), QStringLiteral("result.xyz")}));
}

TEST_F(WorkerTest, UnknownMediaAndExceptionsEndWithErrorThenFinished)
{
    const QString junk = path(QStringLiteral("notes.txt"));
    writeBytes(junk, QByteArray("not a picture"));
    {
        Job job(imageJob(junk, QString()));
        job.run();
        EXPECT_EQ(job.rec.events,
                  (QStringList{QStringLiteral("error Unknown media type: ") + junk, QStringLiteral("finished")}));
    }
    // A model the step refuses: its exception becomes "Exception: ...".
    shared.reset();
    shared = std::make_unique<SharedSession>(openModel("bad_params"));
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    Job job(imageJob(in, path(QStringLiteral("never.png"))));
    job.run();
    ASSERT_GE(job.rec.events.size(), 2);
    EXPECT_TRUE(
        job.rec.events[job.rec.events.size() - 2].startsWith(QStringLiteral("error Exception: Unsupported model: ")))
        << job.rec.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(job.rec.events.last(), QStringLiteral("finished"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("never.png"))));
}

TEST_F(WorkerTest, CancelBeforeStartIsKept)
{
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    const QString clip = path(QStringLiteral("clip.avi"));
    {
        cv::VideoWriter writer(clip.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 5; ++i)
            writer.write(gradient(64, 48));
    }
    const auto expectCancelledVideo = [](const Recorder& rec) {
        EXPECT_EQ(rec.count(QStringLiteral("videoFinished  0")), 1) << rec.events.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(rec.count(QStringLiteral("status Cancelled after 0 frames")), 1);
        EXPECT_EQ(rec.events.last(), QStringLiteral("finished"));
    };
    // An image job always runs to its end, but the request stays recorded:
    // a video run on the same worker afterwards processes no frame.
    {
        Job job(imageJob(in, QString()));
        job.worker.cancel();
        job.run();
        EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1);
        job.rec.events.clear();
        job.worker.setParams(imageJob(clip, QString()));
        job.run();
        expectCancelledVideo(job.rec);
    }
    // A video job cancelled before it starts processes no frame.
    Job job(imageJob(clip, QString()));
    job.worker.cancel();
    job.run();
    expectCancelledVideo(job.rec);
}

// Ending the job thread by force (as the window does when a job does not
// stop in time) unwinds through start(): the catch-all handler lets the
// unwinding pass, the guard still emits finished, and nothing aborts.
TEST_F(WorkerTest, ThreadCancellationUnwindsThroughStart)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot follow the unwinding of a cancelled thread";
#endif
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    Job job(imageJob(in, QString()));
    QSemaphore entered;
    QObject::connect(
        &job.worker, &SRWorker::progress, &job.worker,
        [&entered](int, const QString&) {
            entered.release();
            for (;;) {
                pthread_testcancel();
                usleep(1000);
            }
        },
        Qt::DirectConnection);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      static_cast<Job*>(arg)->run();
                      return nullptr;
                  },
                  &job),
              0);
    ASSERT_TRUE(entered.tryAcquire(1, 30000));
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(job.rec.events.last(), QStringLiteral("finished"));
    EXPECT_EQ(job.rec.count(QStringLiteral("error")), 0);
}

namespace {

void makeClip(const QString& file)
{
    cv::VideoWriter writer(file.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                           cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 3; ++i)
        writer.write(gradient(64, 48));
}

} // namespace

// The engine itself refuses a result that would replace its own source,
// however the output names it, before anything is read or written.
TEST_F(WorkerTest, OutputThatNamesTheInputIsRefusedAndNothingIsTouched)
{
    const QString image = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(cv::imwrite(image.toStdString(), gradient(20, 10)));
    const QString clip = path(QStringLiteral("clip.avi"));
    makeClip(clip);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(dir.path(), path(QStringLiteral("folder_link"))));

    struct Case {
        const char* what;
        QString input;
        QString output;
    };
    const Case cases[] = {
        {"same path", image, image},
        {"other spelling", image, path(QStringLiteral("sub/../photo.png"))},
        {"letter case (one file on a case-blind volume)", image, path(QStringLiteral("PHOTO.png"))},
        {"symbolic link", image, path(QStringLiteral("photo_link.png"))},
        {"link to its folder", image, path(QStringLiteral("folder_link/photo.png"))},
        {"hard link", image, path(QStringLiteral("photo_hard.png"))},
        {"video, symbolic link", clip, path(QStringLiteral("clip_link.mp4"))},
        {"video, hard link", clip, path(QStringLiteral("clip_hard.mp4"))},
    };
    ASSERT_TRUE(QFile::link(image, path(QStringLiteral("photo_link.png"))));
    ASSERT_EQ(::link(QFile::encodeName(image).constData(),
                     QFile::encodeName(path(QStringLiteral("photo_hard.png"))).constData()),
              0);
    ASSERT_TRUE(QFile::link(clip, path(QStringLiteral("clip_link.mp4"))));
    ASSERT_EQ(::link(QFile::encodeName(clip).constData(),
                     QFile::encodeName(path(QStringLiteral("clip_hard.mp4"))).constData()),
              0);

    const QByteArray imageBytes = readAll(image);
    const QByteArray clipBytes = readAll(clip);
    QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Job job(imageJob(c.input, c.output));
        job.run();
        EXPECT_EQ(job.rec.events, (QStringList{QStringLiteral("error Output path must be different from input path "
                                                              "(overwriting source file is forbidden)."),
                                               QStringLiteral("finished")}));
        EXPECT_EQ(readAll(image), imageBytes);
        EXPECT_EQ(readAll(clip), clipBytes);
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("photo_link.png"))).isSymLink());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
    // A different file of the same name elsewhere is no reason to refuse.
    Job job(imageJob(image, path(QStringLiteral("sub/photo.png"))));
    job.run();
    EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1);
}

// An input that is no regular file is never opened to be decoded: a FIFO
// would wait for a writer for ever, in the job and in the window's media
// detection alike.
TEST_F(WorkerTest, InputThatIsNoRegularFileIsRefusedWithoutBlocking)
{
    struct Case {
        const char* name;
        bool fifo;
        const char* error;
        MediaType detected;
    };
    const Case cases[] = {
        {"pipe.png", true, "Cannot read image: ", Image},     {"pipe.mp4", true, "Cannot open video: ", Video},
        {"pipe.data", true, "Unknown media type: ", Unknown}, {"pipe", true, "Unknown media type: ", Unknown},
        {"folder.png", false, "Cannot read image: ", Image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = path(QLatin1String(c.name));
        if (c.fifo)
            ASSERT_EQ(mkfifo(QFile::encodeName(in).constData(), 0600), 0);
        else
            ASSERT_TRUE(QDir(dir.path()).mkdir(QLatin1String(c.name)));
        EXPECT_EQ(SRWorker::DetectMediaType(in), c.detected);
        Job job(imageJob(in, path(QStringLiteral("out.png"))));
        job.run();
        EXPECT_EQ(job.rec.events,
                  (QStringList{QStringLiteral("error ") + QLatin1String(c.error) + in, QStringLiteral("finished")}));
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.png"))));
}

namespace {

// What stands at `path` itself: its kind (without following a link) and,
// for a link, where it leads.
QString nodeAt(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("FIFO");
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("character device %1,%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    return S_ISREG(st.st_mode) ? QStringLiteral("file") : QStringLiteral("other");
}

} // namespace

// A result only ever takes the place of a regular file. An output that is
// a FIFO, a device, a folder, or a link to one of them, is refused before
// the job starts, in the program's words, for pictures and videos alike,
// and stays as it was; nothing is written beside it. A link to a regular
// file is written through, as before.
TEST_F(WorkerTest, OutputThatIsNoRegularFileIsRefusedBeforeTheJob)
{
    const QString image = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(cv::imwrite(image.toStdString(), gradient(20, 10)));
    const QString clip = path(QStringLiteral("clip.avi"));
    makeClip(clip);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("targets/folder")));
    const QString fifo = path(QStringLiteral("targets/fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A device node of the kind of /dev/null, in this folder (root only).
    const QString device = path(QStringLiteral("targets/null"));
    const bool devices = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const auto link = [this](const QString& target, const char* name) {
        const QString at = path(QLatin1String(name));
        EXPECT_TRUE(QFile::link(target, at));
        return at;
    };

    struct Case {
        const char* what;
        QString input;
        QString output;
        bool needsDevice;
    };
    const QString fifoPicture = path(QStringLiteral("pipe.png"));
    const QString fifoVideo = path(QStringLiteral("pipe.mp4"));
    const QString deviceVideo = path(QStringLiteral("device.mp4"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoPicture).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoVideo).constData(), 0600), 0);
    if (devices) {
        ASSERT_EQ(::mknod(QFile::encodeName(deviceVideo).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.mp4")));
    const Case cases[] = {
        {"picture to a FIFO", image, fifoPicture, false},
        {"video to a FIFO", clip, fifoVideo, false},
        {"picture to a link to a FIFO", image, link(fifo, "pipe_link.png"), false},
        {"video to a link to a FIFO", clip, link(fifo, "pipe_link.mp4"), false},
        {"video to a device", clip, deviceVideo, true},
        {"picture to a link to a device", image, link(device, "device_link.png"), true},
        {"video to a link to a device", clip, link(device, "device_link.mp4"), true},
        {"picture to a folder", image, path(QStringLiteral("folder.png")), false},
        {"video to a folder", clip, path(QStringLiteral("folder.mp4")), false},
        {"video to a link to a folder", clip, link(path(QStringLiteral("targets/folder")), "folder_link.mp4"), false},
    };
    const QByteArray imageBytes = readAll(image);
    const QByteArray clipBytes = readAll(clip);
    const auto everything = [this] {
        QStringList all;
        for (const QString& folder : {dir.path(), path(QStringLiteral("targets"))})
            all += QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return all;
    };
    const QStringList before = everything();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsDevice && !devices)
            continue;
        const QString node = nodeAt(c.output);
        const QString target = QFileInfo(c.output).canonicalFilePath();
        const QString targetNode = nodeAt(target);
        Job job(imageJob(c.input, c.output));
        job.run();
        EXPECT_EQ(job.rec.events, (QStringList{QStringLiteral("error Output must be a regular file: ") + c.output,
                                               QStringLiteral("finished")}))
            << job.rec.events.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(nodeAt(c.output), node);
        EXPECT_EQ(nodeAt(target), targetNode);
        EXPECT_EQ(everything(), before);
    }
    EXPECT_EQ(readAll(image), imageBytes);
    EXPECT_EQ(readAll(clip), clipBytes);

    // The system's own null device, through a link: tried only once every
    // case above was refused, so that a fault here cannot replace it.
    if (!HasFailure()) {
        const QString nullLink = link(QStringLiteral("/dev/null"), "null_link.mp4");
        Job job(imageJob(clip, nullLink));
        job.run();
        EXPECT_EQ(job.rec.events, (QStringList{QStringLiteral("error Output must be a regular file: ") + nullLink,
                                               QStringLiteral("finished")}));
        EXPECT_EQ(nodeAt(QStringLiteral("/dev/null")), QStringLiteral("character device 1,3"));
    }

    // A link to a regular file: the file is replaced, the link stays.
    const QString real = path(QStringLiteral("targets/real.mp4"));
    writeBytes(real, "previous result");
    const QString realLink = link(real, "real_link.mp4");
    Job job(imageJob(clip, realLink));
    job.run();
    EXPECT_EQ(job.rec.count(QStringLiteral("videoFinished ") + realLink + QStringLiteral(" 3")), 1)
        << job.rec.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(nodeAt(realLink), QStringLiteral("link to ") + real);
    cv::VideoCapture written(real.toStdString(), cv::CAP_FFMPEG);
    EXPECT_EQ(written.get(cv::CAP_PROP_FRAME_COUNT), 3);
}

// Still pictures whose suffix is not on the image list are read as videos
// when FFmpeg can read them (a video of one frame). Such a job, or any video
// job, whose output name picks no container for its H.264 video (a still
// picture's name, WebM, no suffix) is refused before it starts, saying why.
// Named as a video, the same input is processed.
TEST_F(WorkerTest, VideoJobWithAPictureOutputNameSaysWhy)
{
    const cv::Mat picture = gradient(64, 48);
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    const QString clip = path(QStringLiteral("clip.avi"));
    makeClip(clip);
    struct Case {
        const char* input; // made by OpenCV from its suffix, or the clip
        const char* output;
        const char* stored; // "in %1" of the text
    };
    const Case cases[] = {
        {"still.pgm", "still_sr.png", "a .png file"}, {"still.jp2", "still_sr.jpg", "a .jpg file"},
        {"still.ras", "still_sr.bmp", "a .bmp file"}, {"still.pgm", "still_sr.webp", "a .webp file"},
        {"still.pgm", "still_sr.PNG", "a .PNG file"}, {"clip.avi", "clip_sr.png", "a .png file"},
        {"clip.avi", "clip_sr.webm", "a .webm file"}, {"clip.avi", "clip_sr", "a file without a suffix"},
        {"clip.avi", "clip_sr.gif", "a .gif file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const QString in = path(QLatin1String(c.input));
        if (!QFileInfo::exists(in)) {
            ASSERT_TRUE(cv::imwrite(in.toStdString(), in.endsWith(QLatin1String(".pgm")) ? grey : picture));
        }
        ASSERT_EQ(SRWorker::DetectMediaType(in), Video);
        const QString out = path(QLatin1String(c.output));
        Job job(imageJob(in, out));
        job.run();
        EXPECT_EQ(job.rec.events,
                  (QStringList{QStringLiteral("error Cannot open output video writer: %1: the input is read as a "
                                              "video, and its H.264 result cannot be stored in %2 (name the output "
                                              ".mp4)")
                                   .arg(out, QLatin1String(c.stored)),
                               QStringLiteral("finished")}))
            << job.rec.events.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // Named as the text says, and in the other containers that take H.264.
    for (const char* output : {"still_sr.mp4", "still_sr.mkv", "still_sr.mpg"}) {
        SCOPED_TRACE(output);
        Job job(imageJob(path(QStringLiteral("still.pgm")), path(QLatin1String(output))));
        job.run();
        EXPECT_EQ(job.rec.count(QStringLiteral("videoFinished ") + path(QLatin1String(output)) + QStringLiteral(" 1")),
                  1)
            << job.rec.events.join(QLatin1Char('\n')).toStdString();
    }
}
