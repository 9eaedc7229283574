#pragma once

// The emulator's direct writes of plain text runs against the library path (the same emulator
// with its direct writes switched off), and both against how the output was cut into reads.
// Shared by the fuzz target and the tests that replay what it found, so a saved input means the
// same run in both.
//
// Input layout: byte 1 gives the rows (1 + b % 8), byte 2 the scrollback (b % 20); the rest is
// program output. At 1, 2, 7, 20 and 80 columns the output goes to the library path in one write,
// the screen every other run must give: the library path cut in two at every place and a byte at
// a time, and the direct writes in one write, cut in two at every place and a byte at a time.

#include "fuzz/TerminalFuzzDriver.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::fuzzing {

inline constexpr int textRunColumns[] = {1, 2, 7, 20, 80};

// Runs the output at each width; the empty text when every run gave the library's one-write
// screen, else what differed first.
inline std::string runTextRunFuzzCase(int rows, std::size_t scrollback, std::string_view output) {
    using namespace detail;
    const Plan noOperations;
    for (const int columns : textRunColumns) {
        TerminalFuzzCase input;
        input.columns = columns;
        input.rows = rows;
        input.scrollback = scrollback;
        input.output = output;
        Subject reference(input);
        reference.emulator.setWritesTextDirectly(false);
        if (auto fault = feed(reference, noOperations, output, {output.size()}, false); !fault.empty()) {
            return fmt::format("{} columns, the library path in one write {}", columns, fault);
        }
        // The others are only compared with it: what it shows was checked.
        const auto compare = [&](bool direct, const std::vector<std::size_t>& cuts, const std::string& name) -> std::string {
            Subject other(input);
            other.emulator.setWritesTextDirectly(direct);
            std::size_t from = 0;
            for (const std::size_t to : cuts) {
                other.emulator.write(output.substr(from, to - from));
                from = to;
            }
            other.emulator.write(output.substr(from));
            return difference(reference, other, fmt::format("{} columns, {} {}", columns, direct ? "direct writes" : "the library path", name));
        };
        std::vector<std::size_t> everyByte;
        for (std::size_t offset = 1; offset < output.size(); ++offset) everyByte.push_back(offset);
        for (const bool direct : {true, false}) {
            if (direct) {
                if (auto fault = compare(true, {}, "in one write"); !fault.empty()) return fault;
            }
            if (auto fault = compare(direct, everyByte, "a byte at a time"); !fault.empty()) return fault;
            for (const std::size_t cut : everyByte) {
                if (auto fault = compare(direct, {cut}, fmt::format("cut at {}", cut)); !fault.empty()) return fault;
            }
        }
    }
    return {};
}

inline std::string runTextRunFuzzInput(std::span<const std::uint8_t> data) {
    if (data.size() < 2) {
        return {};
    }
    const std::string_view output(reinterpret_cast<const char*>(data.data()) + 2, data.size() - 2);
    return runTextRunFuzzCase(1 + data[0] % 8, data[1] % 20, output);
}

}  // namespace kestrow::fuzzing
