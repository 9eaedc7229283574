// The prompts the transcript readers hold on the allowance they share: many transcripts read in
// turns from their cursors, every prompt once, in order and cut as the store keeps it, nothing
// left held (see HeldPromptsFuzzDriver.h).

#include "fuzz/HeldPromptsFuzzDriver.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = kestrow::fuzzing::runHeldPromptsFuzzInput(std::span(data, size));
    if (!fault.empty()) {
        std::fprintf(stderr, "held prompts property broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
