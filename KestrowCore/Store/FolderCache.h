#pragma once

#include "KestrowBase/SharedOptional.h"
#include "KestrowBase/TextHash.h"
#include "KestrowModel/ProjectRef.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrow {

// Folder paths and projects made once per text and shared by every listed row that names them:
// the rows of a list name the same few folders over and over, and a path costs two allocations.
// Kept from one listing to the next, so a row that did not change holds the very values it held
// before and compares equal without reading a path. Not locked: one listing uses it at a time.
class FolderCache {
public:
    SharedOptional<std::filesystem::path> path(std::string_view text) {
        if (const auto found = paths_.find(text); found != paths_.end()) return found->second;
        if (paths_.size() >= limit) paths_.clear();
        std::string key(text);
        SharedOptional<std::filesystem::path> made(std::filesystem::path{key});
        return paths_.emplace(std::move(key), std::move(made)).first->second;
    }

    // A listing begins: within one, a project's columns are the same on every row that names it
    // (a machine has one project of a path), so each is checked against them at its first row only.
    void beginListing() { ++listing_; }

    // The project of a row, among those made for rows whose project has the same path text (and
    // as much overrides the columns, or not): the one checked at an earlier row of this listing
    // on the same machine, else the first that `matches` accepts, else the one `make` makes,
    // kept for the rows after. A path names different projects only on different machines or
    // with other git folders, so few are kept for each.
    template <typename Matches, typename Make>
    SharedOptional<ProjectRef> project(std::string_view path, bool overriding, const std::optional<MachineID>& machine,
                                       Matches matches, Make make) {
        auto found = projects_.find(path);
        if (found == projects_.end()) {
            if (projects_.size() >= limit) projects_.clear();
            found = projects_.emplace(std::string(path), std::vector<KeptProject>()).first;
        }
        auto& kept = found->second;
        for (auto& candidate : kept) {
            if (candidate.overriding != overriding || candidate.project->machine != machine) continue;
            if (candidate.checkedIn == listing_) return candidate.project;
            if (matches(*candidate.project)) {
                candidate.checkedIn = listing_;
                return candidate.project;
            }
        }
        if (kept.size() >= projectsPerPath) kept.erase(kept.begin());
        kept.push_back(KeptProject{SharedOptional<ProjectRef>(make()), overriding, listing_});
        return kept.back().project;
    }

private:
    struct KeptProject {
        SharedOptional<ProjectRef> project;
        bool overriding;
        std::uint64_t checkedIn;  // the listing that last found its columns the same
    };

    static constexpr std::size_t limit = 4096;
    static constexpr std::size_t projectsPerPath = 4;
    std::unordered_map<std::string, SharedOptional<std::filesystem::path>, TextHash, std::equal_to<>> paths_;
    std::unordered_map<std::string, std::vector<KeptProject>, TextHash, std::equal_to<>> projects_;
    std::uint64_t listing_ = 0;
};

}  // namespace kestrow
