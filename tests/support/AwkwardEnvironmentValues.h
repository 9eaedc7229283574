#pragma once

#include <string>
#include <vector>

namespace kestrow::testing {

// Values the application may have to keep in a tmux session's environment that a reader cutting
// tmux's answer at line feeds, or reading it as UTF-8, would misread: a folder named with a line
// feed and another session's key after it (and the other saved inputs of the remote fuzz target
// of that kind), "=", quotes, control characters, bytes that are not UTF-8, a text that looks
// encoded, the empty text and 4 KiB ones.
std::vector<std::string> awkwardEnvironmentValues();

}  // namespace kestrow::testing
