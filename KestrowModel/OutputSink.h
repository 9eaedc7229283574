#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace kestrow {

// Takes a program's standard output piece by piece as it is read, on the thread that runs the
// program. Answers false to stop the run: the rest is not read and the program is stopped.
using OutputSink = std::function<bool(std::span<const std::uint8_t> piece)>;

}  // namespace kestrow
