// A named pipe (FIFO) given to code that must never open it: opening a FIFO
// for reading waits until a writer comes, which would freeze the caller for
// good. A watcher thread stands by as the writer: whoever opens the pipe is
// let go at once (and reads an empty stream), and the test sees that it
// happened. No clock is involved.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class NamedPipe {
public:
    explicit NamedPipe(const std::string& path) : path_(path)
    {
        made_ = ::mkfifo(path.c_str(), 0600) == 0;
        if (made_)
            watcher_ = std::thread([this] { watch(); });
    }
    ~NamedPipe()
    {
        if (!made_)
            return;
        closing_ = true;
        // The watcher waits inside its open for a reader: become one until
        // it has seen that it is time to go.
        while (!done_) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::yield();
            if (fd >= 0)
                ::close(fd);
        }
        watcher_.join();
        ::unlink(path_.c_str());
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // How many times something opened the pipe for reading.
    int timesOpened() const { return opened_; }

private:
    void watch()
    {
        while (!closing_) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
            if (fd >= 0) {
                if (!closing_)
                    ++opened_;
                ::close(fd);
            }
        }
        done_ = true;
    }

    std::string path_;
    bool made_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> opened_{0};
    std::thread watcher_;
};
