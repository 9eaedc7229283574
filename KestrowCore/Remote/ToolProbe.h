#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteExecutableCheck.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Checks the agents' programs on a machine in one short script: for each key and path, whether
// the path names an executable regular file, its inode, size and modification time, and the
// first line it prints for "--version" within a deadline. The answer is one line per key (key,
// path after "~" expansion, stat text, version line; tab-separated, tabs and line breaks of the
// values blanked or stripped) and then the bare line "end".
struct ToolProbe {
    struct Answer {
        std::string path{};
        // None when the path is no executable regular file or its stat line could not be read.
        std::optional<FileMetadata> metadata{};
        std::optional<std::string> version{};
        bool operator==(const Answer&) const = default;
    };

    RemoteScript script{};
    // Sorted; the reader takes lines for these keys only.
    std::vector<std::string> keys{};

    static ToolProbe make(const std::map<std::string, std::string>& paths, RemoteConnectReport::StatDialect stat,
                          const std::optional<std::string>& searchPath, const std::optional<std::string>& runtimeFolder,
                          int versionDeadline);

    // The first "<digits>.<digits>.<digits>" with the letters, digits, ".", "+" and "-" after it.
    static std::optional<std::string> version(std::string_view line);

    // None when the run failed or its answer stopped before "end".
    std::optional<std::map<std::string, Answer>> answers(const Bytes& output, std::int32_t status) const;

    // The probe of one path the person named for an agent's program on a connected machine: with
    // the login's search path and a ready runtime folder of its connect, 15 s for the version.
    static ToolProbe checking(const std::string& path, ProviderID provider, const RemoteConnectReport& report);
    // What such a probe's answers say: found (the expanded path, its version, an override), nothing
    // executable there, or an answer cut short (worded with the machine's name).
    static RemoteExecutableCheck check(const std::optional<std::map<std::string, Answer>>& answers, ProviderID provider,
                                       const std::string& machineName);
};

}  // namespace kestrow
