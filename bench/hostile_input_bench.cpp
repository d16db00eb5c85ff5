// What refusing a crafted picture file costs: for each file, made here from
// a few hundred bytes with a header that declares a huge picture, the time
// and the peak resident memory of the image job's reading (header, then
// decoding only what fits) and of media detection on the window's thread
// (the same file under a name with no listed suffix). Each call runs in a
// process of its own, so that its peak memory is its own. Prints figures
// only; a real 12-megapixel photo is read the same way for comparison.
#include "crafted_images.h"
#include "image_io.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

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
    const std::vector<Case> cases = {
        {"PNG declaring 60000x60000", crafted::pngDeclaring(60000, 60000)},
        {"progressive JPEG declaring 65500x65500", crafted::jpegDeclaring(65500, 65500, true)},
        {"progressive JPEG declaring 30000x30000", crafted::jpegDeclaring(30000, 30000, true)},
        {"baseline JPEG declaring 30000x30000", crafted::jpegDeclaring(30000, 30000, false)},
        {"RGBA PNG cut at 60%", crafted::cutTransparent(".png", 60)},
        {"WebP with alpha cut at 60%", crafted::cutTransparent(".webp", 60)},
        {"real 4000x3000 JPEG (for comparison)", crafted::encoded(photo, ".jpg")},
    };
    std::printf("| file | bytes | call | outcome | wall ms | peak MB |\n|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString listed = dir.filePath(QStringLiteral("case%1.%2").arg(i).arg(c.name[0] == 'P' ? "png" : "jpg"));
        const QString unlisted = dir.filePath(QStringLiteral("case%1.dat").arg(i));
        write(listed, c.bytes);
        write(unlisted, c.bytes);
        const Measured job = inChild([&] {
            const image_header::Declared d = image_io::declared(listed);
            const image_io::Decoded decoded = image_io::decode(listed);
            return decoded.tooLarge
                       ? "too large to open (" + std::to_string(d.width) + "x" + std::to_string(d.height) + ")"
                   : decoded.bgr.empty()
                       ? std::string("cannot read")
                       : "decoded " + std::to_string(decoded.bgr.cols) + "x" + std::to_string(decoded.bgr.rows);
        });
        const Measured detect = inChild([&] {
            const MediaType kind = SRWorker::DetectMediaType(unlisted);
            return std::string(kind == Image ? "Image" : kind == Video ? "Video" : "Unknown");
        });
        for (const auto& [call, m] : {std::pair<const char*, const Measured&>{"image job's read", job},
                                      std::pair<const char*, const Measured&>{"media detection", detect}})
            std::printf("| %s | %lld | %s | %s | %.0f | %.0f |\n", c.name, static_cast<long long>(c.bytes.size()), call,
                        m.outcome.c_str(), m.ms, m.peakMb);
    }
    return 0;
}
