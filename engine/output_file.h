// The one way a job's result file reaches its place: written under a
// temporary name beside the output and moved over it only when complete.
#pragma once

#include <string>

class OutputFile {
public:
    // How the temporary file is named. Either way it is hidden and carries
    // eight random hex digits: ".<name without suffix>.XXXXXXXX.<suffix>"
    // keeps the output's suffix (an encoder that picks its format by the
    // name sees the right one), ".<name>.XXXXXXXX.part" marks the file as
    // unfinished.
    enum class Naming { KeepSuffix, Part };

    OutputFile() = default;
    // An open temporary file that was not committed is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whether a result may be written to `output` (a path in the system's
    // encoding): nothing is there, or a regular file is, also at the end of
    // symbolic links. A result never takes the place of anything else (a
    // device, a FIFO, a socket, a folder), nor of what a link leads to.
    // The engine asks before a job starts, the window before it starts one.
    static bool mayReplace(const std::string& output);

    // Prepares to write `output` (a path in the system's encoding). An
    // existing symbolic link is written through (its target is replaced and
    // the link stays); an existing file that may not be written is refused,
    // and so (with EINVAL) is a device, FIFO or socket, or a link to one. (A
    // folder in the way is left for commit() to fail on.)
    // The missing folders are created, temporary files of this same output
    // left by jobs that ended without removing them are deleted, and a new
    // temporary file is created exclusively (nothing that exists is ever
    // opened for writing). It stays locked (flock) while this object holds
    // it, which is how another job tells it from a stale one. False, with
    // error() set, on failure.
    bool open(const std::string& output, Naming naming);

    bool isOpen() const { return fd_ >= 0; }
    // The temporary file, open for reading and writing; writers may also
    // open it by its path.
    int fd() const { return fd_; }
    const std::string& temporaryPath() const { return temporary_; }
    // The file the temporary one replaces when committed.
    const std::string& destination() const { return destination_; }

    // Gives the temporary file the permissions of the file it replaces,
    // flushes it to disk, moves it into place and flushes the folder, so a
    // power cut leaves either the old file or the whole new one. On failure
    // the temporary file is removed and error() says why; the destination is
    // untouched.
    bool commit();
    // Removes the temporary file.
    void discard();

    // The errno of the last failure.
    int error() const { return error_; }

private:
    void close();

    int fd_ = -1;
    std::string temporary_;
    std::string destination_;
    int error_ = 0;
};
