#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kestrow::testing {

// Sets the process's file-mode creation mask for a scope and puts the one before back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

}  // namespace kestrow::testing
