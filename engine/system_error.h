// The system's own reason for a failure, in plain English, for the error
// texts the engine sends to the window.
#pragma once

#include <QString>

// The system's description of the error number `error` (an errno value),
// always in English whatever the user's locale: "No space left on device".
QString systemReason(int error);

// `text` followed by ": " and the system's reason for `error`; `text`
// unchanged when `error` is 0 (no reason known).
QString withSystemReason(const QString& text, int error);
