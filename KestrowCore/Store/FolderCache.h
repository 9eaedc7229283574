#pragma once

#include "KestrowBase/SharedOptional.h"
#include "KestrowBase/TextHash.h"
#include "KestrowModel/ProjectRef.h"

#include <cstddef>
#include <filesystem>
#include <functional>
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

    // The project of a row, among those made for rows whose project has the same path text: the
    // first that `matches` accepts, else the one `make` makes, kept for the rows after. A path
    // names different projects only on different machines or with other git folders, so few are
    // kept for each.
    template <typename Matches, typename Make>
    SharedOptional<ProjectRef> project(std::string_view path, Matches matches, Make make) {
        auto found = projects_.find(path);
        if (found == projects_.end()) {
            if (projects_.size() >= limit) projects_.clear();
            found = projects_.emplace(std::string(path), std::vector<SharedOptional<ProjectRef>>()).first;
        }
        auto& kept = found->second;
        for (const auto& project : kept) {
            if (matches(*project)) return project;
        }
        if (kept.size() >= projectsPerPath) kept.erase(kept.begin());
        kept.emplace_back(make());
        return kept.back();
    }

private:
    static constexpr std::size_t limit = 4096;
    static constexpr std::size_t projectsPerPath = 4;
    std::unordered_map<std::string, SharedOptional<std::filesystem::path>, TextHash, std::equal_to<>> paths_;
    std::unordered_map<std::string, std::vector<SharedOptional<ProjectRef>>, TextHash, std::equal_to<>> projects_;
};

}  // namespace kestrow
