// Shared pieces of the upload tests: environment set for one test and put
// back after it, and a real raw crash file made by the crash helper child of
// the diagnostics tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Sets (or, with nullopt, unsets) environment variables and restores them
// when it goes out of scope.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();
    void set(const char* name, const std::optional<QByteArray>& value);

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
};

// The raw crash file ("SRCRASH1 ...") that the crash helper left after a
// segmentation fault; made once per test program. Empty when the helper did
// not leave one (the test then fails with a message).
QByteArray helperRawCrashFile();
