// Finding, checking and opening the model container beside the program,
// and the one shared session that jobs use. This program runs from a bin/
// folder of its own, so it may remove and damage the container in its own
// sibling Resources/ folder.
#include "velmora_watch.h"
#include "worker_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <functional>

namespace {

QString resourcesDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources");
}

QString containerPath()
{
    return resourcesDir() + QStringLiteral("/Lumitra.rc");
}

const QString kBuiltContainer = QStringLiteral(LUMITRA_BINARY_DIR "/Resources/Lumitra.rc");

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::app();
        if (!QFile::exists(kBuiltContainer))
            GTEST_SKIP() << "the build has not sealed the model container";
        ASSERT_TRUE(QDir().mkpath(resourcesDir()));
        QFile::remove(containerPath());
    }
    void TearDown() override
    {
        shared_session::release();
        QFile::remove(containerPath());
    }
    void install() { ASSERT_TRUE(QFile::copy(kBuiltContainer, containerPath())); }
    // The shared session as a job gets it.
    SrSession* open(std::string& err)
    {
        SRParams params;
        params.gpu = false;
        return shared_session::getOrCreate(
                   [&params](std::string& e) { return shared_session::openShippedModel(params, e); }, err)
            .get();
    }
};

} // namespace

TEST_F(SessionTest, MissingContainer)
{
    std::string err;
    EXPECT_EQ(open(err), nullptr);
    EXPECT_EQ(err, "Required processing data not found.");
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);
}

TEST_F(SessionTest, ChangedByteFailsTheDigestCheck)
{
    install();
    for (qint64 offset : {qint64(0), qint64(400), QFileInfo(containerPath()).size() - 1}) {
        QFile f(containerPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(offset));
        char c = 0;
        ASSERT_TRUE(f.getChar(&c));
        ASSERT_TRUE(f.seek(offset));
        ASSERT_TRUE(f.putChar(static_cast<char>(c ^ 0x01)));
        f.close();

        std::string err;
        EXPECT_EQ(open(err), nullptr);
        EXPECT_EQ(err, "Failed to initialize processing engine: Model integrity check failed") << "offset " << offset;
        EXPECT_EQ(SRWorker::s_cached_session, nullptr);

        ASSERT_TRUE(f.open(QIODevice::ReadWrite)); // restore
        ASSERT_TRUE(f.seek(offset));
        ASSERT_TRUE(f.putChar(c));
    }
    // A truncated copy fails the same way.
    ASSERT_TRUE(QFile::resize(containerPath(), 1000));
    std::string err;
    EXPECT_EQ(open(err), nullptr);
    EXPECT_EQ(err, "Failed to initialize processing engine: Model integrity check failed");
}

TEST_F(SessionTest, GoodContainerGivesTheSharedSession)
{
    install();
    std::string err = "untouched";
    SrSession* s = open(err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_EQ(err, "untouched");
    EXPECT_EQ(SRWorker::s_cached_session, s);
    EXPECT_GE(sr_get_input_count(s), 1u);

    // While a session is cached the file is not looked at again.
    ASSERT_TRUE(QFile::remove(containerPath()));
    EXPECT_EQ(open(err), s);
    EXPECT_EQ(err, "untouched");

    // After the window lets go of it (nothing else holds it, so it is
    // destroyed), the next job loads (and checks) again.
    EXPECT_TRUE(shared_session::release());
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);
    EXPECT_EQ(open(err), nullptr);
    EXPECT_EQ(err, "Required processing data not found.");
    install();
    err.clear();
    EXPECT_NE(open(err), nullptr) << err;
}

// Whatever stands in the container's place, loading ends at once with the
// loader's own texts: a FIFO never blocks the open, and a file too large to
// be any container is refused before a byte of it is read or allocated.
TEST_F(SessionTest, ContainerPathThatHoldsNoOrdinaryFile)
{
    const std::string prefix = "Failed to initialize processing engine: ";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string err;
    } cases[] = {
        {"FIFO", [] { ASSERT_EQ(mkfifo(QFile::encodeName(containerPath()).constData(), 0600), 0); },
         prefix + "Cannot open model file for integrity check"},
        {"folder", [] { ASSERT_TRUE(QDir().mkdir(containerPath())); },
         prefix + "Cannot open model file for integrity check"},
        {"64 GiB sparse file",
         [] {
             QFile f(containerPath());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(qint64(64) << 30));
         },
         prefix + "Model integrity check failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        std::string err;
        EXPECT_EQ(open(err), nullptr);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(SRWorker::s_cached_session, nullptr);
        QFile::remove(containerPath());
        QDir().rmdir(containerPath());
    }
}

