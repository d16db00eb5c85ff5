// The image job with pictures and outputs of the awkward kinds: transparent
// sources, damaged files, outputs the system refuses to write and outputs
// too large to hold. On the x2 test model installed as the shared session.
#include "crafted_images.h"
#include "image_io.h"
#include "worker_test_support.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace enginetest;

namespace {

using ImageJobTest = WorkerTest;

// A black logo on a transparent background: the left half fully
// transparent (its hidden colour black, as such files usually have), the
// right half opaque black.
cv::Mat logo(int w, int h)
{
    cv::Mat m(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    m.colRange(w / 2, w).setTo(cv::Scalar(0, 0, 0, 255));
    return m;
}

QString events(const Job& job)
{
    return job.rec.events.join(QLatin1Char('\n'));
}

// ImageMagick's convert with these arguments; true when it succeeded.
bool convert(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("convert"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The mean of each colour channel of an RGB888 image, in BGR order.
cv::Scalar bgrMean(const QImage& rgb)
{
    const cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                          size_t(rgb.bytesPerLine()));
    const cv::Scalar m = cv::mean(wrapped);
    return cv::Scalar(m[2], m[1], m[0]);
}

} // namespace

// A transparent picture keeps its transparency, scaled with the picture,
// where the output format has an alpha channel; a JPEG or BMP output shows
// it on white, and so do the images the window receives.
TEST_F(ImageJobTest, TransparentSourcesKeepTheirAlphaOrAreLaidOnWhite)
{
    const cv::Mat rgba = logo(20, 10);
    // The same logo in the kinds of file that carry transparency.
    const QString png = path(QStringLiteral("logo.png"));
    ASSERT_TRUE(cv::imwrite(png.toStdString(), rgba));
    const QString webp = path(QStringLiteral("logo.webp"));
    ASSERT_TRUE(cv::imwrite(webp.toStdString(), rgba, {cv::IMWRITE_WEBP_QUALITY, 101})); // lossless
    const QString palette = path(QStringLiteral("logo_palette.png"));
    {
        QImage indexed(20, 10, QImage::Format_Indexed8);
        indexed.setColorTable({qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 255)});
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                indexed.setPixel(x, y, x < 10 ? 0 : 1);
        ASSERT_TRUE(indexed.save(palette));
    }

    for (const QString& in : {png, webp, palette}) {
        for (const char* name : {"out.png", "out.jpg", "out.bmp", ""}) {
            const QString out = *name ? path(QLatin1String(name)) : QString();
            SCOPED_TRACE((QFileInfo(in).fileName() + QStringLiteral(" -> ") + out).toStdString());
            Job job(imageJob(in, out));
            job.run();
            ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1) << events(job).toStdString();

            // The window sees black on white, the size of the result.
            ASSERT_EQ(job.rec.result.size(), QSize(40, 20));
            EXPECT_EQ(job.rec.result.format(), QImage::Format_RGB888);
            EXPECT_EQ(job.rec.result.pixel(2, 10), qRgb(255, 255, 255));
            EXPECT_EQ(job.rec.result.pixel(37, 10), qRgb(0, 0, 0));
            EXPECT_EQ(job.rec.source.pixel(1, 5), qRgb(255, 255, 255));
            if (out.isEmpty())
                continue;

            const cv::Mat written = cv::imread(out.toStdString(), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(written.size(), cv::Size(40, 20));
            if (out.endsWith(QLatin1String(".png"))) {
                ASSERT_EQ(written.channels(), 4);
                EXPECT_EQ(written.at<cv::Vec4b>(10, 2)[3], 0);    // transparent stays so
                EXPECT_EQ(written.at<cv::Vec4b>(10, 37)[3], 255); // opaque stays so
                EXPECT_EQ(written.at<cv::Vec4b>(10, 37), cv::Vec4b(0, 0, 0, 255));
            } else {
                ASSERT_EQ(written.channels(), 3);
                EXPECT_GE(written.at<cv::Vec3b>(10, 2)[0], 250); // white, not black
                EXPECT_LE(written.at<cv::Vec3b>(10, 37)[0], 5);
            }
        }
    }

    // An alpha channel that is opaque throughout makes an ordinary picture.
    const QString opaque = path(QStringLiteral("opaque.png"));
    cv::Mat full = logo(20, 10);
    full.setTo(cv::Scalar(30, 60, 90, 255));
    ASSERT_TRUE(cv::imwrite(opaque.toStdString(), full));
    Job job(imageJob(opaque, path(QStringLiteral("opaque_out.png"))));
    job.run();
    const cv::Mat written = cv::imread(path(QStringLiteral("opaque_out.png")).toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(written.channels(), 3);
    EXPECT_EQ(written.at<cv::Vec3b>(5, 5), cv::Vec3b(30, 60, 90));
}

// A truncated JPEG decodes with its missing part grey. The job goes on with
// what decodes, but says so through its status before it is done.
TEST_F(ImageJobTest, DamagedJpegIsProcessedWithAWarning)
{
    cv::Mat photo(96, 128, CV_8UC3);
    cv::randu(photo, 0, 256);
    const QString whole = path(QStringLiteral("whole.jpg"));
    ASSERT_TRUE(cv::imwrite(whole.toStdString(), photo));
    const QByteArray bytes = readAll(whole);
    // The check follows the data, not the name.
    const QString cut = path(QStringLiteral("cut.jpg"));
    writeBytes(cut, bytes.left(bytes.size() * 6 / 10));
    const QString misnamed = path(QStringLiteral("cut.png"));
    writeBytes(misnamed, bytes.left(bytes.size() * 6 / 10));

    for (const QString& in : {cut, misnamed}) {
        SCOPED_TRACE(in.toStdString());
        Job job(imageJob(in, QString()));
        job.run();
        const QStringList& ev = job.rec.events;
        const int warning = ev.indexOf(
            QStringLiteral("status ⚠ Warning: the image file is damaged or incomplete (Premature end of JPEG file); "
                           "processing what could be decoded"));
        ASSERT_GE(warning, 0) << events(job).toStdString();
        EXPECT_EQ(ev.value(warning - 1), QStringLiteral("progress 20 Reading image..."));
        EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1);
    }
    Job intact(imageJob(whole, QString()));
    intact.run();
    EXPECT_EQ(intact.rec.count(QStringLiteral("status ⚠")), 0) << events(intact).toStdString();
    EXPECT_EQ(intact.rec.count(QStringLiteral("imageFinished")), 1);
}

// A write that fails says why, in the system's words; the existing output
// stays as it was and no temporary file is left behind.
TEST_F(ImageJobTest, WriteFailuresCarryTheSystemsReason)
{
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(64, 48)));
    writeBytes(path(QStringLiteral("plain_file")), "not a folder");
    const QByteArray old("previous result, must survive");
    writeBytes(path(QStringLiteral("small.png")), old);

    struct Case {
        const char* output;
        const char* reason;
        rlim_t fileSizeLimit; // RLIM_INFINITY: none
    };
    const Case cases[] = {
        {"plain_file/out.png", "Not a directory", RLIM_INFINITY},
        {"plain_file/deeper/out.png", "Not a directory", RLIM_INFINITY},
        // The encoder runs out of room in the middle of the file.
        {"small.png", "File too large", 1000},
        {"small.jpg", "File too large", 1000},
    };
    for (const Case& c : cases) {
        const QString out = path(QLatin1String(c.output));
        SCOPED_TRACE(c.output);
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = c.fileSizeLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        Job job(imageJob(in, out));
        job.run();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(job.rec.events.value(job.rec.events.size() - 2),
                  QStringLiteral("error Failed to write output image: %1: %2").arg(out, QLatin1String(c.reason)))
            << events(job).toStdString();
    }
    EXPECT_EQ(readAll(path(QStringLiteral("small.png"))), old);
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("in.png"), QStringLiteral("plain_file"), QStringLiteral("small.png")}));
}

