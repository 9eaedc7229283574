#pragma once

#include "KestrowUI/FileTree/FileTreeModel.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"
#include "tests/support/ManualAwaitableClock.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrow::testing {

// A file tree of the folder "/r" over a scripted file system and the manual clock, recording
// what it tells the outline.
struct TreeFixture {
    std::shared_ptr<ScriptedProjectFileSystem> fs;
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<FileTreeModel> tree;
    // The folders whose rows changed, "" for the root.
    std::vector<std::string> changes;
    int progress = 0;

    explicit TreeFixture(std::optional<MachineID> machine = std::nullopt, bool caseSensitive = true,
                         bool showsHidden = false)
        : fs(std::make_shared<ScriptedProjectFileSystem>(machine, caseSensitive)) {
        tree = std::make_shared<FileTreeModel>(FileLocation{machine, "/r"}, showsHidden, fs, clock);
        tree->onChange = [this](const std::shared_ptr<FileNode>& folder) { changes.push_back(folder ? folder->key : ""); };
        tree->onProgressChange = [this](const std::shared_ptr<FileNode>&) { ++progress; };
    }
    ~TreeFixture() {
        tree->stopWatching();
        tree.reset();
        turnUntil([&] { return clock->sleepers() == 0; });
    }

    // The folder at `path` lists these files; names ending in "/" are folders.
    void folder(const std::string& path, const std::vector<std::string>& names) {
        FolderListing listing;
        for (const auto& name : names) {
            const bool isFolder = name.ends_with("/");
            listing.entries.push_back(
                ScriptedProjectFileSystem::entry(path, isFolder ? name.substr(0, name.size() - 1) : name, isFolder));
        }
        fs->setFolder(path, std::move(listing));
    }
    // Asks for the folder's rows and waits for its listing.
    bool load(const std::shared_ptr<FileNode>& node) {
        tree->children(node);
        return turnUntil([&] { return node->children.has_value() && !tree->isBeingRead(*node); });
    }
    std::shared_ptr<FileNode> loaded(const std::string& key) {
        auto node = tree->folder(key);
        if (node && !load(node)) return nullptr;
        return node;
    }
    static std::vector<std::string> names(const FileNode& node) {
        std::vector<std::string> shown;
        if (node.children) {
            for (const auto& child : *node.children) shown.push_back(child->name());
        }
        return shown;
    }
};

}  // namespace kestrow::testing
