#pragma once

#include "KestrowCore/Remote/ConnectRecord.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/RemoteStagingFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The files kept on this computer about the machines, under the support folder: "install-id"
// (12 lower-case hexadecimal digits and a line feed), which keeps this installation's runtime
// folder on a machine apart from other installations', and "machines/<id>/" per machine with its
// connect record "connect.json" and its staging list "staging-files.json" (a compact JSON array of {"path","target"} in the order
// recorded; never written empty: an empty list removes the file). A plain value; every staging
// operation holds one process-wide lock across its read, change and write.
class MachineFiles {
public:
    explicit MachineFiles(std::filesystem::path supportDirectory) : supportDirectory_(std::move(supportDirectory)) {}

    const std::filesystem::path& supportDirectory() const { return supportDirectory_; }
    std::filesystem::path folder(const MachineID& machine) const;

    // The stored install id, or a new one stored in its place. Throws SystemError when a new id
    // cannot be stored: an id kept for one run only would give each run another runtime folder on
    // every machine and leave the sessions held there behind, so the caller stops instead.
    std::string installID() const;
    static bool isInstallID(std::string_view text);

    // The stored record of version 1, or none: an absent or unreadable file reads as none
    // silently, one that cannot be decoded is logged.
    std::optional<ConnectRecord> readConnectRecord(const MachineID& machine) const;
    // Makes the machine's folder and replaces "connect.json"; throws.
    void writeConnectRecord(const ConnectRecord& record, const MachineID& machine) const;

    // Removes the machine's folder with everything in it; a failure other than an absent folder
    // is logged, since the folder holds copies of the machine's transcripts.
    void deleteFolder(const MachineID& machine) const;

    // Empty (and logged) when the list cannot be read.
    std::vector<RemoteStagingFile> stagingFiles(const MachineID& machine) const;
    // Adds the entry unless an equal one is listed; throws when the list cannot be read or written.
    void recordStagingFile(const RemoteStagingFile& file, const MachineID& machine) const;
    // Drops the given entries; failures are logged.
    void forgetStagingFiles(const std::vector<RemoteStagingFile>& files, const MachineID& machine) const;

private:
    std::filesystem::path stagingList(const MachineID& machine) const;
    std::vector<RemoteStagingFile> readStagingFiles(const MachineID& machine) const;
    void writeStagingFiles(const std::vector<RemoteStagingFile>& files, const MachineID& machine) const;

    std::filesystem::path supportDirectory_;
};

}  // namespace kestrow
