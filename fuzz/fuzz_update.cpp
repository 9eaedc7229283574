// What reaches the settings and the updater from outside. The first byte picks the reader:
// - the extra arguments of an agent: the words of any line, each written back in single quotes,
//   read back as the same words;
// - an update archive's tar: it is refused, or every entry is relative, climbs nowhere and lies
//   inside the archive;
// - an update feed (signed by no key): it is refused for its signature, never read.

#include "KestrowCore/Updates/UpdateArchive.h"
#include "KestrowCore/Updates/UpdateError.h"
#include "KestrowCore/Updates/UpdateFeed.h"
#include "KestrowModel/ShellWords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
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

void archiveHolds(std::span<const std::uint8_t> tar) {
    try {
        for (const auto& entry : UpdateArchive::entries(tar)) {
            if (entry.name.empty() || entry.name.front() == '/') std::abort();
            if (("/" + entry.name + "/").find("/../") != std::string::npos) std::abort();
            if (entry.offset + entry.size > tar.size()) std::abort();
        }
    } catch (const UpdateError&) {
    }
}

void feedIsRefused(std::string_view body) {
    try {
        UpdateFeed::read(body, "", "");
        std::abort();
    } catch (const UpdateError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 1) {
        archiveHolds({data, size});
        return 0;
    }
    if (mode == 2) {
        feedIsRefused({reinterpret_cast<const char*>(data), size});
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto words = ShellWords::arguments(text);
    if (!words) return 0;
    std::string line;
    for (const auto& word : *words) line += singleQuoted(word) + " ";
    if (ShellWords::arguments(line) != words) std::abort();
    return 0;
}
