// Runs an action when the scope is left, by return or by exception.
#pragma once

#include <utility>

template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F f) : action(std::move(f)) {}
    ~ScopeExit() { action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F action;
};
