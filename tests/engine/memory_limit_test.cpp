// Jobs with the shipped model under an address-space limit, as a user's
// `ulimit -v`, a container or a control group sets one: each job runs in a
// process of its own under `prlimit`, at limits where a job once ended with
// a library's text or did not end, and at ones that must let it run.
// Whatever the limit, a job either writes its whole output or says in the
// program's own words that memory is short, naming the limit it ran under,
// and an earlier output stays as it was.
#include "media_tools.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MB = 1000000;

void put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(v >> shift));
}

void chunk(std::FILE* file, const char* type, const std::string& data)
{
    std::string bytes;
    put32(bytes, uint32_t(data.size()));
    bytes += type;
    bytes += data;
    put32(bytes, uint32_t(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + 4),
                                  uInt(bytes.size() - 4))));
    std::fwrite(bytes.data(), 1, bytes.size(), file);
}

// A real RGB PNG of width × height, each row a grey ramp, compressed as it is
// made, so that a picture of hundreds of megabytes never sits in memory.
bool writeLargePng(const std::string& path, uint32_t width, uint32_t height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, file);
    std::string header;
    put32(header, width);
    put32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    chunk(file, "IHDR", header);

    z_stream z{};
    deflateInit(&z, 1);
    std::string row(1 + size_t(width) * 3, '\0');
    for (uint32_t x = 0; x < width * 3; ++x)
        row[1 + x] = char(x / 3 * 255 / width);
    std::vector<Bytef> out(1 << 20);
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : &row[0]);
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const size_t made = out.size() - z.avail_out;
            if (made > 0)
                chunk(file, "IDAT", std::string(reinterpret_cast<const char*>(out.data()), made));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(file, "IEND", std::string());
    return std::fclose(file) == 0;
}

// The limit a job's process runs under: its address space (`ulimit -v`, a
// container) or its data segment (`ulimit -d`).
enum class Limit { AddressSpace, Data };

struct Outcome {
    bool exitedNormally = false;
    QStringList errors;
    QString log; // everything the job printed
};

// One job in a process of its own under a limit of `bytes` (prlimit).
Outcome runUnderLimit(Limit kind, uint64_t bytes, const std::string& input, const std::string& output, int scale,
                      int maxFrames)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{(kind == Limit::AddressSpace ? QStringLiteral("--as=%1") : QStringLiteral("--data=%1"))
                              .arg(bytes),
                          QStringLiteral(LUMITRA_JOB_CHILD), QString::fromStdString(input),
                          QString::fromStdString(output), QString::number(scale)};
    if (maxFrames > 0)
        arguments << QString::number(maxFrames);
    child.start(QStringLiteral("prlimit"), arguments);
    Outcome outcome;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        outcome.log = QStringLiteral("did not end within 2 minutes");
        return outcome;
    }
    outcome.exitedNormally = child.exitStatus() == QProcess::NormalExit && child.exitCode() <= 1;
    outcome.log = QString::fromUtf8(child.readAll());
    for (const QString& line : outcome.log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("error: ")))
            outcome.errors << line.mid(7);
    }
    return outcome;
}

// The texts with which a job that memory does not suffice for ends.
bool isTheProgramsMemoryText(const QString& error)
{
    return error.startsWith(QLatin1String("Not enough memory for this job (")) ||
           error.startsWith(QLatin1String("Image too large to open: ")) ||
           error.startsWith(QLatin1String("Output image too large: "));
}

// What a job's output must be when it succeeded.
enum class Written { Image, Video };

struct Input {
    const char* name;
    std::string path;
    int scale;
    int maxFrames; // video only
    Written kind;
    int outputWidth;
    int outputHeight;
};

// What a limit must give: either outcome, or, where the memory is plainly
// too little or plainly enough, the one that must come.
enum class Expect { Either, Refused, Succeeds };

} // namespace

