// The terminal's answers routed to the viewer that asked, with viewers that come and go between
// the query and the answer (see TerminalAnswersFuzzDriver.h).

#include "fuzz/TerminalAnswersFuzzDriver.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = kestrow::fuzzing::runTerminalAnswersFuzzInput(std::span(data, size));
    if (!fault.empty()) {
        std::fprintf(stderr, "answer routing property broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
