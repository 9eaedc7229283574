#pragma once

// Drives the terminal emulator with hostile program output the way a fuzzer shapes it, and
// checks what a view relies on. Shared by the fuzz target and the tests that replay what it
// found, so a saved input means the same run in both.
//
// Input layout: byte 1 gives the columns (1 + b % 100), byte 2 the rows (1 + b % 40), byte 3 the
// scrollback (b % 50), bytes 4 to 6 a seed for how the output is cut into writes and which
// operations (resizes, keys, pastes, selections) come between them, byte 7 scales the write
// sizes (1 + b % 64), byte 8 the number of operations. The rest is program output.
//
// The same output goes to several emulators: one gets it in one write between operations, one
// in the seeded cuttings, one a byte at a time, and (for a short output) one per place to cut it
// in two; all get the same operations at the same places in the stream. Their screens,
// scrollback, cursor and replies must agree, and each must keep its cursor, cells and selection
// inside what it shows (checked in full after every write and operation of the one-write run,
// and at the end of every run).

#include "KestrowTerminal/TerminalEmulator.h"
#include "KestrowTerminal/TerminalSelection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::fuzzing {

struct TerminalFuzzCase {
    int columns = 80;
    int rows = 24;
    std::size_t scrollback = 0;
    std::uint32_t seed = 0;
    std::size_t writeScale = 1;
    int operations = 0;
    std::string_view output;
};

inline std::optional<TerminalFuzzCase> terminalFuzzCase(std::span<const std::uint8_t> data) {
    if (data.size() < 8) {
        return std::nullopt;
    }
    TerminalFuzzCase result;
    result.columns = 1 + data[0] % 100;
    result.rows = 1 + data[1] % 40;
    result.scrollback = data[2] % 50;
    result.seed = static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 8 | data[5];
    result.writeScale = 1 + data[6] % 64;
    result.operations = data[7];
    result.output = std::string_view(reinterpret_cast<const char*>(data.data()) + 8, data.size() - 8);
    return result;
}

namespace detail {

// A small deterministic generator (splitmix64): the same seed gives the same run everywhere.
class FuzzRandom {
public:
    explicit FuzzRandom(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t value = (state_ += 0x9E3779B97F4A7C15ull);
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
        return value ^ (value >> 31);
    }
    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : static_cast<std::size_t>(next() % limit); }

private:
    std::uint64_t state_;
};

enum class OperationKind : std::uint8_t { resize, key, text, paste, select, extendSelection, mouse, focus, scrollback };

struct Operation {
    std::size_t offset = 0;  // in the output: the operation comes after this many bytes
    OperationKind kind = OperationKind::resize;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;
};

struct Plan {
    std::vector<std::size_t> cuts;  // the seeded writes end at these offsets
    std::vector<Operation> operations;
};

inline Plan planOf(const TerminalFuzzCase& input) {
    FuzzRandom random(input.seed);
    Plan plan;
    const std::size_t size = input.output.size();
    for (std::size_t offset = 0; offset < size;) {
        offset = std::min(size, offset + 1 + random.below(4 * input.writeScale));
        plan.cuts.push_back(offset);
    }
    for (int index = 0; index < input.operations; ++index) {
        Operation operation;
        operation.offset = plan.cuts.empty() ? 0 : plan.cuts[random.below(plan.cuts.size())];
        // Resizes and selections, whose mix makes most of the trouble, come more often.
        static constexpr OperationKind kinds[] = {
            OperationKind::resize,     OperationKind::select, OperationKind::select, OperationKind::extendSelection,
            OperationKind::key,        OperationKind::key,    OperationKind::text,   OperationKind::paste,
            OperationKind::paste,      OperationKind::mouse,  OperationKind::focus,  OperationKind::scrollback,
            OperationKind::select,     OperationKind::resize, OperationKind::resize, OperationKind::resize,
        };
        operation.kind = kinds[random.below(std::size(kinds))];
        operation.a = random.next();
        operation.b = random.next();
        operation.c = random.next();
        plan.operations.push_back(operation);
    }
    std::stable_sort(plan.operations.begin(), plan.operations.end(),
                     [](const Operation& left, const Operation& right) { return left.offset < right.offset; });
    return plan;
}