// A container the machine has no memory for fails like an unreadable one
// instead of throwing out of the loader.
TEST_F(SessionTest, NoMemoryForTheContainerIsAnOrdinaryFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
    {
        QFile f(containerPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 30));
    }
    std::string err;
    SrSession* session = nullptr;
    {
        enginetest::DataLimit limit(size_t(64) << 20);
        ASSERT_TRUE(limit.active());
        EXPECT_NO_THROW(session = open(err));
    }
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(err, "Failed to initialize processing engine: Failed to read model file for integrity check");
}

namespace {

// A job on a thread of its own, as the window runs it.
class ThreadedJob {
public:
    explicit ThreadedJob(const SRParams& params)
    {
        worker = new SRWorker;
        worker->setParams(params);
        rec.attach(*worker);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &SRWorker::start);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    }
    ~ThreadedJob()
    {
        thread.quit();
        thread.wait();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void start() { thread.start(); }
    bool waitFinished() { return rec.done.tryAcquire(1, 120000); }

    SRWorker* worker;
    enginetest::Recorder rec;

private:
    QThread thread;
};

} // namespace

// Two jobs that start at the same moment, with no session yet, create one
// session between them, and nothing is left behind once it is let go of
// (the sanitizer build checks for leaks).
TEST_F(SessionTest, JobsStartingTogetherCreateOneSession)
{
    install();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Inputs that do not decode end each job right after it has its
    // session; the jobs never run the model.
    const QString input = dir.filePath(QStringLiteral("broken.png"));
    enginetest::writeBytes(input, QByteArray("not a picture"));

    QSemaphore arrived, go;
    std::vector<std::unique_ptr<ThreadedJob>> jobs;
    for (int i = 0; i < 2; ++i) {
        jobs.push_back(std::make_unique<ThreadedJob>(enginetest::imageJob(input, QString())));
        // Each job waits, just before it asks for the session, until both
        // have come that far.
        QObject::connect(
            jobs.back()->worker, &SRWorker::progress, jobs.back()->worker,
            [&](int, const QString& message) {
                if (message == QStringLiteral("Loading engine...")) {
                    arrived.release();
                    go.acquire();
                }
            },
            Qt::DirectConnection);
    }
    const int createdBefore = velmorawatch::sessionsCreatedFromBuffer();
    for (auto& job : jobs)
        job->start();
    ASSERT_TRUE(arrived.tryAcquire(2, 120000));
    go.release(2);
    for (auto& job : jobs) {
        ASSERT_TRUE(job->waitFinished());
        EXPECT_EQ(job->rec.events.mid(job->rec.events.size() - 2),
                  (QStringList{QStringLiteral("error Cannot read image: %1: its content is in none of the picture "
                                              "formats the image decoder reads")
                                   .arg(input),
                               QStringLiteral("finished")}));
    }
    EXPECT_EQ(velmorawatch::sessionsCreatedFromBuffer() - createdBefore, 1);
    SrSession* shared = SRWorker::s_cached_session;
    ASSERT_NE(shared, nullptr);
    jobs.clear();
    EXPECT_TRUE(shared_session::release());
    EXPECT_EQ(velmorawatch::timesDestroyed(shared), 1);
}

// Letting go of the shared session while a job is inside the model: the
// session stays with the job, which finishes normally, and is destroyed when
// the job lets go of it; the next job gets a new session.
TEST_F(SessionTest, ReleaseWhileAJobIsInsideTheModelStep)
{
    enginetest::SharedSession installed(enginetest::openModel("pipe_x2"));
    SrSession* session = SRWorker::s_cached_session;
    ASSERT_NE(session, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(input.toStdString(), enginetest::gradient(32, 24)));

    velmorawatch::Gate gate(velmorawatch::Call::Run);
    ThreadedJob job(enginetest::imageJob(input, dir.filePath(QStringLiteral("out.png"))));
    job.start();
    ASSERT_TRUE(gate.waitForCall(120000));

    EXPECT_FALSE(shared_session::release());
    EXPECT_EQ(SRWorker::s_cached_session, nullptr);
    EXPECT_EQ(velmorawatch::timesDestroyed(session), 0);

    gate.open();
    ASSERT_TRUE(job.waitFinished());
    EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1)
        << job.rec.events.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(job.rec.count(QStringLiteral("error")), 0);
    EXPECT_EQ(cv::imread(dir.filePath(QStringLiteral("out.png")).toStdString()).size(), cv::Size(64, 48));
    EXPECT_EQ(velmorawatch::timesDestroyed(session), 1);

    // Nothing is shared any more: the next job looks for the container.
    ThreadedJob next(enginetest::imageJob(input, QString()));
    next.start();
    ASSERT_TRUE(next.waitFinished());
    EXPECT_EQ(next.rec.count(QStringLiteral("error Required processing data not found.")), 1);
}
