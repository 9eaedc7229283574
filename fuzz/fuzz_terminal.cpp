// The terminal emulator against program output: one write against random cuttings, with
// resizes, keys, pastes and selections between writes (see TerminalFuzzDriver.h).

#include "fuzz/TerminalFuzzDriver.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = kestrow::fuzzing::runTerminalFuzzInput(std::span(data, size));
    if (!fault.empty()) {
        std::fprintf(stderr, "terminal property broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
