#include "KestrowCore/System/FreedMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

// A worker's arena after a long parse: many small blocks, each freed but every hundredth, so the
// arena cannot shrink from its top by itself.
std::vector<std::unique_ptr<char[]>> fragmentAnArena(std::size_t bytes) {
    std::vector<std::unique_ptr<char[]>> kept;
    std::thread worker([&] {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (std::size_t made = 0; made < bytes; made += 4096) {
            blocks.push_back(std::make_unique<char[]>(4096));
            blocks.back()[0] = 1;
        }
        for (std::size_t index = 0; index < blocks.size(); index += 100) kept.push_back(std::move(blocks[index]));
    });
    worker.join();
    return kept;
}

// The bytes of this process in memory.
std::size_t resident() {
    std::size_t pages = 0;
    std::size_t residentPages = 0;
    std::ifstream("/proc/self/statm") >> pages >> residentPages;
    return residentPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(FreedMemory, WhatTheAllocatorHoldsFreedGoesBackOnlyFromTheLeastWorthReturning) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own, which the C library's calls do not see";
#endif
    const auto kept = fragmentAnArena(256u << 20);
    const std::size_t held = freedMemoryHeld();
    ASSERT_GE(held, 200u << 20) << "the freed blocks went back by themselves";

    EXPECT_FALSE(returnFreedMemory(held * 2));
    EXPECT_GE(freedMemoryHeld(), 200u << 20) << "memory was given back under the least worth returning";

    // malloc_trim gives the pages back and keeps their blocks in its free lists: the memory the
    // process holds is what falls.
    const std::size_t before = resident();
    EXPECT_TRUE(returnFreedMemory(64u << 20));
    EXPECT_LT(resident() + (150u << 20), before) << "the freed memory was not given back";
}

}  // namespace
}  // namespace kestrow
