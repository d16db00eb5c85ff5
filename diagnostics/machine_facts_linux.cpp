// Machine facts for the crash report, read from the Linux kernel's interfaces:
// /proc/cpuinfo, the CPU topology and the DRM devices in sysfs, DMI, sysconf,
// os-release and uname (through QSysInfo), and the machine id.
#include "crashrep_internal.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QSysInfo>

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

namespace crashrep {
namespace detail {

namespace {

// Bytes that isspace accepts are stripped from both ends; the unsigned char cast keeps bytes above
// 127 from reaching isspace as negative values. An all-space string gives an empty one.
std::string trim(const std::string& s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// out is changed only when the file opens, so on failure it keeps what the caller had in it.
bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The first line of a small sysfs attribute, trimmed; empty when unreadable.
std::string readAttribute(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // An empty file also gives an empty result, since getline then reads nothing.
    if (!in || !std::getline(in, line))
        return {};
    return trim(line);
}

// True when strtoll consumed at least one character: "12abc" gives 12 and true, "abc" gives false.
// Empty text returns before value is written.
bool parseLong(const std::string& text, int base, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, base);
    return end != text.c_str();
}

// Names "<prefix><digits>" in dir, sorted by their number.
std::vector<std::pair<long long, std::string>> numberedEntries(const std::string& dir, const std::string& prefix)
{
    std::vector<std::pair<long long, std::string>> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The name must be longer than the prefix, so a bare "card" is skipped.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        // Only digits may follow, at most 9 of them so atoll cannot overflow: "card0-DP-1" and
        // "cpufreq" are dropped.
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            digits.size() > 9)
            continue;
        out.emplace_back(std::atoll(digits.c_str()), name);
    }
    ::closedir(d);
    // Pairs sort by number first, so "card10" follows "card2"; equal numbers fall back to the
    // name.
    std::sort(out.begin(), out.end());
    return out;
}

std::string lowerHex4(const std::string& sysfsId)
{
    // sysfs gives "0x8086"; pci.ids uses "8086".
    std::string s = sysfsId;
    // "0x10DE" becomes "10de"; no padding or length check is done, and "0x" alone stays as it is.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Vendor and device names from a pci.ids database; empty when not listed.
void lookupPciIds(const std::string& pciIdsPath, const std::string& vendor, const std::string& device,
                  std::string& vendorName, std::string& deviceName)
{
    std::ifstream in(pciIdsPath);
    if (!in || vendor.empty())
        return;
    std::string line;
    bool inVendor = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Unindented lines are vendor or class headers; one tab marks a device line, two tabs a
        // subsystem line.
        if (line[0] != '\t') {
            // Once the vendor was found, the next header ends its device list; the "C " class
            // section means no vendor is left.
            if (inVendor || line.compare(0, 2, "C ") == 0)
                return; // past the vendor, or into the device classes
            // Needs the four-digit id, a separator and at least one name character, e.g. "10de
            // Name".
            if (line.size() > 6 && lowerHex4(line.substr(0, 4)) == vendor) {
                vendorName = trim(line.substr(4));
                inVendor = true;
            }
            continue;
        }
        // line[1] != '\t' rules out subsystem lines. When the vendor matches but no device does,
        // vendorName is set and deviceName stays empty.
        if (inVendor && line.size() > 7 && line[1] != '\t' && lowerHex4(line.substr(1, 4)) == device) {
            deviceName = trim(line.substr(5));
            return;
        }
    }
}

std::string linkBaseName(const std::string& path)
{
    char buf[PATH_MAX];
    // readlink does not add a terminating NUL, hence the one byte kept free and the explicit NUL
    // below.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    std::string target(buf);
    const std::size_t slash = target.rfind('/');
    // A target of "../../bus/pci/drivers/xyz" gives "xyz".
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

} // namespace

std::string cpuBrandFromCpuinfo(const std::string& cpuinfo)
{
    std::istringstream in(cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The key before the first colon is compared trimmed, so "model name\t: X" matches. Text
        // without such a line gives an empty brand.
        if (trim(line.substr(0, colon)) == "model name")
            return trim(line.substr(colon + 1));
    }
    return {};
}

long long physicalCoresFromTopology(const std::string& cpuRoot)
{
    // Hardware threads of one core share package, die and core ids, so they collapse into one
    // entry; with cpu0 and cpu4 both at package 0, core 0, one core is counted.
    std::set<std::tuple<long long, long long, long long>> cores;
    for (const auto& entry : numberedEntries(cpuRoot, "cpu")) {
        const std::string topo = cpuRoot + "/" + entry.second + "/topology/";
        long long package = 0;
        long long core = 0;
        long long die = 0;
        if (!parseLong(readAttribute(topo + "physical_package_id"), 10, package) ||
            !parseLong(readAttribute(topo + "core_id"), 10, core))
            continue; // offline CPU, or no topology exported
        // die_id is optional; when it is absent or unparsable, die stays 0 and cores are told
        // apart by package and core alone.
        parseLong(readAttribute(topo + "die_id"), 10, die);
        cores.emplace(package, die, core);
    }
    return static_cast<long long>(cores.size());
}

std::vector<GpuInfo> gpusFromDrm(const std::string& drmRoot, const std::string& pciIdsPath)
{
    std::vector<GpuInfo> gpus;
    for (const auto& entry : numberedEntries(drmRoot, "card")) {
        const std::string device = drmRoot + "/" + entry.second + "/device/";
        GpuInfo gpu;
        const std::string vendor = lowerHex4(readAttribute(device + "vendor"));
        const std::string dev = lowerHex4(readAttribute(device + "device"));
        const std::string driver = linkBaseName(device + "driver");
        std::string vendorName;
        std::string deviceName;
        lookupPciIds(pciIdsPath, vendor, dev, vendorName, deviceName);
        // With both names: "VendorName DeviceName". Otherwise the ids in brackets: "driver
        // [10de:1234]", "VendorName [10de:1234]", or "[10de:1234]" when neither the vendor name
        // nor the driver is known.
        if (!vendorName.empty() && !deviceName.empty()) {
            gpu.name = vendorName + " " + deviceName;
        } else if (!vendor.empty()) {
            gpu.name = (vendorName.empty() ? driver : vendorName);
            gpu.name += (gpu.name.empty() ? "[" : " [") + vendor + ":" + dev + "]";
        } else {
            // The driver may be empty too; GpuInfo treats an empty name as "unknown".
            gpu.name = driver; // not a PCI device: its driver is all we know
        }
        long long vram = 0;
        // Only a positive parsed value makes the memory Dedicated; otherwise memoryBytes stays 0
        // and memory Unknown.
        if (parseLong(readAttribute(device + "mem_info_vram_total"), 10, vram) && vram > 0) {
            gpu.memoryBytes = static_cast<std::uint64_t>(vram);
            gpu.memory = GpuInfo::Memory::Dedicated;
        }
        gpus.push_back(gpu);
    }
    return gpus;
}

void parseOsRelease(const std::string& text, std::string& name, std::string& versionId)
{
    std::istringstream in(text);
    std::string line;
    auto value = [](std::string v) {
        v = trim(v);
        // One pair of matching quotes is removed; escapes inside are kept. Keys must start at the
        // line's beginning, so "PRETTY_NAME=" never matches "NAME=". A later line replaces an
        // earlier one, and an absent key leaves its argument untouched.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    };
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "NAME=") == 0)
            name = value(line.substr(5));
        else if (line.compare(0, 11, "VERSION_ID=") == 0)
            versionId = value(line.substr(11));
    }
}

