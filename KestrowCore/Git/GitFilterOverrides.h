#pragma once

#include "KestrowModel/Command.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// How one status run switches off the filter drivers of a repository's own configuration: the
// settings as git configuration entries of the environment (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>,
// GIT_CONFIG_VALUE_<n>), or, for a git older than those, as "-c" arguments. A refusal says why
// the status must not run at all: a driver that this git cannot be told to switch off, or
// drivers that could not be listed.
struct GitFilterOverrides {
    std::vector<std::string> arguments{};
    Command::Environment environment{};
    std::optional<std::string> refusal{};

    bool operator==(const GitFilterOverrides&) const = default;
};

}  // namespace kestrow