inline TerminalKeyPress keyPressOf(const Operation& operation) {
    static constexpr TerminalNamedKey keys[] = {
        TerminalNamedKey::enter,  TerminalNamedKey::tab,      TerminalNamedKey::backspace, TerminalNamedKey::escape,
        TerminalNamedKey::up,     TerminalNamedKey::down,     TerminalNamedKey::left,      TerminalNamedKey::right,
        TerminalNamedKey::insert, TerminalNamedKey::deleteKey, TerminalNamedKey::home,     TerminalNamedKey::end,
        TerminalNamedKey::pageUp, TerminalNamedKey::pageDown, functionKey(1),              functionKey(12),
        TerminalNamedKey::keypad5, TerminalNamedKey::keypadEnter,
    };
    TerminalKeyPress press;
    const auto bits = operation.b;
    press.modifiers = {.shift = (bits & 1) != 0, .alt = (bits & 2) != 0, .control = (bits & 4) != 0, .super = (bits & 8) != 0};
    press.type = static_cast<TerminalKeyEventType>(1 + (bits >> 4) % 3);
    if (operation.a % 2 == 0) {
        press.key = keys[(operation.a / 2) % std::size(keys)];
    } else {
        static constexpr char32_t characters[] = {U'a', U'Z', U'[', U'2', U'?', U' ', U'é', U'中', U'\U0001F600'};
        const char32_t character = characters[(operation.a / 2) % std::size(characters)];
        press.key = character;
        std::string typed;
        if (((bits >> 6) & 1) != 0) {
            typed = fmt::format("{}", static_cast<char>('a' + static_cast<int>((bits >> 7) % 26)));
        }
        press.text = typed;
    }
    return press;
}

// One emulator and its selection, as a view holds them.
struct Subject {
    TerminalEmulator emulator;
    TerminalSelection selection;
    std::string replies;

    Subject(const TerminalFuzzCase& input) : emulator(input.columns, input.rows, input.scrollback) {
        emulator.onOutput = [this](std::string_view bytes) { replies += bytes; };
    }
};

// A place to select from: on the screen's last rows more often than not, as people select.
inline TerminalBufferPoint pointOf(const TerminalEmulator& emulator, std::uint64_t value) {
    const std::size_t lines = emulator.lineCount();
    const std::size_t fromBottom = static_cast<std::size_t>((value >> 1) % (value % 4 == 0 ? lines : std::min<std::size_t>(lines, 3)));
    const std::size_t line = lines - 1 - fromBottom;
    const int column = static_cast<int>((value >> 32) % static_cast<std::uint64_t>(emulator.columns() + 1));
    return TerminalSelection::bufferPoint(emulator, {line, column});
}

inline void apply(Subject& subject, const Operation& operation, std::string_view output) {
    auto& emulator = subject.emulator;
    switch (operation.kind) {
    case OperationKind::resize:
        emulator.resize(1 + static_cast<int>(operation.a % 100), 1 + static_cast<int>(operation.b % 40));
        break;
    case OperationKind::key:
        emulator.sendKey(keyPressOf(operation));
        break;
    case OperationKind::text:
        emulator.sendText(output.substr(operation.a % (output.size() + 1), operation.b % 16));
        break;
    case OperationKind::paste:
        emulator.paste(output.substr(operation.a % (output.size() + 1), operation.b % 64));
        break;
    case OperationKind::select:
        subject.selection.begin(pointOf(emulator, operation.a), static_cast<TerminalSelectionMode>(operation.c % 3));
        subject.selection.extend(pointOf(emulator, operation.b));
        break;
    case OperationKind::extendSelection:
        if (subject.selection.isActive()) {
            subject.selection.extend(pointOf(emulator, operation.a));
        }
        break;
    case OperationKind::mouse:
        if (operation.c % 2 == 0) {
            emulator.mouseMove(static_cast<int>(operation.a % 64) - 8, static_cast<int>(operation.b % 128) - 8, {});
        } else {
            emulator.mouseButton(1 + static_cast<int>(operation.a % 5), (operation.b & 1) != 0, {.shift = (operation.b & 2) != 0});
        }
        break;
    case OperationKind::focus:
        emulator.focusChanged((operation.a & 1) != 0);
        break;
    case OperationKind::scrollback:
        if (operation.a % 4 == 0) {
            emulator.clearScrollback();
        } else {
            emulator.setScrollbackLimit(operation.b % 50);
        }
        break;
    }
}

inline bool isValidCharacter(const TerminalEmulator& emulator, const TerminalCell& cell) {
    if (cell.isCluster()) {
        try {
            const auto characters = emulator.cellCharacters(cell);
            return !characters.empty();
        } catch (const std::exception&) {
            return false;
        }
    }
    return cell.character < 0x110000 && !(cell.character >= 0xD800 && cell.character <= 0xDFFF);
}

