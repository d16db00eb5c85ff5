// The worker's pure rules: output size, media kind, image hand-over.
#include "media_files.h"
#include "named_pipe.h"
#include "sr_worker.h"
#include "video_frame_reader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

TEST(TargetOutputSize, Table)
{
    struct Case {
        int w, h, scale;
        bool even;
        int outW, outH;
    };
    const Case cases[] = {
        {1920, 1080, Scale2K, false, 2560, 1440},
        {1080, 1920, Scale4K, false, 2160, 3840},
        {4000, 3000, Scale2K, false, 2560, 1920}, // larger source is reduced
        {3, 3, ScaleX1_5, false, 5, 5},           // 4.5 rounds up
        {3, 3, ScaleX1_5, true, 4, 4},
        {1001, 1001, ScaleX1_5, true, 1502, 1502},
        {1001, 601, ScaleX2, true, 2002, 1202},
        {1001, 601, ScaleX1_5, true, 1502, 902},
        {0, -5, ScaleX2, false, 2, 2},
        {1, 1, ScaleSource, true, 2, 2},
        {1, 1, ScaleSource, false, 1, 1},
        {640, 480, 9, false, 640, 480}, // unknown mode: source size
        {640, 480, -1, true, 640, 480},
        {641, 481, ScaleSource, true, 640, 480},
        {1073741824, 1, ScaleX2, false, 2147483647, 2},
        {2147483647, 2147483647, ScaleX1_5, false, 2147483647, 2147483647},
        {2147483647, 1, Scale4K, false, 3840, 1}, // tiny side stays at least 1
        {2147483647, 1, Scale4K, true, 3840, 2},
        {1280, 720, ScaleX2, false, 2560, 1440},
        {999, 333, Scale2K, false, 2560, 853},   // 853.33 rounds down
        {1000, 333, Scale4K, false, 3840, 1279}, // 1278.72 rounds up
    };
    for (const Case& c : cases) {
        const cv::Size s = SRWorker::targetOutputSize(c.w, c.h, c.scale, c.even);
        EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h << " mode " << c.scale << " even " << c.even;
        EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h << " mode " << c.scale << " even " << c.even;
    }
}

TEST(DetectMediaType, ListedSuffixesNeverOpenTheFile)
{
    // None of these files exist: the suffix alone decides.
    for (const char* name : {"/nonexistent/a.JPG", "/nonexistent/b.png", "/nonexistent/c.jpeg", "/nonexistent/d.bmp",
                             "/nonexistent/e.tif", "/nonexistent/f.TIFF", "/nonexistent/g.webp", "/nonexistent/h.ppm"})
        EXPECT_EQ(SRWorker::DetectMediaType(QString::fromUtf8(name)), Image) << name;
    for (const char* name : {"/nonexistent/a.MOV", "/nonexistent/b.mp4", "/nonexistent/c.avi", "/nonexistent/d.mkv",
                             "/nonexistent/e.m4v", "/nonexistent/f.flv", "/nonexistent/g.wmv", "/nonexistent/h.webm",
                             "/nonexistent/i.mpg", "/nonexistent/j.MPEG"})
        EXPECT_EQ(SRWorker::DetectMediaType(QString::fromUtf8(name)), Video) << name;
    EXPECT_EQ(SRWorker::DetectMediaType(QStringLiteral("/nonexistent/k.txt")), Unknown);
    EXPECT_EQ(SRWorker::DetectMediaType(QStringLiteral("/nonexistent/noSuffix")), Unknown);
}

