#pragma once

#include "KestrowTerminal/TerminalSelection.h"

#include <string_view>
#include <vector>

namespace kestrow {

// One place where the search term occurs: its cells, [begin, end).
struct TerminalSearchMatch {
    TerminalBufferPoint begin;
    TerminalBufferPoint end;
    bool operator==(const TerminalSearchMatch&) const = default;
};

namespace terminalSearch {

// Every occurrence of the term in the scrollback and on the screen, top to bottom. Lines are
// searched as the user reads them: soft-wrapped rows joined, letter case, diacritical marks and
// character width folded away (text::searchFolded).
std::vector<TerminalSearchMatch> findAll(const TerminalEmulator& terminal, std::string_view term);

}  // namespace terminalSearch

}  // namespace kestrow
