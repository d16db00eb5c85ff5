// What a picture file's header declares, read without decoding, against
// what the decoder makes of the same file; crafted headers refused before
// any decoding; and the memory limit of the process's control group.
#include "crafted_images.h"
#include "image_header.h"
#include "image_io.h"
#include "process_memory.h"
#include "worker_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

using enginetest::writeBytes;

// Every format the decoder reads, as OpenCV writes it: the header's size is
// the decoded picture's, and transparency is seen where the decoder keeps it.
TEST(ImageHeader, DeclaredSizeIsTheDecodedSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int w = 67, h = 45;
    const auto picture = [](int type) {
        cv::Mat m(45, 67, type);
        cv::randu(m, 0, CV_MAT_DEPTH(type) == CV_32F ? 1 : CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
        return m;
    };
    struct Row {
        const char* name; // the suffix picks the encoder; the header reader ignores it
        int type;
        std::vector<int> params;
        bool alpha;
    };
    const Row rows[] = {
        {"rgb.png", CV_8UC3, {}, false},
        {"rgba.png", CV_8UC4, {}, true},
        {"deep.png", CV_16UC3, {}, false},
        {"deep_rgba.png", CV_16UC4, {}, true},
        {"grey.png", CV_8UC1, {}, false},
        {"baseline.jpg", CV_8UC3, {}, false},
        {"progressive.jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, false},
        {"grey.jpg", CV_8UC1, {}, false},
        {"picture.bmp", CV_8UC3, {}, false},
        {"lossy.webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}, false},
        {"lossless_rgba.webp", CV_8UC4, {cv::IMWRITE_WEBP_QUALITY, 101}, true},
        {"lossy_rgba.webp", CV_8UC4, {cv::IMWRITE_WEBP_QUALITY, 80}, true},
        {"picture.ppm", CV_8UC3, {}, false},
        {"ascii.ppm", CV_8UC3, {cv::IMWRITE_PXM_BINARY, 0}, false},
        {"picture.pgm", CV_8UC1, {}, false},
        {"picture.pbm", CV_8UC1, {}, false},
        {"picture.pam", CV_8UC3, {}, false},
        {"picture.pfm", CV_32FC3, {}, false},
        {"picture.tif", CV_8UC3, {}, false},
        {"deep.tiff", CV_16UC3, {}, false},
        {"picture.ras", CV_8UC3, {}, false},
        {"picture.hdr", CV_32FC3, {}, false},
        {"picture.exr", CV_32FC3, {}, false},
        {"picture.jp2", CV_8UC3, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QLatin1String(row.name));
        ASSERT_TRUE(cv::imwrite(path.toStdString(), picture(row.type), row.params));
        const cv::Mat decoded = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        ASSERT_EQ(decoded.size(), cv::Size(w, h));

        // Under a name that says nothing of the format.
        const QString renamed = dir.filePath(QStringLiteral("renamed.bin"));
        QFile::remove(renamed);
        ASSERT_TRUE(QFile::copy(path, renamed));
        const image_header::Declared d = image_io::declared(renamed);
        EXPECT_TRUE(d.known);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.alpha, row.alpha);
        EXPECT_TRUE(d.holdsPicture);
        EXPECT_GE(d.decodeBytes, uint64_t(w) * h * 3);

        const image_io::Decoded read = image_io::decode(renamed);
        EXPECT_EQ(read.bgr.size(), cv::Size(w, h));
        EXPECT_FALSE(read.tooLarge);
    }
}

// A few hundred bytes whose header declares a huge picture, or a picture
// its data cannot hold: nothing is decoded, the decoder's exceptions never
// leave, and the file is no picture to media detection either.
TEST(ImageHeader, CraftedHeadersAreRefusedUndecoded)
{
    enginetest::app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        const char* name;
        QByteArray bytes;
        int64_t width, height;
        bool tooLarge;     // beyond the decoder's limits
        bool holdsPicture; // the data can hold the declared picture
    };
    const Row rows[] = {
        // Beyond the decoder's limits.
        {"png_60000", crafted::pngDeclaring(60000, 60000), 60000, 60000, true, true},
        {"png_rgba_60000", crafted::pngDeclaring(60000, 60000, true), 60000, 60000, true, true},
        {"png_wide", crafted::pngDeclaring(2000000, 10), 2000000, 10, true, true},
        {"progressive_65500", crafted::jpegDeclaring(65500, 65500, true), 65500, 65500, true, false},
        {"baseline_65500", crafted::jpegDeclaring(65500, 65500, false), 65500, 65500, true, false},
        // Within them, but a few hundred bytes cannot hold 900 megapixels.
        {"progressive_30000", crafted::jpegDeclaring(30000, 30000, true), 30000, 30000, false, false},
        {"baseline_30000", crafted::jpegDeclaring(30000, 30000, false), 30000, 30000, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QLatin1String(row.name) + QStringLiteral(".dat"));
        writeBytes(path, row.bytes);
        const image_header::Declared d = image_io::declared(path);
        EXPECT_TRUE(d.known);
        EXPECT_EQ(d.width, row.width);
        EXPECT_EQ(d.height, row.height);
        EXPECT_EQ(!image_header::withinDecoderLimits(d), row.tooLarge);
        EXPECT_EQ(d.holdsPicture, row.holdsPicture);

        const image_io::Decoded decoded = image_io::decode(path);
        EXPECT_TRUE(decoded.bgr.empty());
        EXPECT_EQ(decoded.tooLarge, row.tooLarge);
        EXPECT_EQ(SRWorker::DetectMediaType(path), Unknown);
    }
}

// Transparent pictures cut short: the decoder gives an empty picture (of
// four channels), which is an unreadable file, not an exception.
TEST(ImageHeader, CutTransparentPicturesAreUnreadable)
{
    enginetest::app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* extension : {".png", ".webp"}) {
        for (int percent : {30, 60, 90}) {
            const QString path = dir.filePath(QStringLiteral("cut%1%2").arg(percent).arg(QLatin1String(extension)));
            SCOPED_TRACE(path.toStdString());
            const QByteArray bytes = crafted::cutTransparent(extension, percent);
            writeBytes(path, bytes);
            ASSERT_TRUE(image_io::declared(path).alpha);
            EXPECT_TRUE(image_io::decode(path).bgr.empty());
            const QString unlisted = path + QStringLiteral(".dat");
            writeBytes(unlisted, bytes);
            EXPECT_EQ(SRWorker::DetectMediaType(unlisted), Unknown);
        }
    }
    const QString cutPalette = dir.filePath(QStringLiteral("cut_palette.png"));
    writeBytes(cutPalette, crafted::cutPalettePng(80));
    ASSERT_TRUE(image_io::declared(cutPalette).alpha); // tRNS
    EXPECT_TRUE(image_io::decode(cutPalette).bgr.empty());
}

