// The error-text convention of the creators and sr_run.
#ifndef VELMORA_ERRORS_H
#define VELMORA_ERRORS_H

#include <cstddef>

namespace velmora {

// Copies `message` into the caller's buffer, cut to err_len - 1 bytes and
// always NUL-terminated. Writes nothing when `err` is NULL or `err_len` is 0.
void SetErr(char* err, std::size_t err_len, const char* message) noexcept;

} // namespace velmora

#endif // VELMORA_ERRORS_H
