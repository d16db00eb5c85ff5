// The image job with pictures and outputs of the awkward kinds: transparent
// sources, damaged files, outputs the system refuses to write and outputs
// too large to hold. On the x2 test model installed as the shared session.
#include "crafted_images.h"
#include "image_io.h"
#include "worker_test_support.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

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

// A tool's run with these arguments; true when it succeeded.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// ImageMagick's convert with these arguments; true when it succeeded.
bool convert(const QStringList& arguments)
{
    return run(QStringLiteral("convert"), arguments);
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
// would need 33 MB), naming the limit that leaves too little.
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
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^error Output image too large: 3840×2880 needs 34 MB of memory, "
                                                  "\\d+ MB left within the data limit of \\d+ MB set by ulimit -d$"))
                    .match(error)
                    .hasMatch())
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
// or than the process may hold (under a data limit of 1 GB here, which the
// texts name), a job whose result would not fit beside its source, JPEG
// files far too short for their pictures, and transparent pictures cut
// short. The headers are read before anything is decoded.
TEST_F(ImageJobTest, HostileFilesEndWithTheJobsOwnTexts)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#endif
    struct Row {
        const char* name;
        QByteArray bytes;
        QString error; // a pattern of the whole text; %1: the input's path
    };
    const QString limit = QStringLiteral(" MB left within the data limit of \\d+ MB set by ulimit -d$");
    const QString damaged = QStringLiteral(": the image decoder could not decode its picture data \\(the file is "
                                           "damaged or cut short, or of a kind the decoder does not read\\)$");
    const QString tooShort = QStringLiteral(": the file is far too short for its 12000×9000 picture$");
    const Row rows[] = {
        {"huge.png", crafted::pngDeclaring(60000, 60000),
         "^Image too large to open: 60000×60000 is more than the image decoder takes \\(at most 1048576 pixels a "
         "side and 1073741824 pixels in all\\)$"},
        {"huge_progressive.jpg", crafted::jpegDeclaring(65500, 65500, true),
         "^Image too large to open: 65500×65500 is more than the image decoder takes "},
        {"beyond_memory.png", crafted::pngDeclaring(20000, 20000),
         "^Image too large to open: 20000×20000 needs 1200 MB to decode, \\d+" + limit},
        {"result_beyond_memory.png", crafted::pngDeclaring(12000, 9000),
         "^Output image too large: 24000×18000 needs \\d+ MB of memory, \\d+" + limit},
        {"short_baseline.jpg", crafted::jpegDeclaring(12000, 9000, false), "^Cannot read image: %1" + tooShort},
        {"short_progressive.jpg", crafted::jpegDeclaring(12000, 9000, true), "^Cannot read image: %1" + tooShort},
        {"cut_rgba.png", crafted::cutTransparent(".png", 60), "^Cannot read image: %1" + damaged},
        {"cut_alpha.webp", crafted::cutTransparent(".webp", 60), "^Cannot read image: %1" + damaged},
        {"cut_palette.png", crafted::cutPalettePng(80), "^Cannot read image: %1" + damaged},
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
        const QString pattern = QString(row.error).replace(QLatin1String("%1"), QRegularExpression::escape(in));
        EXPECT_TRUE(QRegularExpression(pattern).match(error.mid(6)).hasMatch()) << events(job).toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("error "))) << error.toStdString();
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

