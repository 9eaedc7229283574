#pragma once

#include "KestrowBase/Task.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {

// How many threads inParallelChunks uses for `count` indices, the caller's included: one below
// `smallest`, else one more than the helpers (at most `mostHelpers`, one per processor beyond the
// caller's).
inline unsigned parallelWorkers(std::size_t count, std::size_t smallest, unsigned mostHelpers) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    return count < smallest ? 1u : 1u + std::min(mostHelpers, processors - 1);
}

// Runs `work(worker, first, last)` over [0, count) in chunks of `chunk` indices that the calling
// thread (worker 0) and the helpers (workers 1 up to workers - 1) claim one after another. A
// thread kept waiting for a processor so takes fewer chunks and holds nobody up; contiguous
// shares would leave the caller waiting for the slowest share. Each worker then runs
// `finish(worker)` on its own thread after its last chunk (it may have had none). Returns once
// every worker is done; rethrows what one threw (the others still end first). The chunks'
// order of doing is unknown: each chunk must touch only its own items and its worker's state.
template <class Work, class Finish>
void inParallelChunks(std::size_t count, unsigned workers, std::size_t chunk, const std::string& name, Work&& work,
                      Finish&& finish) {
    std::atomic<std::size_t> next{0};
    const std::size_t step = std::max<std::size_t>(1, chunk);
    const auto run = [&](unsigned worker) {
        try {
            while (true) {
                const std::size_t first = next.fetch_add(step, std::memory_order_relaxed);
                if (first >= count) break;
                work(worker, first, std::min(count, first + step));
            }
        } catch (...) {
            // The others take no more chunks.
            next.store(count, std::memory_order_relaxed);
            throw;
        }
        finish(worker);
    };
    std::vector<Task> helping;
    helping.reserve(workers > 0 ? workers - 1 : 0);
    for (unsigned worker = 1; worker < workers; ++worker) {
        helping.emplace_back([&run, worker] { run(worker); }, name);
    }
    std::exception_ptr failure;
    try {
        run(0);
    } catch (...) {
        failure = std::current_exception();
    }
    for (Task& helper : helping) {
        try {
            helper.value();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrow
