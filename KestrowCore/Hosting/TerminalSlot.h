#pragma once

#include "KestrowBase/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <utility>

namespace kestrow {

class PseudoTerminal;

// Holds the pseudo-terminal that an execution's input and size changes go to. While it holds
// none (before the first viewer, between two viewers) it keeps the size and the input typed
// meanwhile, and hands both to the next terminal put into it.
class TerminalSlot {
public:
    // The most input kept while there is no terminal.
    static constexpr std::size_t pendingLimit = 65536;

    struct Size {
        int columns = 80;
        int rows = 24;
        bool operator==(const Size&) const = default;
    };

    // What happened to one write.
    enum class Delivery {
        // Handed to the current terminal.
        written,
        // Kept for the next terminal.
        kept,
        // No terminal, and keeping it would pass the limit: the whole chunk was not kept.
        overflowed,
        // The program has ended: the input goes nowhere.
        dropped,
    };

    TerminalSlot(std::shared_ptr<PseudoTerminal> terminal, int columns, int rows);
    TerminalSlot(const TerminalSlot&) = delete;
    TerminalSlot& operator=(const TerminalSlot&) = delete;

    // Input for the current terminal, or kept for the next one.
    Delivery write(const Bytes& bytes);
    // An answer to what the terminal of that fill asked: written while that terminal is in the
    // slot and takes input, else dropped (never kept for another). True when written.
    bool answer(const Bytes& bytes, std::uint64_t fill);
    // Makes the terminal the slot's terminal: it is resized to the slot's size and given the
    // input kept meanwhile, in that order. A terminal whose program cannot take input yet (a
    // tmux client drops what is typed before it has attached) is filled with `takesInputNow`
    // false: input goes on being kept, in order, until inputReady().
    void fill(std::shared_ptr<PseudoTerminal> terminal, bool takesInputNow = true);
    // The slot's terminal now takes input: what was kept is handed to it. Nothing for another terminal.
    void inputReady(const PseudoTerminal* terminal);
    std::shared_ptr<PseudoTerminal> currentTerminal() const;
    // How many terminals have been put into the slot so far.
    std::uint64_t fills() const;
    // The fill of the terminal in the slot now; none while it is empty.
    std::optional<std::uint64_t> currentFill() const;
    Size size() const;
    // Stores the size and answers the terminal it now applies to (none while empty).
    std::shared_ptr<PseudoTerminal> setSize(int columns, int rows);
    // Empties the slot if it holds this very terminal; otherwise changes nothing.
    void vacate(const PseudoTerminal* terminal);
    std::size_t pendingCount() const;
    // The program behind the slot has ended: from now on input goes nowhere, and what was kept
    // is forgotten. A tmux 3.3a client still showing the dead pane must not pass it a focus report
    // (the view's focus changes are input too): the server dies writing it to the ended program.
    void seal();
    // The program outlived a stop that sealed the slot: input goes to it again.
    void unseal();

private:
    // Under the lock: the kept input to the terminal.
    void handOverPending();

    mutable std::mutex mutex_;
    std::shared_ptr<PseudoTerminal> terminal_;
    bool takesInput_ = true;
    bool sealed_ = false;
    std::uint64_t fills_ = 0;
    Bytes pending_;
    int columns_;
    int rows_;
};

}  // namespace kestrow
