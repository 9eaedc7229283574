// The session store against outside prompts and folders: the first and last prompts each way of
// writing them gives, and how a search reports the session (see StoreFuzzDriver.h).

#include "fuzz/StoreFuzzDriver.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault =
        kestrow::fuzzing::runStoreFuzzInput(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "store property broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
