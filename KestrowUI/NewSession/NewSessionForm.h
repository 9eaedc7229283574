#pragma once

#include "KestrowUI/NewSession/NewSessionAgentStatus.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// The body of the New Session sheet.
class NewSessionForm {
public:
    // The one rule for starting from the sheet: a folder is chosen, the agent is ready and the
    // chosen computer has no note against it.
    static bool canStart(const std::optional<std::filesystem::path>& directory, const NewSessionAgentStatus& status,
                         const std::optional<std::string>& machineNote) {
        return directory.has_value() && status.isReady() && !machineNote.has_value();
    }
};

}  // namespace kestrow
