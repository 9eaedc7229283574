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

    // The project of one set of texts (its machine, then the project's columns or the folder that
    // overrides them), made by `make` on the first row that names it.
    template <typename Make>
    SharedOptional<ProjectRef> project(std::string_view texts, Make make) {
        if (const auto found = projects_.find(texts); found != projects_.end()) return found->second;
        if (projects_.size() >= limit) projects_.clear();
        return projects_.emplace(std::string(texts), SharedOptional<ProjectRef>(make())).first->second;
    }

    // Room to join a project's texts in without allocating for each row.
    std::string& scratch() { return scratch_; }

private:
    static constexpr std::size_t limit = 4096;
    std::unordered_map<std::string, SharedOptional<std::filesystem::path>, TextHash, std::equal_to<>> paths_;
    std::unordered_map<std::string, SharedOptional<ProjectRef>, TextHash, std::equal_to<>> projects_;
    std::string scratch_;
};

}  // namespace kestrow
