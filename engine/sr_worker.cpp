#include "sr_worker.h"

#include "scope_exit.h"
#include "thread_signal_stack.h"

#include <cxxabi.h>

#include <exception>

SrSession* SRWorker::s_cached_session = nullptr;

QList<float> SRParams::defaultModelParams()
{
    static const float values[] = {-0.0646008f, 0.246852f, 0.188742f, 0.106114f, 0.303336f, 0.442709f};
    QList<float> list;
    list.reserve(6);
    for (float v : values)
        list.append(v);
    return list;
}

SRWorker::SRWorker(QObject* parent) : QObject(parent) {}

SRWorker::~SRWorker() = default;

void SRWorker::setParams(const SRParams& params)
{
    job = params;
}

void SRWorker::start()
{
    // cancelRequested is deliberately not cleared here: each job has a fresh
    // worker, so a cancel that arrived before start() belongs to this job.
    ThreadSignalStack signalStack; // a stack overflow here still leaves a crash file
    ScopeExit emitFinished([this] { emit finished(); });
    try {
        const MediaType type = DetectMediaType(job.inputPath);
        if (type == Image)
            processImage();
        else if (type == Unknown)
            emit errorOccurred(QStringLiteral("Unknown media type: ") + job.inputPath);
        else
            processVideo();
    } catch (abi::__forced_unwind&) {
        throw;  // thread termination unwinds through here; it must go on
    } catch (const std::exception& e) {
        emit errorOccurred(QStringLiteral("Exception: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        emit errorOccurred(QStringLiteral("Unknown exception in SRWorker"));
    }
}

void SRWorker::cancel()
{
    cancelRequested.store(true, std::memory_order_relaxed);
}
