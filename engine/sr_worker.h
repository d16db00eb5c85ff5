// The object that runs one processing job on a job thread of its own and
// reports through signals.
#pragma once

#include "shared_session.h"
#include "sr_params.h"
#include "super_resolver.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <velmora.h>

class SRWorker : public QObject {
    Q_OBJECT

public:
    explicit SRWorker(QObject* parent = nullptr);
    ~SRWorker() override;

    void setParams(const SRParams& params);

    static MediaType DetectMediaType(const QString& path);
    static cv::Size targetOutputSize(int width, int height, int scale, bool even);
    static QImage bgrMatToQImage(const cv::Mat& bgr);

    static uint16_t FloatToHalf(float x);
    static float HalfToFloat(uint16_t h);

    // The process-wide inference session as it stands (null when there is
    // none). Its one owner is shared_session: every creation and release
    // goes through there.
    static const std::atomic<SrSession*>& s_cached_session;

    // The per-job model binding and the inference step.
    using SRContext = SuperResolver;
    using SRContextPtr = std::unique_ptr<SRContext>;

signals:
    void progress(int percent, const QString& message);
    void imageFinished(const QImage& source, const QImage& result, const QString& output);
    void frameProcessed(const QImage& source_frame, const QImage& sr_frame, int frame_number, int total_frames);
    void videoFinished(const QString& output, int frames, double seconds);
    void errorOccurred(const QString& message);
    void statusChanged(const QString& status);
    void finished();

public slots:
    void start();
    void cancel();

private:
    void processImage();
    void processVideo();

    SrSession* getOrCreateSession(std::string& err);
    // The pipelines' common start: "Loading engine..." at the given
    // percent, the shared session, the provider status. Null after the
    // error has been reported.
    SrSession* loadEngine(int percent);
    // The model of `session` bound for this job (its model parameters,
    // scene-change value and denoising).
    SRContextPtr createContext(SrSession* session);
    // The model's output brought to the job's output size (area averaging
    // to shrink, bicubic otherwise); `result` shares `output` when the size
    // already fits.
    static void fitToTarget(const cv::Mat& output, const cv::Size& target, cv::Mat& result);
    // The text a job reports for an exception that ended it.
    static QString exceptionText(const std::exception_ptr& error);
    // One picture through the model of `context` (bound to `session`), as
    // SuperResolver::run.
    cv::Mat superResolve(SRContext& context, SrSession* session, const cv::Mat& bgr, bool reset,
                         const std::vector<uint16_t>& prevLR, const std::vector<uint16_t>& prevHR,
                         std::vector<uint16_t>& curLR, std::vector<uint16_t>& curHR);

    SRParams job;
    std::atomic<bool> cancelRequested{false};
    // This job's hold on the shared session, from its first use to the end
    // of start(): a release meanwhile leaves the session to this job.
    shared_session::Hold sessionHold;
};
