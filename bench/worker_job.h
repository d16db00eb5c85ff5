// One job of the window's worker, run on the calling thread with the
// session the caller installed with shared_session::install (the benchmarks that
// judge pictures).
#pragma once

#include "sr_worker.h"

#include <QObject>
#include <QString>

#include <string>

namespace benchjob {

// The job that enlarges `input` into `output` at `scale` (a ScaleMode) on
// the processor; a video is encoded at the constant-rate factor `crf`.
inline SRParams params(const std::string& input, const std::string& output, int scale, int crf = 20)
{
    SRParams p;
    p.inputPath = QString::fromStdString(input);
    p.outputPath = QString::fromStdString(output);
    p.gpu = false;
    p.scale = scale;
    p.crf = crf;
    return p;
}

// Runs that job; returns the error it reported, empty when it succeeded.
inline std::string run(const std::string& input, const std::string& output, int scale, int crf = 20)
{
    SRWorker worker;
    worker.setParams(params(input, output, scale, crf));
    std::string error;
    QObject::connect(&worker, &SRWorker::errorOccurred, [&](const QString& e) { error = e.toStdString(); });
    worker.start();
    return error;
}

} // namespace benchjob
