#include "image_io.h"

#include "job_memory.h"
#include "output_file.h"
#include "process_memory.h"
#include "system_error.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

namespace image_io {

namespace {

// A file opened for reading without blocking (the job has checked that the
// input is a regular file; this keeps it so if it was swapped meanwhile).
class InputFile {
public:
    explicit InputFile(const QString& path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(file = ::fdopen(fd, "rb"))) {
            error = S_ISREG(st.st_mode) ? errno : 0;
            ::close(fd);
        }
    }
    ~InputFile()
    {
        if (file)
            std::fclose(file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    FILE* get() const { return file; }

    // Why a file that is not open is not: "it is not a regular file", or the
    // system's reason.
    QString failure() const
    {
        return error ? withSystemReason(QStringLiteral("the file cannot be opened"), error)
                     : QStringLiteral("it is not a regular file");
    }

private:
    FILE* file = nullptr;
    int error = 0; // errno of a failed open
};

// --- JPEG: the decoder's own report of damaged data ---------------------

// A progressive file's check holds all its coefficients, as its decoding
// does; above this much memory for its decoding (about 85 megapixels of
// 4:2:0 colour) the check would add seconds and is left out.
constexpr uint64_t kLargestCheckedProgressiveJpeg = uint64_t(512) << 20;

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf fatal;
    char first[JMSG_LENGTH_MAX];
};

void keepFirstMessage(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (errors->first[0] == '\0')
        (*cinfo->err->format_message)(cinfo, errors->first);
}

[[noreturn]] void onJpegError(j_common_ptr cinfo)
{
    keepFirstMessage(cinfo);
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->fatal, 1);
}

// Warnings (level -1) are libjpeg's reports of corrupt or missing data;
// trace messages (level 0 and up) are not damage.
void onJpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    keepFirstMessage(cinfo);
    ++cinfo->err->num_warnings;
}

// The first damage libjpeg reports while reading all of a JPEG file's
// compressed data ("Premature end of JPEG file" for a truncated file,
// "Corrupt JPEG data: ..." for damaged data); empty when the data is whole.
// Decoding at an eighth of the size keeps this pass cheap, while the
// entropy-coded data, where damage shows, is still read in full. No C++
// object lives across the setjmp.
std::string jpegDamage(FILE* file)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    std::memset(errors.first, 0, sizeof errors.first);
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onJpegError;
    errors.pub.emit_message = onJpegMessage;
    jpeg_create_decompress(&cinfo);
    if (setjmp(errors.fatal)) {
        jpeg_destroy_decompress(&cinfo);
        return errors.first;
    }
    std::rewind(file);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo); // reads on to the end marker
    jpeg_destroy_decompress(&cinfo);
    std::rewind(file);
    return errors.first;
}

// --- Decoding ----------------------------------------------------------

// cv::imread by name; some paths the decoder cannot open by name still hold
// a readable file, which is then decoded from its bytes.
cv::Mat readPicture(const QString& path, int flags)
{
    cv::Mat image = cv::imread(path.toUtf8().toStdString(), flags);
    if (!image.empty())
        return image;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 1)
        return image;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return image;
    const std::vector<uchar> buffer(bytes.cbegin(), bytes.cend());
    return cv::imdecode(buffer, flags);
}

// A picture decoded at its samples' depth as 8-bit BGR: 16-bit samples
// scaled down, floating-point ones with 0 as black and 1 as white (values
// beyond clipped, NaN black), alpha dropped as the decoder drops it in
// colour mode. Converted a row at a time, so that no second picture of the
// decoded depth is made. Empty for another depth or layout.
cv::Mat toEightBitBgr(const cv::Mat& decoded)
{
    const int depth = decoded.depth();
    const int channels = decoded.channels();
    const double scale = depth == CV_8U                       ? 1.0
                         : depth == CV_16U                    ? 1.0 / 257.0
                         : depth == CV_32F || depth == CV_64F ? 255.0
                                                              : 0.0;
    if (decoded.empty() || scale == 0.0 || (channels != 1 && channels != 3 && channels != 4))
        return cv::Mat();
    cv::Mat bgr(decoded.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, decoded.rows), [&](const cv::Range& rows) {
        cv::Mat row;
        for (int y = rows.start; y < rows.end; ++y) {
            decoded.row(y).convertTo(row, CV_8U, scale);
            cv::Mat out = bgr.row(y);
            if (channels == 3)
                row.copyTo(out);
            else
                cv::cvtColor(row, out, channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
        }
    });
    return bgr;
}

