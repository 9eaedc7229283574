#pragma once

#include <cstddef>

namespace kestrow {

// How much of one line of an agent's JSON Lines file is gathered before it is read.
struct JSONLFileTunables {
    // A line is read whole, so its length sets the reader's memory (a few times the line while
    // it is parsed). A longer line is skipped as unreadable; the rest of the file is read.
    //
    // No turn the agents can show needs more: a turn goes to the model in one request, and the
    // models' services take at most 32 MB (Claude) and 50 MB (OpenAI's) of request, pasted
    // images included as base64 (each image at most 5 MB for Claude, 20 MB for OpenAI). A line
    // beyond that held what no model was ever sent: a tool's output that the agent kept whole.
    static constexpr std::size_t mostLineBytes = 64 * 1024 * 1024;
    // What the readers on all threads hold together in lines longer than a read's chunk: one line
    // at the bound at a time, or several shorter ones beside each other.
    static constexpr std::size_t mostLongLineBytesHeld = mostLineBytes;
};

}  // namespace kestrow
