// The upload tests' real raw crash file, made by the crash helper child of
// the diagnostics tests.
#pragma once

#include <QByteArray>

// The raw crash file ("SRCRASH1 ...") that the crash helper left after a
// segmentation fault; made once per test program. Empty when the helper did
// not leave one (the test then fails with a message).
QByteArray helperRawCrashFile();