namespace {

// One directory entry of a crafted TIFF file: its tag, field type and
// values (a count other than the number of values when `count` is set).
struct TiffEntry {
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG, 8 SSHORT, 16 LONG8
    std::vector<uint64_t> values;
    uint64_t count = 0;
};

// A TIFF file of its header and first directory only, classic or BigTIFF,
// in either byte order, laid out as the format says: an entry's values sit
// in its own value field when they fit there, otherwise after the
// directory, at the offset the field holds. `declaredEntries` overrides
// the directory's count of entries.
QByteArray tiffFile(bool bigTiff, bool bigEndian, const std::vector<TiffEntry>& entries, uint64_t declaredEntries = 0)
{
    QByteArray file;
    const auto put = [&file, bigEndian](uint64_t value, int bytes) {
        QByteArray b(bytes, '\0');
        for (int k = 0; k < bytes; ++k)
            b[bigEndian ? bytes - 1 - k : k] = char(value >> (8 * k));
        file += b;
    };
    const auto sizeOf = [](const TiffEntry& e) { return e.type == 3 || e.type == 8 ? 2 : e.type == 4 ? 4 : 8; };
    const int offsetBytes = bigTiff ? 8 : 4;
    const int fieldBytes = bigTiff ? 8 : 4;
    file += bigEndian ? "MM" : "II";
    put(bigTiff ? 43 : 42, 2);
    if (bigTiff) {
        put(8, 2);
        put(0, 2);
    }
    const uint64_t directory = uint64_t(file.size()) + offsetBytes;
    put(directory, offsetBytes);
    put(declaredEntries ? declaredEntries : entries.size(), bigTiff ? 8 : 2);
    const int entryBytes = bigTiff ? 20 : 12;
    uint64_t outside = directory + (bigTiff ? 8 : 2) + entries.size() * entryBytes + offsetBytes;
    std::vector<const TiffEntry*> placedOutside;
    for (const TiffEntry& e : entries) {
        const int size = sizeOf(e);
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count ? e.count : e.values.size(), bigTiff ? 8 : 4);
        if (int(e.values.size()) * size <= fieldBytes) {
            for (uint64_t v : e.values)
                put(v, size);
            file += QByteArray(fieldBytes - int(e.values.size()) * size, '\0');
        } else {
            put(outside, fieldBytes);
            placedOutside.push_back(&e);
            outside += e.values.size() * size;
        }
    }
    put(0, offsetBytes); // no next directory
    for (const TiffEntry* e : placedOutside) {
        for (uint64_t v : e->values)
            put(v, sizeOf(*e));
    }
    return file;
}

} // namespace