// Replacing an existing output keeps what the user made of it: a symbolic
// link stays a link to the file that is replaced, and the file keeps its
// permissions.
TEST_F(ImageJobTest, ReplacedOutputKeepsItsLinkAndPermissions)
{
    const QString in = path(QStringLiteral("in.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(20, 10)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("results")));
    const QString real = path(QStringLiteral("results/out.png"));
    writeBytes(real, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString link = path(QStringLiteral("out_link.png"));
    ASSERT_TRUE(QFile::link(real, link));

    Job job(imageJob(in, link));
    job.run();
    ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1) << events(job).toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(cv::imread(real.toStdString()).size(), cv::Size(40, 20));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(path(QStringLiteral("results"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("out.png")});
}

// An output the process could not hold is refused before anything of its
// size is allocated (here under a lowered data limit: a 40x30 source to 4K
// would need 33 MB).
TEST_F(ImageJobTest, OutputLargerThanTheMemoryThatIsLeftIsRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
    const QString in = path(QStringLiteral("small.png"));
    ASSERT_TRUE(cv::imwrite(in.toStdString(), gradient(40, 30)));
    const QString out = path(QStringLiteral("huge.png"));
    Job job(imageJob(in, out, Scale4K));
    {
        DataLimit limit(size_t(16) << 20);
        ASSERT_TRUE(limit.active());
        job.run();
    }
    ASSERT_GE(job.rec.events.size(), 2);
    const QString error = job.rec.events.value(job.rec.events.size() - 2);
    EXPECT_TRUE(error.startsWith(QStringLiteral("error Output image too large: 3840×2880 needs 34 MB of memory, "
                                                "more than this machine can hold (")))
        << events(job).toStdString();
    EXPECT_EQ(job.rec.count(QStringLiteral("progress 30")), 0); // the model never ran
    EXPECT_FALSE(QFileInfo::exists(out));

    // With the memory there, the same job runs.
    Job again(imageJob(in, out, Scale4K));
    again.run();
    EXPECT_EQ(again.rec.count(QStringLiteral("imageFinished")), 1) << events(again).toStdString();
}

// Hostile picture files end with the job's own texts, never a library's,
// and the model never runs: headers declaring more than the decoder takes
// or than the process may hold (under a data limit of 1 GB here), a job
// whose result would not fit beside its source, JPEG files far too short
// for their pictures, and transparent pictures cut short. The headers are
// read before anything is decoded.
TEST_F(ImageJobTest, HostileFilesEndWithTheJobsOwnTexts)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* error; // %1: the input's path
    };
    const Row rows[] = {
        {"huge.png", crafted::pngDeclaring(60000, 60000), "Image too large to open: 60000×60000"},
        {"huge_progressive.jpg", crafted::jpegDeclaring(65500, 65500, true), "Image too large to open: 65500×65500"},
        {"beyond_memory.png", crafted::pngDeclaring(20000, 20000), "Image too large to open: 20000×20000"},
        {"result_beyond_memory.png", crafted::pngDeclaring(12000, 9000), "Output image too large: 24000×18000 needs "},
        {"short_baseline.jpg", crafted::jpegDeclaring(12000, 9000, false), "Cannot read image: %1"},
        {"short_progressive.jpg", crafted::jpegDeclaring(12000, 9000, true), "Cannot read image: %1"},
        {"cut_rgba.png", crafted::cutTransparent(".png", 60), "Cannot read image: %1"},
        {"cut_alpha.webp", crafted::cutTransparent(".webp", 60), "Cannot read image: %1"},
        {"cut_palette.png", crafted::cutPalettePng(80), "Cannot read image: %1"},
    };
    for (const Row& row : rows) {
        const QString in = path(QLatin1String(row.name));
        const QString out = path(QStringLiteral("out_") + QLatin1String(row.name) + QStringLiteral(".png"));
        SCOPED_TRACE(row.name);
        writeBytes(in, row.bytes);
        Job job(imageJob(in, out));
        {
            DataLimit limit(size_t(1) << 30);
            ASSERT_TRUE(limit.active());
            job.run();
        }
        ASSERT_GE(job.rec.events.size(), 2);
        const QString error = job.rec.events.value(job.rec.events.size() - 2);
        EXPECT_TRUE(error.startsWith(QStringLiteral("error ") + QString::fromUtf8(row.error).replace("%1", in)))
            << events(job).toStdString();
        EXPECT_EQ(job.rec.count(QStringLiteral("progress 30")), 0);
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// TIFF photos of the kinds image programs write (8 and 16 bits a sample;
// RGB, RGB with alpha, grey; LZW, deflate or no compression; either byte
// order; strips or tiles; classic TIFF, BigTIFF and a pyramid) are all
// processed at their own size and colours, like the same picture in any
// other format. Their headers keep most values at an offset from the
// directory entry, and the memory their decoding takes stays of the
// picture's order.
TEST_F(ImageJobTest, TiffPhotosOfEveryCommonKindAreProcessed)
{
    const int w = 2268, h = 1512;
    cv::Mat photo = gradient(w, h);
    cv::Mat grain(h, w, CV_8UC3);
    cv::randu(grain, 0, 48);
    photo += grain;
    const QString source = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(cv::imwrite(source.toStdString(), photo));

    struct Row {
        const char* name;
        const char* writer; // ImageMagick's coder: TIFF, TIFF64 (BigTIFF) or PTIF (pyramid)
        const char* options;
    };
    const Row rows[] = {
        {"rgb8_lzw_lsb", "TIFF", "-depth 8 -type TrueColor -compress LZW -define tiff:endian=lsb"},
        {"rgb8_none_msb", "TIFF", "-depth 8 -type TrueColor -compress None -define tiff:endian=msb"},
        {"rgb8_zip_tiles", "TIFF", "-depth 8 -type TrueColor -compress Zip -define tiff:tile-geometry=256x256"},
        {"rgb16_lzw_msb", "TIFF", "-depth 16 -type TrueColor -compress LZW -define tiff:endian=msb"},
        {"rgb16_none_lsb_tiles", "TIFF",
         "-depth 16 -type TrueColor -compress None -define tiff:endian=lsb -define tiff:tile-geometry=256x256"},
        {"rgba8_lzw_msb_tiles", "TIFF",
         "-depth 8 -type TrueColorAlpha -compress LZW -define tiff:endian=msb -define tiff:tile-geometry=128x128"},
        {"rgba16_zip_lsb", "TIFF", "-depth 16 -type TrueColorAlpha -compress Zip -define tiff:endian=lsb"},
        {"grey8_lzw_msb", "TIFF", "-depth 8 -type Grayscale -compress LZW -define tiff:endian=msb"},
        {"grey16_zip_lsb_tiles", "TIFF",
         "-depth 16 -type Grayscale -compress Zip -define tiff:endian=lsb -define tiff:tile-geometry=256x256"},
        {"bigtiff_rgb8_lzw_lsb", "TIFF64", "-depth 8 -type TrueColor -compress LZW -define tiff:endian=lsb"},
        {"bigtiff_rgb16_zip_msb_tiles", "TIFF64",
         "-depth 16 -type TrueColor -compress Zip -define tiff:endian=msb -define tiff:tile-geometry=256x256"},
        {"bigtiff_grey8_none_msb", "TIFF64", "-depth 8 -type Grayscale -compress None -define tiff:endian=msb"},
        {"pyramid_rgb8", "PTIF", "-depth 8 -type TrueColor"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString in = path(QLatin1String(row.name) + QStringLiteral(".tif"));
        ASSERT_TRUE(convert(QStringList{source} + QString::fromLatin1(row.options).split(QLatin1Char(' ')) +
                            QStringList{QLatin1String(row.writer) + QLatin1Char(':') + in}));
        const cv::Mat decoded = cv::imread(in.toStdString(), cv::IMREAD_COLOR);
        ASSERT_EQ(decoded.size(), cv::Size(w, h));

        // At most the RGBA buffer of 16-bit samples beside the picture.
        const image_header::Declared declared = image_io::declared(in);
        EXPECT_TRUE(declared.known);
        EXPECT_EQ(declared.width, w);
        EXPECT_EQ(declared.height, h);
        EXPECT_LE(declared.decodeBytes, uint64_t(w) * h * (3 + 4 * 2));

        const QString out = path(QLatin1String(row.name) + QStringLiteral("_sr.png"));
        Job job(imageJob(in, out, ScaleSource));
        job.run();
        EXPECT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1) << events(job).toStdString();
        if (job.rec.result.isNull())
            continue;
        EXPECT_EQ(job.rec.result.size(), QSize(w, h));
        EXPECT_EQ(cv::imread(out.toStdString(), cv::IMREAD_UNCHANGED).size(), cv::Size(w, h));
        const cv::Scalar expected = cv::mean(decoded);
        const cv::Scalar got = bgrMean(job.rec.result);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], expected[c], 4.0) << "channel " << c;
        QFile::remove(in);
        QFile::remove(out);
    }
}
