#pragma once

#include "KestrowCore/Mirror/MirrorLayout.h"
#include "KestrowCore/Mirror/MirrorState.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrow {

// The one holder of a mirror's state, shared by the mirror and the readers of its file system
// on any thread. Its lock is held only for work in memory: never across a file operation, a
// remote call or a wait, and never taken twice by one caller.
class MirrorTable {
public:
    // Folder key → child name → whether the child is a folder.
    using Children = std::map<std::string, bool>;

    MirrorTable(std::filesystem::path mirrorFolder, MirrorState state);

    const std::filesystem::path& mirrorFolder() const { return mirrorFolder_; }

    // Runs `body(state, layout)` under the lock and answers its result.
    template <class Body>
    auto read(Body&& body) {
        std::lock_guard guard(lock_);
        return body(static_cast<const MirrorState&>(state_), layoutLocked());
    }

    // Runs `body(state)` under the lock; afterwards, also when it throws, both caches are dropped
    // and the change count grows by one.
    template <class Body>
    auto update(Body&& body) {
        std::lock_guard guard(lock_);
        struct Changed {
            MirrorTable& table;
            ~Changed() { table.changedLocked(); }
        } changed{*this};
        return body(state_);
    }

    std::uint64_t changes() const;
    // The children of a folder key that the state knows of; none when nothing is known inside.
    std::optional<Children> children(const std::string& folder);
    std::filesystem::path incomingURL(const std::string& name) const;
    std::filesystem::path copyURL(const std::string& path) const;

private:
    const MirrorLayout& layoutLocked();
    void changedLocked();
    void buildFoldersLocked();

    const std::filesystem::path mirrorFolder_;
    mutable std::mutex lock_;
    MirrorState state_;
    std::optional<MirrorLayout> cachedLayout_;
    std::optional<std::map<std::string, Children>> cachedFolders_;
    std::uint64_t changes_ = 0;
};

}  // namespace kestrow
