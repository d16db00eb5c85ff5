// The crash report from raw crash files (with fixed machine facts, clock and
// log tail), the machine facts of this platform, the once-only crash writer
// and the archive of sent raw crash files.
#include "file_util.h"
#include "crashrep_internal.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using testfiles::readFile;
using testfiles::writeFile;

using crashrep::detail::GpuInfo;
using crashrep::detail::MachineFacts;

// Uses stat, not lstat, so a symlink counts only when its target exists. The tests use this helper
// for the archive folder, the raw file and a folder named like an archive.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Machine facts with every field filled, so composeReport gives fixed text. kHeader is what these
// facts and the fixed clock produce.
MachineFacts fixedFacts()
{
    MachineFacts f;
    f.osName = "Debian GNU/Linux";
    f.osVersion = "12";
    f.kernelType = "linux";
    f.kernelVersion = "6.1.0-18-amd64";
    f.arch = "x86_64";
    f.cpuBrand = "AMD EPYC 7B13";
    f.model = "Standard PC (Q35 + ICH9, 2009)";
    f.physicalCores = 4;
    f.logicalCores = 8;
    // This is 16 GiB plus 12345 bytes, and the header prints "16 GB": memory is shown in whole
    // binary gigabytes, rounded down, and the extra bytes vanish.
    f.memoryBytes = (16ULL << 30) + 12345;
    // 17163091968 bytes is exactly 16368 × 2^20, which the gpu line prints as "16368 MB, video
    // memory".
    f.gpus.push_back(GpuInfo{"AMD Radeon RX 6800", 17163091968ULL, GpuInfo::Memory::Dedicated});
    // A device with unknown memory is printed by name alone, on an indented line under the first
    // gpu.
    f.gpus.push_back(GpuInfo{"virtio_gpu [1af4:1050]", 0, GpuInfo::Memory::Unknown});
    // Only the first 16 characters of this 64-character identifier appear in the header, followed
    // by "...".
    f.machineId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    return f;
}

// Expected header for fixedFacts with the clock at 1700000000. Each label is padded to ten columns
// before the colon.
const std::string kHeader = "===== Lumitra Crash Report =====\n"
                            "generated : 2023-11-14 22:13:20 UTC\n"
                            "app       : Lumitra 1.0.1\n"
                            "platform  : Debian GNU/Linux 12 (linux 6.1.0-18-amd64)\n"
                            "arch      : x86_64\n"
                            "cpu       : AMD EPYC 7B13 [Standard PC (Q35 + ICH9, 2009)]\n"
                            "cores     : 4 physical / 8 logical\n"
                            "memory    : 16 GB\n"
                            "gpu       : AMD Radeon RX 6800 (16368 MB, video memory)\n"
                            "            virtio_gpu [1af4:1050]\n"
                            "machine   : 0123456789abcdef...\n";

// The text the logTail source returns; the report appends it unchanged after its own heading.
const std::string kTail = "[2023-11-14 23:00:00] [INFO ] started\n"
                          "[2023-11-14 23:00:01] [WARN ] something odd\n";

// Every usable report ends with this block. The blank line before the heading comes from the
// leading newline.
const std::string kTailBlock = "\n---- recent log (tail) ----\n" + kTail;

// One fixture: the raw file text (or no file), the whole expected report, and the kind
// composeReport must hand back. An empty report marks a file that is rejected.
struct ReportCase {
    const char* name;
    std::optional<std::string> raw; // nullopt: no file
    std::string report;
    std::string kind;
};

class ReportFromRawFile : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportFromRawFile, WholeText)
{
    const ReportCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is written only when the case has raw text, so "missing" reads a path that does not
    // exist.
    const std::string path = dir.path().toStdString() + "/pending.raw";
    if (c.raw)
        writeFile(path, *c.raw);

    // Counts calls to all three sources. This proves an unusable file is rejected before any
    // facts, clock or log are gathered.
    int asked = 0;
    crashrep::detail::ReportSources sources;
    sources.facts = [&] {
        ++asked;
        return fixedFacts();
    };
    sources.now = [&] {
        ++asked;
        // Fixed clock value that yields the "generated" line of kHeader.
        return 1700000000LL;
    };
    sources.logTail = [&] {
        ++asked;
        return kTail;
    };
    // Set to a non-empty value so each case checks that composeReport overwrites kind, clearing it
    // when the file is rejected.
    std::string kind = "left over";
    EXPECT_EQ(crashrep::detail::composeReport(path, sources, kind), c.report);
    EXPECT_EQ(kind, c.kind);
    if (c.report.empty()) {
        EXPECT_EQ(asked, 0) << "nothing is gathered for an unusable file";
    }
}