// A picture decoded with all its channels as 8-bit BGR and alpha. False
// for a layout other than four channels.
bool splitAlpha(cv::Mat decoded, Decoded& out)
{
    if (decoded.empty() || decoded.channels() != 4)
        return false;
    if (decoded.depth() == CV_16U)
        decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    else if (decoded.depth() != CV_8U)
        return false;
    cv::extractChannel(decoded, out.alpha, 3);
    cv::cvtColor(decoded, out.bgr, cv::COLOR_BGRA2BGR);
    double lowest = 0;
    cv::minMaxLoc(out.alpha, &lowest);
    if (lowest >= 255.0)
        out.alpha.release(); // opaque throughout
    return true;
}

} // namespace

image_header::Declared declared(const QString& path)
{
    const InputFile file(path);
    return file.get() ? image_header::read(file.get()) : image_header::Declared();
}

QString whyNotDecoded(const image_header::Declared& header, const process_memory::Room& room, bool& tooLarge)
{
    tooLarge = false;
    if (!header.notRead.empty())
        return QString::fromStdString(header.notRead);
    if (!header.known)
        return QStringLiteral("its content is in none of the picture formats the image decoder reads");
    const QString size = QStringLiteral("%1×%2").arg(header.width).arg(header.height);
    if (!image_header::withinDecoderLimits(header)) {
        tooLarge = true;
        return size + QStringLiteral(" is more than the image decoder takes (at most 1048576 pixels a side and "
                                     "1073741824 pixels in all)");
    }
    if (header.decodeBytes > room.bytes) {
        tooLarge = true;
        return QStringLiteral("%1 needs %2 MB to decode, %3")
            .arg(size, job_memory::megabytes(header.decodeBytes), job_memory::left(room));
    }
    if (!header.holdsPicture)
        return QStringLiteral("the file is far too short for its %1 picture").arg(size);
    return QString();
}

Decoded decode(const QString& path)
{
    Decoded out;
    image_header::Declared header;
    {
        const InputFile file(path);
        if (!file.get()) {
            out.failure = file.failure();
            return out;
        }
        header = image_header::read(file.get());
        out.failure = whyNotDecoded(header, process_memory::available(), out.tooLarge);
        if (!out.failure.isEmpty())
            return out;
        // The check reads all of the compressed data; a large progressive
        // file is left to the decoder's own report.
        if (header.jpeg && (!header.progressive || header.decodeBytes <= kLargestCheckedProgressiveJpeg))
            out.damage = jpegDamage(file.get());
    }
    // Any failure of the decoder, thrown or reported, is an unreadable
    // picture; one for want of memory, a picture too large to open.
    try {
        // Transparent pictures are read as stored, which also skips any EXIF
        // orientation (which these formats rarely carry); all others as before.
        if (header.alpha && splitAlpha(readPicture(path, cv::IMREAD_UNCHANGED), out))
            return out;
        out.bgr = header.deepSamples ? toEightBitBgr(readPicture(path, cv::IMREAD_UNCHANGED))
                                     : readPicture(path, cv::IMREAD_COLOR);
    } catch (const std::exception&) {
        out.bgr.release();
        out.alpha.release();
        out.tooLarge = job_memory::isShortage(std::current_exception());
    }
    if (out.tooLarge) {
        out.failure = QStringLiteral("%1×%2: memory ran out while decoding it, within %3")
                          .arg(header.width)
                          .arg(header.height)
                          .arg(job_memory::limitName(process_memory::available()));
    } else if (out.bgr.empty()) {
        out.failure = QStringLiteral("the image decoder could not decode its picture data (the file is damaged or "
                                     "cut short, or of a kind the decoder does not read)");
    }
    return out;
}

namespace {

// The formats whose encoders write the 8-bit colour pictures of a job, with
// their suffixes. (OpenCV has encoders for more suffixes: PGM and PBM take
// grey pictures only, OpenEXR floating-point ones only.)
struct WrittenFormat {
    const char* name;
    std::initializer_list<const char*> suffixes;
};
const WrittenFormat kWrittenFormats[] = {
    {"PNG", {"png"}},
    {"JPEG", {"jpg", "jpeg", "jpe"}},
    {"BMP", {"bmp", "dib"}},
    {"TIFF", {"tif", "tiff"}},
    {"WebP", {"webp"}},
    {"JPEG 2000", {"jp2"}},
    {"Netpbm", {"ppm", "pnm", "pam"}},
    {"Sun raster", {"sr", "ras"}},
    {"PFM", {"pfm"}},
    {"Radiance HDR", {"hdr", "pic"}},
};

} // namespace

bool writesName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const WrittenFormat& format : kWrittenFormats) {
        for (const char* written : format.suffixes) {
            if (suffix == QLatin1String(written))
                return cv::haveImageWriter("x." + suffix.toStdString());
        }
    }
    return false;
}

