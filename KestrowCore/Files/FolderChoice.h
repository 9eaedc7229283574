#pragma once

#include "KestrowModel/FolderHit.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// One choice of the folder completion: a folder the user has sessions in (with the folder as the
// typed path reached it, none when it came from matching the typed words), an existing folder
// without sessions, or a folder to make.
struct FolderChoice {
    enum class Kind { sessions, noSessions, create };

    static FolderChoice sessions(FolderHit hit, std::optional<std::filesystem::path> path) {
        return {Kind::sessions, std::move(hit), std::move(path)};
    }
    static FolderChoice noSessions(std::filesystem::path url) { return {Kind::noSessions, std::nullopt, std::move(url)}; }
    static FolderChoice create(std::filesystem::path url) { return {Kind::create, std::nullopt, std::move(url)}; }

    Kind kind = Kind::noSessions;
    // Of sessions.
    std::optional<FolderHit> hit = std::nullopt;
    // The folder: the path of sessions (optional), the URL of the others.
    std::optional<std::filesystem::path> url = std::nullopt;

    // The identity list views use: "sessions:" and the raw key of the hit's project (its path
    // playing no part), "none:" or "create:" and the folder's path key.
    std::string id() const;

    bool operator==(const FolderChoice&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::FolderChoice> {
    std::size_t operator()(const kestrow::FolderChoice& choice) const noexcept {
        std::size_t seed = static_cast<std::size_t>(choice.kind);
        if (choice.hit) {
            seed = kestrow::detail::combineHash(seed, std::hash<kestrow::FolderHit>{}(*choice.hit));
        }
        if (choice.url) {
            seed = kestrow::detail::combineHash(seed, std::hash<std::string>{}(choice.url->string()));
        }
        return seed;
    }
};
