#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/ProviderID.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class ProviderRegistry;

namespace InstallationUpdateCommand {

// The command line as a person reads it: the program's name and its arguments, joined by blanks.
std::string shown(const Command& command);
// The update the provider of this computer's agent would run, as shown; none when it offers none.
// Asks the provider, which may look at the file system: a worker's call.
std::optional<std::string> offered(const ProviderRegistry& registry, ProviderID provider);

}  // namespace InstallationUpdateCommand

}  // namespace kestrow
