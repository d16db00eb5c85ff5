// The per-thread alternate signal stack: a private mapping with a guard page
// below it, so that a handler that outgrows it faults instead of writing over
// other memory.
#include "thread_signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// Room for the crash handler: the stack capture and the unwinder it calls.
constexpr std::size_t kStackSize = 128 * 1024;

std::size_t pageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

} // namespace

ThreadSignalStack::ThreadSignalStack()
{
    const std::size_t guard = pageSize();
    const std::size_t size = guard + kStackSize;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        return;
    ::mprotect(p, guard, PROT_NONE); // stacks grow down: the guard is the lowest page

    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = static_cast<char*>(p) + guard;
    stack.ss_size = kStackSize;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, &previous) != 0) {
        ::munmap(p, size);
        return;
    }
    mapping = p;
    mappingSize = size;
}

ThreadSignalStack::~ThreadSignalStack()
{
    if (!mapping)
        return;
    // A thread leaves the scope of this object only from its own stack, never
    // from inside a handler running on this one, so the stack can be swapped.
    // SS_DISABLE in the old record switches the stack off again.
    previous.ss_flags &= SS_DISABLE;
    ::sigaltstack(&previous, nullptr);
    ::munmap(mapping, mappingSize);
}
