// The system's reason for a failure, in English, appended to error texts.
#include "system_error.h"

#include <locale.h>
#include <string.h>

QString systemReason(int error)
{
    // The C locale's texts, not the user's: the engine's texts are English.
    static const locale_t english = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = english ? strerror_l(error, english) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("Error %1").arg(error);
}

QString withSystemReason(const QString& text, int error)
{
    if (error == 0)
        return text;
    return text + QStringLiteral(": ") + systemReason(error);
}
