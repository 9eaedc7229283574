#pragma once

// Drives the routing of the terminal's answers the way a fuzzer shapes it: an execution's slot,
// output buffer and io as the process manager makes them, with viewers that come and go between
// a query in their output and the view's answer to it. Shared by the fuzz target and the tests
// that replay what it found, so a saved input means the same run in both.
//
// Each viewer is a real pseudo-terminal whose program (cat, raw) gives back every byte it is
// given, so what reached which viewer is read from the viewers themselves. The viewers' output is
// made here: a chunk marked as the viewer's own, as the manager marks it, holding queries.
//
// Input layout: one operation a byte (b % 9), its other bits as its argument: a new viewer fills
// the slot (taking input now or once it has drawn), the viewer in the slot draws (takes input),
// the viewer in the slot ends (vacated), a viewer (the one in the slot or an earlier one, whose
// last reads may still come) gives a chunk of output with a query, the manager inserts a note of
// its own, the view takes what is queued (joined up to a limit) and notes whose output it read,
// the view answers its oldest unanswered query, the person types, and the program ends or
// outlives its stop (the slot sealed or unsealed). At most four viewers a run.
//
// An answer goes to the viewer whose output held its query, while that viewer is in the slot and
// takes input, and to no other viewer, now or later. Typed input reaches one viewer.

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/Hosting/ExecutionIO.h"
#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TerminalSlot.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::fuzzing {

namespace detail {

// What one viewer's program was given, as it gives it back.
struct ViewerLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
};

struct AnswerViewer {
    std::shared_ptr<PseudoTerminal> terminal;
    std::shared_ptr<ViewerLog> log = std::make_shared<ViewerLog>();
    std::uint64_t fill = 0;
};

inline std::shared_ptr<PseudoTerminal> spawnEcho(const std::shared_ptr<ViewerLog>& log) {
    auto terminal = PseudoTerminal::spawn("/bin/cat", {"cat"}, {"PATH=/usr/bin:/bin"}, "/", 80, 24, false, true);
    terminal->start(
        [log](Bytes bytes) {
            std::lock_guard lock(log->mutex);
            log->received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            log->changed.notify_all();
            return false;
        },
        [] {}, [](PseudoTerminal::Ending) {});
    return terminal;
}

// Waits until everything written to the viewer before the mark came back; false after 20 s.
inline bool drained(AnswerViewer& viewer, const std::string& mark) {
    viewer.terminal->write(Bytes(mark.begin(), mark.end()));
    std::unique_lock lock(viewer.log->mutex);
    return viewer.log->changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return viewer.log->received.find(mark) != std::string::npos; });
}

// Each query, answer and typed text is a word of its own: "<kind><number>;".
inline std::string word(char kind, std::size_t number) {
    return fmt::format("{}{};", kind, number);
}

}  // namespace detail

inline constexpr std::size_t mostAnswerViewers = 4;