TEST(MemoryLimit, EveryJobSucceedsOrSaysInItsOwnWordsThatMemoryIsShort)
{
    if (!QFile::exists(QStringLiteral(LUMITRA_BINARY_DIR "/Resources/Lumitra.rc")))
        GTEST_SKIP() << "the build has not sealed the model container";

    media::TempDir dir;
    const std::string photoPath = dir.file("photo.png");
    ASSERT_TRUE(cv::imwrite(photoPath, media::testFrame(1920, 1080, 4)));
    const std::string hugePath = dir.file("huge.png");
    ASSERT_TRUE(writeLargePng(hugePath, 20000, 20000));
    const std::string clipPath = dir.file("clip.mp4");
    ASSERT_TRUE(media::ffmpeg("-f lavfi -i testsrc=size=1920x1080:rate=25:duration=0.2 -c:v libx264 -pix_fmt yuv420p",
                              clipPath));
    const Input photo{"1920x1080 photo to 2K", photoPath, 1, 0, Written::Image, 2560, 1440};
    const Input huge{"20000x20000 picture to 2K", hugePath, 1, 0, Written::Image, 2560, 2560};
    const Input clip{"1080p clip to 2K, 2 frames", clipPath, 1, 2, Written::Video, 2560, 1440};

    // Each row a limit at which a job ended with a library's text or a
    // wrong one before the jobs were checked against memory as they are now,
    // or one at which a job must be refused, or one at which a sound job
    // must not be.
    const struct {
        const Input& input;
        Limit kind;
        uint64_t limit;
        Expect expect;
    } rows[] = {
        // OpenCV's "Insufficient memory" while the result was made.
        {photo, Limit::AddressSpace, 1500 * MB, Expect::Either},
        // The runtime's arena could not grow ("Failed to allocate memory").
        {photo, Limit::Data, 1000 * MB, Expect::Either},
        // Too little for the picture and the model's runs together: refused
        // before decoding.
        {huge, Limit::AddressSpace, 2000 * MB, Expect::Either},
        // The picture passed the check before decoding, which left out the
        // model's runs, and then the runtime's arena could not grow.
        {huge, Limit::AddressSpace, 3000 * MB, Expect::Succeeds},
        // "Cannot open video" when the decoder could not start; earlier the
        // job hung when the runtime could not start its threads.
        {clip, Limit::AddressSpace, 700 * MB, Expect::Refused},
        // Enough for a video: the checks before the encoder and before the
        // frame loop let it run.
        {clip, Limit::AddressSpace, 6000 * MB, Expect::Succeeds},
    };
    const std::string earlier = "an earlier output, which a failed job leaves as it is";
    for (const auto& row : rows) {
        const Input& in = row.input;
        const char* kind = row.kind == Limit::AddressSpace ? "address space" : "data";
        SCOPED_TRACE(std::string(in.name) + " under " + std::to_string(row.limit / MB) + " MB of " + kind);
        const std::string output = dir.file(in.kind == Written::Image ? "out.png" : "out.mp4");
        ASSERT_TRUE(media::writeFile(output, earlier));
        const Outcome outcome = runUnderLimit(row.kind, row.limit, in.path, output, in.scale, in.maxFrames);
        const QString said = !outcome.exitedNormally     ? QStringLiteral("ended abnormally")
                             : outcome.errors.isEmpty() ? QStringLiteral("written")
                                                        : outcome.errors.join(QLatin1String(" | "));
        std::printf("%-28s %5llu MB of %-13s: %s\n", in.name, static_cast<unsigned long long>(row.limit / MB), kind,
                    said.toUtf8().constData());
        if (!outcome.exitedNormally) {
            ADD_FAILURE() << outcome.log.toStdString();
            continue;
        }

        if (outcome.errors.isEmpty()) {
            EXPECT_NE(row.expect, Expect::Refused) << outcome.log.toStdString();
            if (in.kind == Written::Image) {
                const cv::Mat written = cv::imread(output, cv::IMREAD_UNCHANGED);
                EXPECT_EQ(written.size(), cv::Size(in.outputWidth, in.outputHeight));
            } else {
                const media::Probe probe = media::probe(output);
                ASSERT_NE(probe.video(), nullptr);
                EXPECT_EQ(probe.video()->width, in.outputWidth);
                EXPECT_EQ(probe.video()->height, in.outputHeight);
                EXPECT_EQ(probe.video()->packets, in.maxFrames);
            }
            continue;
        }
        EXPECT_NE(row.expect, Expect::Succeeds) << outcome.log.toStdString();
        ASSERT_EQ(outcome.errors.size(), 1) << outcome.log.toStdString();
        EXPECT_TRUE(isTheProgramsMemoryText(outcome.errors.front())) << outcome.log.toStdString();
        EXPECT_TRUE(outcome.errors.front().contains(row.kind == Limit::AddressSpace
                                                        ? QLatin1String("the address-space limit of ")
                                                        : QLatin1String("the data limit of ")))
            << outcome.log.toStdString();
        EXPECT_TRUE(media::readFile(output) == earlier) << "the earlier output was replaced";
    }
}