// What a view reads of one line: every cell's characters, and wide characters in whole pairs.
inline std::string lineFault(const TerminalEmulator& emulator, const TerminalLine& line, std::size_t index) {
    const auto& cells = line.cells;
    for (std::size_t column = 0; column < cells.size(); ++column) {
        const auto& cell = cells[column];
        if (!isValidCharacter(emulator, cell)) {
            return fmt::format("line {} column {}: invalid character {:#x}", index, column, static_cast<std::uint32_t>(cell.character));
        }
        if (cell.width > 2) {
            return fmt::format("line {} column {}: width {}", index, column, cell.width);
        }
        if (cell.width == 2 && (column + 1 >= cells.size() || cells[column + 1].width != 0)) {
            return fmt::format("line {} column {}: a wide character without its second half", index, column);
        }
        if (cell.width == 0 && (column == 0 || cells[column - 1].width != 2)) {
            return fmt::format("line {} column {}: a second half without its wide character", index, column);
        }
    }
    return {};
}

// The cursor, which a view reads on every frame, inside the screen.
inline std::string cursorFault(const TerminalEmulator& emulator) {
    const auto cursor = emulator.cursor();
    if (cursor.row < 0 || cursor.row >= emulator.rows() || cursor.column < 0 || cursor.column >= emulator.columns()) {
        return fmt::format("cursor at row {} column {} outside {} x {}", cursor.row, cursor.column, emulator.columns(), emulator.rows());
    }
    return {};
}

// The empty text when everything a view reads is inside the screen and the scrollback.
inline std::string stateFault(const Subject& subject) {
    const auto& emulator = subject.emulator;
    const auto cursor = emulator.cursor();
    if (auto fault = cursorFault(emulator); !fault.empty()) {
        return fault;
    }
    for (int row = 0; row < emulator.rows(); ++row) {
        if (static_cast<int>(emulator.screenLine(row).cells.size()) != emulator.columns()) {
            return fmt::format("screen row {} has {} cells for {} columns", row, emulator.screenLine(row).cells.size(), emulator.columns());
        }
    }
    for (std::size_t index = 0; index < emulator.lineCount(); ++index) {
        if (auto fault = lineFault(emulator, emulator.line(index), index); !fault.empty()) {
            return fault;
        }
    }
    try {
        if (const auto range = subject.selection.range(emulator)) {
            const auto& [first, last] = *range;
            if (last.line >= emulator.lineCount() || first.column < 0 || last.column > emulator.columns()) {
                return fmt::format("selection from line {} column {} to line {} column {} outside {} lines of {} columns", first.line,
                                   first.column, last.line, last.column, emulator.lineCount(), emulator.columns());
            }
        }
        (void)subject.selection.text(emulator);
        (void)emulator.snapshot();
        (void)emulator.screenText();
        (void)emulator.linkAt(emulator.scrollbackCount() + static_cast<std::size_t>(cursor.row), cursor.column);
    } catch (const std::exception& error) {
        return fmt::format("reading the screen threw: {}", error.what());
    }
    return {};
}

inline std::string describeCell(const TerminalEmulator& emulator, const TerminalCell& cell) {
    std::string text;
    for (const char32_t character : emulator.cellCharacters(cell)) {
        text += fmt::format("U+{:04X} ", static_cast<std::uint32_t>(character));
    }
    return fmt::format("[{}] width {} flags {:#x} fg {}:{}:{}:{} bg {}:{}:{}:{} link {}", text, cell.width, cell.flags,
                       static_cast<int>(cell.foreground.kind), cell.foreground.index, cell.foreground.green, cell.foreground.blue,
                       static_cast<int>(cell.background.kind), cell.background.index, cell.background.green, cell.background.blue,
                       cell.link);
}

// The empty text when both show the same: lines, cells, cursor, title and replies.
inline std::string difference(const Subject& expected, const Subject& actual, std::string_view name) {
    const auto& one = expected.emulator;
    const auto& other = actual.emulator;
    if (one.columns() != other.columns() || one.rows() != other.rows() || one.lineCount() != other.lineCount() ||
        one.droppedLineCount() != other.droppedLineCount()) {
        return fmt::format("{}: {} x {} with {} lines, not {} x {} with {} lines", name, other.columns(), other.rows(), other.lineCount(),
                           one.columns(), one.rows(), one.lineCount());
    }
    for (std::size_t index = 0; index < one.lineCount(); ++index) {
        const auto& left = one.line(index);
        const auto& right = other.line(index);
        if (left.continuesPrevious != right.continuesPrevious) {
            return fmt::format("{}: line {} soft wrap differs", name, index);
        }
        const std::size_t cells = std::max(left.cells.size(), right.cells.size());
        for (std::size_t column = 0; column < cells; ++column) {
            const TerminalCell blank;
            const auto& a = column < left.cells.size() ? left.cells[column] : blank;
            const auto& b = column < right.cells.size() ? right.cells[column] : blank;
            // Cluster handles may differ; what they stand for may not.
            const bool same = a.isCluster() || b.isCluster()
                                  ? one.cellCharacters(a) == other.cellCharacters(b) && a.width == b.width && a.flags == b.flags &&
                                        a.foreground == b.foreground && a.background == b.background && a.link == b.link
                                  : a == b;
            if (!same) {
                return fmt::format("{}: line {} column {} is {}, not {}", name, index, column, describeCell(other, b), describeCell(one, a));
            }
        }
    }
    if (!(one.cursor() == other.cursor())) {
        return fmt::format("{}: cursor at row {} column {}, not row {} column {}", name, other.cursor().row, other.cursor().column,
                           one.cursor().row, one.cursor().column);
    }
    if (one.isAlternateScreen() != other.isAlternateScreen() || one.title() != other.title()) {
        return fmt::format("{}: screen or title differs", name);
    }
    if (expected.replies != actual.replies) {
        return fmt::format("{}: the replies to the program differ", name);
    }
    return {};
}

}  // namespace detail