TEST(DetectMediaType, UnlistedSuffixesAreProbed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A short MJPEG clip under an unlisted name.
    const QString clip = dir.filePath(QStringLiteral("clip.avi"));
    {
        cv::VideoWriter writer(clip.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(10, 120, 200));
        for (int i = 0; i < 5; ++i)
            writer.write(frame);
    }
    const QString renamedClip = dir.filePath(QStringLiteral("clip.data"));
    ASSERT_TRUE(QFile::rename(clip, renamedClip));
    EXPECT_EQ(SRWorker::DetectMediaType(renamedClip), Video);

    // A picture the video probe may or may not open, but never Unknown.
    const QString png = dir.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(cv::imwrite(png.toStdString(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3))));
    const QString renamedPng = dir.filePath(QStringLiteral("still.bin"));
    ASSERT_TRUE(QFile::rename(png, renamedPng));
    EXPECT_NE(SRWorker::DetectMediaType(renamedPng), Unknown);

    // A picture only the image decoder reads (FFmpeg has no PAM reader).
    const QString pam = dir.filePath(QStringLiteral("still.pam"));
    ASSERT_TRUE(cv::imwrite(pam.toStdString(), cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3))));
    const QString renamedPam = dir.filePath(QStringLiteral("still.dat"));
    ASSERT_TRUE(QFile::rename(pam, renamedPam));
    EXPECT_EQ(SRWorker::DetectMediaType(renamedPam), Image);

    // Bytes that are neither.
    const QString junk = dir.filePath(QStringLiteral("junk.xyz"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
    }
    EXPECT_EQ(SRWorker::DetectMediaType(junk), Unknown);
    EXPECT_EQ(SRWorker::DetectMediaType(dir.filePath(QStringLiteral("missing"))), Unknown);
}

// The probe opens the named file and nothing else: a name is never read as
// a pipeline description nor as the pattern of a numbered image sequence.
TEST(DetectMediaType, NamesAreNotPipelinesOrSequencePatterns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(cv::imwrite(dir.filePath(QStringLiteral("seq%1.pgm").arg(i, 3, 10, QLatin1Char('0'))).toStdString(),
                                cv::Mat(24, 32, CV_8UC1, cv::Scalar(90))));
    for (const char* pattern : {"seq%03d.pgm", "seq%*.pgm", "se%?001.pgm"})
        EXPECT_EQ(SRWorker::DetectMediaType(dir.filePath(QLatin1String(pattern))), Unknown) << pattern;
    EXPECT_EQ(SRWorker::DetectMediaType(QStringLiteral("videotestsrc ! videoconvert ! appsink")), Unknown);
    // A single picture under a probed suffix is still recognised.
    EXPECT_NE(SRWorker::DetectMediaType(dir.filePath(QStringLiteral("seq001.pgm"))), Unknown);
}

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

// Every way of naming the input that the job and the window must refuse as
// an output: letter case (a case-blind volume), a symbolic link, a hard link,
// "..", a linked folder; the last part of a name need not exist yet.
TEST(MediaFiles, SameFileThroughOtherNames)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    touch(d + "/in.png");
    touch(d + "/other.png");
    QDir().mkpath(d + "/sub");
    ASSERT_EQ(::symlink(QFile::encodeName(d + "/in.png").constData(), QFile::encodeName(d + "/link.png").constData()),
              0);
    ASSERT_EQ(::link(QFile::encodeName(d + "/in.png").constData(), QFile::encodeName(d + "/hard.png").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(d).constData(), QFile::encodeName(d + "/dirlink").constData()), 0);

    const struct {
        QString a, b;
        bool same;
    } cases[] = {
        {d + "/in.png", d + "/in.png", true},
        {d + "/in.png", d + "/IN.PNG", true},           // letter case
        {d + "/in.png", d + "/link.png", true},         // symbolic link to the file
        {d + "/link.png", d + "/hard.png", true},       // two links to one inode
        {d + "/in.png", d + "/hard.png", true},         // hard link: same inode
        {d + "/in.png", d + "/sub/../in.png", true},    // ".." in the path
        {d + "/in.png", d + "/dirlink/in.png", true},   // through a linked folder
        {d + "/new.png", d + "/dirlink/new.png", true}, // neither exists yet
        {d + "/in.png", d + "/other.png", false},
        {d + "/in.png", d + "/in_sr.png", false}, // does not exist yet
        {d + "/in.png", d + "/dirlink/other.png", false},
        {d + "/in.png", d + "/missing/in.png", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_files::sameFile(c.a, c.b), c.same) << c.a.toStdString() << " " << c.b.toStdString();
        EXPECT_EQ(media_files::sameFile(c.b, c.a), c.same) << c.b.toStdString() << " " << c.a.toStdString();
    }
}

