/*
 * Writes an error message into a caller buffer with snprintf; a NULL message becomes empty text.
 */
#include "errors.h"

#include <cstdio>

namespace velmora {

void SetErr(char* err, std::size_t err_len, const char* message) noexcept
{
    if (err == nullptr || err_len == 0) {
        return;
    }
    std::snprintf(err, err_len, "%s", message != nullptr ? message : "");
}

} // namespace velmora
