#pragma once

#include "KestrowCore/Remote/MachineMirroring.h"

namespace kestrow::testing {

// A machine's mirror that copies nothing and answers nothing: for a test that only needs one to
// exist, and the base of one that scripts a single part of it.
class IdleMirror : public MachineMirroring {
public:
    void connected(const MirrorSession&) override {}
    void disconnected() override {}
    void refreshNow() override {}
    void erase() override {}
    std::shared_ptr<const FileSystemReading> fileSystem() const override { return nullptr; }
    std::shared_ptr<FileSystemWatching> watcher() const override { return nullptr; }
    std::shared_ptr<const ProcessInspecting> processInspector() const override { return nullptr; }
};

}  // namespace kestrow::testing
