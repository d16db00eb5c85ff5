// A new file beside an output, under a random name of its own.
#include "temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

// Tries up to 100 random names, creating each with O_EXCL so that an existing file is never
// opened, and returns the first file created. It returns the errno of any failure other than a
// taken name, or EEXIST once every attempt found its name taken.
TemporaryFile createTemporaryFile(const std::filesystem::path& folder, const std::string& stem,
                                  const std::string& ending)
{
    TemporaryFile file;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::filesystem::path candidate = folder / ("." + stem + "." + suffix + ending);
        file.fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd >= 0) {
            file.path = candidate.string();
            return file;
        }
        // Only a taken name is worth another try. Any other errno ends the search at once.
        if (errno != EEXIST) {
            file.error = errno;
            return file;
        }
    }
    file.error = EEXIST;
    return file;
}