QString writtenFormats()
{
    QStringList formats;
    for (const WrittenFormat& format : kWrittenFormats) {
        QStringList suffixes;
        for (const char* suffix : format.suffixes)
            suffixes << QLatin1Char('.') + QLatin1String(suffix);
        formats << QStringLiteral("%1 (%2)").arg(QLatin1String(format.name), suffixes.join(QStringLiteral(", ")));
    }
    const QString last = formats.takeLast();
    return formats.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

bool formatKeepsAlpha(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("tif") || suffix == QLatin1String("tiff") ||
           suffix == QLatin1String("webp");
}

void compositeOnWhite(cv::Mat& bgr, const cv::Mat& alpha)
{
    CV_Assert(bgr.type() == CV_8UC3 && alpha.type() == CV_8UC1 && bgr.size() == alpha.size());
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar* px = bgr.ptr<uchar>(y);
            const uchar* a = alpha.ptr<uchar>(y);
            for (int x = 0; x < bgr.cols; ++x, px += 3) {
                const int w = a[x];
                for (int c = 0; c < 3; ++c)
                    px[c] = uchar((px[c] * w + 255 * (255 - w) + 127) / 255);
            }
        }
    });
}

void swapRedBlue(cv::Mat& image)
{
    CV_Assert(image.type() == CV_8UC3);
    // Each band is converted through two headers of its own, which OpenCV
    // does in place (one header for both would make it copy the source).
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        const cv::Mat in = image.rowRange(rows.start, rows.end);
        cv::Mat out = image.rowRange(rows.start, rows.end);
        cv::cvtColor(in, out, cv::COLOR_BGR2RGB);
    });
}

QImage adoptAsRgbImage(cv::Mat bgr)
{
    if (bgr.type() != CV_8UC3 || bgr.empty())
        return QImage();
    swapRedBlue(bgr);
    auto* owner = new cv::Mat(std::move(bgr));
    return QImage(
        owner->data, owner->cols, owner->rows, qsizetype(owner->step[0]), QImage::Format_RGB888,
        [](void* m) { delete static_cast<cv::Mat*>(m); }, owner);
}

QImage readForDisplay(const QString& path, QString* failure)
{
    Decoded decoded = decode(path);
    if (failure)
        *failure = decoded.failure;
    if (decoded.bgr.empty())
        return QImage();
    if (!decoded.alpha.empty())
        compositeOnWhite(decoded.bgr, decoded.alpha);
    return adoptAsRgbImage(std::move(decoded.bgr));
}

// --- Writing -----------------------------------------------------------

namespace {

// Whether an encoder's file ends as complete files of its format end, so
// that a last block lost when the encoder closed its file (whose failure
// OpenCV does not report) is not taken for a picture.
bool endsComplete(int fd, const QString& suffix)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return false;
    const off_t size = st.st_size;
    unsigned char tail[12] = {};
    auto readAt = [fd](unsigned char* to, size_t n, off_t at) { return ::pread(fd, to, n, at) == ssize_t(n); };
    if (suffix == QLatin1String("png")) {
        static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        return size >= 12 && readAt(tail, 12, size - 12) && std::memcmp(tail, iend, 12) == 0;
    }
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return size >= 2 && readAt(tail, 2, size - 2) && tail[0] == 0xFF && tail[1] == 0xD9;
    if (suffix == QLatin1String("bmp")) {
        return size >= 6 && readAt(tail, 4, 2) &&
               (uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 | uint32_t(tail[3]) << 24) ==
                   uint64_t(size);
    }
    return true;
}

} // namespace

QString write(const cv::Mat& image, const QString& path)
{
    const QString failed = QStringLiteral("Failed to write output image: ") + path;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (image.empty() || suffix.isEmpty())
        return failed;
    try {
        if (!cv::haveImageWriter(("x." + suffix).toStdString()))
            return failed; // no encoder for this suffix
    } catch (const cv::Exception&) {
        return failed;
    }

    // The temporary name keeps the suffix, which picks the encoder.
    OutputFile file;
    if (!file.open(QFile::encodeName(path).toStdString(), OutputFile::Naming::KeepSuffix))
        return withSystemReason(failed, file.error());

    // Encode (the encoder opens the file by name), check that the file is
    // whole, then put it in place. The first failing step's errno is the
    // reason.
    bool ok = false;
    errno = 0;
    try {
        ok = cv::imwrite(file.temporaryPath(), image);
    } catch (const cv::Exception&) {
        ok = false;
    }
    int err = ok ? 0 : errno;
    if (ok && !endsComplete(file.fd(), suffix)) {
        ok = false;
        err = errno; // a lost last block leaves its write's errno
    }
    if (ok && !file.commit()) {
        ok = false;
        err = file.error();
    }
    if (!ok)
        return withSystemReason(failed, err);
    return QString();
}

} // namespace image_io
