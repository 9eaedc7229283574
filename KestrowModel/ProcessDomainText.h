#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The process-id domain texts that name a process-id space, as the agents write them into their
// registers and as a machine's connect report gives its own (ProcessDomain carries one): "darwin"
// for macOS, and on Linux "linux:<machine id>:<pid namespace>", the namespace being the link text
// of /proc/self/ns/pid (for example "pid:[4026531836]"). Equal texts name the same space; the
// machine part tells computers apart whatever their namespaces. Made and compared only here.
namespace ProcessDomainText {

inline constexpr std::string_view darwin = "darwin";

// The text of a Linux process-id space.
inline std::string linux(std::string_view machineID, std::string_view pidNamespace) {
    return "linux:" + std::string(machineID) + ":" + std::string(pidNamespace);
}

// The machine part of a domain text: "darwin" for any text whose first part is "darwin", "linux:"
// and the machine id for a Linux text with a machine id, none for anything else.
inline std::optional<std::string> machinePart(std::string_view domain) {
    const std::size_t first = domain.find(':');
    const std::string_view kernel = domain.substr(0, first);
    if (kernel == darwin) return std::string(darwin);
    if (kernel != "linux" || first == std::string_view::npos) return std::nullopt;
    const std::string_view rest = domain.substr(first + 1);
    const std::string_view identity = rest.substr(0, rest.find(':'));
    if (identity.empty()) return std::nullopt;
    return "linux:" + std::string(identity);
}

// Whether the domain is a macOS one, whose processes are proven by their start times.
inline bool isDarwin(std::string_view domain) { return machinePart(domain) == std::string(darwin); }

}  // namespace ProcessDomainText

}  // namespace kestrow
