// An alternate signal stack for the calling thread, for as long as the object
// lives. A stack overflow's SIGSEGV finds no room on the thread's own stack, so
// the crash handler (installed with SA_ONSTACK) can only run, and leave its
// crash file, on a thread that has a stack of this kind. The program's main
// thread gets one from the crash capture; every thread the program starts
// itself creates one of these first thing.
#pragma once

#include <signal.h>

#include <cstddef>

class ThreadSignalStack {
public:
    ThreadSignalStack();
    // Puts back the stack the thread had before (none, or one a sanitizer or
    // an outer owner installed) and releases the memory.
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

    // False when the memory or the stack could not be set up; the thread then
    // runs as it did without it.
    bool active() const { return mapping != nullptr; }

private:
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    stack_t previous{};
};
