// Picture quality of the program's x2 (and its other scales for sources
// larger than the model input) against plain resizes, on sources it has
// never seen. Each source is an original reduced with area averaging (by 2
// unless the row says otherwise); the program brings it to the row's scale
// through its real image job (and its real video job for the clips),
// OpenCV's Lanczos and bicubic resize the same source to the same size, and
// every result is judged against the original (reduced by area averaging to
// the result's size where it is larger): luma PSNR, luma SSIM, the mean
// colour difference (CIE76 delta E in Lab) and the overshoot (how far the
// luma goes beyond the original's own range around each pixel: halos and
// ringing). Prints figures, asserts nothing.
//
//   lumitra_quality_bench [--video] [--crops DIR] [--crf N] [--frames N] [--only TEXT] MODEL.onnx...
//
// Sources (photos of Debian's opencv-doc, none of those the 8-bit models are
// calibrated on; every photo at its own resolution, never enlarged):
//   960x540, 1280x720, 1920x1080  16:9 mosaics of native crops of the
//                                 evaluation photos, each original twice the
//                                 source's size
//   3:2 photo                     building.jpg, 864x576 -> 432x288
//   4:3 photo                     aloeL.jpg, 1280x960 -> 640x480
//   larger than the model input   mosaics as above, originals the size of the
//                                 result: 2560x1440 at x2 and x1.5 (= 4K),
//                                 2000x1333 at x2, x1.5, 2K and 4K, 2400x1000
//                                 (wider than the model input only) at x2;
//                                 3840x2160 at 4K (its own size: judged
//                                 against itself) and at 2K (the original
//                                 1.5 times the source)
// With --video also a 2-second clip (25 fps) per 16:9 size, and one of
// 2560x1440 at x1.5: a slow pan
// across a mosaic (the original moves 2 pixels a frame), written with the
// program's H.264 writer at constant-rate factor N (default 10) and enlarged
// by the video job at the same N; Lanczos and bicubic enlarge the decoded
// source frames and go through the same writer, so all three pay the same
// encoding. Clips are read back as players show them, with the matrix and
// range their streams are tagged with. --crops writes 400x400 crops side by
// side (original, each model, Lanczos, bicubic) of the most detailed part of
// each source. --only runs the sources whose name holds TEXT (e.g. "clip
// 1920").
//
// With --video also the "video colour" row: one-colour clips made with the
// ffmpeg tool (grey 128 untagged, and (36,119,200) in BT.601 and BT.709,
// limited and full range) and a 10-frame pan in BT.709 go through the video
// job; the row gives, per clip, the output's mean colour minus the
// source's, per channel (R, G, B), both decoded by ffmpeg as players decode
// them (honouring the tags).
#include "h264_mp4_writer.h"
#include "photo_frame.h"
#include "shared_session.h"
#include "sr_worker.h"
#include "video_frame_reader.h"
#include "worker_job.h"

#include <QCoreApplication>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Real photos of the set, none of them a calibration photo.
const char* const kEvaluationPhotos[] = {"aloeL.jpg",       "aloeR.jpg",       "building.jpg",     "leuvenA.jpg",
                                         "leuvenB.jpg",     "graf1.png",       "aero1.jpg",        "ela_original.jpg",
                                         "basketball2.png", "home.jpg",        "squirrel_cls.jpg", "baboon.jpg",
                                         "fruits.jpg",      "starry_night.jpg"};
constexpr int kPhotoCount = int(sizeof kEvaluationPhotos / sizeof kEvaluationPhotos[0]);

cv::Mat photo(const char* name)
{
    const cv::Mat p = cv::imread(std::string(photoframe::kPhotoDir) + name, cv::IMREAD_COLOR);
    if (p.empty()) {
        std::fprintf(stderr, "quality_bench: %s%s is missing (scripts/setup.sh installs opencv-doc)\n",
                     photoframe::kPhotoDir, name);
        std::exit(1);
    }
    return p;
}

