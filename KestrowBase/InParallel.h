#pragma once

#include "KestrowBase/Task.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {

// Runs `work(first, last)` over the indices [0, count) cut into contiguous shares: the calling
// thread takes the first share and child tasks the others, at most `mostHelpers` of them and one
// per processor beyond the caller's. Fewer than `smallest` indices take no helper at all. Returns
// once every share is done; rethrows what a share threw (the others still end first). For work on
// many independent items whose order of doing does not matter, each share touching only its own.
template <class Work>
void inParallel(std::size_t count, std::size_t smallest, unsigned mostHelpers, const std::string& name, Work&& work) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = count < smallest ? 0 : std::min(mostHelpers, processors - 1);
    const std::size_t share = count / (helpers + 1);
    std::vector<Task> helping;
    helping.reserve(helpers);
    for (unsigned helper = 1; helper <= helpers; ++helper) {
        const std::size_t first = helper * share;
        const std::size_t last = helper == helpers ? count : first + share;
        helping.emplace_back([&work, first, last] { work(first, last); }, name);
    }
    work(std::size_t{0}, helpers == 0 ? count : share);
    for (Task& helper : helping) {
        helper.value();
    }
}

}  // namespace kestrow
