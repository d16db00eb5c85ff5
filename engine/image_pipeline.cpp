// One still image: decode, one inference step, resize to the target size,
// optionally write the result file.
//
// Memory: the source stays in 8 bits (the inference step reduces it to the
// model's input size before any float copy), the model's state is let go
// after its one step, the result is made once at the target size inside the
// image handed to the window, and both images reach the window without
// further copies. An output that this process could not hold is refused
// before anything of its size is allocated.
#include "image_io.h"
#include "sr_worker.h"

#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// A "key: <n> kB" line of /proc/self/status, in bytes (0 when absent).
uint64_t ownStatusBytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toULongLong() * 1024u;
    }
    return 0;
}

// What this process can still take: the machine's physical memory, less
// where an address-space or data limit leaves less room above what the
// process already uses.
uint64_t memoryThisProcessCanHold()
{
    uint64_t limit = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE));
    const struct {
        int resource;
        const char* inUse;
    } limits[] = {{RLIMIT_AS, "VmSize:"}, {RLIMIT_DATA, "VmData:"}};
    for (const auto& l : limits) {
        struct rlimit r {};
        if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
            continue;
        const uint64_t used = ownStatusBytes(l.inUse);
        limit = std::min<uint64_t>(limit, r.rlim_cur > used ? r.rlim_cur - used : 0);
    }
    return limit;
}

QString megabytes(uint64_t bytes)
{
    return QString::number((bytes + 999999) / 1000000);
}

// The decoded input: 8-bit BGR, with its alpha plane only when the output
// keeps one.
struct Source {
    cv::Mat bgr;        // empty when the file cannot be decoded
    cv::Mat alpha;      // empty for an opaque picture or an output without alpha
    std::string damage; // what was wrong with a file that decoded only in part
};

// Decodes the input. A transparent picture keeps its alpha channel, scaled
// with the picture, when the output format stores one; otherwise it is laid
// on white first, as it would be shown, and processed like any other.
Source readSource(const QString& inputPath, const QString& outputPath)
{
    image_io::Decoded decoded = image_io::decode(inputPath);
    Source source{std::move(decoded.bgr), std::move(decoded.alpha), std::move(decoded.damage)};
    if (source.bgr.empty() || source.alpha.empty())
        return source;
    if (outputPath.isEmpty() || !image_io::formatKeepsAlpha(outputPath)) {
        image_io::compositeOnWhite(source.bgr, source.alpha);
        source.alpha.release();
    }
    return source;
}

// The refusal of an output that this process could not hold: the result,
// and with alpha its plane and the BGRA picture that is written. Empty when
// it fits.
QString memoryShortfall(const cv::Size& target, bool withAlpha)
{
    const uint64_t pixels = uint64_t(target.width) * uint64_t(target.height);
    const uint64_t needed = pixels * (withAlpha ? 3u + 1u + 4u : 3u);
    const uint64_t available = memoryThisProcessCanHold();
    if (needed <= available)
        return QString();
    return QStringLiteral("Output image too large: %1×%2 needs %3 MB of memory, "
                          "more than this machine can hold (%4 MB)")
        .arg(target.width)
        .arg(target.height)
        .arg(megabytes(needed))
        .arg(megabytes(available));
}

// An image of the target size whose pixels the result is made in, so that
// the window receives it without a further copy.
QImage resultImageOfSize(const cv::Size& target)
{
    QImage image(target.width, target.height, QImage::Format_RGB888);
    if (image.isNull())
        throw std::bad_alloc();
    return image;
}

// Writes the result, with its alpha plane when it has one. Returns the
// failure's text, empty on success.
QString writeResult(const cv::Mat& result, const cv::Mat& resultAlpha, const QString& outputPath)
{
    if (resultAlpha.empty())
        return image_io::write(result, outputPath);
    cv::Mat bgra;
    cv::Mat planes[] = {result, resultAlpha};
    bgra.create(result.size(), CV_8UC4);
    const int fromTo[] = {0, 0, 1, 1, 2, 2, 3, 3};
    cv::mixChannels(planes, 2, &bgra, 1, fromTo, 4);
    return image_io::write(bgra, outputPath);
}

// The source as the window shows it, taking over its pixels; the result
// (the pixels of the window's result image) is turned the same way in
// place. A transparent picture is shown as it would look on white.
QImage showForTheWindow(Source& source, cv::Mat& result, const cv::Mat& resultAlpha)
{
    if (!source.alpha.empty()) {
        image_io::compositeOnWhite(source.bgr, source.alpha);
        image_io::compositeOnWhite(result, resultAlpha);
    }
    image_io::swapRedBlue(result);
    return image_io::adoptAsRgbImage(std::move(source.bgr));
}

} // namespace

void SRWorker::processImage()
{
    SrSession* session = loadEngine(5);
    if (!session)
        return;

    emit progress(20, QStringLiteral("Reading image..."));
    const QString outputPath = job.outputPath;
    Source source = readSource(job.inputPath, outputPath);
    if (source.bgr.empty()) {
        emit errorOccurred(QStringLiteral("Cannot read image: ") + job.inputPath);
        return;
    }
    if (!source.damage.empty()) {
        emit statusChanged(QStringLiteral("⚠ Warning: the image file is damaged or incomplete (%1); "
                                          "processing what could be decoded")
                               .arg(QString::fromLocal8Bit(source.damage.c_str())));
    }
    const cv::Size sourceSize = source.bgr.size();
    const cv::Size target = targetOutputSize(sourceSize.width, sourceSize.height, job.scale, false);
    const QString shortfall = memoryShortfall(target, !source.alpha.empty());
    if (!shortfall.isEmpty()) {
        emit errorOccurred(shortfall);
        return;
    }

    // The model, once. Its state (the input and the result as float16) is
    // of no use after this one step and is let go before the result is made.
    SRContextPtr context = createContext(session);
    emit progress(30, QStringLiteral("Running super-resolution..."));
    cv::Mat output;
    double seconds = 0.0;
    {
        std::vector<uint16_t> noState, curLR, curHR;
        const auto t0 = std::chrono::steady_clock::now();
        output = superResolve(*context, session, source.bgr, true, noState, noState, curLR, curHR);
        const auto t1 = std::chrono::steady_clock::now();
        seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() / 1e9;
    }
    context.reset();

    // The result at the target size.
    emit progress(85, QStringLiteral("Post-processing..."));
    QImage resultImage = resultImageOfSize(target);
    cv::Mat result(target.height, target.width, CV_8UC3, resultImage.bits(), size_t(resultImage.bytesPerLine()));
    {
        cv::Mat fitted = result;
        fitToTarget(output, target, fitted);
        if (fitted.data != result.data)
            fitted.copyTo(result);
    }
    output.release();
    cv::Mat resultAlpha;
    if (!source.alpha.empty())
        fitToTarget(source.alpha, target, resultAlpha);

    if (!outputPath.isEmpty()) {
        const QString failure = writeResult(result, resultAlpha, outputPath);
        if (!failure.isEmpty()) {
            emit errorOccurred(failure);
            return;
        }
    }

    // The report.
    const QImage sourceImage = showForTheWindow(source, result, resultAlpha);
    const QString time = QString::number(seconds, 'f', 2);
    emit progress(100, QStringLiteral("Done in %1s").arg(time));
    emit statusChanged(QStringLiteral("Done. %1×%2 → %3×%4, %5s")
                           .arg(sourceSize.width)
                           .arg(sourceSize.height)
                           .arg(target.width)
                           .arg(target.height)
                           .arg(time));
    emit imageFinished(sourceImage, resultImage, outputPath);
}