std::string machineIdentifier(const std::string& rawMachineId)
{
    if (rawMachineId.empty())
        return {};
    // The machine id must not leave the machine as it is. Report an
    // application-specific id instead: the machine id hashed with HMAC-SHA256
    // under a fixed application key. The key is no secret; it only makes the
    // result differ from what other programs derive from the same machine id.
    static const QByteArray key = QByteArrayLiteral("Lumitra crash report machine identifier 1");
    // The 32-byte digest becomes 64 lower-case hex characters.
    return QMessageAuthenticationCode::hash(QByteArray::fromStdString(rawMachineId), key, QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

MachineFacts readMachineFacts()
{
    MachineFacts f;

    std::string text;
    // /etc/os-release is tried first, /usr/lib/os-release second.
    if (readFile("/etc/os-release", text) || readFile("/usr/lib/os-release", text))
        parseOsRelease(text, f.osName, f.osVersion);
    // Without os-release or its NAME, the kernel's sysname from uname is used instead.
    if (f.osName.empty()) {
        struct utsname u;
        if (::uname(&u) == 0)
            f.osName = u.sysname;
    }
    f.kernelType = QSysInfo::kernelType().toUtf8().toStdString();
    f.kernelVersion = QSysInfo::kernelVersion().toUtf8().toStdString();
    f.arch = QSysInfo::currentCpuArchitecture().toUtf8().toStdString();

    // text is reused; when /proc/cpuinfo cannot be opened, cpuBrand stays empty rather than being
    // parsed from the os-release text.
    if (readFile("/proc/cpuinfo", text))
        f.cpuBrand = cpuBrandFromCpuinfo(text);
    f.model = readAttribute("/sys/class/dmi/id/product_name");

    f.physicalCores = physicalCoresFromTopology("/sys/devices/system/cpu");
    const long logical = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; that, like 0, is stored as 0, meaning unknown.
    f.logicalCores = logical > 0 ? logical : 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        f.memoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);

    std::string pciIds = "/usr/share/misc/pci.ids";
    if (::access(pciIds.c_str(), R_OK) != 0)
        pciIds = "/usr/share/hwdata/pci.ids";
    f.gpus = gpusFromDrm("/sys/class/drm", pciIds);

    std::string id = readAttribute("/etc/machine-id");
    if (id.empty())
        id = readAttribute("/var/lib/dbus/machine-id");
    // With no machine id in either file, the identifier is empty.
    f.machineId = machineIdentifier(id);
    return f;
}

} // namespace detail
} // namespace crashrep
