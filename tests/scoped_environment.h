// Environment variables set (or unset) for one test and put back as they were
// when the test's ScopedEnvironment goes out of scope.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

    // Sets `name` to `value`, or unsets it with nullopt.
    void set(const char* name, const std::optional<QByteArray>& value)
    {
        std::optional<QByteArray> before;
        if (qEnvironmentVariableIsSet(name))
            before = qgetenv(name);
        saved.emplace_back(name, before);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
};