namespace detail {

// Feeds the output in writes that end at `cuts` (ascending, the last at the end), with the
// plan's operations at their places; the empty text when the subject's state stayed sound at the
// end and (when `thorough`, else only the cursor) after every write and operation.
inline std::string feed(Subject& subject, const Plan& plan, std::string_view output, const std::vector<std::size_t>& cuts,
                        bool thorough) {
    const auto faultNow = [&](bool atEnd) { return thorough || atEnd ? stateFault(subject) : cursorFault(subject.emulator); };
    std::size_t from = 0;
    std::size_t nextOperation = 0;
    const auto applyOperationsAt = [&](std::size_t offset) -> std::string {
        for (; nextOperation < plan.operations.size() && plan.operations[nextOperation].offset == offset; ++nextOperation) {
            apply(subject, plan.operations[nextOperation], output);
            if (auto found = faultNow(false); !found.empty()) {
                return fmt::format("after operation {} at byte {}: {}", static_cast<int>(plan.operations[nextOperation].kind), offset, found);
            }
        }
        return {};
    };
    if (auto fault = applyOperationsAt(0); !fault.empty()) {
        return fault;
    }
    for (const std::size_t to : cuts) {
        if (to <= from) {
            continue;
        }
        subject.emulator.write(output.substr(from, to - from));
        from = to;
        if (auto found = faultNow(to == output.size()); !found.empty()) {
            return fmt::format("after a write up to byte {}: {}", to, found);
        }
        if (auto fault = applyOperationsAt(to); !fault.empty()) {
            return fault;
        }
    }
    return {};
}

inline std::vector<std::size_t> merged(std::vector<std::size_t> cuts, const Plan& plan, std::size_t size) {
    for (const auto& operation : plan.operations) {
        cuts.push_back(operation.offset);
    }
    cuts.push_back(size);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

}  // namespace detail

// Outputs up to this long are also cut in two at every place.
inline constexpr std::size_t exhaustivelyCutOutput = 32;

// Runs one case; the empty text when every property held, else what broke first.
inline std::string runTerminalFuzzCase(const TerminalFuzzCase& input) {
    using namespace detail;
    const Plan plan = planOf(input);
    const std::string_view output = input.output;
    const std::size_t size = output.size();

    Subject whole(input);
    if (auto fault = feed(whole, plan, output, merged({}, plan, size), true); !fault.empty()) {
        return "one write " + fault;
    }
    const auto compare = [&](const std::vector<std::size_t>& cuts, const std::string& name) -> std::string {
        Subject other(input);
        if (auto fault = feed(other, plan, output, merged(cuts, plan, size), false); !fault.empty()) {
            return name + " " + fault;
        }
        return difference(whole, other, name);
    };
    if (auto fault = compare(plan.cuts, "cut writes"); !fault.empty()) {
        return fault;
    }
    std::vector<std::size_t> everyByte(size);
    for (std::size_t offset = 0; offset < size; ++offset) {
        everyByte[offset] = offset + 1;
    }
    if (auto fault = compare(everyByte, "byte writes"); !fault.empty()) {
        return fault;
    }
    if (size <= exhaustivelyCutOutput) {
        for (std::size_t cut = 1; cut < size; ++cut) {
            if (auto fault = compare({cut}, fmt::format("two writes cut at {}", cut)); !fault.empty()) {
                return fault;
            }
        }
    }
    return {};
}

inline std::string runTerminalFuzzInput(std::span<const std::uint8_t> data) {
    const auto input = terminalFuzzCase(data);
    return input ? runTerminalFuzzCase(*input) : std::string();
}

}  // namespace kestrow::fuzzing
