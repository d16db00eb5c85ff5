// One still image: decode, one inference step, resize to the target size
// (with the source's own detail put back when the model saw it reduced),
// optionally write the result file.
//
// Memory: the source stays in 8 bits (the inference step reduces it to the
// model's input size before any float copy), the model's state is let go
// after its one step, the result is made once at the target size inside the
// image handed to the window (the source's detail is put back there, with
// buffers no larger than the source), and both images reach the window
// without further copies. A job that this process could not hold is refused by what
// the file's header declares, before anything is decoded.
#include "image_io.h"
#include "job_memory.h"
#include "process_memory.h"
#include "source_detail.h"
#include "super_resolver.h"
#include "sr_worker.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The decoded input: 8-bit BGR, with its alpha plane only when the output
// keeps one.
struct Source {
    cv::Mat bgr;           // empty when the file cannot be decoded
    cv::Mat alpha;         // empty for an opaque picture or an output without alpha
    std::string damage;    // what was wrong with a file that decoded only in part
    bool tooLarge = false; // not decoded: larger than the decoder or the memory left takes
    QString failure;       // why it was not decoded (image_io::whyNotDecoded)
};

// The job's text for a picture that is not decoded, for the reason `why`.
QString notDecoded(const QString& inputPath, const QString& why, bool tooLarge)
{
    return tooLarge ? QStringLiteral("Image too large to open: ") + why
                    : QStringLiteral("Cannot read image: %1: %2").arg(inputPath, why);
}

// What the job's step takes beside the pictures: the buffers of the model
// step and what the model's run adds to the process.
struct StepMemory {
    uint64_t buffers = 0;
    uint64_t run = 0;
};

// What the header declares, checked before anything is decoded: the job
// would hold the decoded source, the result (with alpha its plane and the
// BGRA picture that is written), the model step's own buffers, what the
// model's run takes and, for a source larger than the model input, what
// putting its detail back takes. Empty when the job fits; otherwise the
// refusal.
QString refusalByHeader(const image_header::Declared& header, const QString& inputPath, const QString& outputPath,
                        int scale, const StepMemory& step, const cv::Size& modelInput)
{
    const process_memory::Room room = process_memory::available();
    bool tooLarge = false;
    if (const QString why = image_io::whyNotDecoded(header, room, tooLarge); !why.isEmpty())
        return notDecoded(inputPath, why, tooLarge);
    const uint64_t available = room.bytes;
    const bool withAlpha = header.alpha && !outputPath.isEmpty() && image_io::formatKeepsAlpha(outputPath);
    const cv::Size target = SRWorker::targetOutputSize(int(header.width), int(header.height), scale, false);
    const uint64_t pixels = uint64_t(target.width) * uint64_t(target.height);
    const uint64_t result = pixels * (withAlpha ? 3u + 1u + 4u : 3u);
    const uint64_t detail =
        source_detail::memory(cv::Size(int(header.width), int(header.height)), modelInput, target);
    const uint64_t pictures = header.decodeBytes + result + step.buffers + detail;
    // Too large an output is named as such; any other shortfall (the source,
    // the model's step and its run together) is the job's. Both name the
    // limit that leaves the least.
    if (result > available) {
        return QStringLiteral("Output image too large: %1×%2 needs %3 MB of memory, %4")
            .arg(target.width)
            .arg(target.height)
            .arg(job_memory::megabytes(pictures))
            .arg(job_memory::left(room));
    }
    if (const uint64_t needed = pictures + step.run; needed > available)
        return job_memory::refusal(needed, room);
    return QString();
}

// Decodes the input. A picture of another size than its header declared (a
// file replaced while it was read) was not checked and counts as unreadable.
// A transparent picture keeps its alpha channel, scaled with the picture,
// when the output format stores one; otherwise it is laid on white first, as
// it would be shown, and processed like any other.
Source readSource(const QString& inputPath, const QString& outputPath, const image_header::Declared& header)
{
    image_io::Decoded decoded = image_io::decode(inputPath);
    Source source{std::move(decoded.bgr), std::move(decoded.alpha), std::move(decoded.damage), decoded.tooLarge,
                  decoded.failure};
    if (!source.bgr.empty() &&
        uint64_t(source.bgr.cols) * uint64_t(source.bgr.rows) != uint64_t(header.width * header.height)) {
        source.bgr.release();
        source.failure = QStringLiteral("its picture is not the size its header declared (the file changed while "
                                        "it was read)");
    }
    if (source.bgr.empty() || source.alpha.empty())
        return source;
    if (outputPath.isEmpty() || !image_io::formatKeepsAlpha(outputPath)) {
        image_io::compositeOnWhite(source.bgr, source.alpha);
        source.alpha.release();
    }
    return source;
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
    const image_header::Declared header = image_io::declared(job.inputPath);
    const QString refusal = refusalByHeader(
        header, job.inputPath, outputPath, job.scale,
        {SuperResolver::stepMemory(session), shared_session::runMemory(session, shared_session::Runs::Still)},
        SuperResolver::inputSize(session));
    if (!refusal.isEmpty()) {
        emit errorOccurred(refusal);
        return;
    }
    Source source = readSource(job.inputPath, outputPath, header);
    if (source.bgr.empty()) {
        emit errorOccurred(notDecoded(job.inputPath, source.failure, source.tooLarge));
        return;
    }
    if (!source.damage.empty()) {
        emit statusChanged(QStringLiteral("⚠ Warning: the image file is damaged or incomplete (%1); "
                                          "processing what could be decoded")
                               .arg(QString::fromLocal8Bit(source.damage.c_str())));
    }
    const cv::Size sourceSize = source.bgr.size();
    const cv::Size target = targetOutputSize(sourceSize.width, sourceSize.height, job.scale, false);

    // The model, once. Its state (the input and the result as float16) is
    // of no use after this one step and is let go before the result is made.
    SRContextPtr context = createContext(session);
    const cv::Size modelInput = context->inputSize();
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
    source_detail::restore(source.bgr, modelInput, result);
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
