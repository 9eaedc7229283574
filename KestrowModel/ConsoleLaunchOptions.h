#pragma once

#include "KestrowModel/ProviderAvailability.h"
#include "KestrowModel/SessionKey.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// What the console launcher asks of one launch of the console agent.
struct ConsoleLaunchOptions {
    // The hook helper that relays each prompt to the console socket.
    std::filesystem::path helper{};
    std::filesystem::path socket{};
    // The Remote Control session name; empty for none.
    std::string sessionName{};
    // The console conversation to resume; none starts a new one.
    std::optional<ProviderSessionID> resumeID{};
    // The program's capabilities, from its availability.
    ProviderCapabilities capabilities{};

    bool operator==(const ConsoleLaunchOptions&) const = default;
};

}  // namespace kestrow
