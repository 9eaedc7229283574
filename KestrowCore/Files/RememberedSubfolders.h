#pragma once

#include "KestrowCore/Files/SubfolderReading.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrow {

// A subfolder reader that remembers another's answers: each folder is read once, callers asking
// for a folder being read wait for that same read, and a folder that could not be read is asked
// again next time. Answers last as long as the object; its owner makes a new one to forget them.
class RememberedSubfolders final : public SubfolderReading {
public:
    explicit RememberedSubfolders(std::shared_ptr<SubfolderReading> reading);
    ~RememberedSubfolders() override;

    std::optional<FolderEntries> entries(const std::filesystem::path& folder) override;
    // The wrapped reader's.
    Duration keystrokeBudget() const override;

private:
    struct Read;

    const std::shared_ptr<SubfolderReading> reading_;
    std::mutex mutex_;
    // By the folder's path key: a read still running, or one that produced entries.
    std::unordered_map<std::string, std::shared_ptr<Read>> read_;
};

}  // namespace kestrow
