// The texts the person types into the settings that reach a command line: the extra arguments
// of an agent. Property: the words of any line, each written back in single quotes, read back as
// the same words.

#include "KestrowModel/ShellWords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kestrow;

namespace {

std::string singleQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto words = ShellWords::arguments(text);
    if (!words) return 0;
    std::string line;
    for (const auto& word : *words) line += singleQuoted(word) + " ";
    if (ShellWords::arguments(line) != words) std::abort();
    return 0;
}
