// The emulator's direct writes of text runs against the library path, whole and however the
// output was cut (see TextRunFuzzDriver.h).

#include "fuzz/TextRunFuzzDriver.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = kestrow::fuzzing::runTextRunFuzzInput(std::span(data, size));
    if (!fault.empty()) {
        std::fprintf(stderr, "text run property broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
