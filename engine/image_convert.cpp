#include "sr_worker.h"

#include <opencv2/imgproc.hpp>

QImage SRWorker::bgrMatToQImage(const cv::Mat& bgr)
{
    // Reused per thread so video previews do not allocate for every frame.
    thread_local cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const QImage view(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                      QImage::Format_RGB888);
    return view.copy();
}
