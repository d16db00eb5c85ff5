// The kind of an input file: by its suffix, else by opening the file itself.
#include "media_files.h"
#include "sr_worker.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <exception>
#include <string>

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
        const std::string file = QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
        if (!cv::imread(file, cv::IMREAD_COLOR).empty())
            return Image;
    } catch (const std::exception&) {
        // A file OpenCV fails on is no media it can read.
    }
    return Unknown;
}
