// Shared helpers of the job tests: a recorder of everything a worker
// emits, a job on the calling thread, small pictures and files, and a
// fixture with the x2 test model installed as the shared session.
#pragma once

#include "engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <algorithm>
#include <memory>

namespace enginetest {

// Everything a worker emits, in order, recorded on the emitting thread.
struct Recorder {
    // Guards events and the three result fields, because the slots write them on the emitting
    // thread while the test reads them on its own.
    QMutex mutex;
    QStringList events;
    QImage source, result;
    QString imageOutput;
    // Released once per finished signal, so a test can acquire it to wait until the job has ended.
    QSemaphore done;

    void add(const QString& e)
    {
        QMutexLocker lock(&mutex);
        events << e;
    }

    // Every connection is direct, so each lambda runs at once on whichever thread emits the signal
    // and needs no event loop. Events are therefore recorded in emission order. Using the worker
    // as the context object drops the connections when the worker is destroyed.
    void attach(SRWorker& w)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            &w, &SRWorker::progress, &w,
            [this](int p, const QString& m) { add(QStringLiteral("progress %1 %2").arg(p).arg(m)); }, direct);
        QObject::connect(
            &w, &SRWorker::statusChanged, &w, [this](const QString& s) { add(QStringLiteral("status ") + s); }, direct);
        QObject::connect(
            &w, &SRWorker::errorOccurred, &w, [this](const QString& s) { add(QStringLiteral("error ") + s); }, direct);
        QObject::connect(
            &w, &SRWorker::imageFinished, &w,
            [this](const QImage& s, const QImage& r, const QString& out) {
                {
                    QMutexLocker lock(&mutex);
                    source = s;
                    result = r;
                    imageOutput = out;
                }
                // add is called only after the inner scope has released the lock, because add
                // locks the same non-recursive mutex and would deadlock if the lock were still
                // held.
                add(QStringLiteral("imageFinished ") + out);
            },
            direct);
        QObject::connect(
            &w, &SRWorker::videoFinished, &w,
            [this](const QString& out, int frames, double) {
                // The double argument is dropped. An event reads, for example, "videoFinished
                // out.mp4 120".
                add(QStringLiteral("videoFinished %1 %2").arg(out).arg(frames));
            },
            direct);
        QObject::connect(
            &w, &SRWorker::finished, &w,
            [this] {
                // The entry is added before the semaphore is released, so a test that has acquired
                // done always finds "finished" already in events.
                add(QStringLiteral("finished"));
                done.release();
            },
            direct);
    }

    // Counts events that start with the prefix. For example, "progress" counts every progress
    // event and "error " counts every error. Events are read here without taking the mutex.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& e : events)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

struct Job {
    SRWorker worker;
    Recorder rec;
    // Parameters are set and the recorder is attached before run can be called, so nothing the
    // worker emits from start goes unrecorded.
    explicit Job(const SRParams& p)
    {
        worker.setParams(p);
        rec.attach(worker);
    }
    void run() { worker.start(); }
};

// Builds a CPU-only job (gpu is false) with the given paths, at scale ScaleX2 unless another scale
// is passed.
inline SRParams imageJob(const QString& in, const QString& out, int scale = ScaleX2)
{
    SRParams p;
    p.inputPath = in;
    p.outputPath = out;
    p.scale = scale;
    p.gpu = false;
    return p;
}

// Three-channel test picture. Channel 0 ramps across x, channel 1 ramps down y, and channel 2 is
// (x+y) mod 256. With w=4, x=3 gives 3*255/3=255 and x=1 gives 85. The max(…,1) prevents division
// by zero when the width or height is 1.
inline cv::Mat gradient(int w, int h)
{
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / std::max(w - 1, 1)), uchar(y * 255 / std::max(h - 1, 1)),
                                              uchar((x + y) % 256));
    return m;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // These gtest ASSERTs return only from this void helper, so the calling test keeps running
    // after a failed write unless it checks for a fatal failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::app();
        ASSERT_TRUE(dir.isValid());
        // The SharedSession is kept for the whole test and freed at teardown. The assertion after
        // it checks that constructing it installed SRWorker::s_cached_session.
        shared = std::make_unique<SharedSession>(openModel("pipe_x2"));
        ASSERT_NE(SRWorker::s_cached_session, nullptr);
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // One temporary folder per fixture, removed with its contents when the fixture is destroyed.
    // path() joins file names into it.
    QTemporaryDir dir;
    std::unique_ptr<SharedSession> shared;
};

} // namespace enginetest