// A crop of `size` of a photo, centred (a photo smaller than that is an
// error: photos are never enlarged).
cv::Mat centreCrop(const char* name, cv::Size size)
{
    const cv::Mat p = photo(name);
    if (p.cols < size.width || p.rows < size.height) {
        std::fprintf(stderr, "quality_bench: %s is smaller than %dx%d\n", name, size.width, size.height);
        std::exit(1);
    }
    return p(cv::Rect((p.cols - size.width) / 2, (p.rows - size.height) / 2, size.width, size.height)).clone();
}

// A mosaic of native 480x360 crops (tiles at even positions, so that the
// reduction by 2 never mixes two tiles in one pixel). Tile k shows photo
// (k + first) of the set, at a place inside the photo that moves with k.
cv::Mat mosaic(cv::Size size, int first)
{
    const cv::Size tile(480, 360);
    cv::Mat out(size, CV_8UC3, cv::Scalar::all(0));
    int k = 0;
    for (int y = 0; y < size.height; y += tile.height) {
        for (int x = 0; x < size.width; x += tile.width, ++k) {
            const cv::Mat p = photo(kEvaluationPhotos[(k + first) % kPhotoCount]);
            const cv::Rect dst(x, y, std::min(tile.width, size.width - x), std::min(tile.height, size.height - y));
            const int spanX = p.cols - dst.width, spanY = p.rows - dst.height;
            const int ox = spanX * ((k * 7) % 5) / 4, oy = spanY * ((k * 3) % 5) / 4;
            p(cv::Rect(ox, oy, dst.width, dst.height)).copyTo(out(dst));
        }
    }
    return out;
}

// A picture at `size`: itself when it has that size, otherwise reduced
// with area averaging (or resized with `interpolation`).
cv::Mat resized(const cv::Mat& picture, cv::Size size, int interpolation = cv::INTER_AREA)
{
    if (picture.size() == size)
        return picture;
    cv::Mat out;
    cv::resize(picture, out, size, 0, 0, interpolation);
    return out;
}

// Luma (BT.601 weights) of an 8-bit BGR picture, as doubles.
cv::Mat luma(const cv::Mat& bgr)
{
    cv::Mat f, y;
    bgr.convertTo(f, CV_64FC3);
    cv::transform(f, y, cv::Matx13d(0.114, 0.587, 0.299));
    return y;
}

struct Scores {
    double psnr = 0, ssim = 0, deltaE = 0;
    double overshootMean = 0, overshootP99 = 0; // 8-bit levels of luma
    int count = 0;
    void add(const Scores& s)
    {
        psnr += s.psnr;
        ssim += s.ssim;
        deltaE += s.deltaE;
        overshootMean += s.overshootMean;
        overshootP99 += s.overshootP99;
        ++count;
    }
    Scores mean() const
    {
        Scores m = *this;
        if (count) {
            m.psnr /= count;
            m.ssim /= count;
            m.deltaE /= count;
            m.overshootMean /= count;
            m.overshootP99 /= count;
        }
        return m;
    }
};

double ssim(const cv::Mat& a, const cv::Mat& b)
{
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    auto blur = [](const cv::Mat& m) {
        cv::Mat o;
        cv::GaussianBlur(m, o, cv::Size(11, 11), 1.5);
        return o;
    };
    const cv::Mat ma = blur(a), mb = blur(b);
    const cv::Mat saa = blur(a.mul(a)) - ma.mul(ma), sbb = blur(b.mul(b)) - mb.mul(mb),
                  sab = blur(a.mul(b)) - ma.mul(mb);
    cv::Mat num = (2 * ma.mul(mb) + c1).mul(2 * sab + c2);
    cv::Mat den = (ma.mul(ma) + mb.mul(mb) + c1).mul(saa + sbb + c2);
    cv::Mat map;
    cv::divide(num, den, map);
    return cv::mean(map)[0];
}