// A picture job that cannot read its input or write its output says why:
// what the file is and what of it is not read, or which names a result is
// written under. An output name that picks no picture format is refused
// before the job; an unreadable input before the model runs. Every suffix
// the refusal lists is written, and TIFF files of 32-bit floating-point
// samples (0 black, 1 white) and of 10 or 12 bits are read.
TEST_F(ImageJobTest, PicturesNotReadOrWrittenSayWhy)
{
    const QString photo = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(cv::imwrite(photo.toStdString(), gradient(64, 48)));
    const QString formats = QStringLiteral(
        "PNG (.png), JPEG (.jpg, .jpeg, .jpe), BMP (.bmp, .dib), TIFF (.tif, .tiff), WebP (.webp), JPEG 2000 (.jp2), "
        "Netpbm (.ppm, .pnm, .pam), Sun raster (.sr, .ras), PFM (.pfm) and Radiance HDR (.hdr, .pic)");
    const auto outputRefused = [&formats](const char* as) {
        return QStringLiteral("Cannot write output image: %2: the input is a picture, and its result cannot be "
                              "written as ") +
               QLatin1String(as) + QStringLiteral("; pictures are written as ") + formats;
    };

    enum Maker { Photo, Convert, Ffmpeg, Bytes };
    struct Row {
        const char* input;
        Maker maker;
        const char* how; // ImageMagick's or FFmpeg's arguments for the input, or its bytes
        const char* output;
        QString error; // %1 the input, %2 the output; empty: the job writes its result
    };
    const Row rows[] = {
        // Output names that pick no picture format.
        {"photo.png", Photo, "", "out.xyz", outputRefused("a .xyz file")},
        {"photo.png", Photo, "", "out", outputRefused("a file without a suffix")},
        {"photo.png", Photo, "", "out.mp4", outputRefused("a video (.mp4)")},
        {"photo.png", Photo, "", "out.MKV", outputRefused("a video (.MKV)")},
        {"photo.png", Photo, "", "out.exr", outputRefused("a .exr file")},
        {"photo.png", Photo, "", "out.pgm", outputRefused("a .pgm file")},
        // Every suffix listed is written.
        {"photo.png", Photo, "", "out.jpe", ""},
        {"photo.png", Photo, "", "out.dib", ""},
        {"photo.png", Photo, "", "out.jp2", ""},
        {"photo.png", Photo, "", "out.pnm", ""},
        {"photo.png", Photo, "", "out.pam", ""},
        {"photo.png", Photo, "", "out.sr", ""},
        {"photo.png", Photo, "", "out.ras", ""},
        {"photo.png", Photo, "", "out.pfm", ""},
        {"photo.png", Photo, "", "out.hdr", ""},
        {"photo.png", Photo, "", "out.pic", ""},
        // TIFF samples that the decoder reads only at their depth.
        {"float32.tif", Convert, "-depth 32 -define quantum:format=floating-point", "out.png", ""},
        {"float32_grey.tif", Convert, "-depth 32 -define quantum:format=floating-point -type Grayscale", "out.png", ""},
        {"float32_rgba.tif", Convert, "-alpha on -depth 32 -define quantum:format=floating-point", "out.png", ""},
        {"float64_grey.tif", Convert, "-depth 64 -define quantum:format=floating-point -type Grayscale", "out.png", ""},
        {"deep12.tif", Convert, "-depth 12", "out.png", ""},
        {"deep10_grey.tif", Convert, "-depth 10 -type Grayscale", "out.png", ""},
        // Files whose pictures are not read.
        {"float16.tif", Convert, "-depth 16 -define quantum:format=floating-point", "out.png",
         "Cannot read image: %1: it is a TIFF of 16-bit floating-point samples, which the image decoder does not "
         "read"},
        {"float64.tif", Convert, "-depth 64 -define quantum:format=floating-point", "out.png",
         "Cannot read image: %1: it is a TIFF of 64-bit floating-point colour samples; the image decoder reads such "
         "samples only in grey pictures"},
        {"integer32.tif", Convert, "-depth 32", "out.png",
         "Cannot read image: %1: it is a TIFF of 32-bit integer samples, which the image decoder does not read"},
        {"cmyk16.tif", Convert, "-colorspace CMYK -depth 16", "out.png",
         "Cannot read image: %1: it is a CMYK TIFF of 16-bit samples; the image decoder reads CMYK only with 8-bit "
         "samples"},
        {"grey4.tif", Convert, "-depth 4 -type Grayscale", "out.png",
         "Cannot read image: %1: it is a TIFF of 4-bit samples, which the image decoder does not read (it reads 1, "
         "8, 10, 12, 14 and 16 bits)"},
        {"clip.png", Ffmpeg, "-f lavfi -i testsrc=size=64x48:rate=5 -frames:v 2 -f mp4", "out.png",
         "Cannot read image: %1: it is an MP4 or QuickTime video, not a picture (give it a video suffix such as .mp4 "
         "to process it as a video)"},
        {"clip.jpg", Ffmpeg, "-f lavfi -i testsrc=size=64x48:rate=5 -frames:v 2 -f matroska", "out.png",
         "Cannot read image: %1: it is a Matroska or WebM video, not a picture (give it a video suffix such as .mkv "
         "to process it as a video)"},
        {"anim.webp", Ffmpeg, "-f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v libwebp_anim -f webp", "out.png",
         "Cannot read image: %1: it is an animated WebP, which the image decoder does not read"},
        {"drawing.png", Ffmpeg, "-f lavfi -i testsrc=size=64x48 -frames:v 1 -f gif", "out.png",
         "Cannot read image: %1: it is a GIF picture, which the image decoder does not read"},
        {"empty.png", Bytes, "", "out.png", "Cannot read image: %1: the file is empty"},
        {"notes.png", Bytes, "plain text", "out.png",
         "Cannot read image: %1: its content is in none of the picture formats the image decoder reads"},
    };
    for (const Row& row : rows) {
        const QString in = path(QLatin1String(row.input));
        const QString out = path(QLatin1String(row.output));
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(row.input, row.output).toStdString());
        const QStringList how = QString::fromLatin1(row.how).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (row.maker == Convert)
            ASSERT_TRUE(convert(QStringList{photo} + how + QStringList{QStringLiteral("TIFF:") + in}));
        else if (row.maker == Ffmpeg)
            ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + how +
                                QStringList{in}));
        else if (row.maker == Bytes)
            writeBytes(in, QByteArray(row.how));
        Job job(imageJob(in, out));
        job.run();
        if (row.error.isEmpty()) {
            ASSERT_EQ(job.rec.count(QStringLiteral("imageFinished")), 1) << events(job).toStdString();
            EXPECT_EQ(job.rec.result.size(), QSize(128, 96));
            const cv::Mat written = cv::imread(out.toStdString(), cv::IMREAD_COLOR);
            EXPECT_EQ(written.size(), cv::Size(128, 96));
            if (row.maker == Convert) { // the colours of the photo, or of its 8-bit grey version
                const bool grey = QByteArray(row.input).contains("grey");
                const QString reference = path(QStringLiteral("reference.png"));
                QStringList arguments{photo, QStringLiteral("-depth"), QStringLiteral("8")};
                if (grey)
                    arguments << QStringLiteral("-type") << QStringLiteral("Grayscale");
                ASSERT_TRUE(convert(arguments << reference));
                const cv::Scalar expected = cv::mean(cv::imread(reference.toStdString(), cv::IMREAD_COLOR));
                const cv::Scalar got = bgrMean(job.rec.source);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], expected[c], 1.0) << "channel " << c;
            }
        } else {
            const QStringList expected{
                QStringLiteral("error ") +
                    QString(row.error).replace(QLatin1String("%1"), in).replace(QLatin1String("%2"), out),
                QStringLiteral("finished")};
            if (row.maker == Photo) // refused before the job
                EXPECT_EQ(job.rec.events, expected);
            else // refused before the model runs
                EXPECT_EQ(job.rec.events.mid(job.rec.events.size() - 2), expected) << events(job).toStdString();
            EXPECT_EQ(job.rec.count(QStringLiteral("progress 30")), 0);
            EXPECT_FALSE(QFileInfo::exists(out));
        }
        QFile::remove(out);
    }
}
