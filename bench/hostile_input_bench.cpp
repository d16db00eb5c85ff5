// What refusing a crafted picture file costs: for each file, made here from
// a few hundred bytes with a header that declares a huge picture, the time
// and the peak resident memory of the image job's reading (header, then
// decoding only what fits) and of media detection on the window's thread
// (the same file under a name with no listed suffix). Each call runs in a
// process of its own, so that its peak memory is its own. Prints figures
// only; a real 12-megapixel photo is read the same way for comparison, as
// JPEG and as a TIFF of 32-bit floating-point samples (decoded at that
// depth, then brought to 8 bits), with the memory their headers declare.
#include "crafted_images.h"
#include "image_io.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Measured {
    double ms = -1;
    double peakMb = -1;
    std::string outcome;
};

// Runs `call` in a child process; its wall time, its outcome text and the
// child's peak resident memory.
Measured inChild(const std::function<std::string()>& call)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string outcome = call();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const std::string line = std::to_string(ms) + " " + outcome;
        (void)!::write(pipeFds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Measured m;
    const size_t space = line.find(' ');
    if (space != std::string::npos) {
        m.ms = std::stod(line.substr(0, space));
        m.outcome = line.substr(space + 1);
    } else {
        m.outcome = "child failed";
    }
    m.peakMb = usage.ru_maxrss / 1024.0;
    return m;
}

// An uncompressed little-endian TIFF of 32-bit floating-point RGB samples
// (OpenCV writes floating-point TIFFs in LogLuv instead).
QByteArray floatTiff(const cv::Mat& rgb32f)
{
    QByteArray file("II*\0", 4);
    const auto put = [&file](uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k)
            file += char(value >> (8 * k));
    };
    const uint32_t w = uint32_t(rgb32f.cols), h = uint32_t(rgb32f.rows);
    const uint32_t entries = 10;
    const uint32_t directory = 8, extra = directory + 2 + entries * 12 + 4; // three SHORTs each, twice
    const uint32_t data = extra + 12;
    put(directory, 4);
    put(entries, 2);
    const uint32_t tags[entries][4] = {
        {256, 4, 1, w},    {257, 4, 1, h}, {258, 3, 3, extra}, {259, 3, 1, 1},          {262, 3, 1, 2},
        {273, 4, 1, data}, {277, 3, 1, 3}, {278, 4, 1, h},     {279, 4, 1, w * h * 12}, {339, 3, 3, extra + 6},
    };
    for (const auto& t : tags) {
        put(t[0], 2);
        put(t[1], 2);
        put(t[2], 4);
        put(t[3], t[1] == 3 && t[2] == 1 ? 2 : 4);
        if (t[1] == 3 && t[2] == 1)
            put(0, 2);
    }
    put(0, 4);
    for (uint32_t v : {32u, 32u, 32u, 3u, 3u, 3u})
        put(v, 2);
    for (int y = 0; y < rgb32f.rows; ++y)
        file.append(reinterpret_cast<const char*>(rgb32f.ptr<float>(y)), int(w * 12));
    return file;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    cv::Mat photo(3000, 4000, CV_8UC3);
    cv::randu(photo, 0, 256);
    cv::Mat floatPhoto;
    photo.convertTo(floatPhoto, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(floatPhoto, floatPhoto, cv::COLOR_BGR2RGB);
    std::vector<Case> cases = {
        {"PNG declaring 60000x60000", crafted::pngDeclaring(60000, 60000)},
        {"progressive JPEG declaring 65500x65500", crafted::jpegDeclaring(65500, 65500, true)},
        {"progressive JPEG declaring 30000x30000", crafted::jpegDeclaring(30000, 30000, true)},
        {"baseline JPEG declaring 30000x30000", crafted::jpegDeclaring(30000, 30000, false)},
        {"RGBA PNG cut at 60%", crafted::cutTransparent(".png", 60)},
        {"WebP with alpha cut at 60%", crafted::cutTransparent(".webp", 60)},
        {"real 4000x3000 JPEG (for comparison)", crafted::encoded(photo, ".jpg")},
        {"real 4000x3000 TIFF of 32-bit floats", floatTiff(floatPhoto)},
    };
    photo.release();
    floatPhoto.release();
    // The files are on disk, and their bytes let go of, before any call is
    // measured: each child starts from the same memory.
    std::vector<qsizetype> sizes;
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        const char* suffix = QByteArray(c.name).contains("TIFF") ? "tif" : c.name[0] == 'P' ? "png" : "jpg";
        write(dir.filePath(QStringLiteral("case%1.%2").arg(i).arg(QLatin1String(suffix))), c.bytes);
        write(dir.filePath(QStringLiteral("case%1.dat").arg(i)), c.bytes);
        sizes.push_back(c.bytes.size());
        c.bytes = QByteArray();
    }
    std::printf("| file | bytes | call | outcome | wall ms | peak MB |\n|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const char* suffix = QByteArray(c.name).contains("TIFF") ? "tif" : c.name[0] == 'P' ? "png" : "jpg";
        const QString listed = dir.filePath(QStringLiteral("case%1.%2").arg(i).arg(QLatin1String(suffix)));
        const QString unlisted = dir.filePath(QStringLiteral("case%1.dat").arg(i));
        const Measured job = inChild([&] {
            const image_header::Declared d = image_io::declared(listed);
            const image_io::Decoded decoded = image_io::decode(listed);
            return decoded.tooLarge
                       ? "too large to open (" + std::to_string(d.width) + "x" + std::to_string(d.height) + ")"
                   : decoded.bgr.empty()
                       ? "cannot read (" + decoded.failure.toStdString() + ")"
                       : "decoded " + std::to_string(decoded.bgr.cols) + "x" + std::to_string(decoded.bgr.rows) +
                             ", declared " + std::to_string((d.decodeBytes + 999999) / 1000000) + " MB";
        });
        const Measured detect = inChild([&] {
            const MediaType kind = SRWorker::DetectMediaType(unlisted);
            return std::string(kind == Image ? "Image" : kind == Video ? "Video" : "Unknown");
        });
        for (const auto& [call, m] : {std::pair<const char*, const Measured&>{"image job's read", job},
                                      std::pair<const char*, const Measured&>{"media detection", detect}})
            std::printf("| %s | %lld | %s | %s | %.0f | %.0f |\n", c.name, static_cast<long long>(sizes[i]), call,
                        m.outcome.c_str(), m.ms, m.peakMb);
    }
    return 0;
}
