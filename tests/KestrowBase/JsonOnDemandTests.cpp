#include "KestrowBase/Json.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <thread>

using namespace kestrow;

// Each thread reuses one buffer: an unfinished text read after a longer one must not read on into
// what that one left behind. Each longer text opens a string just where the unfinished one ends and
// never closes it, so a reader that went on would run through it and past the buffer. Whether it
// would depends on the kernel simdjson picks for the processor, so every kernel this one runs is
// tried, each on a thread of its own (a thread's reader keeps the kernel it started with).
TEST(JsonTests, AnUnfinishedTextIsRefusedWhateverWasReadBeforeIt) {
    const simdjson::implementation* const active = simdjson::get_active_implementation();
    const std::string unclosed = "\"" + std::string(2000, 'l');
    for (const simdjson::implementation* kernel : simdjson::get_available_implementations()) {
        if (!kernel->supported_by_runtime_system()) continue;
        simdjson::get_active_implementation() = kernel;
        std::thread([&] {
            for (const std::string_view unfinished : {"[", "{", "[1,", "{\"a\":", "[[", "{\"a\":["}) {
                EXPECT_FALSE(json::parse(std::string(unfinished) + unclosed));
                EXPECT_FALSE(json::parse(unfinished)) << kernel->name() << ": " << unfinished;
            }
        }).join();
    }
    simdjson::get_active_implementation() = active;
}
