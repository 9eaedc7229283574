#pragma once

#include "KestrowBase/Json.h"

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

// The transcripts a provider's discovery pass could not settle, kept in its index state so that
// a later pass looks at them again: those whose file could not be examined, and those in a folder
// that would not list, once it lists again.
struct WaitingFiles {
    // Transcript names (the file name without its extension: the session id).
    std::set<std::string> names{};
    // The paths of the folders that would not list at the last pass, without a trailing "/".
    std::set<std::string> folders{};

    // Records one pass: the names it could not settle, the folders that would not list, and every
    // transcript it did list (its name and the folder it lies in). A transcript in a folder that
    // lists again (or below one) starts waiting in the first pass that lists it. Never removes a
    // name: the pass that settles a transcript does.
    void note(const std::vector<std::string>& unsure, const std::vector<std::filesystem::path>& unlisted,
              const std::vector<std::pair<std::string, std::filesystem::path>>& listed);

    friend bool operator==(const WaitingFiles&, const WaitingFiles&) = default;
};

// Stored as {"names": [...], "folders": [...]}; both keys are required on reading (a missing one
// or a value of another type throws).
void to_json(Json& json, const WaitingFiles& waiting);
void from_json(const Json& json, WaitingFiles& waiting);

}  // namespace kestrow
