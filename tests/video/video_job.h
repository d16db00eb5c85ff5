// One video job run on this thread, and everything it reported; the session
// of a test model it runs with.
#pragma once

#include "shared_session.h"
#include "sr_worker.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Installs a session of the model file at `path` as the shared one for the
// life of the object and lets go of it afterwards, as the window does after
// each job. A model that does not open fails the test.
class SharedSession {
public:
    explicit SharedSession(const std::string& path)
    {
        char err[512] = {};
        shared_session::install(sr_session_create(path.c_str(), 0, nullptr, 0, err, sizeof err));
        EXPECT_NE(SRWorker::s_cached_session, nullptr) << path << ": " << err;
    }
    ~SharedSession() { shared_session::release(); }
    SharedSession(const SharedSession&) = delete;
    SharedSession& operator=(const SharedSession&) = delete;
    bool opened() const { return SRWorker::s_cached_session != nullptr; }
};

struct Preview {
    int frame;
    int total;
    bool imagesValid;
};

// Everything one job reported, in order.
struct Record {
    std::vector<std::pair<int, QString>> progress;
    std::vector<QString> status;
    std::vector<Preview> previews;
    std::vector<QString> errors;
    int videoFinishedCount = 0;
    QString output;
    int frames = -1;
    double seconds = -1;
    int finishedCount = 0;
    std::vector<std::string> order; // "result" for videoFinished / errorOccurred, "finished"
};

using FrameHook = std::function<void(SRWorker&, int frame)>;
using ProgressHook = std::function<void(SRWorker&, const QString& message)>;

inline Record runJob(const SRParams& params, const FrameHook& onPreview = {}, const ProgressHook& onProgress = {})
{
    SRWorker worker;
    worker.setParams(params);
    Record r;
    QObject::connect(&worker, &SRWorker::progress, [&](int p, const QString& m) {
        r.progress.emplace_back(p, m);
        if (onProgress)
            onProgress(worker, m);
    });
    QObject::connect(&worker, &SRWorker::statusChanged, [&](const QString& s) { r.status.push_back(s); });
    QObject::connect(&worker, &SRWorker::frameProcessed, [&](const QImage& src, const QImage& sr, int n, int total) {
        r.previews.push_back({n, total, !src.isNull() && !sr.isNull()});
        if (onPreview)
            onPreview(worker, n);
    });
    QObject::connect(&worker, &SRWorker::errorOccurred, [&](const QString& e) {
        r.errors.push_back(e);
        r.order.push_back("result");
    });
    QObject::connect(&worker, &SRWorker::videoFinished, [&](const QString& out, int frames, double seconds) {
        ++r.videoFinishedCount;
        r.output = out;
        r.frames = frames;
        r.seconds = seconds;
        r.order.push_back("result");
    });
    QObject::connect(&worker, &SRWorker::finished, [&] {
        ++r.finishedCount;
        r.order.push_back("finished");
    });
    worker.start();
    return r;
}

inline SRParams videoJob(const std::string& input, const std::string& output)
{
    SRParams p;
    p.inputPath = QString::fromStdString(input);
    p.outputPath = QString::fromStdString(output);
    p.gpu = false;
    p.scale = ScaleX2;
    p.crf = 23;
    return p;
}
