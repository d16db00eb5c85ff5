// One still image: decode, one inference step, resize to the target size,
// optionally write the result file.
//
// Memory: the source stays in 8 bits (the inference step reduces it to the
// model's input size before any float copy), the model's state is let go
// after its one step, the result is made once at the target size inside the
// image handed to the window, and both images reach the window without
// further copies. A job that this process could not hold is refused by what
// the file's header declares, before anything is decoded.
#include "image_io.h"
#include "process_memory.h"
#include "sr_worker.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

namespace {

QString megabytes(uint64_t bytes)
{
    return QString::number((bytes + 999999) / 1000000);
}

} // namespace

void SRWorker::processImage()
{
    SrSession* session = loadEngine(5);
    if (!session)
        return;

    emit progress(20, QStringLiteral("Reading image..."));
    // The header says what the job would hold: the decoded source, the
    // result (with alpha its plane and the BGRA picture that is written)
    // and the step's own buffers. A job this process could not hold is
    // refused before anything of its size is decoded or allocated.
    const QString cannotRead = QStringLiteral("Cannot read image: ") + job.inputPath;
    const image_header::Declared header = image_io::declared(job.inputPath);
    if (!header.known) {
        emit errorOccurred(cannotRead);
        return;
    }
    const QString tooLargeToOpen =
        QStringLiteral("Image too large to open: %1×%2").arg(header.width).arg(header.height);
    const uint64_t available = process_memory::room();
    if (!image_header::withinDecoderLimits(header) || header.decodeBytes > available) {
        emit errorOccurred(tooLargeToOpen);
        return;
    }
    if (!header.holdsPicture) {
        emit errorOccurred(cannotRead);
        return;
    }
    const QString outputPath = job.outputPath;
    {
        const bool withAlpha = header.alpha && !outputPath.isEmpty() && image_io::formatKeepsAlpha(outputPath);
        const cv::Size target = targetOutputSize(int(header.width), int(header.height), job.scale, false);
        const uint64_t pixels = uint64_t(target.width) * uint64_t(target.height);
        const uint64_t needed = header.decodeBytes + pixels * (withAlpha ? 3u + 1u + 4u : 3u) + stepMemory(session);
        if (needed > available) {
            emit errorOccurred(QStringLiteral("Output image too large: %1×%2 needs %3 MB of memory, "
                                              "more than this machine can hold (%4 MB)")
                                   .arg(target.width)
                                   .arg(target.height)
                                   .arg(megabytes(needed))
                                   .arg(megabytes(available)));
            return;
        }
    }

    image_io::Decoded decoded = image_io::decode(job.inputPath);
    cv::Mat source = std::move(decoded.bgr);
    if (decoded.tooLarge) {
        emit errorOccurred(tooLargeToOpen);
        return;
    }
    // A picture of another size than its header declared (a file replaced
    // while it was read) was not checked above.
    if (source.empty() || uint64_t(source.cols) * uint64_t(source.rows) != uint64_t(header.width * header.height)) {
        emit errorOccurred(cannotRead);
        return;
    }
    if (!decoded.damage.empty()) {
        emit statusChanged(QStringLiteral("⚠ Warning: the image file is damaged or incomplete (%1); "
                                          "processing what could be decoded")
                               .arg(QString::fromLocal8Bit(decoded.damage.c_str())));
    }

    // A transparent picture keeps its alpha channel, scaled with the
    // picture, when the output format stores one; otherwise it is laid on
    // white first, as it would be shown, and processed like any other.
    cv::Mat alpha = std::move(decoded.alpha);
    const bool keepAlpha = !alpha.empty() && !outputPath.isEmpty() && image_io::formatKeepsAlpha(outputPath);
    if (!alpha.empty() && !keepAlpha) {
        image_io::compositeOnWhite(source, alpha);
        alpha.release();
    }
    const cv::Size target = targetOutputSize(source.cols, source.rows, job.scale, false);

    SRContextPtr context = createContext(session);

    emit progress(30, QStringLiteral("Running super-resolution..."));
    cv::Mat output;
    double seconds = 0.0;
    {
        // The model's state (the input and the result as float16) is of no
        // use after this one step: it is let go before the result is made.
        std::vector<uint16_t> prevLR, prevHR, curLR, curHR;
        const auto t0 = std::chrono::steady_clock::now();
        output = superResolve(*context, session, source, true, prevLR, prevHR, curLR, curHR);
        const auto t1 = std::chrono::steady_clock::now();
        seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() / 1e9;
    }
    context.reset();

    emit progress(85, QStringLiteral("Post-processing..."));
    // The result is made in the pixels of the image the window receives.
    QImage resultImage(target.width, target.height, QImage::Format_RGB888);
    if (resultImage.isNull())
        throw std::bad_alloc();
    cv::Mat result(target.height, target.width, CV_8UC3, resultImage.bits(), size_t(resultImage.bytesPerLine()));
    {
        cv::Mat fitted = result;
        fitToTarget(output, target, fitted);
        if (fitted.data != result.data)
            fitted.copyTo(result);
    }
    output.release();

    cv::Mat resultAlpha;
    if (keepAlpha)
        fitToTarget(alpha, target, resultAlpha);

    if (!outputPath.isEmpty()) {
        QString failure;
        if (keepAlpha) {
            cv::Mat bgra;
            cv::Mat planes[] = {result, resultAlpha};
            bgra.create(result.size(), CV_8UC4);
            const int fromTo[] = {0, 0, 1, 1, 2, 2, 3, 3};
            cv::mixChannels(planes, 2, &bgra, 1, fromTo, 4);
            failure = image_io::write(bgra, outputPath);
        } else {
            failure = image_io::write(result, outputPath);
        }
        if (!failure.isEmpty()) {
            emit errorOccurred(failure);
            return;
        }
    }

    // The window shows a transparent picture as it would look on white.
    if (keepAlpha) {
        image_io::compositeOnWhite(source, alpha);
        image_io::compositeOnWhite(result, resultAlpha);
    }
    const int sourceWidth = source.cols;
    const int sourceHeight = source.rows;
    const QImage sourceImage = image_io::adoptAsRgbImage(std::move(source));
    image_io::swapRedBlue(result);

    const QString time = QString::number(seconds, 'f', 2);
    emit progress(100, QStringLiteral("Done in %1s").arg(time));
    emit statusChanged(QStringLiteral("Done. %1×%2 → %3×%4, %5s")
                           .arg(sourceWidth)
                           .arg(sourceHeight)
                           .arg(target.width)
                           .arg(target.height)
                           .arg(time));
    emit imageFinished(sourceImage, resultImage, outputPath);
}
