#pragma once

#include "KestrowUI/Files/WorkspaceFiles.h"

namespace kestrow {

// What the file services hold of a workspace, weakly: it forwards their fan-outs while the
// workspace lives, and the workspace's tasks hold it weakly to know whether their workspace is
// still there (the workspace is a member of its window's model, not shared itself).
class WorkspaceFiles::Relay final : public FileServices::Workspace {
public:
    explicit Relay(WorkspaceFiles* owner) : owner(owner) {}

    void entryRemoved(const FileRemoval& removal, const FileLocation& listed,
                      const std::vector<std::shared_ptr<EditorBuffer>>& buffers, const ProjectFileSystem& fs) override {
        if (owner) owner->entryRemoved(removal, listed, buffers, fs);
    }
    void entryMoved(const FileMove& move, const FileLocation& from, const FileLocation& to,
                    const std::map<FileKey, std::shared_ptr<EditorBuffer>>& buffers, const ProjectFileSystem& fs) override {
        if (owner) owner->entryMoved(move, from, to, buffers, fs);
    }

    // None once the workspace is gone.
    WorkspaceFiles* owner;
};

}  // namespace kestrow
