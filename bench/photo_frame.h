// The "photo frame" of the picture-quality figures and the round trip a x2
// result is judged by (the detail and model benchmarks, the model quality
// test). The frame is made of real photographs at their own resolution: a 2x2
// grid of centre crops of the two views of the aloe scene from Debian's
// opencv-doc, the largest photos of the set. The round trip area-reduces the
// result back to the source's size and gives its PSNR against the source.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

namespace photoframe {

// Where Debian's opencv-doc keeps its sample photos (scripts/setup.sh).
inline const char kPhotoDir[] = "/usr/share/doc/opencv-doc/examples/data/";

// The frame at `size` (BGR); empty when a photo is missing or smaller than
// its quarter of the frame.
inline cv::Mat aloeFrame(cv::Size size)
{
    const char* const views[] = {"aloeL.jpg", "aloeR.jpg", "aloeR.jpg", "aloeL.jpg"};
    const int left = size.width / 2, top = size.height / 2;
    cv::Mat frame(size, CV_8UC3);
    for (int q = 0; q < 4; ++q) {
        const cv::Rect tile(q % 2 ? left : 0, q / 2 ? top : 0, q % 2 ? size.width - left : left,
                            q / 2 ? size.height - top : top);
        const cv::Mat photo = cv::imread(std::string(kPhotoDir) + views[q], cv::IMREAD_COLOR);
        if (photo.cols < tile.width || photo.rows < tile.height)
            return cv::Mat();
        photo(cv::Rect((photo.cols - tile.width) / 2, (photo.rows - tile.height) / 2, tile.width, tile.height))
            .copyTo(frame(tile));
    }
    return frame;
}

// The enlarged picture area-reduced to the source's size, against the source.
inline double roundTripPsnr(const cv::Mat& enlarged, const cv::Mat& source)
{
    cv::Mat back;
    cv::resize(enlarged, back, source.size(), 0, 0, cv::INTER_AREA);
    return cv::PSNR(back, source, 255.0);
}

} // namespace photoframe
