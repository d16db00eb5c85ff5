// One still image: decode, one inference step, resize to the target size,
// optionally write the result file.
#include "sr_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <exception>
#include <vector>

namespace {

cv::Mat decodeImage(const QString& path)
{
    cv::Mat image = cv::imread(path.toUtf8().toStdString(), cv::IMREAD_COLOR);
    if (!image.empty())
        return image;
    // Some paths the decoder cannot open by name still hold a readable file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 1)
        return image;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return image;
    const std::vector<uchar> buffer(bytes.cbegin(), bytes.cend());
    return cv::imdecode(buffer, cv::IMREAD_COLOR);
}

// Encodes by the name's suffix and replaces the output only once the whole
// file has been written: a temporary file in the same folder is renamed
// into place, and removed on any failure, so an existing file is never left
// half-written.
bool writeImage(const cv::Mat& image, const QString& outputPath)
{
    if (image.empty())
        return false;

    std::vector<uchar> encoded;
    try {
        const QString ext = QStringLiteral(".") + QFileInfo(outputPath).suffix().toLower();
        if (!cv::imencode(ext.toUtf8().toStdString(), image, encoded) || encoded.empty())
            return false;
    } catch (const cv::Exception&) {
        return false;  // no encoder for this suffix
    }

    const QFileInfo info(outputPath);
    const QString folder = info.absolutePath();
    if (!QDir(folder).exists() && !QDir(folder).mkpath(QStringLiteral(".")))
        return false;

    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 size = static_cast<qint64>(encoded.size());
    if (file.write(reinterpret_cast<const char*>(encoded.data()), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

void SRWorker::processImage()
{
    SrSession* session = loadEngine(5);
    if (!session)
        return;

    emit progress(20, QStringLiteral("Reading image..."));
    const cv::Mat source = decodeImage(job.inputPath);
    if (source.empty()) {
        emit errorOccurred(QStringLiteral("Cannot read image: ") + job.inputPath);
        return;
    }

    SRContextPtr context = createContext(session);

    emit progress(30, QStringLiteral("Running super-resolution..."));
    std::vector<uint16_t> prevLR, prevHR, curLR, curHR;
    const auto t0 = std::chrono::steady_clock::now();
    const cv::Mat output =
        superResolve(*context, session, source, true, prevLR, prevHR, curLR, curHR);
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() / 1e9;
    context.reset();

    emit progress(85, QStringLiteral("Post-processing..."));
    const cv::Size target = targetOutputSize(source.cols, source.rows, job.scale, false);
    cv::Mat result;
    fitToTarget(output, target, result);

    const QImage sourceImage = bgrMatToQImage(source);
    const QImage resultImage = bgrMatToQImage(result);

    const QString outputPath = job.outputPath;
    if (!outputPath.isEmpty() && !writeImage(result, outputPath)) {
        emit errorOccurred(QStringLiteral("Failed to write output image: ") + outputPath);
        return;
    }

    const QString time = QString::number(seconds, 'f', 2);
    emit progress(100, QStringLiteral("Done in %1s").arg(time));
    emit statusChanged(QStringLiteral("Done. %1×%2 → %3×%4, %5s")
                           .arg(source.cols)
                           .arg(source.rows)
                           .arg(result.cols)
                           .arg(result.rows)
                           .arg(time));
    emit imageFinished(sourceImage, resultImage, outputPath);
}