// TIFF headers read as the format lays them out, for each value the check
// uses (the size and the bits of each sample): in an entry's own value
// field when it fits there, otherwise at the offset it holds; in classic
// TIFF and BigTIFF, in either byte order. A value at an offset is never
// taken for the value itself.
TEST(ImageHeader, TiffValuesAreReadWhereTheFormatKeepsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto size = [](uint16_t type, uint64_t w, uint64_t h) {
        return std::vector<TiffEntry>{{256, type, {w}}, {257, type, {h}}};
    };
    const auto with = [](std::vector<TiffEntry> entries, const TiffEntry& more) {
        entries.push_back(more);
        return entries;
    };
    struct Row {
        const char* what;
        QByteArray bytes;
        bool known;
        int64_t width, height;
        int sampleBytes; // of the deepest sample
    };
    const Row rows[] = {
        {"RGB, three 8-bit samples at an offset",
         tiffFile(false, false, with(size(3, 2268, 1512), {258, 3, {8, 8, 8}})), true, 2268, 1512, 1},
        {"the same, big-endian with LONG sizes", tiffFile(false, true, with(size(4, 2268, 1512), {258, 3, {8, 8, 8}})),
         true, 2268, 1512, 1},
        {"RGBA, four 16-bit samples at an offset",
         tiffFile(false, true, with(size(3, 640, 480), {258, 3, {16, 16, 16, 16}})), true, 640, 480, 2},
        {"grey, one 16-bit sample in place", tiffFile(false, false, with(size(3, 640, 480), {258, 3, {16}})), true, 640,
         480, 2},
        {"two samples, in place", tiffFile(false, true, with(size(3, 640, 480), {258, 3, {16, 16}})), true, 640, 480,
         2},
        {"no bits per sample: one bit", tiffFile(false, false, size(3, 640, 480)), true, 640, 480, 1},
        {"a size with three values, at an offset",
         tiffFile(false, false, {{256, 4, {2268, 1, 1}}, {257, 4, {1512, 1, 1}}, {258, 3, {8, 8, 8}}}), true, 2268,
         1512, 1},
        {"BigTIFF, LONG8 sizes, three samples in place",
         tiffFile(true, false, with(size(16, 2268, 1512), {258, 3, {8, 8, 8}})), true, 2268, 1512, 1},
        {"BigTIFF, big-endian, samples as LONG at an offset",
         tiffFile(true, true, with(size(3, 2268, 1512), {258, 4, {16, 16, 16}})), true, 2268, 1512, 2},
        {"samples deeper than the decoder reads count as its deepest",
         tiffFile(false, false, with(size(3, 640, 480), {258, 3, {45182}})), true, 640, 480, 8},
        {"more samples claimed than the file holds",
         tiffFile(false, false, with(size(3, 640, 480), {258, 3, {16, 16, 16}, 3000})), true, 640, 480, 1},
        {"a negative width", tiffFile(false, false, with({{256, 8, {0xFFFB}}}, {257, 3, {480}})), false, -1, 480, 0},
        {"more entries than the decoder reads", tiffFile(false, false, size(3, 640, 480), 5000), false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir.filePath(QStringLiteral("crafted.dat"));
        QFile::remove(path);
        writeBytes(path, row.bytes);
        const image_header::Declared d = image_io::declared(path);
        EXPECT_EQ(d.known, row.known);
        EXPECT_EQ(d.width, row.width);
        EXPECT_EQ(d.height, row.height);
        // The picture, and the decoder's buffer of four samples that deep.
        if (row.known) {
            EXPECT_EQ(d.decodeBytes, uint64_t(row.width * row.height) * (3 + 4 * row.sampleBytes));
        }
    }
}

// The control group's memory limit, from mount tables and group files laid
// out as the kernel shows them.
TEST(ProcessMemory, CgroupLimitFollowsTheMountedHierarchy)
{
    struct Row {
        const char* what;
        const char* mountinfo;
        const char* cgroup;
        std::vector<std::pair<const char*, const char*>> files; // path under the root, content
        uint64_t limit;
    };
    const char* v2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    const char* v1Mounts = "31 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"
                           "35 25 0:32 /outer /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
    const Row rows[] = {
        {"v2, the group's own limit",
         v2Mount,
         "0::/app/job\n",
         {{"/sys/fs/cgroup/app/job/memory.max", "2147483648\n"}, {"/sys/fs/cgroup/app/memory.max", "max\n"}},
         uint64_t(2) << 30},
        {"v2, a parent's smaller limit binds",
         v2Mount,
         "0::/app/job\n",
         {{"/sys/fs/cgroup/app/job/memory.max", "max\n"}, {"/sys/fs/cgroup/app/memory.max", "1073741824\n"}},
         uint64_t(1) << 30},
        {"v2, no limit anywhere", v2Mount, "0::/app\n", {{"/sys/fs/cgroup/app/memory.max", "max\n"}}, 0},
        {"v1, the hierarchical limit below the mount's own root",
         v1Mounts,
         "12:cpu,cpuacct:/outer/inner\n4:memory:/outer/inner\n0::/\n",
         {{"/sys/fs/cgroup/memory/inner/memory.stat", "cache 0\nhierarchical_memory_limit 536870912\n"}},
         uint64_t(512) << 20},
        {"v1, unlimited",
         v1Mounts,
         "4:memory:/outer\n",
         {{"/sys/fs/cgroup/memory/memory.stat", "hierarchical_memory_limit 9223372036854771712\n"}},
         0},
        {"no control group file", "", "", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        std::vector<std::pair<std::string, std::string>> files = {{"/proc/self/mountinfo", row.mountinfo},
                                                                  {"/proc/self/cgroup", row.cgroup}};
        for (const auto& f : row.files)
            files.emplace_back(f.first, f.second);
        for (const auto& f : files) {
            const QString path = root.path() + QString::fromStdString(f.first);
            ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf('/'))));
            writeBytes(path, QByteArray::fromStdString(f.second));
        }
        EXPECT_EQ(process_memory::cgroupLimit(root.path().toStdString()), row.limit);
    }
    // The real one reads without fault; the room is never above the machine's memory.
    process_memory::cgroupLimit();
    EXPECT_LE(process_memory::room(), uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE)));
}
