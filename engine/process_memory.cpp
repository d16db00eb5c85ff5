#include "process_memory.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace process_memory {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text file.
std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A "key: <n> kB" line of the process's status (/proc/self/status), in
// bytes (0 when absent).
uint64_t statusBytes(const std::vector<std::string>& status, const std::string& key)
{
    for (const std::string& line : status) {
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024u;
    }
    return 0;
}

// A limit as the cgroup files write it: a number of bytes, or "max"; 0 for
// none (also for the huge value that v1 writes for none).
uint64_t limitValue(const std::string& text)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    const uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    return value >= (uint64_t(1) << 62) ? 0 : value;
}

uint64_t smaller(uint64_t limit, uint64_t other)
{
    return limit == 0 ? other : other == 0 ? limit : std::min(limit, other);
}

struct Mount {
    std::string root;  // the part of the hierarchy mounted there
    std::string point; // where it is mounted
};

// The mount of a cgroup hierarchy: v2 ("cgroup2"), or v1 with the given
// controller among its options.
bool findMount(const std::string& root, bool v2, const std::string& controller, Mount& found)
{
    for (const std::string& line : lines(root + "/proc/self/mountinfo")) {
        std::istringstream fields(line);
        std::string id, parent, device, mountRoot, point, word;
        fields >> id >> parent >> device >> mountRoot >> point;
        while (fields >> word && word != "-") {}
        std::string type, source, options;
        fields >> type >> source >> options;
        const bool match =
            v2 ? type == "cgroup2"
               : type == "cgroup" && ("," + options + ",").find("," + controller + ",") != std::string::npos;
        if (match) {
            found = {mountRoot, point};
            return true;
        }
    }
    return false;
}

// The folder of the process's group under the mount: its path in the
// hierarchy less the part the mount starts from.
std::string groupFolder(const std::string& root, const Mount& mount, const std::string& path)
{
    std::string inside = path;
    if (mount.root != "/" && inside.compare(0, mount.root.size(), mount.root) == 0)
        inside = inside.substr(mount.root.size());
    return root + mount.point + (inside == "/" ? std::string() : inside);
}

} // namespace

uint64_t cgroupLimit(const std::string& root)
{
    uint64_t limit = 0;
    for (const std::string& line : lines(root + "/proc/self/cgroup")) {
        // "hierarchy-id:controllers:path"; v2 has the id 0 and no controllers.
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        Mount mount;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            if (!findMount(root, true, std::string(), mount))
                continue;
            // A group's limit binds its descendants: walk up to the mount.
            std::string folder = groupFolder(root, mount, path);
            const std::string top = root + mount.point;
            for (;;) {
                limit = smaller(limit, limitValue(readText(folder + "/memory.max")));
                if (folder.size() <= top.size())
                    break;
                folder = folder.substr(0, folder.rfind('/'));
            }
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            if (!findMount(root, false, "memory", mount))
                continue;
            for (const std::string& stat : lines(groupFolder(root, mount, path) + "/memory.stat")) {
                const std::string key = "hierarchical_memory_limit ";
                if (stat.compare(0, key.size(), key) == 0)
                    limit = smaller(limit, limitValue(stat.substr(key.size())));
            }
        }
    }
    return limit;
}

Usage usage()
{
    const std::vector<std::string> status = lines("/proc/self/status");
    return {statusBytes(status, "VmSize:"), statusBytes(status, "VmData:"), statusBytes(status, "VmRSS:")};
}

uint64_t growth(const Usage& before, const Usage& after)
{
    const auto more = [](uint64_t from, uint64_t to) { return to > from ? to - from : 0; };
    return std::max({more(before.addressSpace, after.addressSpace), more(before.data, after.data),
                     more(before.resident, after.resident)});
}

Room available()
{
    const Usage used = usage();
    const auto less = [](uint64_t limit, uint64_t used) { return limit > used ? limit - used : 0; };
    const uint64_t machine = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE));
    Room room{less(machine, used.resident), Limit::Machine, machine};
    // A limit that leaves less is the one that counts.
    const auto take = [&room, &less](Limit limit, uint64_t size, uint64_t inUse) {
        if (less(size, inUse) < room.bytes)
            room = {less(size, inUse), limit, size};
    };
    if (const uint64_t group = cgroupLimit())
        take(Limit::ControlGroup, group, used.resident);
    const struct {
        int resource;
        Limit limit;
        uint64_t inUse;
    } limits[] = {{RLIMIT_AS, Limit::AddressSpace, used.addressSpace}, {RLIMIT_DATA, Limit::Data, used.data}};
    for (const auto& l : limits) {
        struct rlimit r {};
        if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
            continue;
        take(l.limit, uint64_t(r.rlim_cur), l.inUse);
    }
    return room;
}

uint64_t room()
{
    return available().bytes;
}

void shareHeapsUnderAnAddressSpaceLimit()
{
    struct rlimit r {};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 2);
}

uint64_t threadStack()
{
    // The C library gives a thread the stack limit's size, or 2 MiB when
    // the stack is unlimited.
    struct rlimit r {};
    return getrlimit(RLIMIT_STACK, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? uint64_t(r.rlim_cur) : uint64_t(2) << 20;
}

} // namespace process_memory