// Per pixel, how far the luma ya goes above the largest or below the
// smallest value of the original's luma yb in the 3x3 pixels around it (0
// inside that range); sets the mean and the 99th percentile, in levels.
// A sharpening that overshoots an edge (a halo, ringing) shows here.
void overshoot(const cv::Mat& ya, const cv::Mat& yb, Scores& s)
{
    cv::Mat hi, lo;
    cv::dilate(yb, hi, cv::Mat());
    cv::erode(yb, lo, cv::Mat());
    cv::Mat over = cv::max(ya - hi, 0.0) + cv::max(lo - ya, 0.0);
    s.overshootMean = cv::mean(over)[0];
    std::vector<double> v(over.begin<double>(), over.end<double>());
    const size_t k = v.size() * 99 / 100;
    std::nth_element(v.begin(), v.begin() + k, v.end());
    s.overshootP99 = v[k];
}

Scores judge(const cv::Mat& result, const cv::Mat& original)
{
    Scores s;
    s.count = 1;
    const cv::Mat ya = luma(result), yb = luma(original);
    const double mse = cv::norm(ya, yb, cv::NORM_L2SQR) / double(ya.total());
    s.psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
    s.ssim = ssim(ya, yb);
    overshoot(ya, yb, s);
    cv::Mat fa, fb, la, lb;
    result.convertTo(fa, CV_32FC3, 1.0 / 255.0);
    original.convertTo(fb, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(fa, la, cv::COLOR_BGR2Lab);
    cv::cvtColor(fb, lb, cv::COLOR_BGR2Lab);
    cv::Mat d = la - lb, d2, dist;
    cv::multiply(d, d, d2);
    cv::transform(d2, dist, cv::Matx13f(1, 1, 1));
    cv::sqrt(dist, dist);
    s.deltaE = cv::mean(dist)[0];
    return s;
}

// The 400x400 window of the original (on a 100-pixel grid) with the most
// fine detail.
cv::Rect detailWindow(const cv::Mat& original)
{
    const int side = std::min({400, original.cols, original.rows});
    cv::Mat gray, lap;
    cv::cvtColor(original, gray, cv::COLOR_BGR2GRAY);
    cv::Laplacian(gray, lap, CV_32F);
    lap = cv::abs(lap);
    cv::Rect best(0, 0, side, side);
    double bestSum = -1;
    for (int y = 0; y + side <= original.rows; y += 100) {
        for (int x = 0; x + side <= original.cols; x += 100) {
            const double s = cv::sum(lap(cv::Rect(x, y, side, side)))[0];
            if (s > bestSum) {
                bestSum = s;
                best = cv::Rect(x, y, side, side);
            }
        }
    }
    return best;
}

void saveCrops(const std::string& path, const cv::Mat& original, const std::vector<cv::Mat>& results,
               const std::vector<std::string>& labels)
{
    const cv::Rect w = detailWindow(original);
    std::vector<cv::Mat> tiles;
    auto labelled = [&](const cv::Mat& pic, const std::string& text) {
        cv::Mat t = pic(w).clone();
        cv::copyMakeBorder(t, t, 24, 0, 0, 4, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        cv::putText(t, text, {4, 17}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar::all(0), 1, cv::LINE_AA);
        return t;
    };
    tiles.push_back(labelled(original, "original"));
    for (size_t i = 0; i < results.size(); ++i)
        tiles.push_back(labelled(results[i], labels[i]));
    cv::Mat row;
    cv::hconcat(tiles, row);
    cv::imwrite(path, row);
}

// The window's job at `scale`: a picture (written as PNG) or a clip at the
// constant-rate factor crf. False after printing the job's error.
bool job(const std::string& input, const std::string& output, int scale, int crf = 20)
{
    const std::string error = benchjob::run(input, output, scale, crf);
    if (!error.empty())
        std::fprintf(stderr, "quality_bench: job failed: %s\n", error.c_str());
    return error.empty();
}

// The frames of a clip as players show them (and as the video job reads them).
std::vector<cv::Mat> readFrames(const std::string& path)
{
    std::vector<cv::Mat> frames;
    VideoFrameReader reader;
    if (!reader.open(QString::fromStdString(path)))
        return frames;
    cv::Mat f;
    while (reader.read(f) && !f.empty())
        frames.push_back(f.clone());
    return frames;
}

bool writeFrames(const std::string& path, const std::vector<cv::Mat>& frames, int crf)
{
    H264Mp4Writer w;
    H264Mp4Writer::Options o;
    o.crf = crf;
    o.preset = "medium";
    if (frames.empty() || !w.open(path, "", frames[0].cols, frames[0].rows, 25.0, o))
        return false;
    for (const cv::Mat& f : frames) {
        if (!w.write(f))
            return false;
    }
    return w.finish();
}

Scores judgeFrames(const std::vector<cv::Mat>& results, const std::vector<cv::Mat>& originals)
{
    Scores total;
    if (results.size() != originals.size()) {
        std::fprintf(stderr, "quality_bench: %zu frames where %zu were expected\n", results.size(), originals.size());
        return total;
    }
    for (size_t i = 0; i < results.size(); ++i)
        total.add(judge(results[i], originals[i]));
    return total.mean();
}

struct Row {
    std::string name;
    std::vector<cv::Mat> originals; // one original, or the frames of a clip
    bool video = false;
    int scale = ScaleX2;
    cv::Size source{}; // what the originals are reduced to; empty: half their size
};

// A row of a source larger than the model input: the original of `size`,
// the source of `source`, the job at `scale`.
Row largeRow(const std::string& name, cv::Size size, cv::Size source, int scale, int first)
{
    return Row{name, {mosaic(size, first)}, false, scale, source};
}

void printScores(const char* row, const std::string& method, const Scores& s)
{
    std::printf("| %s | %s | %.2f dB | %.4f | %.2f | %.3f / %.2f |\n", row, method.c_str(), s.psnr, s.ssim, s.deltaE,
                s.overshootMean, s.overshootP99);
    std::fflush(stdout);
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A clip made with the ffmpeg tool from 8-bit BGR frames, converted with
// accurate rounding into `matrix` ("bt709", "smpte170m") and `range` ("tv",
// "pc") and tagged so; untagged, converted by the tool's default (BT.601,
// limited), when matrix is null (only grey is made so, which every matrix
// reads alike).
bool writeTaggedClip(const std::string& path, const std::vector<cv::Mat>& frames, const char* matrix, const char* range)
{
    const std::string raw = path + ".bgr";
    {
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (!f)
            return false;
        for (const cv::Mat& frame : frames)
            std::fwrite(frame.data, 1, frame.total() * 3, f);
        std::fclose(f);
    }
    std::string scale = "scale=flags=bicubic+accurate_rnd+full_chroma_inp";
    std::string tags;
    if (matrix) {
        scale += std::string(":out_color_matrix=") + (std::strcmp(matrix, "bt709") == 0 ? "bt709" : "bt601") +
                 ":out_range=" + range;
        tags = std::string(" -colorspace ") + matrix + " -color_range " + range;
    }
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " +
                                std::to_string(frames[0].cols) + "x" + std::to_string(frames[0].rows) + " -r 25 -i " +
                                quoted(raw) + " -vf " + scale + ",format=yuv420p" + tags +
                                " -c:v libx264 -preset medium -crf 10 " + quoted(path);
    const int status = std::system(command.c_str());
    std::filesystem::remove(raw);
    return status == 0;
}

// The mean colour (B, G, R) of all frames of a clip as the ffmpeg tool
// decodes it, following its colour tags as players do; -1s when it cannot.
cv::Scalar meanDecodedColour(const std::string& path, cv::Size size)
{
    const std::string command = "ffmpeg -nostdin -v error -i " + quoted(path) + " -f rawvideo -pix_fmt bgr24 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return cv::Scalar::all(-1);
    cv::Mat frame(size, CV_8UC3);
    cv::Scalar sum;
    int frames = 0;
    while (std::fread(frame.data, 1, frame.total() * 3, pipe) == frame.total() * 3) {
        sum += cv::mean(frame);
        ++frames;
    }
    const bool ok = pclose(pipe) == 0 && frames > 0;
    return ok ? sum / frames : cv::Scalar::all(-1);
}

// The "video colour" row: per clip, what the video job does to the mean
// colour (output minus source, R G B, as players decode both).
void videoColourRow(const std::vector<std::string>& models, const std::string& dir, int crf)
{
    const cv::Scalar grey(128, 128, 128), blue(200, 119, 36); // BGR
    const cv::Size hd(1280, 720);
    const struct {
        const char* name;
        cv::Size size;
        const char* matrix; // null: untagged
        const char* range;
        cv::Scalar flat; // -1s: the pan clip
    } clips[] = {
        {"grey 128 untagged", hd, nullptr, nullptr, grey},
        {"(36,119,200) BT.601", cv::Size(640, 360), "smpte170m", "tv", blue},
        {"(36,119,200) BT.601 full", cv::Size(640, 360), "smpte170m", "pc", blue},
        {"(36,119,200) BT.709", hd, "bt709", "tv", blue},
        {"(36,119,200) BT.709 full", hd, "bt709", "pc", blue},
        {"pan 1280x720 BT.709", hd, "bt709", "tv", cv::Scalar::all(-1)},
    };
    std::printf("\nvideo colour | method");
    for (const auto& c : clips)
        std::printf(" | %s", c.name);
    std::printf("\n|---|---");
    for (size_t k = 0; k < sizeof clips / sizeof clips[0]; ++k)
        std::printf("|---");
    std::printf("|\n");
    std::vector<std::string> sources;
    std::vector<cv::Scalar> shown;
    for (size_t k = 0; k < sizeof clips / sizeof clips[0]; ++k) {
        const auto& c = clips[k];
        std::vector<cv::Mat> frames;
        if (c.flat[0] >= 0) {
            frames.assign(3, cv::Mat(c.size, CV_8UC3, c.flat));
        } else {
            const int count = 10;
            const cv::Mat canvas = mosaic(cv::Size(2 * c.size.width + 2 * count, 2 * c.size.height), 3);
            for (int f = 0; f < count; ++f)
                frames.push_back(resized(canvas(cv::Rect(2 * f, 0, 2 * c.size.width, 2 * c.size.height)), c.size));
        }
        const std::string path = dir + "/colour" + std::to_string(k) + ".mp4";
        if (!writeTaggedClip(path, frames, c.matrix, c.range)) {
            std::fprintf(stderr, "quality_bench: cannot write %s\n", path.c_str());
            return;
        }
        sources.push_back(path);
        shown.push_back(meanDecodedColour(path, c.size));
    }
    for (const std::string& modelPath : models) {
        char err[512] = {};
        SrSession* session = sr_session_create(modelPath.c_str(), 0, nullptr, 0, err, sizeof err);
        if (!session) {
            std::fprintf(stderr, "quality_bench: cannot load %s: %s\n", modelPath.c_str(), err);
            return;
        }
        shared_session::install(session);
        std::printf("| video colour | %s", std::filesystem::path(modelPath).stem().string().c_str());
        for (size_t k = 0; k < sources.size(); ++k) {
            const std::string out = dir + "/colour_job.mp4";
            const cv::Scalar got =
                job(sources[k], out, ScaleX2, crf) ? meanDecodedColour(out, clips[k].size * 2) : cv::Scalar::all(-1);
            if (got[0] < 0 || shown[k][0] < 0)
                std::printf(" | failed");
            else
                std::printf(" | %+.1f %+.1f %+.1f", got[2] - shown[k][2], got[1] - shown[k][1], got[0] - shown[k][0]);
            std::fflush(stdout);
        }
        std::printf(" |\n");
        shared_session::release();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool video = false;
    int crf = 10, frameCount = 50;
    std::string cropDir, only;
    std::vector<std::string> models;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--video")
            video = true;
        else if (a == "--crops" && i + 1 < argc)
            cropDir = argv[++i];
        else if (a == "--crf" && i + 1 < argc)
            crf = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--frames" && i + 1 < argc)
            frameCount = std::max(2, std::atoi(argv[++i]));
        else if (!a.empty() && a[0] != '-')
            models.push_back(a);
        else {
            std::fprintf(stderr, "usage: lumitra_quality_bench [--video] [--crops DIR] [--crf N] [--frames N] "
                                 "[--only TEXT] MODEL.onnx...\n");
            return 2;
        }
    }
    std::string templ = (std::filesystem::temp_directory_path() / "lumitra-quality-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        return 1;
    const std::string dir = templ;
    if (!cropDir.empty())
        std::filesystem::create_directories(cropDir);

    std::vector<Row> rows;
    const cv::Size sizes[] = {{960, 540}, {1280, 720}, {1920, 1080}};
    for (int i = 0; i < 3; ++i) {
        const cv::Size s = sizes[i];
        rows.push_back({std::to_string(s.width) + "x" + std::to_string(s.height),
                        {mosaic(cv::Size(2 * s.width, 2 * s.height), 5 * i)}});
    }
    rows.push_back({"3:2 photo 432x288", {centreCrop("building.jpg", cv::Size(864, 576))}});
    rows.push_back({"4:3 photo 640x480", {centreCrop("aloeL.jpg", cv::Size(1280, 960))}});
    // Sources larger than the model input (1920x1080), the original the size
    // of the result (1.5 times the source where the result is smaller).
    rows.push_back(largeRow("2560x1440 x2", {5120, 2880}, {2560, 1440}, ScaleX2, 2));
    rows.push_back(largeRow("2560x1440 x1.5 (4K)", {3840, 2160}, {2560, 1440}, ScaleX1_5, 4));
    rows.push_back(largeRow("2000x1333 x2", {4000, 2666}, {2000, 1333}, ScaleX2, 6));
    rows.push_back(largeRow("2000x1333 x1.5", {3000, 2000}, {2000, 1333}, ScaleX1_5, 8));
    rows.push_back(largeRow("2000x1333 2K", {2560, 1706}, {2000, 1333}, Scale2K, 10));
    rows.push_back(largeRow("2000x1333 4K", {3840, 2559}, {2000, 1333}, Scale4K, 12));
    rows.push_back(largeRow("2400x1000 x2", {4800, 2000}, {2400, 1000}, ScaleX2, 1));
    rows.push_back(largeRow("3840x2160 4K (own size)", {3840, 2160}, {3840, 2160}, Scale4K, 3));
    rows.push_back(largeRow("3840x2160 2K", {5760, 3240}, {3840, 2160}, Scale2K, 7));
    if (video) {
        for (int i = 0; i < 3; ++i) {
            const cv::Size s = sizes[i];
            const cv::Mat canvas = mosaic(cv::Size(2 * s.width + 2 * frameCount, 2 * s.height), 3 + 5 * i);
            Row r{"clip " + std::to_string(s.width) + "x" + std::to_string(s.height), {}, true};
            for (int f = 0; f < frameCount; ++f)
                r.originals.push_back(canvas(cv::Rect(2 * f, 0, 2 * s.width, 2 * s.height)).clone());
            rows.push_back(std::move(r));
        }
        // A clip larger than the model input at x1.5: the original at 4K.
        const cv::Size original(3840, 2160);
        const cv::Mat canvas = mosaic(cv::Size(original.width + 3 * frameCount, original.height), 9);
        Row r{"clip 2560x1440 x1.5 (4K)", {}, true, ScaleX1_5, {2560, 1440}};
        for (int f = 0; f < frameCount; ++f)
            r.originals.push_back(canvas(cv::Rect(3 * f, 0, original.width, original.height)).clone());
        rows.push_back(std::move(r));
    }

    std::printf("source | method | luma PSNR | luma SSIM | mean delta E | overshoot mean / p99\n"
                "|---|---|---|---|---|---|\n");
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        if (row.name.find(only) == std::string::npos)
            continue;
        const char* name = row.name.c_str();
        const std::string stem = dir + "/row" + std::to_string(r);
        const cv::Size sourceSize = row.source.empty()
                                        ? cv::Size(row.originals[0].cols / 2, row.originals[0].rows / 2)
                                        : row.source;
        const cv::Size target = SRWorker::targetOutputSize(sourceSize.width, sourceSize.height, row.scale, row.video);
        std::vector<cv::Mat> sources, references;
        for (const cv::Mat& o : row.originals) {
            sources.push_back(resized(o, sourceSize));
            references.push_back(resized(o, target));
        }
        const std::string sourcePath = stem + (row.video ? "_source.mp4" : "_source.png");
        if (row.video) {
            if (!writeFrames(sourcePath, sources, crf)) {
                std::fprintf(stderr, "quality_bench: cannot write %s\n", sourcePath.c_str());
                return 1;
            }
            sources = readFrames(sourcePath); // what the job reads
        } else {
            cv::imwrite(sourcePath, sources[0]);
        }

        std::vector<cv::Mat> cropResults;
        std::vector<std::string> cropLabels;
        for (const std::string& modelPath : models) {
            char err[512] = {};
            SrSession* session = sr_session_create(modelPath.c_str(), 0, nullptr, 0, err, sizeof err);
            if (!session) {
                std::fprintf(stderr, "quality_bench: cannot load %s: %s\n", modelPath.c_str(), err);
                return 1;
            }
            shared_session::install(session);
            const std::string label = std::filesystem::path(modelPath).stem().string();
            Scores s;
            cv::Mat shown;
            if (row.video) {
                const std::string out = stem + "_job.mp4";
                if (job(sourcePath, out, row.scale, crf)) {
                    const std::vector<cv::Mat> frames = readFrames(out);
                    s = judgeFrames(frames, references);
                    if (!frames.empty())
                        shown = frames[frames.size() / 2];
                }
            } else {
                if (job(sourcePath, stem + "_job.png", row.scale))
                    shown = cv::imread(stem + "_job.png", cv::IMREAD_COLOR);
                if (!shown.empty() && shown.size() == target)
                    s = judge(shown, references[0]);
            }
            shared_session::release();
            if (shown.empty() || shown.size() != target) {
                std::printf("| %s | %s | failed | | | |\n", name, label.c_str());
                continue;
            }
            printScores(name, label, s);
            cropResults.push_back(shown);
            cropLabels.push_back(label);
        }

        const struct {
            const char* label;
            int interpolation;
        } plain[] = {{"Lanczos", cv::INTER_LANCZOS4}, {"bicubic", cv::INTER_CUBIC}};
        for (const auto& p : plain) {
            std::vector<cv::Mat> results;
            for (const cv::Mat& src : sources)
                results.push_back(resized(src, target, p.interpolation));
            if (row.video) {
                const std::string out = stem + "_" + p.label + ".mp4";
                if (!writeFrames(out, results, crf)) {
                    std::fprintf(stderr, "quality_bench: cannot write %s\n", out.c_str());
                    return 1;
                }
                results = readFrames(out);
            }
            printScores(name, p.label, judgeFrames(results, references));
            if (!results.empty()) {
                cropResults.push_back(results[results.size() / 2]);
                cropLabels.push_back(p.label);
            }
        }
        if (!cropDir.empty()) {
            std::string file = row.name;
            for (char& c : file)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            saveCrops(cropDir + "/" + file + ".png", references[references.size() / 2], cropResults, cropLabels);
        }
    }
    if (video && std::string("video colour").find(only) != std::string::npos)
        videoColourRow(models, dir, crf);
    std::filesystem::remove_all(dir);
    return 0;
}
