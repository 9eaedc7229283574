#pragma once

#include "KestrowModel/SessionKey.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// What the console ran last, kept as "state.json" in the console folder: the conversation the
// next launch resumes, and the build and hook helper it ran with, so a later start can tell
// whether its instructions are current. Stored as one compact JSON object whose missing keys
// read as none; other keys are ignored. The calls touch the disk: never on the main thread.
struct PhoneConsoleState {
    static constexpr const char* fileName = "state.json";

    std::optional<ProviderSessionID> sessionID;
    std::optional<std::string> build;
    std::optional<std::string> helper;

    // None when the file is missing, unreadable or holds no such object.
    static std::optional<PhoneConsoleState> read(const std::filesystem::path& folder);
    static std::optional<PhoneConsoleState> decoded(const std::string& text);
    std::string encoded() const;
    // Replaces the file atomically; false when it could not be written.
    bool write(const std::filesystem::path& folder) const;

    bool operator==(const PhoneConsoleState&) const = default;
};

}  // namespace kestrow
