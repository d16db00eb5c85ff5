// The kind of an input file: by its suffix, else by opening the file itself.
#include "image_io.h"
#include "media_files.h"
#include "sr_worker.h"
#include "video_frame_reader.h"

#include <QFileInfo>
#include <QStringList>

#include <opencv2/core.hpp>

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

    // Unlisted suffix: probe the file itself, first as a video (read as the
    // job reads it), then as a picture. Only a regular file is read.
    if (!media_files::isRegularFile(path))
        return Unknown;
    try {
        VideoFrameReader reader;
        cv::Mat frame;
        if (reader.open(path) && reader.read(frame) && !frame.empty())
            return Video;
    } catch (const std::exception&) {
        // no memory for its first picture
    }
    // Decoded as the image job decodes: never a picture too large to hold,
    // and no exception of the decoder's.
    if (!image_io::decode(QFileInfo(path).absoluteFilePath()).bgr.empty())
        return Image;
    return Unknown;
}
