#pragma once

#include <cstddef>

namespace kestrow {

// What the store keeps of one prompt, and what a listing reads of it. A prompt of a hundred
// megabytes (a pasted log) must not cost gigabytes to index, grow the database many times over
// or freeze the window that lists it.
struct PromptStoreTunables {
    // Of a prompt's text, as shown: its first 64 KiB.
    static constexpr std::size_t mostTextBytes = 64 * 1024;
    // Of its searched form: its first 1 MiB, folded, so that search still finds what lies far
    // beyond what is shown.
    static constexpr std::size_t mostSearchedBytes = 1024 * 1024;
    // What the readers build of any one text of an agent's line (a prompt, a paste): what the
    // store keeps of a searched prompt and a character more, so that its cut falls where it would
    // in the whole text.
    static constexpr std::size_t mostReadTextBytes = mostSearchedBytes + 4;
    // A session listing's first and last prompt: their first 1,000 characters, more than any
    // title (80) or list line uses.
    static constexpr std::size_t listedPromptCharacters = 1000;
    // An unfinished last line of a prompt source is kept in its cursor up to 1 MiB; a longer one
    // is read again from its first byte at the next pass instead.
    static constexpr std::size_t mostPartialLineBytes = 1024 * 1024;
    // A write's prompts are cut, folded and noted for search before its transaction, on the
    // writer's thread and up to 3 more (the first indexing reads the next files beside the
    // writes), once it holds the prompts of 64 sessions: a live session's few new prompts are not
    // worth a thread.
    static constexpr std::size_t preparedInParallelFrom = 64;
    static constexpr unsigned mostPreparingHelpers = 3;
};

}  // namespace kestrow
