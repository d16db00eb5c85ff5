// The kind of an input file: by its suffix, else by opening the file itself.
#include "image_io.h"
#include "media_files.h"
#include "sr_worker.h"

#include <QFileInfo>
#include <QStringList>

#include <opencv2/videoio.hpp>

#include <exception>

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

    // Unlisted suffix: probe the file itself, first as a video (opened as
    // every video is), then as a picture. Only a regular file is read.
    if (!media_files::isRegularFile(path))
        return Unknown;
    try {
        cv::VideoCapture capture;
        cv::Mat frame;
        if (media_files::openVideo(capture, path) && capture.read(frame) && !frame.empty())
            return Video;
    } catch (const std::exception&) {
        // not a video the library can read
    }
    // Decoded as the image job decodes: never a picture too large to hold,
    // and no exception of the decoder's.
    if (!image_io::decode(QFileInfo(path).absoluteFilePath()).bgr.empty())
        return Image;
    return Unknown;
}
