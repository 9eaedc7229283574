#pragma once

#include <string>

namespace kestrow {

// Where the agents' programs are looked for on this computer, and how to add a folder there, as
// the messages about a missing agent say it: the programs are found on the PATH of the person's
// login shell, which reads ~/.profile.
namespace AgentSearchPath {

inline const std::string where = "on your login shell\u2019s PATH";
// Completes "If it is installed, …" (or "…, or"), without a final stop.
inline std::string howToAdd(bool several) {
    return std::string("add ") + (several ? "their folders" : "its folder") +
           " to PATH in ~/.profile (or your shell\u2019s own profile), then reopen Moorwick";
}

}  // namespace AgentSearchPath

}  // namespace kestrow
