#include "system_error.h"

#include <cstring>

QString appendSystemReason(const QString& text, int errnum)
{
    if (errnum == 0)
        return text;
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    const char* reason = strerror_r(errnum, buffer, sizeof buffer);
    return text + QStringLiteral(": ") + QString::fromLocal8Bit(reason);
}
