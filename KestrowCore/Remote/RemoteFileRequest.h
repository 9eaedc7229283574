#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/RemoteRunning.h"
#include "KestrowModel/RemoteScript.h"
#include "KestrowModel/RemoteStagingFile.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

// One file operation on a machine as data: the script, how long it may run, how much of its
// answer is taken, the staged copy it may leave behind (saves and uploads), and the reader that
// turns its answer into the operation's value (throwing ProjectFileError).
template <class T>
struct RemoteFileRequest {
    RemoteScript script{};
    Duration timeout{};
    std::int64_t outputLimit = 0;
    std::optional<RemoteStagingFile> stagingFile{};
    std::function<T(const RemoteRunResult&)> reader{};

    T answer(const RemoteRunResult& result) const { return reader(result); }
};

}  // namespace kestrow
