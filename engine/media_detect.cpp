// The kind of an input file: by its suffix, else by opening the file itself.
#include "image_io.h"
#include "sr_worker.h"

#include <QFileInfo>
#include <QStringList>

#include <opencv2/videoio.hpp>

#include <sys/stat.h>

const QStringList& imageSuffixes()
{
    static const QStringList list{QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                  QStringLiteral("bmp"),  QStringLiteral("tif"), QStringLiteral("tiff"),
                                  QStringLiteral("webp"), QStringLiteral("ppm")};
    return list;
}

const QStringList& videoSuffixes()
{
    static const QStringList list{QStringLiteral("mp4"), QStringLiteral("mov"),  QStringLiteral("mkv"),
                                  QStringLiteral("avi"), QStringLiteral("webm"), QStringLiteral("m4v"),
                                  QStringLiteral("flv"), QStringLiteral("wmv"),  QStringLiteral("mpg"),
                                  QStringLiteral("mpeg")};
    return list;
}

MediaType SRWorker::DetectMediaType(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (imageSuffixes().contains(suffix))
        return Image;
    if (videoSuffixes().contains(suffix))
        return Video;

    // Unlisted suffix: probe the file itself. The probe uses the FFmpeg back
    // end only (other back ends read a name as a pipeline description), with
    // an absolute path, which FFmpeg opens as a plain file and never as a
    // protocol URL. FFmpeg reads a name holding "%" as the pattern of an
    // image sequence ("%03d", "%*") instead of the file, so such a name is
    // not probed as a video.
    const std::string file = QFileInfo(path).absoluteFilePath().toUtf8().toStdString();
    // Only a regular file is probed: opening a FIFO would wait for a writer
    // (on the window's thread, when it imports) and a device may never end.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Unknown;
    if (file.find('%') == std::string::npos) {
        try {
            cv::VideoCapture capture(file, cv::CAP_FFMPEG);
            cv::Mat frame;
            if (capture.isOpened() && capture.read(frame) && !frame.empty())
                return Video;
        } catch (const std::exception&) {
            // not a video the library can read
        }
    }
    // Decoded as the image job decodes: never a picture too large to hold,
    // and no exception of the decoder's.
    if (!image_io::decode(QFileInfo(path).absoluteFilePath()).bgr.empty())
        return Image;
    return Unknown;
}