// A video is opened as a regular file by FFmpeg and nothing else: never a
// pipeline description, a protocol, an image-sequence pattern, a folder, a
// device or a FIFO (which would wait for a writer for ever).
TEST(MediaFiles, VideosAreOpenedAsRegularFilesOnly)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    touch(d + "/videotestsrc ! appsink");
    QImage(8, 8, QImage::Format_RGB888).save(d + "/frame_001.png");
    {
        cv::VideoWriter writer((d + "/clip.avi").toStdString(), cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i)
            writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 120, 200)));
    }
    ASSERT_TRUE(QFile::rename(d + "/clip.avi", d + "/clip%03d.avi"));
    QDir().mkpath(d + "/folder.mp4");
    NamedPipe pipe((d + "/pipe.mp4").toStdString());
    NamedPipe unlisted((d + "/pipe.data").toStdString());
    ASSERT_TRUE(pipe.made() && unlisted.made());

    const struct {
        QString name;
        bool opens;
        bool regular;
    } cases[] = {
        {"videotestsrc ! appsink", false, true},
        {"videotestsrc num-buffers=5 ! videoconvert ! appsink", false, false},
        {"frame_%03d.png", false, false},
        {"frame_%03d", false, false},
        {"clip%03d.avi", true, true}, // "%" with a video suffix: the file itself
        {"folder.mp4", false, false},
        {"pipe.mp4", false, false},
        {"pipe.data", false, false},
        {"/dev/zero", false, false},
        {"", false, false},
    };
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(d));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString absolute = c.name.startsWith('/') || c.name.isEmpty() ? c.name : d + "/" + c.name;
        EXPECT_EQ(media_files::isRegularFile(absolute), c.regular);
        for (const QString& name : {c.name, absolute}) {
            VideoFrameReader reader;
            EXPECT_EQ(reader.open(name), c.opens) << name.toStdString();
            EXPECT_EQ(reader.isOpened(), c.opens);
        }
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(SRWorker::DetectMediaType(d + "/pipe.mp4"), Video); // by name alone
    EXPECT_EQ(SRWorker::DetectMediaType(d + "/pipe.data"), Unknown);
    EXPECT_EQ(pipe.timesOpened(), 0);
    EXPECT_EQ(unlisted.timesOpened(), 0);
}

TEST(BgrMatToQImage, ConvertsToOwnedRgb)
{
    cv::Mat bgr(3, 5, CV_8UC3, cv::Scalar(10, 20, 30)); // B, G, R
    bgr.at<cv::Vec3b>(2, 4) = cv::Vec3b(1, 2, 3);
    const QImage img = SRWorker::bgrMatToQImage(bgr);
    ASSERT_EQ(img.width(), 5);
    ASSERT_EQ(img.height(), 3);
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(img.pixel(0, 0), qRgb(30, 20, 10));
    EXPECT_EQ(img.pixel(4, 2), qRgb(3, 2, 1));

    // The next conversion on the same thread reuses the scratch matrix; the
    // first image must not change.
    const QImage other = SRWorker::bgrMatToQImage(cv::Mat(3, 5, CV_8UC3, cv::Scalar(0, 0, 255)));
    EXPECT_EQ(img.pixel(0, 0), qRgb(30, 20, 10));
    EXPECT_EQ(other.pixel(0, 0), qRgb(255, 0, 0));

    // A row step that is not a multiple of 4 (odd width) keeps rows aligned.
    cv::Mat odd(7, 7, CV_8UC3);
    cv::randu(odd, 0, 256);
    const QImage oddImg = SRWorker::bgrMatToQImage(odd);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const cv::Vec3b p = odd.at<cv::Vec3b>(y, x);
            ASSERT_EQ(oddImg.pixel(x, y), qRgb(p[2], p[1], p[0]));
        }

    // Another thread has its own scratch.
    QImage fromThread;
    std::thread t([&] { fromThread = SRWorker::bgrMatToQImage(bgr); });
    t.join();
    EXPECT_EQ(fromThread, img);

    EXPECT_THROW(SRWorker::bgrMatToQImage(cv::Mat()), cv::Exception);
}