// Runs one input; the empty text when every property held, else what broke first.
inline std::string runTerminalAnswersFuzzInput(std::span<const std::uint8_t> data) {
    using namespace detail;
    auto slot = std::make_shared<TerminalSlot>(nullptr, 80, 24);
    auto buffer = std::make_shared<OutputBuffer>(OutputBuffer::standardHighWaterMark, OutputBuffer::standardLowWaterMark);
    PseudoTerminalIO io(slot, buffer, std::nullopt);

    std::vector<AnswerViewer> viewers;
    std::optional<std::size_t> current;  // the viewer in the slot
    bool takesInput = false;
    bool sealed = false;
    // Each query's true asker (the fill of the viewer whose output held it).
    std::vector<std::uint64_t> askers;
    // Queries the view has read, with the viewer it took their output from, not answered yet.
    std::deque<std::pair<std::size_t, std::uint64_t>> unanswered;
    // Where each answer must be (a fill), or none: nowhere.
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> answers;
    std::size_t typed = 0;
    std::size_t marks = 0;
    std::string fault;

    for (const std::uint8_t byte : data) {
        const unsigned argument = byte / 9;
        switch (byte % 9) {
        case 0:  // a new viewer
            if (viewers.size() >= mostAnswerViewers) break;
            try {
                AnswerViewer viewer;
                viewer.terminal = spawnEcho(viewer.log);
                slot->fill(viewer.terminal, argument % 2 == 0);
                viewer.fill = slot->fills();
                viewers.push_back(std::move(viewer));
                current = viewers.size() - 1;
                takesInput = argument % 2 == 0;
            } catch (const PseudoTerminal::Failure& failure) {
                return fmt::format("a viewer could not start: {}", failure.description());
            }
            break;
        case 1:  // the viewer in the slot has drawn
            if (current) {
                slot->inputReady(viewers[*current].terminal.get());
                takesInput = true;
            }
            break;
        case 2:  // the viewer in the slot ends
            if (current) {
                slot->vacate(viewers[*current].terminal.get());
                current.reset();
            }
            break;
        case 3: {  // output of a viewer, holding a query
            if (viewers.empty()) break;
            const std::size_t from = current && argument % 3 != 0 ? *current : argument % viewers.size();
            askers.push_back(viewers[from].fill);
            buffer->append(bytesOf(word('Q', askers.size() - 1)), viewers[from].fill);
            break;
        }
        case 4:  // the manager's own note to the view
            buffer->insert(bytesOf("note;"));
            break;
        case 5: {  // the view reads what is queued
            std::optional<Bytes> chunk;
            if (buffer->poll(chunk, argument % 2 == 0 ? 0 : 64, [] {}) != OutputBuffer::Polled::chunk || !chunk) break;
            const std::uint64_t viewer = io.outputViewer();
            const std::string text(chunk->begin(), chunk->end());
            for (std::size_t at = text.find('Q'); at != std::string::npos; at = text.find('Q', at + 1)) {
                unanswered.emplace_back(std::stoul(text.substr(at + 1)), viewer);
            }
            break;
        }
        case 6: {  // the view answers its oldest query
            if (unanswered.empty()) break;
            const auto [query, viewer] = unanswered.front();
            unanswered.pop_front();
            const bool reaches = current && !sealed && takesInput && viewers[*current].fill == askers[query];
            answers.emplace_back(query, reaches ? std::optional(askers[query]) : std::nullopt);
            io.answer(bytesOf(word('A', query)), viewer);
            break;
        }
        case 7:  // the person types
            io.send(bytesOf(word('T', typed++)));
            break;
        case 8:  // the program ends, or outlives a stop
            if (argument % 2 == 0) {
                slot->seal();
                sealed = true;
            } else {
                slot->unseal();
                sealed = false;
            }
            break;
        }
    }

    // Everything written to each viewer has come back once its mark has.
    for (auto& viewer : viewers) {
        if (!drained(viewer, word('M', marks++))) {
            fault = fmt::format("viewer {} never gave back what it was given", viewer.fill);
            break;
        }
    }
    for (std::size_t index = 0; fault.empty() && index < answers.size(); ++index) {
        const auto& [query, expected] = answers[index];
        const std::string answer = word('A', query);
        for (const auto& viewer : viewers) {
            std::lock_guard lock(viewer.log->mutex);
            const bool reached = viewer.log->received.find(answer) != std::string::npos;
            if (reached && (!expected || *expected != viewer.fill)) {
                fault = fmt::format("the answer to a query of viewer {} reached viewer {}", askers[query], viewer.fill);
            } else if (!reached && expected && *expected == viewer.fill) {
                fault = fmt::format("the answer to a query of viewer {} never reached it while it was there", askers[query]);
            }
            if (!fault.empty()) break;
        }
    }
    for (std::size_t number = 0; fault.empty() && number < typed; ++number) {
        const std::string text = word('T', number);
        std::size_t reached = 0;
        for (const auto& viewer : viewers) {
            std::lock_guard lock(viewer.log->mutex);
            if (viewer.log->received.find(text) != std::string::npos) ++reached;
        }
        if (reached > 1) fault = fmt::format("typed input {} reached {} viewers", number, reached);
    }
    for (auto& viewer : viewers) {
        slot->vacate(viewer.terminal.get());
        viewer.terminal->close();
    }
    return fault;
}

}  // namespace kestrow::fuzzing
