#pragma once

#include "KestrowModel/ProviderID.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The text that mentions files to an agent's prompt: each path relative to the session's folder
// when inside it, quoted when it holds white space, "@" before it for Claude Code, one blank after
// each. None when a path holds a control character, which would act in the prompt instead of
// being read. No Qt, so the fuzz build links it.
namespace FileMention {

struct MachineFile {
    std::string path;
    std::optional<std::string> resolved;
    bool operator==(const MachineFile&) const = default;
};

// Files of this computer (absolute paths), for a session in the folder.
std::optional<std::string> text(const std::vector<std::string>& paths, ProviderID provider, const std::string& workingDirectory);
// Files of a machine, for a session in the folder on that machine.
std::optional<std::string> text(const std::vector<MachineFile>& files, ProviderID provider,
                                const std::string& workingDirectory);
// One path as written for the agent; none for a path holding C0 controls or DEL.
std::optional<std::string> written(const std::string& path, ProviderID provider);

}  // namespace FileMention

}  // namespace kestrow
