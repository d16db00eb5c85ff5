// How much of a picture's own detail survives the program's x2 image job:
// a 1920x1080 picture is enlarged x2 by the real image job (the engine's
// resize to the model's input, the model, the resize to the target, PNG) and
// reduced back by area averaging; the PSNR against the picture is printed,
// beside a plain bicubic x2 taken back the same way.
//
//   lumitra_detail_bench MODEL.onnx...
//
// Pictures (made in a temporary folder): "photo frame" (photo_frame.h), a
// 2x2 grid of 960x540 crops of the two views of the aloe scene from Debian's
// opencv-doc (its largest photos, at their own resolution), and "test
// pattern", one frame of ffmpeg's testsrc2 at 1920x1080.
#include "photo_frame.h"
#include "shared_session.h"
#include "sr_worker.h"
#include "worker_job.h"

#include <QCoreApplication>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The image job of the window: x2, output PNG. Returns the written picture.
cv::Mat imageJob(const std::string& input, const std::string& output, std::string& error)
{
    error = benchjob::run(input, output, ScaleX2);
    return cv::imread(output, cv::IMREAD_COLOR);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumitra_detail_bench MODEL.onnx...\n");
        return 2;
    }
    std::string templ = (std::filesystem::temp_directory_path() / "lumitra-detail-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        return 1;
    const std::string dir = templ;

    struct Picture {
        const char* name;
        std::string path;
        cv::Mat pixels;
    };
    std::vector<Picture> pictures = {
        {"photo frame", dir + "/photo_frame.png", photoframe::aloeFrame(cv::Size(1920, 1080))},
        {"test pattern", dir + "/test_pattern.png", cv::Mat()}};
    if (std::system(
            ("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 '" + pictures[1].path + "'")
                .c_str()) == 0)
        pictures[1].pixels = cv::imread(pictures[1].path, cv::IMREAD_COLOR);
    if (!pictures[0].pixels.empty())
        cv::imwrite(pictures[0].path, pictures[0].pixels);

    std::printf("x2 round trip (enlarged, area-reduced back), PSNR against the 1920x1080 picture\n");
    for (const Picture& p : pictures) {
        if (p.pixels.empty()) {
            std::printf("%-13s cannot be made\n", p.name);
            continue;
        }
        cv::Mat bicubic;
        cv::resize(p.pixels, bicubic, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
        std::printf("%-13s bicubic                   %.2f dB\n", p.name, photoframe::roundTripPsnr(bicubic, p.pixels));
    }
    for (int m = 1; m < argc; ++m) {
        char err[512] = {};
        shared_session::install(sr_session_create(argv[m], 0, nullptr, 0, err, sizeof err));
        if (!SRWorker::s_cached_session) {
            std::fprintf(stderr, "detail_bench: cannot load %s: %s\n", argv[m], err);
            return 1;
        }
        const std::string model = std::filesystem::path(argv[m]).filename().string();
        for (const Picture& p : pictures) {
            if (p.pixels.empty())
                continue;
            std::string error;
            const cv::Mat out = imageJob(p.path, dir + "/out.png", error);
            if (out.empty() || !error.empty()) {
                std::printf("%-13s %-25s failed: %s\n", p.name, model.c_str(), error.c_str());
                continue;
            }
            std::printf("%-13s %-25s %.2f dB\n", p.name, model.c_str(), photoframe::roundTripPsnr(out, p.pixels));
        }
        shared_session::release();
    }
    std::filesystem::remove_all(dir);
    return 0;
}
