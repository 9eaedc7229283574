#include "KestrowCore/System/ThisComputer.h"

#include <fstream>

namespace kestrow::ThisComputer {
namespace {

// Machine-id files hold one short line; reading a little more than that keeps a stray huge file
// from being read whole.
constexpr std::streamsize firstLineLimit = 4096;

std::optional<std::string> firstLineOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(firstLineLimit), '\0');
    stream.read(text.data(), firstLineLimit);
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return machineID(text);
}

}  // namespace

std::vector<std::filesystem::path> machineIDFiles() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::optional<std::string> hardware(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        if (auto id = firstLineOf(file)) {
            return "linux:" + *id;
        }
    }
    return std::nullopt;
}

std::optional<std::string> machineID(std::string_view fileText) {
    std::string_view line = fileText.substr(0, fileText.find('\n'));
    if (line.empty()) {
        return std::nullopt;
    }
    return std::string(line);
}

}  // namespace kestrow::ThisComputer
