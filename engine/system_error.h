// The system's reason for a failed call, added to an error text so that an
// unwritable folder, a missing one and a full disk read differently.
#pragma once

#include <QString>

// "text: reason" with the system's text for errnum (strerror), e.g.
// "Failed to write output image: /a/b.png: No space left on device"; the
// text unchanged when errnum is 0.
QString appendSystemReason(const QString& text, int errnum);
