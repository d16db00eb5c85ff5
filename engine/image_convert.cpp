#include "sr_worker.h"

#include <opencv2/imgproc.hpp>

QImage SRWorker::bgrMatToQImage(const cv::Mat& bgr)
{
    // An 8-bit BGR picture has its channels swapped straight into the new
    // image's own pixels.
    if (bgr.type() == CV_8UC3 && !bgr.empty()) {
        QImage image(bgr.cols, bgr.rows, QImage::Format_RGB888);
        if (!image.isNull()) {
            cv::Mat rgb(bgr.rows, bgr.cols, CV_8UC3, image.bits(), static_cast<size_t>(image.bytesPerLine()));
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
            return image;
        }
    }
    // Reused per thread so that previews do not allocate twice.
    thread_local cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const QImage view(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
    return view.copy();
}
