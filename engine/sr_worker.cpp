#include "sr_worker.h"

#include "h264_mp4_writer.h"
#include "image_io.h"
#include "job_memory.h"
#include "media_files.h"
#include "output_file.h"
#include "scope_exit.h"
#include "thread_signal_stack.h"

#include <QFile>
#include <QFileInfo>

#include <cxxabi.h>

#include <exception>

namespace {

// An input that exists but is no regular file (a FIFO, a device, a folder):
// opening it to decode could block or read without end.
bool existsButIsNoRegularFile(const QString& path)
{
    return QFileInfo::exists(path) && !media_files::isRegularFile(path);
}

// Why a video job cannot write its result under the output's name, checked
// before the job starts: the name picks a container that cannot hold the
// H.264 video (a still picture's, when an input of an unlisted suffix was
// read as a video). Empty when it can.
QString videoOutputNameRefusal(const QString& outputPath)
{
    if (outputPath.isEmpty() || H264Mp4Writer::takesName(outputPath.toUtf8().toStdString()))
        return QString();
    const QString suffix = QFileInfo(outputPath).suffix();
    return QStringLiteral("Cannot open output video writer: %1: the input is read as a video, and its H.264 result "
                          "cannot be stored in %2 (name the output .mp4)")
        .arg(outputPath,
             suffix.isEmpty() ? QStringLiteral("a file without a suffix") : QStringLiteral("a .%1 file").arg(suffix));
}

// Why a picture job cannot write its result under the output's name,
// checked before the job starts: the suffix names no format the encoders
// write (a video's, an unknown one, none). Empty when it can.
QString pictureOutputNameRefusal(const QString& outputPath)
{
    if (outputPath.isEmpty() || image_io::writesName(outputPath))
        return QString();
    const QString suffix = QFileInfo(outputPath).suffix();
    const QString as = suffix.isEmpty()                             ? QStringLiteral("a file without a suffix")
                       : videoSuffixes().contains(suffix.toLower()) ? QStringLiteral("a video (.%1)").arg(suffix)
                                                                    : QStringLiteral("a .%1 file").arg(suffix);
    return QStringLiteral("Cannot write output image: %1: the input is a picture, and its result cannot be written as "
                          "%2; pictures are written as %3")
        .arg(outputPath, as, image_io::writtenFormats());
}

} // namespace

QList<float> SRParams::defaultModelParams()
{
    static const float values[] = {-0.0646008f, 0.246852f, 0.188742f, 0.106114f, 0.303336f, 0.442709f};
    QList<float> list;
    list.reserve(6);
    for (float v : values)
        list.append(v);
    return list;
}

SuperResolver::Settings SRParams::modelSettings() const
{
    return {{modelParams.cbegin(), modelParams.cend()}, sceneChangeValue, denoise};
}

SRWorker::SRWorker(QObject* parent) : QObject(parent)
{}

SRWorker::~SRWorker() = default;

void SRWorker::setParams(const SRParams& params)
{
    job = params;
}

void SRWorker::start()
{
    // cancelRequested is deliberately not cleared here: each job has a fresh
    // worker, so a cancel that arrived before start() belongs to this job.
    ThreadSignalStack signalStack; // a stack overflow here still leaves a crash file
    ScopeExit emitFinished([this] { emit finished(); });
    ScopeExit letGoOfTheSession([this] { sessionHold.reset(); });
    try {
        // Nothing is written when the result would replace its own source.
        if (!job.outputPath.isEmpty() && media_files::sameFile(job.inputPath, job.outputPath)) {
            emit errorOccurred(QStringLiteral(
                "Output path must be different from input path (overwriting source file is forbidden)."));
            return;
        }
        // Nor does it take the place of a device, a FIFO or a folder.
        if (!job.outputPath.isEmpty() && !OutputFile::mayReplace(QFile::encodeName(job.outputPath).toStdString())) {
            emit errorOccurred(QStringLiteral("Output must be a regular file: ") + job.outputPath);
            return;
        }
        const MediaType type = DetectMediaType(job.inputPath);
        if (type == Unknown)
            emit errorOccurred(QStringLiteral("Unknown media type: ") + job.inputPath);
        else if (existsButIsNoRegularFile(job.inputPath))
            emit errorOccurred(
                (type == Image ? QStringLiteral("Cannot read image: ") : QStringLiteral("Cannot open video: ")) +
                job.inputPath);
        else if (const QString refusal =
                     type == Image ? pictureOutputNameRefusal(job.outputPath) : videoOutputNameRefusal(job.outputPath);
                 !refusal.isEmpty())
            emit errorOccurred(refusal);
        else if (type == Image)
            processImage();
        else
            processVideo();
    } catch (abi::__forced_unwind&) {
        throw; // thread termination unwinds through here; it must go on
    } catch (...) {
        emit errorOccurred(exceptionText(std::current_exception()));
    }
}

SRWorker::SRContextPtr SRWorker::createContext(SrSession* session)
{
    return std::make_unique<SRContext>(session, job.modelSettings());
}

cv::Mat SRWorker::superResolve(SRContext& context, SrSession*, const cv::Mat& bgr, bool reset,
                               const std::vector<uint16_t>& prevLR, const std::vector<uint16_t>& prevHR,
                               std::vector<uint16_t>& curLR, std::vector<uint16_t>& curHR)
{
    return context.run(bgr, reset, prevLR, prevHR, curLR, curHR);
}

QString SRWorker::exceptionText(const std::exception_ptr& error)
{
    // A library's allocation failure is told in the program's words.
    if (job_memory::isShortage(error))
        return job_memory::ranOut(QStringLiteral("processing"));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QStringLiteral("Exception: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("Unknown exception in SRWorker");
    }
}

void SRWorker::cancel()
{
    cancelRequested.store(true, std::memory_order_relaxed);
}
