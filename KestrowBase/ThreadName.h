#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// The kernel keeps at most 15 bytes of a thread's name. The application's common label prefix
// ("co.hollowbay.Kestrow.") is left out so that threads stay distinguishable; longer labels are
// then cut at 15 bytes, never inside a UTF-8 sequence, so tools do not print a broken character.
std::string kernelThreadName(std::string_view label);

// Names the calling thread (as shown by ps, top and debuggers). An empty label changes nothing.
void nameCurrentThread(std::string_view label);

}  // namespace kestrow
