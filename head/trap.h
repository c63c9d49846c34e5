// trap.h - the engine's error trap and scope guards.
// A failing engine function posts its diagnostic on an environment, connection or statement
// first and then throws ErrorTrap; the innermost call-interface entry still in progress catches
// it and returns the trap value (-1). State changed around engine work is put back by ScopedSet,
// so a trap never leaves a flag changed.
#pragma once
#include <utility>

struct ErrorTrap {
    const void* object;   // the environment, connection or statement the diagnostic was posted on
    int value = -1;       // always -1: the call's result
};

// Runs a callable when the scope ends, however it ends.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { if (armed_) f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void dismiss() { armed_ = false; }
private:
    F f_;
    bool armed_ = true;
};

// Sets a variable for the length of a scope and restores its previous value at every exit.
template <typename T>
class ScopedSet {
public:
    ScopedSet(T& var, T value) : var_(var), saved_(var) { var_ = std::move(value); }
    ~ScopedSet() { var_ = std::move(saved_); }
    ScopedSet(const ScopedSet&) = delete;
    ScopedSet& operator=(const ScopedSet&) = delete;
private:
    T& var_;
    T saved_;
};
