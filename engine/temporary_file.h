// A new file of the job's own beside an output, in which the output is
// written until it is complete and then moved into place.
#pragma once

#include <filesystem>
#include <string>

struct TemporaryFile {
    int fd = -1;      // open for reading and writing; -1 when none could be created
    std::string path; // empty when none could be created
    int error = 0;    // errno of the failure
};

// Creates the new, empty file "<folder>/.<stem>.<8 random hex digits><ending>",
// exclusively, so that no file that already exists is ever opened or
// overwritten. The caller closes `fd`.
TemporaryFile createTemporaryFile(const std::filesystem::path& folder, const std::string& stem,
                                  const std::string& ending);