// The first line must be exactly the magic text, so a different digit, a trailing carriage return
// or a leading space rejects the file. Header lines before the first "---" are key=value pairs;
// the last kind and the last time win, and other lines are skipped. A time that is not a positive
// number drops the crash time line, but text after its digits is ignored. A missing kind still
// prints an empty kind line. Frames run to the next "---" or to the end of the file, and nothing
// after that is read.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReportFromRawFile,
    ::testing::Values(ReportCase{"complete",
                                 "SRCRASH1\nkind=SIGSEGV: segmentation fault\ntime=1699999000\n---\n"
                                 "frame one\nframe two\n---\nend\n",
                                 kHeader +
                                     "crash kind: SIGSEGV: segmentation fault\n"
                                     "crash time: 2023-11-14 21:56:40 UTC\n"
                                     "\n---- stack frames ----\nframe one\nframe two\n" +
                                     kTailBlock,
                                 "SIGSEGV: segmentation fault"},
                      ReportCase{"missing", std::nullopt, "", ""}, ReportCase{"empty", std::string(), "", ""},
                      ReportCase{"wrongMagic", "SRCRASH2\nkind=x\ntime=1\n---\n---\nend\n", "", ""},
                      ReportCase{"magicWithCarriageReturn", "SRCRASH1\r\nkind=x\r\n---\r\n---\r\nend\r\n", "", ""},
                      ReportCase{"magicNotAlone", " SRCRASH1\nkind=x\n---\n---\nend\n", "", ""},
                      ReportCase{"repeatedKeysLastWins",
                                 "SRCRASH1\nkind=first\ntime=5\nsomething else\nkind=second\n"
                                 "time=1699999000\n---\nf\n---\nend\n",
                                 kHeader +
                                     "crash kind: second\ncrash time: 2023-11-14 21:56:40 UTC\n"
                                     "\n---- stack frames ----\nf\n" +
                                     kTailBlock,
                                 "second"},
                      ReportCase{"timeNotANumber", "SRCRASH1\nkind=k\ntime=abc\n---\n---\nend\n",
                                 kHeader + "crash kind: k\n\n---- stack frames ----\n" + kTailBlock, "k"},
                      ReportCase{"timeZero", "SRCRASH1\nkind=k\ntime=0\n---\n---\nend\n",
                                 kHeader + "crash kind: k\n\n---- stack frames ----\n" + kTailBlock, "k"},
                      ReportCase{"timeNegative", "SRCRASH1\nkind=k\ntime=-5\n---\n---\nend\n",
                                 kHeader + "crash kind: k\n\n---- stack frames ----\n" + kTailBlock, "k"},
                      ReportCase{"timeWithTrailingText", "SRCRASH1\nkind=k\ntime=1699999000 s\n---\n---\nend\n",
                                 kHeader +
                                     "crash kind: k\ncrash time: 2023-11-14 21:56:40 UTC\n"
                                     "\n---- stack frames ----\n" +
                                     kTailBlock,
                                 "k"},
                      ReportCase{"noKindNoTime", "SRCRASH1\n---\nonly frame\n---\nend\n",
                                 kHeader + "crash kind: \n\n---- stack frames ----\nonly frame\n" + kTailBlock, ""},
                      ReportCase{"cutShortInFrames",
                                 "SRCRASH1\nkind=SIGBUS: bus error (misaligned/gone memory)\ntime=1699999000\n"
                                 "---\nframe a\nframe b",
                                 kHeader +
                                     "crash kind: SIGBUS: bus error (misaligned/gone memory)\n"
                                     "crash time: 2023-11-14 21:56:40 UTC\n"
                                     "\n---- stack frames ----\nframe a\nframe b\n" +
                                     kTailBlock,
                                 "SIGBUS: bus error (misaligned/gone memory)"},
                      ReportCase{"cutShortInHeader", "SRCRASH1\nkind=SIGABRT: abort (assert/qFatal/uncaught?)",
                                 kHeader +
                                     "crash kind: SIGABRT: abort (assert/qFatal/uncaught?)\n"
                                     "\n---- stack frames ----\n" +
                                     kTailBlock,
                                 "SIGABRT: abort (assert/qFatal/uncaught?)"},
                      ReportCase{"nothingAfterSecondSeparatorIsRead",
                                 "SRCRASH1\nkind=k\n---\nf1\n---\nnot a frame\nend\nmore\n",
                                 kHeader + "crash kind: k\n\n---- stack frames ----\nf1\n" + kTailBlock, "k"},
                      // A fatal message with newlines: only its first line is the kind; the
                      // rest are header lines, and a line "---" among them ends the header.
                      ReportCase{"multiLineFatalMessage",
                                 "SRCRASH1\nkind=Qt qFatal: [2023-11-14 21:56:39] [FATAL] first\n"
                                 "second line of the message\ntime=1699999000\n---\n---\nend\n",
                                 kHeader +
                                     "crash kind: Qt qFatal: [2023-11-14 21:56:39] [FATAL] first\n"
                                     "crash time: 2023-11-14 21:56:40 UTC\n"
                                     "\n---- stack frames ----\n" +
                                     kTailBlock,
                                 "Qt qFatal: [2023-11-14 21:56:39] [FATAL] first"},
                      // The report is UTF-8 text: each byte of an invalid sequence and each
                      // control character but the line feed and the tab (NUL, ESC, DEL, CR, a
                      // C1 control) becomes U+FFFD.
                      ReportCase{"damagedBytesAreReplaced",
                                 "SRCRASH1\nkind=bad \xFF\x00 \x1B[31mred\x1B[0m\ttab\x7F\ntime=1699999000\n---\n"
                                 "frame \xC0\xAF \xED\xA0\x80 \xC2\x9B\r end \xE2\x80\n---\nend\n"s,
                                 kHeader +
                                     "crash kind: bad \uFFFD\uFFFD \uFFFD[31mred\uFFFD[0m\ttab\uFFFD\n"
                                     "crash time: 2023-11-14 21:56:40 UTC\n"
                                     "\n---- stack frames ----\n"
                                     "frame \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD end \uFFFD\uFFFD\n" +
                                     kTailBlock,
                                 "bad \uFFFD\uFFFD \uFFFD[31mred\uFFFD[0m\ttab\uFFFD"},
                      ReportCase{"fatalMessageHoldingSeparator",
                                 "SRCRASH1\nkind=Qt qFatal: [2023-11-14 21:56:39] [FATAL] a\n---\nb\n"
                                 "time=1699999000\n---\n---\nend\n",
                                 kHeader +
                                     "crash kind: Qt qFatal: [2023-11-14 21:56:39] [FATAL] a\n"
                                     "\n---- stack frames ----\nb\ntime=1699999000\n" +
                                     kTailBlock,
                                 "Qt qFatal: [2023-11-14 21:56:39] [FATAL] a"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ---- machine lines ----

TEST(MachineLines, OptionalLinesAndFallbacks)
{
    // Clearing optional facts shows each fallback: no version in the platform line, no brackets in
    // the cpu line, and "unknown" when there are no gpus.
    MachineFacts f = fixedFacts();
    f.osVersion.clear();
    f.model.clear();
    f.physicalCores = 0; // unknown: no cores line
    // One byte short of 1 GiB prints "0 GB". The size is rounded down, and only a size of exactly
    // zero drops the line.
    f.memoryBytes = (1ULL << 30) - 1;
    f.gpus.clear();
    // The block holds only the machine lines. It has no generated, app or machine line even though
    // machineId is set, so composeReport adds those around it.
    EXPECT_EQ(crashrep::detail::systemInfoBlock(f), "platform  : Debian GNU/Linux (linux 6.1.0-18-amd64)\n"
                                                    "arch      : x86_64\n"
                                                    "cpu       : AMD EPYC 7B13\n"
                                                    "memory    : 0 GB\n"
                                                    "gpu       : unknown\n");

    f.physicalCores = 2;
    f.logicalCores = 0; // printed as read
    f.memoryBytes = 0;  // unknown: no memory line
    EXPECT_EQ(crashrep::detail::systemInfoBlock(f), "platform  : Debian GNU/Linux (linux 6.1.0-18-amd64)\n"
                                                    "arch      : x86_64\n"
                                                    "cpu       : AMD EPYC 7B13\n"
                                                    "cores     : 2 physical / 0 logical\n"
                                                    "gpu       : unknown\n");
}

TEST(MachineLines, ProcessorText)
{
    using crashrep::detail::processorText;
    // Without a model the brand stands alone; with a model, the model follows in brackets.
    EXPECT_EQ(processorText("Brand", ""), "Brand");
    EXPECT_EQ(processorText("Brand", "Model"), "Brand [Model]");
    // No brand (as on many ARM machines): no maker is named.
    EXPECT_EQ(processorText("", "Raspberry Pi 4 Model B Rev 1.4"), "unknown (Raspberry Pi 4 Model B Rev 1.4)");
    // When both are empty, the result is still the unknown form with empty parentheses, not an
    // empty string.
    EXPECT_EQ(processorText("", ""), "unknown ()");
}

TEST(MachineLines, GpuLine)
{
    using crashrep::detail::gpuLine;
    // (3 GiB + 1 MiB − 1) bytes gives 3072 MB: bytes are divided by 2^20 and rounded down.
    EXPECT_EQ(gpuLine(GpuInfo{"M", (3ULL << 30) + (1ULL << 20) - 1, GpuInfo::Memory::Unified}),
              "M (3072 MB, unified memory)");
    EXPECT_EQ(gpuLine(GpuInfo{"R", 8ULL << 30, GpuInfo::Memory::Dedicated}), "R (8192 MB, video memory)");
    EXPECT_EQ(gpuLine(GpuInfo{"Intel [8086:46a6]", 0, GpuInfo::Memory::Unknown}), "Intel [8086:46a6]")
        << "no memory claim for a device whose memory is unknown";
    // An empty name falls back to "unknown".
    EXPECT_EQ(gpuLine(GpuInfo{"", 0, GpuInfo::Memory::Unknown}), "unknown");
    // A 200-byte name with known memory comes out as its first 109 bytes and no memory text. The
    // over-long line is cut, and the suffix is not kept.
    const std::string longLine = gpuLine(GpuInfo{std::string(200, 'n'), 1ULL << 20, GpuInfo::Memory::Unified});
    EXPECT_EQ(longLine, std::string(109, 'n'));
}

TEST(MachineLines, UtcTimeText)
{
    // Zero maps to the epoch. The second value lands on a leap day, which the conversion must
    // count.
    EXPECT_EQ(crashrep::detail::utcTimeText(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(crashrep::detail::utcTimeText(951782400), "2000-02-29 00:00:00 UTC");
}

// ---- the platform layer ----

TEST(PlatformFacts, CpuBrandAndOsRelease)
{
    // Only the first "model name" value is taken, read after the tab-padded colon; the second
    // processor's entry is ignored.
    EXPECT_EQ(
        crashrep::detail::cpuBrandFromCpuinfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 154\n"
                                              "model name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n\nprocessor\t: 1\n"
                                              "model name\t: second\n"),
        "12th Gen Intel(R) Core(TM) i7-1260P");
    // Cpuinfo text with no "model name" line yields an empty brand.
    EXPECT_EQ(crashrep::detail::cpuBrandFromCpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n"), "");

    std::string name;
    std::string version;
    // NAME is used rather than PRETTY_NAME, and quotes around values are stripped. VERSION_ID
    // gives the version.
    crashrep::detail::parseOsRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                     "VERSION_ID=\"12\"\nID=debian\n",
                                     name, version);
    EXPECT_EQ(name, "Debian GNU/Linux");
    EXPECT_EQ(version, "12");
    // The outputs are cleared so the second check cannot pass on values left by the first call.
    name.clear();
    version.clear();
    // Unquoted values are taken as they are. With no VERSION_ID the version stays empty, and
    // BUILD_ID is not used in its place.
    crashrep::detail::parseOsRelease("NAME=Arch Linux\nBUILD_ID=rolling\n", name, version);
    EXPECT_EQ(name, "Arch Linux");
    EXPECT_EQ(version, "");
}

TEST(PlatformFacts, PhysicalCoresFromTopology)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // Two packages of two cores with two threads each, plus an offline CPU
    // without topology and an entry that is not a CPU.
    int cpu = 0;
    // Eight CPU entries, each with its package and core id. Cores are counted as distinct
    // package–core pairs, giving 2 × 2 = 4 from eight thread entries.
    for (int package = 0; package < 2; ++package)
        for (int core = 0; core < 2; ++core)
            for (int thread = 0; thread < 2; ++thread) {
                const std::string topo = root + "/cpu" + std::to_string(cpu++) + "/topology";
                crashrep::makeDirs(topo);
                writeFile(topo + "/physical_package_id", std::to_string(package) + "\n");
                writeFile(topo + "/core_id", std::to_string(core) + "\n");
            }
    // cpu8 has no topology folder, and cpufreq is not a numbered CPU entry, so neither adds to the
    // count.
    crashrep::makeDirs(root + "/cpu8");
    crashrep::makeDirs(root + "/cpufreq/topology");
    EXPECT_EQ(crashrep::detail::physicalCoresFromTopology(root), 4);
    // A missing root gives 0, which the machine lines treat as unknown and leave out.
    EXPECT_EQ(crashrep::detail::physicalCoresFromTopology(root + "/missing"), 0);
}

TEST(PlatformFacts, GpusFromDrm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string drm = root + "/drm";
    // Builds a fake DRM card: a device folder with optional vendor and device id files, plus a
    // driver symlink. The last path part of the symlink's target is the driver name.
    auto card = [&](const std::string& name, const std::string& vendor, const std::string& device,
                    const std::string& driver) {
        const std::string d = drm + "/" + name + "/device";
        crashrep::makeDirs(d);
        crashrep::makeDirs(root + "/drivers/" + driver);
        // An empty vendor writes no id files; this stands for a device that is not on PCI.
        if (!vendor.empty()) {
            writeFile(d + "/vendor", vendor + "\n");
            writeFile(d + "/device", device + "\n");
        }
        EXPECT_EQ(::symlink((root + "/drivers/" + driver).c_str(), (d + "/driver").c_str()), 0);
        return d;
    };
    const std::string amd = card("card1", "0x1002", "0x73bf", "amdgpu");
    // Only this card has a total VRAM file, and having it is what marks memory as dedicated with
    // that size.
    writeFile(amd + "/mem_info_vram_total", "17163091968\n");
    card("card0", "0x8086", "0x46A6", "i915");
    card("card2", "", "", "vc4"); // not a PCI device
    // A connector entry and a render node sit beside the cards, and neither shows up among the
    // three results.
    crashrep::makeDirs(drm + "/card0-HDMI-A-1");
    crashrep::makeDirs(drm + "/renderD128");

    const std::string pciIds = root + "/pci.ids";
    // The ids file mixes a comment, a device listed under its vendor, a subsystem line with two
    // tabs and a class section. Device ids appear without the 0x prefix.
    writeFile(pciIds, "# comment\n"
                      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                      "\t73a5  Navi 21 [Radeon RX 6950 XT]\n"
                      "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                      "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                      "8086  Intel Corporation\n"
                      "\t1234  Something else\n"
                      "C 03  Display controller\n"
                      "\t00  VGA compatible controller\n");

    std::vector<GpuInfo> gpus = crashrep::detail::gpusFromDrm(drm, pciIds);
    // Results come back ordered by card name (card0, card1, card2), not in the order they were
    // created.
    ASSERT_EQ(gpus.size(), 3u);
    // The id 0x46A6 is not listed under its vendor, so the name is the vendor name followed by the
    // ids in brackets, in lower case.
    EXPECT_EQ(gpus[0].name, "Intel Corporation [8086:46a6]");
    EXPECT_EQ(gpus[0].memory, GpuInfo::Memory::Unknown);
    // When both vendor and device are listed, the name is the vendor followed by the device, with
    // no bracketed ids.
    EXPECT_EQ(gpus[1].name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    EXPECT_EQ(gpus[1].memory, GpuInfo::Memory::Dedicated);
    EXPECT_EQ(gpus[1].memoryBytes, 17163091968ULL);
    // A device without PCI ids is named by its driver alone.
    EXPECT_EQ(gpus[2].name, "vc4");

    // Without an ids file, each PCI card falls back to its driver name plus the bracketed ids.
    gpus = crashrep::detail::gpusFromDrm(drm, root + "/no-pci.ids");
    ASSERT_EQ(gpus.size(), 3u);
    EXPECT_EQ(gpus[0].name, "i915 [8086:46a6]");
    EXPECT_EQ(gpus[1].name, "amdgpu [1002:73bf]");

    // A missing DRM folder gives an empty list.
    EXPECT_TRUE(crashrep::detail::gpusFromDrm(root + "/no-drm", pciIds).empty());
}

TEST(PlatformFacts, MachineIdentifierIsAKeyedHashNeverTheRawId)
{
    const std::string raw = "4c4c4544004d3510804bb2c04f4e3332";
    // The identifier is 64 lowercase hex characters. It is the same for the same input, differs
    // when one character changes, and contains no part of the raw id.
    const std::string id = crashrep::detail::machineIdentifier(raw);
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id, crashrep::detail::machineIdentifier(raw)) << "stable";
    EXPECT_NE(id, crashrep::detail::machineIdentifier("4c4c4544004d3510804bb2c04f4e3333"));
    EXPECT_EQ(id.find(raw.substr(0, 8)), std::string::npos);
    // A bare SHA-256 of the raw id must differ, so the identifier depends on more than the id
    // itself.
    const std::string plainHash =
        QCryptographicHash::hash(QByteArray::fromStdString(raw), QCryptographicHash::Sha256).toHex().toStdString();
    EXPECT_NE(id, plainHash) << "a plain hash would be the same for every program";
    // An empty raw id gives an empty identifier, not a hash of nothing.
    EXPECT_EQ(crashrep::detail::machineIdentifier(""), "");
}

TEST(PlatformFacts, ThisMachine)
{
    // Reads the live machine, so only ranges and agreement with Qt and sysconf are checked.
    const MachineFacts f = crashrep::detail::readMachineFacts();
    EXPECT_FALSE(f.osName.empty());
    EXPECT_EQ(f.kernelVersion, QSysInfo::kernelVersion().toStdString());
    EXPECT_EQ(f.arch, QSysInfo::currentCpuArchitecture().toStdString());
    EXPECT_GE(f.physicalCores, 1);
    EXPECT_GE(f.logicalCores, f.physicalCores);
    // Logical cores must equal the online processor count from sysconf.
    EXPECT_EQ(f.logicalCores, ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GT(f.memoryBytes, 0u);

    // The identifier checks run only when a non-empty line was read from the machine id file.
    std::ifstream idFile("/etc/machine-id");
    std::string raw;
    if (std::getline(idFile, raw) && !raw.empty()) {
        EXPECT_EQ(f.machineId.size(), 64u);
        EXPECT_EQ(f.machineId.find(raw), std::string::npos);
    }

    // The no-argument form gathers the facts itself, so its first line must match the platform
    // name read above.
    const std::string block = crashrep::detail::systemInfoBlock();
    EXPECT_EQ(block.compare(0, 12 + f.osName.size(), "platform  : " + f.osName), 0) << block;
    EXPECT_EQ(block.find("macOS"), std::string::npos);
    EXPECT_NE(block.find("gpu       : "), std::string::npos);
    // When no gpu models are found, the gpu line falls back to "unknown".
    if (crashrep::detail::gpuModels().empty()) {
        EXPECT_NE(block.find("gpu       : unknown\n"), std::string::npos);
    }
}

// ---- writing, composing and archiving in a support folder ----

class SupportFolderReport : public ::testing::Test {
protected:
    // Each test gets a fresh support folder inside a temporary folder, with logs and crash
    // subfolders made before the writer runs.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        support = dir.path().toStdString() + "/support";
        // Points the crash code at this folder; the raw, archive and log paths the tests check all
        // lie under it.
        crashrep::setDataDir(support);
        crashrep::makeDirs(support + "/logs");
        crashrep::makeDirs(support + "/crash");
        raw = support + "/crash/pending.raw";
        sent = support + "/crash/sent";
        // The writer writes once until archived. Without this call, a write from an earlier test
        // could leave it spent and drop the first write here.
        crashrep::archivePending(); // re-arms the writer; no file to move yet
    }
    void TearDown() override
    {
        // Archiving again re-arms the writer. Clearing the data folder leaves no path pointing
        // into the temporary folder, which is deleted with the fixture.
        crashrep::archivePending();
        crashrep::setDataDir(std::string());
    }

    // Writes a minimal well-formed raw file whose kind is the tag, so archived copies can be told
    // apart.
    void makePending(const std::string& tag) { writeFile(raw, "SRCRASH1\nkind=" + tag + "\ntime=1\n---\n---\nend\n"); }

    // Lists only regular files in the archive folder, sorted by name, so a folder such as
    // raw-999.raw is not listed.
    std::vector<std::string> archived()
    {
        std::vector<std::string> names;
        for (const QString& n : QDir(QString::fromStdString(sent)).entryList(QDir::Files, QDir::Name))
            names.push_back(n.toStdString());
        return names;
    }

    QTemporaryDir dir;
    std::string support;
    std::string raw;
    std::string sent;
};

TEST_F(SupportFolderReport, OnlyTheFirstWriterWritesUntilArchived)
{
    EXPECT_FALSE(crashrep::hasPendingRaw());
    ::rmdir((support + "/crash").c_str());
    // The crash folder was just removed, so this write must make it again before writing.
    crashrep::detail::writeRawFull("first kind", {"frame 1", "frame 2"});
    // The first 25 bytes cover the magic line and the kind line.
    EXPECT_EQ(readFile(raw).substr(0, 25), "SRCRASH1\nkind=first kind\n") << "the crash folder is made again";
    // The writer is spent after the first write, so this call leaves the file as it was.
    crashrep::detail::writeRawFull("second kind", {});
    EXPECT_NE(readFile(raw).find("kind=first kind\n"), std::string::npos);
    const std::string text = readFile(raw);
    // After the kind and time lines, the file ends with the frames between two separators and then
    // an "end" line.
    const std::string ending = "---\nframe 1\nframe 2\n---\nend\n";
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_TRUE(crashrep::hasPendingRaw());

    // composePendingReport takes its log tail from this file under logs.
    writeFile(support + "/logs/lumitra.log", "[2023-11-14 23:00:00] [INFO ] before the prompt\n");
    std::string kind;
    const std::string report = crashrep::composePendingReport(kind);
    EXPECT_EQ(kind, "first kind");
    // The first 33 bytes are the banner line.
    EXPECT_EQ(report.compare(0, 33, "===== Lumitra Crash Report =====\n"), 0);
    // The crash time comes from the real clock at write time, so only its leading digits are
    // checked.
    EXPECT_NE(report.find("\ncrash kind: first kind\ncrash time: 20"), std::string::npos);
    EXPECT_NE(report.find("\n---- stack frames ----\nframe 1\nframe 2\n"), std::string::npos);
    const std::string tail = "\n\n---- recent log (tail) ----\n"
                             "[2023-11-14 23:00:00] [INFO ] before the prompt\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    EXPECT_TRUE(crashrep::hasPendingRaw()) << "composing only reads";

    // Archiving moves the raw file into sent. After that there is nothing to compose, and kind is
    // cleared.
    crashrep::archivePending();
    EXPECT_FALSE(crashrep::hasPendingRaw());
    EXPECT_EQ(archived().size(), 1u);
    EXPECT_EQ(crashrep::composePendingReport(kind), "");
    EXPECT_EQ(kind, "");

    crashrep::detail::writeRawFull("third kind", {});
    EXPECT_NE(readFile(raw).find("kind=third kind\n"), std::string::npos) << "re-armed";
}

TEST_F(SupportFolderReport, ArchiveNamesWithinOneSecond)
{
    // With no pending file nothing is moved, and the archive folder is not created.
    crashrep::detail::archivePendingAt([] { return 1700000000LL; });
    EXPECT_FALSE(exists(sent)) << "nothing to archive: no archive folder";

    makePending("a");
    // Three archives fall in the same second: the first takes the plain name, and later ones get
    // -1 and -2.
    crashrep::detail::archivePendingAt([] { return 1700000000LL; });
    makePending("b");
    crashrep::detail::archivePendingAt([] { return 1700000000LL; });
    makePending("c");
    crashrep::detail::archivePendingAt([] { return 1700000000LL; });
    EXPECT_FALSE(exists(raw));
    // In name order "-" sorts before ".", so the suffixed names come before the plain name of the
    // same second.
    EXPECT_EQ(archived(),
              (std::vector<std::string>{"raw-1700000000-1.raw", "raw-1700000000-2.raw", "raw-1700000000.raw"}));
    EXPECT_NE(readFile(sent + "/raw-1700000000.raw").find("kind=a\n"), std::string::npos);
    EXPECT_NE(readFile(sent + "/raw-1700000000-1.raw").find("kind=b\n"), std::string::npos);
    EXPECT_NE(readFile(sent + "/raw-1700000000-2.raw").find("kind=c\n"), std::string::npos);
}

TEST_F(SupportFolderReport, ArchiveKeepsTheFiveGreatestNames)
{
    // Six old archives, a file that is not an archive, and a folder with an archive-like name.
    crashrep::makeDirs(sent);
    for (int t = 101; t <= 106; ++t)
        writeFile(sent + "/raw-" + std::to_string(t) + ".raw", "old\n");
    writeFile(sent + "/notes.txt", "not an archived crash\n");
    crashrep::makeDirs(sent + "/raw-999.raw"); // a folder, not a file

    makePending("seventh");
    // There are now seven raw files, and only the five greatest names (103 to 107) are kept. The
    // folder raw-999.raw would rank first if it were counted, yet raw-103 survives, so folders are
    // not counted; notes.txt is also untouched.
    crashrep::detail::archivePendingAt([] { return 107LL; });
    EXPECT_EQ(archived(), (std::vector<std::string>{"notes.txt", "raw-103.raw", "raw-104.raw", "raw-105.raw",
                                                    "raw-106.raw", "raw-107.raw"}));
    EXPECT_TRUE(exists(sent + "/raw-999.raw"));

    // In name order the plain name of a second comes after its "-1" name.
    makePending("eighth");
    // The second archive in second 107 becomes raw-107-1.raw. It sorts above raw-106 and below
    // raw-107, so raw-103 is removed.
    crashrep::detail::archivePendingAt([] { return 107LL; });
    EXPECT_EQ(archived(), (std::vector<std::string>{"notes.txt", "raw-104.raw", "raw-105.raw", "raw-106.raw",
                                                    "raw-107-1.raw", "raw-107.raw"}));
}

// A raw crash file is read as a job's input is: a FIFO there would block
// the prompt forever, a link to /dev/zero would be read without end, and no
// writer makes a file above the bound. Each is set aside unread, without a
// report, and the next crash writes a fresh file.
TEST_F(SupportFolderReport, UnreadableRawFilesAreSetAsideUnread)
{
    // A well-formed raw file outside the crash folder, used as a symlink target to check that the
    // link's target is left in place.
    const std::string good = support + "/good.raw";
    writeFile(good, "SRCRASH1\nkind=linked\ntime=1\n---\n---\nend\n");
    struct Row {
        const char* what;
        std::function<bool()> make;
    };
    // Each row puts something at the raw path that is not a regular file within the size bound.
    const Row rows[] = {
        {"a FIFO", [&] { return ::mkfifo(raw.c_str(), 0600) == 0; }},
        {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", raw.c_str()) == 0; }},
        {"a link to a raw crash file", [&] { return ::symlink(good.c_str(), raw.c_str()) == 0; }},
        {"a folder", [&] { return ::mkdir(raw.c_str(), 0700) == 0; }},
        {"a file above the bound",
         [&] {
             // The kind alone is kMaxRawBytes bytes, so with the framing the file is above the
             // bound by construction.
             writeFile(raw, "SRCRASH1\nkind=" + std::string(crashrep::detail::kMaxRawBytes, 'k') + "\n---\n---\nend\n");
             return true;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Re-arms the writer and empties the archive, so each row starts with no pending file and
        // an empty sent folder.
        crashrep::archivePending();
        for (const std::string& name : archived())
            ::unlink((sent + "/" + name).c_str());
        ASSERT_TRUE(row.make());
        // Set to a non-empty value so the check shows that kind is cleared on rejection.
        std::string kind = "left over";
        EXPECT_EQ(crashrep::composePendingReport(kind), "");
        EXPECT_EQ(kind, "");
        struct stat st;
        // lstat looks at the path itself, so this passes only when the FIFO, link or folder has
        // been moved away, not merely left unread.
        EXPECT_NE(::lstat(raw.c_str(), &st), 0) << "set aside";
        // Setting the file aside also re-arms the writer, so this write lands in a fresh regular
        // file.
        crashrep::detail::writeRawFull("next crash", {});
        EXPECT_NE(readFile(raw).find("kind=next crash\n"), std::string::npos);
        ::unlink(raw.c_str());
    }
    // The link was set aside, while its target keeps its content.
    EXPECT_NE(readFile(good).find("kind=linked"), std::string::npos) << "a link's target is left alone";
}

// The report takes no field longer, and no more frames, than the writers
// write: a 1 MB kind line and hundreds of long frame lines in a file within
// the bound come out cut.
TEST_F(SupportFolderReport, FieldsAreBoundedAsTheWritersBoundThem)
{
    using crashrep::detail::kMaxFrameBytes;
    using crashrep::detail::kMaxFrames;
    using crashrep::detail::kMaxKindBytes;
    // 300 frames, each made of 1000 'f', a three-byte character and 4000 'g', so that both frame
    // length and frame count are cut.
    std::string frames;
    for (int i = 0; i < 300; ++i)
        frames += std::string(1000, 'f') + "\xE2\x80\x94" + std::string(4000, 'g') + "\n";
    // The kind's cut falls inside a three-byte character, which is left out whole.
    const std::string kind = std::string(kMaxKindBytes - 1, 'k') + "\xE2\x80\x94" + std::string(1 << 20, 'k');
    writeFile(raw, "SRCRASH1\nkind=" + kind + "\ntime=1\n---\n" + frames + "---\nend\n");
    std::string kindOut;
    const std::string report = crashrep::composePendingReport(kindOut);
    // The kind keeps kMaxKindBytes − 1 bytes: the three-byte character crossing the cut is dropped
    // whole rather than split.
    EXPECT_TRUE(kindOut == std::string(kMaxKindBytes - 1, 'k')) << kindOut.size();
    // 23 is the length of the frames heading plus its newline, so start points at the first frame.
    const size_t start = report.find("---- stack frames ----\n") + 23;
    const size_t end = report.find("\n---- recent log (tail) ----");
    ASSERT_LT(start, end);
    std::istringstream lines(report.substr(start, end - start));
    size_t count = 0;
    // Each kept frame is 1000 + 3 + (kMaxFrameBytes − 1003) = kMaxFrameBytes bytes. The cut falls
    // inside the 'g' run, so the character before it stays whole.
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line == std::string(1000, 'f') + "\xE2\x80\x94" + std::string(kMaxFrameBytes - 1003, 'g'))
            << line.size();
    // Frames beyond kMaxFrames are dropped.
    EXPECT_EQ(count, kMaxFrames);

    // The writer bounds them the same way.
    ::unlink(raw.c_str());
    // The same oversize kind, with frames 9 bytes over the bound and five more of them than
    // allowed.
    crashrep::detail::writeRawFull(kind,
                                   std::vector<std::string>(kMaxFrames + 5, std::string(kMaxFrameBytes + 9, 'f')));
    const std::string written = readFile(raw);
    // The writer stays below the reader's bound, so its own file is not one the reader sets aside.
    EXPECT_LT(written.size(), crashrep::detail::kMaxRawBytes);
    // The written kind is cut at the same point, just before the three-byte character.
    EXPECT_NE(written.find("kind=" + std::string(kMaxKindBytes - 1, 'k') + "\ntime="), std::string::npos);
    // Four lines come before the frames (magic, kind, time, separator) and two after (separator,
    // end), plus one line per kept frame.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), long(4 + kMaxFrames + 2));
}

// Symbolic constants keep the test valid where signal numbers differ between systems.
TEST(CrashKinds, SignalsByTheirSymbolicConstants)
{
    using crashrep::detail::signalKindText;
    EXPECT_STREQ(signalKindText(SIGILL), "SIGILL: illegal instruction");
    EXPECT_STREQ(signalKindText(SIGABRT), "SIGABRT: abort (assert/qFatal/uncaught?)");
    EXPECT_STREQ(signalKindText(SIGFPE), "SIGFPE: arithmetic error (div by zero?)");
    EXPECT_STREQ(signalKindText(SIGBUS), "SIGBUS: bus error (misaligned/gone memory)");
    EXPECT_STREQ(signalKindText(SIGSEGV), "SIGSEGV: segmentation fault");
    // Any other value maps to "SIG?", including 0, a negative number and signals outside the five
    // crash signals.
    for (int sig : {0, SIGTRAP, SIGKILL, SIGUSR1, SIGUSR2, SIGTERM, 64, -1})
        EXPECT_STREQ(signalKindText(sig), "SIG?") << sig;
}

TEST(CrashKinds, ForeignExceptionKindText)
{
    // A null class and a null reason fall back to "unknown" and "no reason".
    EXPECT_EQ(crashrep::detail::nsExceptionKind(nullptr, nullptr), "NSException: unknown \u2014 no reason");
    EXPECT_EQ(crashrep::detail::nsExceptionKind("NSRangeException", "index 3 beyond bounds"),
              "NSException: NSRangeException \u2014 index 3 beyond bounds");
    crashrep::detail::installNSExceptionHandler(); // nothing to attach to here
}

} // namespace
