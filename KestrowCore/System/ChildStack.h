#pragma once

#include <cstddef>

#include <sys/mman.h>

namespace kestrow {

// The stack of a child that shares this process's memory (a clone with CLONE_VM and
// CLONE_VFORK) until it runs its program.
class ChildStack {
public:
    static constexpr std::size_t size = 256 * 1024;

    ChildStack() : base_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStack() {
        if (isMapped()) ::munmap(base_, size);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    bool isMapped() const { return base_ != MAP_FAILED; }
    // Stacks grow down on every architecture this runs on.
    void* top() const { return static_cast<char*>(base_) + size; }

private:
    void* base_;
};

}  // namespace kestrow
