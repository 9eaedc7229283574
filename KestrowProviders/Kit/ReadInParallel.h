#pragma once

#include "KestrowBase/InParallel.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kestrow {

// The files of one discovery batch are independent: `read(index)` runs for each index in
// [0, count) on several threads (the caller's among them), and the answers come back in the
// indices' order, so that the batch, and the store's writes of it, are what one thread would have
// made. `read` catches what one file's failure throws; a cancellation ends every thread and is
// rethrown.
template <class Answer, class Read>
std::vector<Answer> readInParallel(std::size_t count, const std::string& name, Read&& read) {
    // One helper: the first indexing runs beside the person's own work, and the store's writer,
    // not the reading, sets its pace; more threads read no sooner for it and cost more processor
    // time in all.
    constexpr unsigned mostHelpers = 1;
    std::vector<Answer> answers(count);
    inParallelChunks(
        count, parallelWorkers(count, 2, mostHelpers), 1, name,
        [&](unsigned, std::size_t first, std::size_t last) {
            for (std::size_t index = first; index < last; ++index) answers[index] = read(index);
        },
        [](unsigned) {});
    return answers;
}

}  // namespace kestrow
